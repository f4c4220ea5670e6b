#pragma once

#include "kep2/Errors.h"
#include "zubi/BitmapData.h"
#include "zubi/BitmapInfo.h"
#include "zubi/FileInfo.h"
#include "zubi/OpenMode.h"
#include "zubi/ThumbnailInfo.h"

namespace qor::iface::zubi {

// One bitmap kept by the bitmap manager service. Clients get it from
// IZub::create or IZub::attach; each call becomes one request to the service
// and waits for its reply. By default a call with a result on a lost
// connection ends the process with a fatal report, and submitThumbnailInfo
// and notify return; a process that chose to be told gets ConnectionLost.
//
// The order of the operations is part of the wire protocol.
//
// Errors a caller may catch (kep2/Errors.h, included here):
// - qor::vorkit::kep2::RemoteError: the service's implementation failed
//   while serving the call and answered with its error; what() names the
//   service, the operation and the service's text. The connection and the
//   bitmap stay usable.
// - qor::vorkit::kep2::CallTimeout: no reply came within the call's deadline
//   (kep2/CallDeadline.h); the connection stays usable.
// - qor::vorkit::kep2::ConnectionLost, where the process chose to be told of
//   a lost connection (kep2/LostConnection.h) rather than ended: every call
//   of this bitmap throws it from then on.
struct IBitmap {
  virtual BitmapInfo getInfo() = 0;  // the bitmap's metadata
  virtual BitmapInfo getCompressedInfo() = 0;  // the metadata of its compressed form
  virtual bool available() = 0;  // whether its data is there to be opened
  virtual BitmapData open(OpenMode mode) = 0;  // where its data lies, opened for `mode`
  virtual FileInfo openFile(OpenMode mode) = 0;  // the file holding its data, opened for `mode`
  virtual int createThumbnail() = 0;  // has a thumbnail made; the service's result
  virtual void submitThumbnailInfo(const ThumbnailInfo& info) = 0;  // adds a thumbnail to its metadata
  virtual void notify() = 0;  // tells the service of the bitmap; waits for its answer
  virtual ~IBitmap() = default;
};

}  // namespace qor::iface::zubi
