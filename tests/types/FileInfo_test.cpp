/*
 * Pins how a file description made of a name, two numbers and a thumbnail sequence is rendered,
 * ordered and encoded. The three forms keep the same field order, and the encoded bytes are
 * decoded again and must give an equal record.
 */
#include "zubi/FileInfo.h"

#include <gtest/gtest.h>

#include <climits>

#include "TypesTesting.h"

namespace zubi_test {
namespace {

TEST(FileInfo, RendersTheNameUnquotedAndTheThumbnailsInBrackets) {
  EXPECT_EQ(FileInfo().toString(), "FileInfo; file_name=; bitmap_offset=0; bitmap_size=0; thumbnails=[]");
  EXPECT_EQ(File("/var/b 1.raw", 64, 4096, {FileThumbnail(1, 2, 3, 4)}).toString(),
            "FileInfo; file_name=/var/b 1.raw; bitmap_offset=64; bitmap_size=4096; "
            "thumbnails=[ThumbnailFileInfo; width=1; height=2; offset=3; size=4]");
}

TEST(FileInfo, OrdersByNameOffsetSizeThenThumbnails) {
  const std::vector<ThumbnailFileInfo> one{FileThumbnail(1, 2, 3, 4)};
  // Begins with all of the shorter sequence, so even an added thumbnail of zeros makes it the
  // larger one.
  const std::vector<ThumbnailFileInfo> two{FileThumbnail(1, 2, 3, 4), FileThumbnail(0, 0, 0, 0)};
  // Names compare byte by byte and the shorter one comes first when it begins the other, so "ab"
  // wins before INT_MAX and INT_MIN are looked at. 0x7f and 0x80 are 127 and 128 as unsigned
  // bytes; signed chars would swap them. "a\0" has length 2 and sorts after "a", because a zero
  // byte does not end the comparison.
  ExpectOrders<FileInfo>({
      {"equal", File("a", 1, 2, one), File("a", 1, 2, one), Order::kEqual},
      {"a proper name prefix first whatever the numbers", File("ab", INT_MAX, INT_MAX), File("abc", INT_MIN, 0),
       Order::kLess},
      {"name bytes unsigned", File("\x7f", 0, 0), File("\x80", 0, 0), Order::kLess},
      {"offset before size", File("a", 1, 9), File("a", 2, 0), Order::kLess},
      {"size at equal offset", File("a", 1, 3), File("a", 1, 2), Order::kGreater},
      {"thumbnails proper prefix first", File("a", 1, 2, one), File("a", 1, 2, two), Order::kLess},
      {"thumbnails at the first difference", File("a", 1, 2, {FileThumbnail(1, 2, 4, 0)}),
       File("a", 1, 2, {FileThumbnail(1, 2, 3, 9)}), Order::kGreater},
      {"an embedded zero counts", File(std::string("a\0", 2), 0, 0), File("a", 0, 0), Order::kGreater},
  });
}

TEST(FileInfo, TravelsAsNameOffsetSizeAndThumbnails) {
  const FileInfo file = File("0123456789", -64, 4096, {FileThumbnail(1, 2, 3, 4), FileThumbnail(5, 6, 7, 8),
                                                      FileThumbnail(9, 10, 11, 12)});
  const Bytes bytes = Encoded<FileInfoMarshaller>(file);
  EXPECT_EQ(bytes, Concat({TextBytes("0123456789"), Int32Bytes(-64), Int32Bytes(4096), Int32Bytes(3), Int32Bytes(1),
                           Int32Bytes(2), Int32Bytes(3), Int32Bytes(4), Int32Bytes(5), Int32Bytes(6), Int32Bytes(7),
                           Int32Bytes(8), Int32Bytes(9), Int32Bytes(10), Int32Bytes(11), Int32Bytes(12)}));
  // 4 for the name length + 10 characters + three numbers of 4 (offset, size, count) + 3 * 16 for
  // the thumbnails = 74. With an empty name and no thumbnails the four numbers remain, 16 bytes.
  EXPECT_EQ(FileInfoMarshaller::SizeOf(file), 74);
  EXPECT_EQ(FileInfoMarshaller::SizeOf(FileInfo()), 16);
  EXPECT_EQ(Decoded<FileInfoMarshaller>(bytes), file);
}

}  // namespace
}  // namespace zubi_test
