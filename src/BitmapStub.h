#pragma once

#include <memory>

#include "remoting/RemoteStub.h"
#include "zubi/IBitmap.h"

namespace qor::iface::zubi {

// The server side of one bitmap on one connection: serves method numbers 6
// (release) and 8 to 15 on the service's own IBitmap object. Made only by
// BitmapMarshaller's stub factory; owned by the connection's stub table.
class BitmapStub : public remoting::RemoteStub<BitmapStub, IBitmap> {
 public:
  using RemoteStub::RemoteStub;

  static constexpr remoting::StubDescription kDescription{
      "Bitmap", 6, 6, 15,
      {"src\\BitmapStub", 215, "qor::iface::zubi::BitmapStub::Receive"},
      {"src\\BitmapStub", 63, "qor::iface::zubi::BitmapStub::Receive"},
      {"src\\BitmapStub", 233, "qor::iface::zubi::BitmapStub::DecreaseReferenceCount"}};

  // The operations 8 to 15; the frame has handled every other number.
  std::shared_ptr<ByteStream> Dispatch(int method, std::shared_ptr<ByteStream> request,
                                       const std::shared_ptr<ConnectionHandler>& connection);
};

}  // namespace qor::iface::zubi
