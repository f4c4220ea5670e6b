/*
 * Gives IZub references their wire form by supplying the traits that the shared reference
 * templates need and compiling those templates for IZub.
 */
#include "zubi/ZubMarshaller.h"

#include "ZubProxy.h"
#include "ZubStub.h"
#include "remoting/ReferenceMarshalling.h"

namespace qor::iface::zubi {

template <>
struct remoting::ReferenceTraits<IZub> {
  using Proxy = ZubProxy;
  using Stub = ZubStub;
  // An empty pointer or a received -1 ends in a failure report.
  static constexpr bool kMayBeEmpty = false;
  static constexpr const char* kName = "Zub";
  static constexpr Site kEncodeFailure{"src\\ZubMarshaller", 37, "qor::iface::zubi::ZubMarshaller::Encode"};
  static constexpr Site kDecodeFailure{"src\\ZubMarshaller", 59, "qor::iface::zubi::ZubMarshaller::Decode"};
};

template class ReferenceMarshaller<IZub>;

}  // namespace qor::iface::zubi
