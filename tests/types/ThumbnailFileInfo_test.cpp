/*
 * Pins down the text, the ordering and the wire form of ThumbnailFileInfo, first for single
 * records and then for a counted sequence of them. Values come from FileThumbnail(width, height,
 * offset, size), and the expected texts and bytes keep that same order, with the offset ahead of
 * the size.
 */
#include "zubi/ThumbnailFileInfo.h"

#include <gtest/gtest.h>

#include <climits>

#include "TypesTesting.h"

namespace zubi_test {
namespace {

TEST(ThumbnailFileInfo, DefaultsToZeroesAndRendersTheOffsetBeforeTheSize) {
  EXPECT_EQ(ThumbnailFileInfo().toString(), "ThumbnailFileInfo; width=0; height=0; offset=0; size=0");
  EXPECT_EQ(FileThumbnail(16, 12, 4096, -192).toString(),
            "ThumbnailFileInfo; width=16; height=12; offset=4096; size=-192");
}

TEST(ThumbnailFileInfo, OrdersByWidthHeightOffsetThenSize) {
  // In the first three cases the later fields point the other way, such as 9 against 0, so a
  // comparison that reached them too early would fail.
  ExpectOrders<ThumbnailFileInfo>({
      {"width first", FileThumbnail(1, 9, 9, 9), FileThumbnail(2, 0, 0, 0), Order::kLess},
      {"height second", FileThumbnail(1, 2, 9, 9), FileThumbnail(1, 3, 0, 0), Order::kLess},
      {"offset before size", FileThumbnail(1, 2, 3, 100), FileThumbnail(1, 2, 4, 0), Order::kLess},
      {"size last", FileThumbnail(1, 2, 3, 5), FileThumbnail(1, 2, 3, 4), Order::kGreater},
      {"negative offset first", FileThumbnail(0, 0, -1, 0), FileThumbnail(0, 0, 0, 0), Order::kLess},
      {"equal", FileThumbnail(1, 2, 3, 4), FileThumbnail(1, 2, 3, 4), Order::kEqual},
  });
}

TEST(ThumbnailFileInfo, TravelsAsSixteenBytesWithTheOffsetThird) {
  EXPECT_EQ(Encoded<ThumbnailFileInfoMarshaller>(FileThumbnail(1, 2, 3, 4)),
            Concat({Int32Bytes(1), Int32Bytes(2), Int32Bytes(3), Int32Bytes(4)}));
  EXPECT_EQ(ThumbnailFileInfoMarshaller::SizeOf(ThumbnailFileInfo()), 16);
}

TEST(ThumbnailFileInfos, TravelAsACountAndTheElementsInOrder) {
  const std::vector<ThumbnailFileInfo> two{FileThumbnail(1, 2, 3, 4), FileThumbnail(5, 6, 7, 8)};
  // Four bytes of count and two records of 16 bytes: 4 + 2 * 16 = 36.
  EXPECT_EQ(ThumbnailFileInfosMarshaller::SizeOf(two), 36);
  EXPECT_EQ(Encoded<ThumbnailFileInfosMarshaller>(two),
            Concat({Int32Bytes(2), Int32Bytes(1), Int32Bytes(2), Int32Bytes(3), Int32Bytes(4), Int32Bytes(5),
                    Int32Bytes(6), Int32Bytes(7), Int32Bytes(8)}));
  EXPECT_EQ(Encoded<ThumbnailFileInfosMarshaller>(std::vector<ThumbnailFileInfo>()), Int32Bytes(0));
  // A count of -3 must decode as an empty sequence that consumes only its own four bytes, which
  // leaves the 16 filler bytes unread.
  auto negative = ByteStream::FromBytes(Concat({Int32Bytes(-3), Bytes(16, 1)}));
  EXPECT_TRUE(ThumbnailFileInfosMarshaller::Decode(negative, nullptr).empty());
  EXPECT_EQ(negative->Remaining(), 16u);
}

}  // namespace
}  // namespace zubi_test
