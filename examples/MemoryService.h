#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zubi/IZub.h"

namespace zubi_example {

using namespace qor::iface::zubi;

// Called with a bitmap's identifier when the bitmap goes away.
using ReleaseListener = std::function<void(int bitmapId)>;

// The service's index of its live bitmaps by identifier. A bitmap leaves it
// as it goes away, so the index never holds more than the bitmaps alive.
class BitmapLedger;

// A bitmap kept in memory: its info, with the thumbnails submitted to it.
// What a client sends is checked: thumbnail numbers are never negative, a
// bitmap keeps at most kMaxThumbnails, and file offsets that would not fit
// an int are refused. Refusals throw, and reach the client as an error.
class MemoryBitmap : public IBitmap {
 public:
  static constexpr size_t kMaxThumbnails = 1024;

  MemoryBitmap(BitmapInfo info, ReleaseListener onRelease, std::shared_ptr<BitmapLedger> ledger);
  ~MemoryBitmap() override;

  BitmapInfo getInfo() override;
  BitmapInfo getCompressedInfo() override;
  bool available() override;
  BitmapData open(OpenMode mode) override;
  FileInfo openFile(OpenMode mode) override;
  int createThumbnail() override;
  void submitThumbnailInfo(const ThumbnailInfo& info) override;
  void notify() override;

  int Notifications() const;
  // Counts the bitmaps alive in this process, to show that a service lets go of them.
  static int Alive();

 private:
  mutable std::mutex mutex_;
  BitmapInfo info_;
  int notifications_ = 0;
  const ReleaseListener onRelease_;
  const std::shared_ptr<BitmapLedger> ledger_;
};

// A bitmap manager service that keeps its bitmaps in memory. `create` hands
// out identifiers from 1 upward (and refuses once they run out); `attach`
// finds a bitmap by identifier (any RIP unit) or returns an empty pointer. A
// bitmap lives as long as a client holds it: once the last one lets go (or
// its connection ends), it is gone, and the service keeps nothing of it.
class MemoryZub : public IZub, public std::enable_shared_from_this<MemoryZub> {
 public:
  explicit MemoryZub(std::string ripUnitId);

  std::shared_ptr<IBitmap> attach(int bitmapId, const std::string& ripUnitId) override;
  std::shared_ptr<IBitmap> create(const BitmapInfo& info, int& bitmapId, std::string& ripUnitId) override;
  std::string getRipUnitId() override;

  // Told of every bitmap that goes away; set before publishing.
  void SetReleaseListener(ReleaseListener listener);

  // Publishes this object as the process's service, and withdraws it.
  void Publish();
  static void Withdraw();

  // How many bitmaps the service keeps track of: those alive.
  size_t Tracked() const;

 private:
  const std::string ripUnitId_;
  const std::shared_ptr<BitmapLedger> ledger_;
  std::mutex mutex_;  // guards the listener and the identifiers
  ReleaseListener onRelease_;
  int lastId_ = 0;
};

}  // namespace zubi_example
