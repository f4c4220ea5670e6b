/*
 * Checks how ThumbnailInfo prints, orders and travels, and how a sequence of them copes with odd
 * counts. The single-record tests fix the field order width, height, size, and the sequence tests
 * build on it with a leading four-byte count. The last two tests feed hand-made messages to the
 * decoder, whose count is zero, negative or larger than the data behind it.
 */
#include "zubi/ThumbnailInfo.h"

#include <gtest/gtest.h>

#include <climits>

#include "TypesTesting.h"

namespace zubi_test {
namespace {

TEST(ThumbnailInfo, DefaultsToZeroesAndRendersItsFieldsInOrder) {
  EXPECT_EQ(ThumbnailInfo().toString(), "ThumbnailInfo; width=0; height=0; size=0");
  EXPECT_EQ(Thumbnail(16, 12, 192).toString(), "ThumbnailInfo; width=16; height=12; size=192");
  EXPECT_EQ(Thumbnail(-1, INT_MIN, INT_MAX).toString(),
            "ThumbnailInfo; width=-1; height=-2147483648; size=2147483647");
}

TEST(ThumbnailInfo, OrdersByWidthThenHeightThenSizeAsSignedNumbers) {
  ExpectOrders<ThumbnailInfo>({
      {"width decides before height", Thumbnail(1, 500, 500), Thumbnail(2, 0, 0), Order::kLess},
      {"size decides last", Thumbnail(3, 4, 5), Thumbnail(3, 4, 6), Order::kLess},
      {"height before size", Thumbnail(3, 5, 0), Thumbnail(3, 4, 9), Order::kGreater},
      {"negative before zero", Thumbnail(-1, 0, 0), Thumbnail(0, 0, 0), Order::kLess},
      {"most negative first", Thumbnail(INT_MIN, 0, 0), Thumbnail(INT_MAX, 0, 0), Order::kLess},
      {"equal", Thumbnail(3, 4, 5), Thumbnail(3, 4, 5), Order::kEqual},
      {"defaults", ThumbnailInfo(), ThumbnailInfo(), Order::kEqual},
  });
}

TEST(ThumbnailInfo, TravelsAsTwelveBytesWidthFirst) {
  // The four bytes of 0x01020304 all differ, so a byte order other than that of Int32Bytes would
  // show, and -2 covers the sign.
  EXPECT_EQ(Encoded<ThumbnailInfoMarshaller>(Thumbnail(0x01020304, -2, 7)),
            Concat({Int32Bytes(0x01020304), Int32Bytes(-2), Int32Bytes(7)}));
  EXPECT_EQ(ThumbnailInfoMarshaller::SizeOf(ThumbnailInfo()), 12);
  EXPECT_EQ(ThumbnailInfoMarshaller::SizeOf(Thumbnail(INT_MAX, INT_MAX, INT_MAX)), 12);
}

TEST(ThumbnailInfos, TravelAsACountAndTheElementsInOrder) {
  EXPECT_EQ(Encoded<ThumbnailInfosMarshaller>(std::vector<ThumbnailInfo>()), Int32Bytes(0));
  EXPECT_EQ(ThumbnailInfosMarshaller::SizeOf({}), 4);
  const std::vector<ThumbnailInfo> three{Thumbnail(1, 2, 3), Thumbnail(4, 5, 6), Thumbnail(7, 8, 9)};
  // The count takes 4 bytes and each record 12, so three records need 4 + 3 * 12 = 40.
  EXPECT_EQ(ThumbnailInfosMarshaller::SizeOf(three), 40);
  EXPECT_EQ(Encoded<ThumbnailInfosMarshaller>(three),
            Concat({Int32Bytes(3), Int32Bytes(1), Int32Bytes(2), Int32Bytes(3), Int32Bytes(4), Int32Bytes(5),
                    Int32Bytes(6), Int32Bytes(7), Int32Bytes(8), Int32Bytes(9)}));
}

TEST(ThumbnailInfos, ACountOfZeroOrLessReadsOnlyTheCount) {
  for (int count : {0, -1, INT_MIN}) {
    SCOPED_TRACE(count);
    // One whole record follows the count, so a decoder that read an element despite the count
    // would leave 0 bytes instead of 12.
    auto stream = ByteStream::FromBytes(Concat({Int32Bytes(count), Int32Bytes(1), Int32Bytes(2), Int32Bytes(3)}));
    EXPECT_TRUE(ThumbnailInfosMarshaller::Decode(stream, nullptr).empty());
    EXPECT_EQ(stream->Remaining(), 12u);
  }
}

TEST(ThumbnailInfos, ACountBeyondTheMessageEndsInTheReadError) {
  // Six bytes cannot fill even the first record, so the huge count has to end in ReadPastEnd.
  EXPECT_THROW(ThumbnailInfosMarshaller::Decode(ByteStream::FromBytes(Concat({Int32Bytes(INT_MAX), Bytes(6, 0)})),
                                                nullptr),
               qor::vorkit::kep2::ReadPastEnd);
  // The count promises two records but the bytes hold one: the first can be read, the second finds
  // nothing left.
  EXPECT_THROW(ThumbnailInfosMarshaller::Decode(
                   ByteStream::FromBytes(Concat({Int32Bytes(2), Int32Bytes(1), Int32Bytes(2), Int32Bytes(3)})), nullptr),
               qor::vorkit::kep2::ReadPastEnd);
}

}  // namespace
}  // namespace zubi_test
