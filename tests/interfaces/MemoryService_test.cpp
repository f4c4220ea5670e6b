/*
 * Drives the in-memory bitmap service directly, with no connection or stub in between, to pin down
 * how long it tracks a bitmap and which input it refuses. A test creates bitmaps through the
 * fixture's own service, then looks at them through the bitmap interface or at the service's
 * tracked count. Refusals are told apart by exception type: overflow_error for offsets,
 * invalid_argument for negative fields, length_error for too many thumbnails.
 */
#include "MemoryService.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordBuilders.h"

namespace zubi_test {
namespace {

using zubi_example::MemoryBitmap;
using zubi_example::MemoryZub;

class MemoryServiceTest : public testing::Test {
 protected:
  // Drops both out arguments of create, so a test that needs the identifier reads it from the
  // bitmap's getInfo.
  std::shared_ptr<IBitmap> Create(const BitmapInfo& info = BitmapInfo()) {
    int id = 0;
    std::string ripUnitId;
    return service->create(info, id, ripUnitId);
  }

  std::shared_ptr<MemoryZub> service = std::make_shared<MemoryZub>("r");
};

TEST_F(MemoryServiceTest, KeepsNothingOfTheBitmapsNobodyHolds) {
  std::shared_ptr<IBitmap> kept = Create();
  // Each returned pointer dies at the end of its statement. A service that owned its bitmaps would
  // end with 1001 tracked instead of 1.
  for (int i = 0; i < 1000; ++i) Create();
  EXPECT_EQ(service->Tracked(), 1u) << "only the bitmap still held";
  EXPECT_EQ(service->attach(kept->getInfo().getBitmapId(), ""), kept);
  const int keptId = kept->getInfo().getBitmapId();
  kept.reset();
  EXPECT_EQ(service->Tracked(), 0u);
  EXPECT_EQ(service->attach(keptId, ""), nullptr);
}

TEST_F(MemoryServiceTest, RefusesThumbnailOffsetsBeyondAnInt) {
  BitmapInfo info;
  info.setSize(INT_MAX - 10);
  auto bitmap = Create(info);
  bitmap->submitThumbnailInfo(Thumbnail(1, 1, 10));
  // The first thumbnail starts where the bitmap's INT_MAX - 10 bytes end, and its own 10 bytes
  // reach exactly INT_MAX, which is still accepted. One byte more takes the sum past the range of
  // an int.
  EXPECT_EQ(bitmap->openFile(OPENMODE_READ).getThumbnails().at(0).getOffset(), INT_MAX - 10);
  bitmap->submitThumbnailInfo(Thumbnail(1, 1, 1));
  EXPECT_THROW(bitmap->openFile(OPENMODE_READ), std::overflow_error);

  auto sums = Create();
  sums->submitThumbnailInfo(Thumbnail(1, 1, INT_MAX));
  sums->submitThumbnailInfo(Thumbnail(1, 1, INT_MAX));
  EXPECT_THROW(sums->openFile(OPENMODE_READ), std::overflow_error);
}

TEST_F(MemoryServiceTest, RefusesNegativeThumbnailsAndMoreThanItKeeps) {
  auto bitmap = Create();
  for (const ThumbnailInfo& bad : {Thumbnail(-1, 1, 1), Thumbnail(1, -1, 1), Thumbnail(1, 1, INT_MIN)}) {
    EXPECT_THROW(bitmap->submitThumbnailInfo(bad), std::invalid_argument);
    BitmapInfo info;
    info.setThumbnails({bad});
    EXPECT_THROW(Create(info), std::invalid_argument);
  }
  // The limit is reached with exactly kMaxThumbnails accepted calls, so the three refused
  // thumbnails above must not have been stored.
  for (size_t i = 0; i < MemoryBitmap::kMaxThumbnails; ++i) bitmap->submitThumbnailInfo(Thumbnail(1, 1, 1));
  EXPECT_THROW(bitmap->submitThumbnailInfo(Thumbnail(1, 1, 1)), std::length_error);
  EXPECT_EQ(bitmap->createThumbnail(), static_cast<int>(MemoryBitmap::kMaxThumbnails));
  BitmapInfo tooMany;
  tooMany.setThumbnails(std::vector<ThumbnailInfo>(MemoryBitmap::kMaxThumbnails + 1));
  EXPECT_THROW(Create(tooMany), std::length_error);
  EXPECT_EQ(service->Tracked(), 1u) << "a refused create keeps nothing";
}

}  // namespace
}  // namespace zubi_test
