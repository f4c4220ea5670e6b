/*
 * Pins how a bitmap description is rendered, compared and encoded. Text, bytes and comparison all
 * walk the fields in one sequence, from the type to the thumbnails, so moving a field changes all
 * three. Most expectations start from one fully filled record: the ordering rows copy it, change a
 * field or two and mostly compare the result with the unchanged record, so that the changed field
 * decides.
 */
#include "zubi/BitmapInfo.h"

#include <gtest/gtest.h>

#include <climits>

#include "TypesTesting.h"

namespace zubi_test {
namespace {

TEST(BitmapInfo, DefaultRendersEveryFieldInOrder) {
  EXPECT_EQ(BitmapInfo().toString(),
            "BitmapInfo; type=BITMAPTYPE_BW; pixel_width=0; pixel_height=0; resolution_x=0; resolution_y=0; "
            "external_id=0; sensitive=0; bitmap_id=0; rip_unit_id=; size=0; size_compressed=0; thumbnails=[]");
}

TEST(BitmapInfo, RendersTextsUnquotedAndThumbnailsInBrackets) {
  EXPECT_EQ(FullBitmapInfo().toString(),
            "BitmapInfo; type=BITMAPTYPE_CMYK; pixel_width=4961; pixel_height=7016; resolution_x=600; "
            "resolution_y=1200; external_id=-17; sensitive=1; bitmap_id=16909060; rip_unit_id=rip-unit-0123456; "
            "size=1073741824; size_compressed=12345; thumbnails=[ThumbnailInfo; width=16; height=12; size=192, "
            "ThumbnailInfo; width=32; height=24; size=768]");
  // 42 names no enumerator, so a fixed phrase takes the place of the name. The first 36 characters
  // end with the semicolon after that phrase and leave the other fields out of the check.
  EXPECT_EQ(With(BitmapInfo(), [](BitmapInfo& i) { i.setType(static_cast<BitmapType>(42)); }).toString().substr(0, 36),
            "BitmapInfo; type=unknown BitmapType;");
}

TEST(BitmapInfo, TravelsUnalignedWithEveryFieldAtItsOffset) {
  const BitmapInfo info = FullBitmapInfo();
  const Bytes bytes = Encoded<BitmapInfoMarshaller>(info);
  // The bitmap id 16909060 is 0x01020304, so its low byte 0x04 travels first. The flag takes a
  // single byte with no padding behind it, which puts the id at offset 25 rather than at a
  // multiple of four.
  const Bytes expected = Concat({Int32Bytes(BITMAPTYPE_CMYK), Int32Bytes(4961), Int32Bytes(7016), Int32Bytes(600),
                                 Int32Bytes(1200), Int32Bytes(-17), {0x01}, {0x04, 0x03, 0x02, 0x01},
                                 TextBytes("rip-unit-0123456"), Int32Bytes(1 << 30), Int32Bytes(12345), Int32Bytes(2),
                                 Int32Bytes(16), Int32Bytes(12), Int32Bytes(192), Int32Bytes(32), Int32Bytes(24),
                                 Int32Bytes(768)});
  EXPECT_EQ(bytes, expected);
  // Eleven 4-byte numbers, counting the text length and the thumbnail count, plus the one-byte
  // flag make 45. A mismatch ends the test here, because the slices below reach up to byte 61 and
  // would run past a shorter buffer.
  ASSERT_EQ(bytes.size(), 45u + 16 + 2 * 12);
  EXPECT_EQ(bytes[24], 0x01) << "the flag at offset 24";
  EXPECT_EQ(Bytes(bytes.begin() + 25, bytes.begin() + 29), (Bytes{0x04, 0x03, 0x02, 0x01})) << "bitmap id at 25";
  EXPECT_EQ(Bytes(bytes.begin() + 29, bytes.begin() + 33), Int32Bytes(16)) << "rip unit id length at 29";
  // Fields behind the text shift by its length L, here 16: size starts at 33 + 16 = 49 and the
  // count at 41 + 16 = 57.
  EXPECT_EQ(Bytes(bytes.begin() + 33 + 16, bytes.begin() + 37 + 16), Int32Bytes(1 << 30)) << "size at 33 + L";
  EXPECT_EQ(Bytes(bytes.begin() + 41 + 16, bytes.begin() + 45 + 16), Int32Bytes(2)) << "count at 41 + L";
}

TEST(BitmapInfo, SizeOfIsFortyFivePlusTheTextPlusTwelvePerThumbnail) {
  EXPECT_EQ(BitmapInfoMarshaller::SizeOf(BitmapInfo()), 45);
  EXPECT_EQ(Encoded<BitmapInfoMarshaller>(BitmapInfo()).size(), 45u);
  const BitmapInfo info = With(BitmapInfo(), [](BitmapInfo& i) {
    i.setRipUnitId("abcde");
    i.setThumbnails({ThumbnailInfo(), ThumbnailInfo()});
  });
  // 45 fixed bytes + 5 for "abcde" + 2 * 12 for the thumbnails = 74.
  EXPECT_EQ(BitmapInfoMarshaller::SizeOf(info), 74);
}

TEST(BitmapInfo, OrdersLexicographicallyInFieldOrder) {
  const BitmapInfo base = FullBitmapInfo();
  auto with = [&](auto change) { return With(base, change); };
  // GRAY is 3 and BW_RL64 is 6, so the number order is the reverse of the alphabetical one. In the
  // text rows the byte 0x80 counts as 128 and sorts after '0', which is 48; as a signed char it
  // would be negative and sort before it.
  ExpectOrders<BitmapInfo>({
      {"equal", base, FullBitmapInfo(), Order::kEqual},
      {"type by its number", with([](BitmapInfo& i) { i.setType(BITMAPTYPE_GRAY); }),
       with([](BitmapInfo& i) { i.setType(BITMAPTYPE_BW_RL64); }), Order::kLess},
      {"type outside the enumeration as a signed number", with([](BitmapInfo& i) { i.setType(static_cast<BitmapType>(-1)); }),
       with([](BitmapInfo& i) { i.setType(BITMAPTYPE_BW); }), Order::kLess},
      {"type before everything else", with([](BitmapInfo& i) { i.setType(BITMAPTYPE_BW); }),
       with([](BitmapInfo& i) {
         // The smallest possible width would put this record first, yet type 1 against type 0 has
         // already settled the order.
         i.setType(BITMAPTYPE_BW_MLL);
         i.setPixelWidth(INT_MIN);
       }),
       Order::kLess},
      {"pixel width", with([](BitmapInfo& i) { i.setPixelWidth(-5); }), base, Order::kLess},
      {"pixel height", with([](BitmapInfo& i) { i.setPixelHeight(7017); }), base, Order::kGreater},
      {"resolution x", with([](BitmapInfo& i) { i.setResolutionX(300); }), base, Order::kLess},
      {"resolution y", with([](BitmapInfo& i) { i.setResolutionY(2400); }), base, Order::kGreater},
      {"external id", with([](BitmapInfo& i) { i.setExternalId(INT_MIN); }), base, Order::kLess},
      {"sensitive false first", with([](BitmapInfo& i) { i.setSensitive(false); }), base, Order::kLess},
      {"bitmap id", with([](BitmapInfo& i) { i.setBitmapId(0x01020305); }), base, Order::kGreater},
      {"rip unit id proper prefix first", with([](BitmapInfo& i) { i.setRipUnitId("rip-unit"); }), base, Order::kLess},
      {"rip unit id bytes unsigned", with([](BitmapInfo& i) { i.setRipUnitId("rip-unit-\x80"); }), base,
       Order::kGreater},
      {"rip unit id before size", with([](BitmapInfo& i) {
         // "a" sorts before "rip-unit-0123456", so the larger size that follows is not consulted.
         i.setRipUnitId("a");
         i.setSize(INT_MAX);
       }),
       base, Order::kLess},
      {"size", with([](BitmapInfo& i) { i.setSize(-1); }), base, Order::kLess},
      {"size compressed", with([](BitmapInfo& i) { i.setSizeCompressed(12346); }), base, Order::kGreater},
      {"thumbnails proper prefix first", with([](BitmapInfo& i) { i.setThumbnails({Thumbnail(16, 12, 192)}); }), base,
       Order::kLess},
      {"thumbnails at the first difference", with([](BitmapInfo& i) {
         // Only the last number of the second thumbnail differs, 769 against 768, so the
         // comparison has to go into the elements.
         i.setThumbnails({Thumbnail(16, 12, 192), Thumbnail(32, 24, 769)});
       }),
       base, Order::kGreater},
      {"thumbnails looked at last", with([](BitmapInfo& i) {
         // An empty sequence would sort first, but 12346 against 12345 in the field before it
         // decides.
         i.setThumbnails({});
         i.setSizeCompressed(12346);
       }),
       base, Order::kGreater},
  });
}

}  // namespace
}  // namespace zubi_test
