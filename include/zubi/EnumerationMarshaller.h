#pragma once

#include "zubi/Platform.h"

namespace qor::iface::zubi {

// The wire form of an enumeration: its number as a 4-byte signed integer,
// little-endian. Any number is written and read as it is, in or out of the
// enumeration's range.
template <class Enumeration>
class EnumerationMarshaller : public ValueMarshaller<EnumerationMarshaller<Enumeration>, Enumeration> {
 public:
  static int SizeOf(Enumeration) { return 4; }
  static void Put(ByteStream& stream, Enumeration value);
  static Enumeration Take(ByteStream& stream);
};

}  // namespace qor::iface::zubi
