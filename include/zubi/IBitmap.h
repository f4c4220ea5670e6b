#pragma once

#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/FileInfo.h"
#include "zubi/OpenMode.h"
#include "zubi/ThumbnailInfo.h"

namespace qor::iface::zubi {

// One bitmap kept by the bitmap manager service. Clients get it from
// IZub::create or IZub::attach; each call becomes one request to the service
// and waits for its reply. A call with a result on a lost connection ends
// the process with a fatal report; submitThumbnailInfo and notify return.
//
// The order of the operations is part of the wire protocol.
struct IBitmap {
  virtual BitmapInfo getInfo() = 0;
  virtual BitmapInfo getCompressedInfo() = 0;
  virtual bool available() = 0;
  virtual BitmapData open(OpenMode mode) = 0;
  virtual FileInfo openFile(OpenMode mode) = 0;
  virtual int createThumbnail() = 0;
  virtual void submitThumbnailInfo(const ThumbnailInfo& info) = 0;
  virtual void notify() = 0;
  virtual ~IBitmap() = default;
};

}  // namespace qor::iface::zubi
