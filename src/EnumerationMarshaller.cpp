#include "zubi/EnumerationMarshaller.h"

#include "remoting/PrimitiveMarshallers.h"
#include "zubi/BitmapType.h"
#include "zubi/OpenMode.h"

namespace qor::iface::zubi {

template <class Enumeration>
void EnumerationMarshaller<Enumeration>::Put(ByteStream& stream, Enumeration value) {
  Int32Marshaller::Put(stream, value);
}

template <class Enumeration>
Enumeration EnumerationMarshaller<Enumeration>::Take(ByteStream& stream) {
  // Every 32-bit number is a value of the enumeration: its underlying type is fixed.
  return static_cast<Enumeration>(Int32Marshaller::Take(stream));
}

template class EnumerationMarshaller<BitmapType>;
template class EnumerationMarshaller<OpenMode>;

}  // namespace qor::iface::zubi
