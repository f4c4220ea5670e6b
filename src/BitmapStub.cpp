/*
 * Maps a method number to a call on the service's IBitmap object. ServeAs receives the signature,
 * the request and a lambda that makes the call, so the lambda's parameters and result have to fit
 * the signature beside it.
 */
#include "BitmapStub.h"

namespace qor::iface::zubi {

std::shared_ptr<ByteStream> BitmapStub::Dispatch(int method, std::shared_ptr<ByteStream> request,
                                                 const std::shared_ptr<ConnectionHandler>& connection) {
  using remoting::ServeAs;
  namespace signatures = remoting::signatures;
  // Dereferenced before the switch for every case, so an implementation must be present.
  IBitmap& bitmap = *Implementation();
  switch (method) {
    case 8:
      return ServeAs(signatures::GetInfo(), std::move(request), connection, [&] { return bitmap.getInfo(); });
    // Shares the signature of case 8, since both take no argument and return a BitmapInfo.
    case 9:
      return ServeAs(signatures::GetInfo(), std::move(request), connection,
                     [&] { return bitmap.getCompressedInfo(); });
    case 10:
      return ServeAs(signatures::Available(), std::move(request), connection, [&] { return bitmap.available(); });
    case 11:
      return ServeAs(signatures::Open(), std::move(request), connection, [&](OpenMode mode) { return bitmap.open(mode); });
    case 12:
      return ServeAs(signatures::OpenFile(), std::move(request), connection, [&](OpenMode mode) { return bitmap.openFile(mode); });
    case 13:
      return ServeAs(signatures::CreateThumbnail(), std::move(request), connection, [&] { return bitmap.createThumbnail(); });
    case 14:
      return ServeAs(signatures::SubmitThumbnailInfo(), std::move(request), connection, [&](const ThumbnailInfo& info) { bitmap.submitThumbnailInfo(info); });
    // Takes whatever number has no case above, so an added operation 16 without its own case would
    // run notify.
    default:  // 15
      return ServeAs(signatures::Notify(), std::move(request), connection, [&] { bitmap.notify(); });
  }
}

}  // namespace qor::iface::zubi
