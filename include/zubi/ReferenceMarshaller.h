#pragma once

#include <memory>

#include "zubi/Platform.h"

namespace qor::iface::zubi {

// Wire form of a reference to a remote object: the 32-bit object identifier
// of its stub on the connection, 4 bytes; -1 stands for an empty pointer.
//
// On a server connection, Encode registers (or finds) the object's stub and
// Decode returns the object a stub serves; on a client connection, Encode
// writes the identifier of this connection's proxy and Decode finds or makes
// the proxy for an identifier. A reference that names no object of the
// interface, on either side, is a fatal report.
template <class Interface>
class ReferenceMarshaller {
 public:
  static int SizeOf(std::shared_ptr<Interface> /*value*/) { return 4; }
  static void Encode(std::shared_ptr<ByteStream> stream, std::shared_ptr<Interface> value,
                     std::shared_ptr<ConnectionHandler> connection);
  static std::shared_ptr<Interface> Decode(std::shared_ptr<ByteStream> stream,
                                           std::shared_ptr<ConnectionHandler> connection);
};

}  // namespace qor::iface::zubi
