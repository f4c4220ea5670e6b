#pragma once

namespace qor::iface::zubi {

// The interface version that a server announces in its handshake answer and
// that a client requires; a program that makes the handshake itself compares
// with it. Constant-initialised, so it exists before any static constructor
// of the library runs.
inline constexpr char kInterfaceVersion[] = "1.2.0";

}  // namespace qor::iface::zubi
