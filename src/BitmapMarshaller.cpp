/*
 * Binds IBitmap to its proxy and stub classes through a traits specialization and instantiates the
 * reference marshaller for it.
 */
#include "zubi/BitmapMarshaller.h"

#include "BitmapProxy.h"
#include "BitmapStub.h"
#include "remoting/ReferenceMarshalling.h"

namespace qor::iface::zubi {

template <>
struct remoting::ReferenceTraits<IBitmap> {
  using Proxy = BitmapProxy;
  using Stub = BitmapStub;
  static constexpr bool kMayBeEmpty = true;
  static constexpr const char* kName = "Bitmap";
  static constexpr Site kEncodeFailure{"src\\BitmapMarshaller", 37, "qor::iface::zubi::BitmapMarshaller::Encode"};
  static constexpr Site kDecodeFailure{"src\\BitmapMarshaller", 59, "qor::iface::zubi::BitmapMarshaller::Decode"};
};

// The traits above must come before this line, because the instantiation uses them.
template class ReferenceMarshaller<IBitmap>;

}  // namespace qor::iface::zubi
