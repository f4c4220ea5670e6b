#include "MemoryService.h"

#include <atomic>

namespace zubi_example {
namespace {
std::atomic<int> aliveBitmaps{0};
}

MemoryBitmap::MemoryBitmap(BitmapInfo info, ReleaseListener onRelease)
    : info_(std::move(info)), onRelease_(std::move(onRelease)) {
  ++aliveBitmaps;
}

MemoryBitmap::~MemoryBitmap() {
  --aliveBitmaps;
  if (onRelease_) onRelease_(info_.getBitmapId());
}

int MemoryBitmap::Alive() { return aliveBitmaps.load(); }

BitmapInfo MemoryBitmap::getInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_;
}

BitmapInfo MemoryBitmap::getCompressedInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  BitmapInfo compressed = info_;
  compressed.setSize(info_.getSizeCompressed());
  return compressed;
}

bool MemoryBitmap::available() {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_.getSize() > 0;
}

BitmapData MemoryBitmap::open(OpenMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  BitmapData data;
  data.setSize(mode == OPENMODE_READ_COMPRESSED ? info_.getSizeCompressed() : info_.getSize());
  data.setOffset(0);
  return data;
}

FileInfo MemoryBitmap::openFile(OpenMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  FileInfo file;
  file.setFileName("bitmap-" + std::to_string(info_.getBitmapId()) + ".raw");
  file.setBitmapOffset(0);
  file.setBitmapSize(mode == OPENMODE_READ_COMPRESSED ? info_.getSizeCompressed() : info_.getSize());
  std::vector<ThumbnailFileInfo> thumbnails;
  int offset = file.getBitmapSize();
  for (const ThumbnailInfo& thumbnail : info_.getThumbnails()) {
    ThumbnailFileInfo stored;
    stored.setWidth(thumbnail.getWidth());
    stored.setHeight(thumbnail.getHeight());
    stored.setOffset(offset);
    stored.setSize(thumbnail.getSize());
    offset += thumbnail.getSize();
    thumbnails.push_back(stored);
  }
  file.setThumbnails(thumbnails);
  return file;
}

int MemoryBitmap::createThumbnail() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(info_.getThumbnails().size());
}

void MemoryBitmap::submitThumbnailInfo(const ThumbnailInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ThumbnailInfo> thumbnails = info_.getThumbnails();
  thumbnails.push_back(info);
  info_.setThumbnails(thumbnails);
}

void MemoryBitmap::notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++notifications_;
}

int MemoryBitmap::Notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

MemoryZub::MemoryZub(std::string ripUnitId) : ripUnitId_(std::move(ripUnitId)) {}

std::shared_ptr<IBitmap> MemoryZub::attach(int bitmapId, const std::string& /*ripUnitId*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = bitmaps_.find(bitmapId);
  if (found == bitmaps_.end()) return nullptr;
  std::shared_ptr<MemoryBitmap> bitmap = found->second.lock();
  if (!bitmap) bitmaps_.erase(found);
  return bitmap;
}

std::shared_ptr<IBitmap> MemoryZub::create(const BitmapInfo& info, int& bitmapId, std::string& ripUnitId) {
  std::lock_guard<std::mutex> lock(mutex_);
  bitmapId = ++lastId_;
  ripUnitId = ripUnitId_;
  BitmapInfo stored = info;
  stored.setBitmapId(bitmapId);
  stored.setRipUnitId(ripUnitId_);
  auto bitmap = std::make_shared<MemoryBitmap>(stored, onRelease_);
  bitmaps_.emplace(bitmapId, bitmap);
  return bitmap;
}

std::string MemoryZub::getRipUnitId() { return ripUnitId_; }

void MemoryZub::SetReleaseListener(ReleaseListener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  onRelease_ = std::move(listener);
}

void MemoryZub::Publish() { RegisterServer(shared_from_this()); }

void MemoryZub::Withdraw() { UnregisterServer(); }

}  // namespace zubi_example
