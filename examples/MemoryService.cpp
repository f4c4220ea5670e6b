/*
 * Keeps bitmap descriptions in memory and serves them through a service object that creates
 * bitmaps and finds them again by identifier. Creation checks the thumbnails, assigns the
 * identifier and enters the bitmap in a ledger shared by the service and its bitmaps. The ledger
 * holds weak pointers, so a bitmap lives only as long as someone holds it, and its destructor
 * removes the entry. No pixels are stored: sizes and offsets are worked out from the description.
 * Service, ledger and bitmap each guard their state with their own mutex.
 */
#include "MemoryService.h"

#include <atomic>
#include <climits>
#include <stdexcept>

namespace zubi_example {
namespace {
// Counts over all services in the process, whereas a ledger covers one service.
std::atomic<int> aliveBitmaps{0};

// `total` + `size`, refused when it would not fit an int.
int CheckedOffset(int total, int size) {
  int sum = 0;
  // The builtin returns true when the sum does not fit; a plain signed addition would be undefined
  // there. INT_MAX + 0 passes, INT_MAX + 1 throws.
  if (__builtin_add_overflow(total, size, &sum)) {
    throw std::overflow_error("the bitmap's file would be larger than " + std::to_string(INT_MAX) + " bytes");
  }
  return sum;
}

void CheckThumbnail(const ThumbnailInfo& info) {
  if (info.getWidth() < 0 || info.getHeight() < 0 || info.getSize() < 0) {
    throw std::invalid_argument("a thumbnail's width, height and size are never negative");
  }
}

// Takes the count as it would be after the change, so exactly kMaxThumbnails still passes.
void CheckThumbnailCount(size_t count) {
  if (count > MemoryBitmap::kMaxThumbnails) {
    throw std::length_error("a bitmap keeps at most " + std::to_string(MemoryBitmap::kMaxThumbnails) + " thumbnails");
  }
}
}  // namespace

class BitmapLedger {
 public:
  void Add(int bitmapId, const std::shared_ptr<MemoryBitmap>& bitmap) {
    std::lock_guard<std::mutex> lock(mutex_);
    bitmaps_.emplace(bitmapId, bitmap);
  }
  std::shared_ptr<MemoryBitmap> Find(int bitmapId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = bitmaps_.find(bitmapId);
    // The entry can briefly outlast its bitmap, between the last pointer's release and Remove;
    // lock() then gives null, as for an unknown identifier.
    return found == bitmaps_.end() ? nullptr : found->second.lock();
  }
  // Called as the bitmap goes away, when no pointer to it can be had any more.
  void Remove(int bitmapId) {
    std::lock_guard<std::mutex> lock(mutex_);
    bitmaps_.erase(bitmapId);
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bitmaps_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::weak_ptr<MemoryBitmap>> bitmaps_;
};

MemoryBitmap::MemoryBitmap(BitmapInfo info, ReleaseListener onRelease, std::shared_ptr<BitmapLedger> ledger)
    : info_(std::move(info)), onRelease_(std::move(onRelease)), ledger_(std::move(ledger)) {
  ++aliveBitmaps;
}

// Needs no lock on the bitmap, since no owner is left. The entry goes before the listener runs, so
// a listener that looks the identifier up no longer finds it.
MemoryBitmap::~MemoryBitmap() {
  --aliveBitmaps;
  ledger_->Remove(info_.getBitmapId());
  if (onRelease_) onRelease_(info_.getBitmapId());
}

int MemoryBitmap::Alive() { return aliveBitmaps.load(); }

BitmapInfo MemoryBitmap::getInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return info_;
}

// Differs from getInfo() only in the size field, which carries the compressed size.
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
  // Thumbnails lie back to back behind the bitmap in the chosen mode. With a bitmap of 1000 bytes
  // and thumbnails of 200 and 50, their offsets are 1000 and 1200.
  int offset = file.getBitmapSize();
  for (const ThumbnailInfo& thumbnail : info_.getThumbnails()) {
    ThumbnailFileInfo stored;
    stored.setWidth(thumbnail.getWidth());
    stored.setHeight(thumbnail.getHeight());
    stored.setOffset(offset);
    stored.setSize(thumbnail.getSize());
    // Also run after the last thumbnail, so the end of the file must fit an int too, not just each
    // offset.
    offset = CheckedOffset(offset, thumbnail.getSize());
    thumbnails.push_back(stored);
  }
  file.setThumbnails(thumbnails);
  return file;
}

// Stores nothing: the result is the index the next submitted thumbnail gets, 2 when two are kept.
int MemoryBitmap::createThumbnail() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(info_.getThumbnails().size());
}

void MemoryBitmap::submitThumbnailInfo(const ThumbnailInfo& info) {
  CheckThumbnail(info);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ThumbnailInfo> thumbnails = info_.getThumbnails();
  // Checked before the append, so a refused thumbnail leaves the description unchanged.
  CheckThumbnailCount(thumbnails.size() + 1);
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

MemoryZub::MemoryZub(std::string ripUnitId)
    : ripUnitId_(std::move(ripUnitId)), ledger_(std::make_shared<BitmapLedger>()) {}

// Null when the identifier is unknown or its bitmap is gone; otherwise the caller becomes a
// further owner.
std::shared_ptr<IBitmap> MemoryZub::attach(int bitmapId, const std::string& /*ripUnitId*/) {
  return ledger_->Find(bitmapId);
}

// Checks come before an identifier is taken, so refused thumbnails use none up. The output
// arguments are set last and keep their values if anything throws.
std::shared_ptr<IBitmap> MemoryZub::create(const BitmapInfo& info, int& bitmapId, std::string& ripUnitId) {
  const std::vector<ThumbnailInfo> thumbnails = info.getThumbnails();
  CheckThumbnailCount(thumbnails.size());
  for (const ThumbnailInfo& thumbnail : thumbnails) CheckThumbnail(thumbnail);
  BitmapInfo stored = info;
  ReleaseListener onRelease;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the increment, so INT_MAX itself is still handed out and the counter never
    // overflows.
    if (lastId_ == INT_MAX) throw std::overflow_error("the service has handed out every bitmap identifier");
    stored.setBitmapId(++lastId_);
    // Each bitmap keeps the listener set at its creation; a later SetReleaseListener affects only
    // bitmaps made afterwards.
    onRelease = onRelease_;
  }
  stored.setRipUnitId(ripUnitId_);
  // Made and dropped outside every lock: its destructor takes the ledger's.
  auto bitmap = std::make_shared<MemoryBitmap>(stored, std::move(onRelease), ledger_);
  ledger_->Add(stored.getBitmapId(), bitmap);
  bitmapId = stored.getBitmapId();
  ripUnitId = ripUnitId_;
  return bitmap;
}

size_t MemoryZub::Tracked() const { return ledger_->Size(); }

std::string MemoryZub::getRipUnitId() { return ripUnitId_; }

void MemoryZub::SetReleaseListener(ReleaseListener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  onRelease_ = std::move(listener);
}

// The service must already be owned by a shared_ptr, or shared_from_this() has nothing to share.
void MemoryZub::Publish() { RegisterServer(shared_from_this()); }

void MemoryZub::Withdraw() { UnregisterServer(); }

}  // namespace zubi_example
