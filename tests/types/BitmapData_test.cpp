/*
 * Pins the text, the ordering and the wire bytes of a record of two numbers, taking one value to
 * bytes and back again.
 */
#include "zubi/BitmapData.h"

#include <gtest/gtest.h>

#include <climits>

#include "TypesTesting.h"

namespace zubi_test {
namespace {

TEST(BitmapData, RendersTheSizeBeforeTheOffset) {
  EXPECT_EQ(BitmapData().toString(), "BitmapData; size=0; offset=0");
  EXPECT_EQ(Data(64, 8).toString(), "BitmapData; size=64; offset=8");
}

TEST(BitmapData, OrdersBySizeThenOffset) {
  // In the first row the offsets 100 and 0 would order the other way, so it passes only if size is
  // compared first.
  ExpectOrders<BitmapData>({
      {"size decides", Data(1, 100), Data(2, 0), Order::kLess},
      {"offset at equal size", Data(2, 5), Data(2, 4), Order::kGreater},
      {"negative size first", Data(-1, INT_MAX), Data(0, 0), Order::kLess},
      {"equal", Data(64, 8), Data(64, 8), Order::kEqual},
  });
}

TEST(BitmapData, TravelsAsEightBytesSizeFirst) {
  EXPECT_EQ(Encoded<BitmapDataMarshaller>(Data(64, 8)), Concat({Int32Bytes(64), Int32Bytes(8)}));
  EXPECT_EQ(Decoded<BitmapDataMarshaller>(Concat({Int32Bytes(64), Int32Bytes(8)})), Data(64, 8));
  // Two 4-byte numbers make 8 whatever they hold, negative ones included.
  EXPECT_EQ(BitmapDataMarshaller::SizeOf(Data(-1, -1)), 8);
}

}  // namespace
}  // namespace zubi_test
