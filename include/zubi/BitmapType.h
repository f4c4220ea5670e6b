#pragma once

// BitmapType, the kind of raster data a bitmap holds. Its numbers are part of
// the wire protocol and never change.
//
//   BitmapTypeMarshaller (4 bytes)
//   offset  bytes  field
//   0       4      the number, signed, little-endian; decoded unchecked

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "zubi/EnumerationMarshaller.h"
#include "zubi/ToString.h"

namespace qor::iface::zubi {

// The kind of raster data a bitmap holds; a field of BitmapInfo.
enum BitmapType : std::int32_t {
  BITMAPTYPE_BW = 0,
  BITMAPTYPE_BW_MLL = 1,
  BITMAPTYPE_BW_RL = 2,
  BITMAPTYPE_GRAY = 3,
  BITMAPTYPE_RGB = 4,
  BITMAPTYPE_CMYK = 5,
  BITMAPTYPE_BW_RL64 = 6,
  BITMAPTYPE_YCC = 7,
};

// The enumerator whose name is exactly `text` (same length, same bytes). Any
// other text is a fatal report that ends the process.
template <>
BitmapType FromString<BitmapType>(const std::string& text);
// The same match, without a report: no value for any other text.
template <>
std::optional<BitmapType> TryFromString<BitmapType>(const std::string& text);

// Writes the enumerator's name, or "unknown BitmapType" for any other number.
std::ostream& operator<<(std::ostream& out, const BitmapType& value);

// FromString of the stream's whole buffer, blanks and all. Moves no read
// position and changes no state flag, so the stream reads the same again.
std::istream& operator>>(std::istringstream& in, BitmapType& value);

// BitmapType's wire form (this header's opening comment), for the proxies and stubs; see EnumerationMarshaller.
class BitmapTypeMarshaller : public EnumerationMarshaller<BitmapType> {};

}  // namespace qor::iface::zubi
