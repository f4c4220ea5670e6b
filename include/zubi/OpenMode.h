#pragma once

// OpenMode, how a bitmap's data is opened. Its numbers are part of
// the wire protocol and never change.
//
//   OpenModeMarshaller (4 bytes)
//   offset  bytes  field
//   0       4      the number, signed, little-endian; decoded unchecked

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "zubi/EnumerationMarshaller.h"
#include "zubi/ToString.h"

namespace qor::iface::zubi {

// How IBitmap::open and IBitmap::openFile open a bitmap's data.
enum OpenMode : std::int32_t {
  OPENMODE_WRITE = 0,
  OPENMODE_READ = 1,
  OPENMODE_READ_COMPRESSED = 2,
  OPENMODE_UPDATE = 3,
};

// The enumerator whose name is exactly `text` (same length, same bytes). Any
// other text is a fatal report that ends the process.
template <>
OpenMode FromString<OpenMode>(const std::string& text);
// The same match, without a report: no value for any other text.
template <>
std::optional<OpenMode> TryFromString<OpenMode>(const std::string& text);

// Writes the enumerator's name, or "unknown OpenMode" for any other number.
std::ostream& operator<<(std::ostream& out, const OpenMode& value);

// FromString of the stream's whole buffer, blanks and all. Moves no read
// position and changes no state flag, so the stream reads the same again.
std::istream& operator>>(std::istringstream& in, OpenMode& value);

// OpenMode's wire form (this header's opening comment), for the proxies and stubs; see EnumerationMarshaller.
class OpenModeMarshaller : public EnumerationMarshaller<OpenMode> {};

}  // namespace qor::iface::zubi
