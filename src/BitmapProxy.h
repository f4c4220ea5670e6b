#pragma once

#include <memory>

#include "remoting/RemoteProxy.h"
#include "zubi/IBitmap.h"

namespace qor::iface::zubi {

// The client side of one remote bitmap: each operation is one request with
// method numbers 8 to 15; destruction sends the release request (number 6).
// Made only by BitmapMarshaller's proxy factory.
class BitmapProxy : public IBitmap, public remoting::RemoteProxy {
 public:
  BitmapProxy(int objectId, std::shared_ptr<ConnectionHandler> connection);

  // IBitmap ----
  BitmapInfo getInfo() override;
  BitmapInfo getCompressedInfo() override;
  bool available() override;
  BitmapData open(OpenMode mode) override;
  FileInfo openFile(OpenMode mode) override;
  int createThumbnail() override;
  void submitThumbnailInfo(const ThumbnailInfo& info) override;
  void notify() override;
};

}  // namespace qor::iface::zubi
