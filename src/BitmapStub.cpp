#include "BitmapStub.h"

namespace qor::iface::zubi {

std::shared_ptr<ByteStream> BitmapStub::Dispatch(int method, std::shared_ptr<ByteStream> request,
                                                 const std::shared_ptr<ConnectionHandler>& connection) {
  using remoting::Results;
  using remoting::Serve;
  IBitmap& bitmap = *Implementation();
  switch (method) {
    case 8:
      return Serve<Results<BitmapInfoMarshaller>>(std::move(request), connection, [&] { return bitmap.getInfo(); });
    case 9:
      return Serve<Results<BitmapInfoMarshaller>>(std::move(request), connection,
                                                  [&] { return bitmap.getCompressedInfo(); });
    case 10:
      return Serve<Results<BoolMarshaller>>(std::move(request), connection, [&] { return bitmap.available(); });
    case 11:
      return Serve<Results<BitmapDataMarshaller>, OpenModeMarshaller>(
          std::move(request), connection, [&](OpenMode mode) { return bitmap.open(mode); });
    case 12:
      return Serve<Results<FileInfoMarshaller>, OpenModeMarshaller>(
          std::move(request), connection, [&](OpenMode mode) { return bitmap.openFile(mode); });
    case 13:
      return Serve<Results<Int32Marshaller>>(std::move(request), connection, [&] { return bitmap.createThumbnail(); });
    case 14:
      return Serve<Results<>, ThumbnailInfoMarshaller>(
          std::move(request), connection, [&](const ThumbnailInfo& info) { bitmap.submitThumbnailInfo(info); });
    default:  // 15
      return Serve<Results<>>(std::move(request), connection, [&] { bitmap.notify(); });
  }
}

}  // namespace qor::iface::zubi
