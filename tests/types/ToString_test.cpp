/*
 * Compares ToString with the text that a default output stream gives, over numbers, enumerations,
 * records, sequences and interface pointers. The later tests insert sequences and records into a
 * stream directly and expect the same text as ToString. Together they tie the two ways of writing
 * a value to each other.
 */
#include "zubi/ToString.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>

#include "TypesTesting.h"
#include "zubi/BitmapType.h"
#include "zubi/OpenMode.h"

namespace zubi_test {
namespace {

// The text is computed while the table is built, so the loop only compares; the name identifies
// the failing row.
struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(ToString, WritesWhatAFreshDefaultStreamWrites) {
  // The rows follow the stream defaults. A bool is written as 1 or 0, and an unsigned char as a
  // character, so 65 gives A and byte 0 gives a string of length one. A double gets six
  // significant digits: 123456 stays whole while 1234567 becomes 1.23457e+06.
  const TextCase cases[] = {
      {"true", ToString(true), "1"},
      {"false", ToString(false), "0"},
      {"byte 65", ToString<unsigned char>(65), "A"},
      {"byte 48", ToString<unsigned char>(48), "0"},
      {"byte 0", ToString<unsigned char>(0), std::string(1, '\0')},
      {"int min", ToString(INT_MIN), "-2147483648"},
      {"int 0", ToString(0), "0"},
      {"long long max", ToString(LLONG_MAX), "9223372036854775807"},
      {"long long min", ToString(LLONG_MIN), "-9223372036854775808"},
      {"one half", ToString(0.5), "0.5"},
      {"one tenth", ToString(0.1), "0.1"},
      {"one hundred", ToString(100.0), "100"},
      {"1e-7", ToString(1e-7), "1e-07"},
      {"123456", ToString(123456.0), "123456"},
      {"1234567", ToString(1234567.0), "1.23457e+06"},
      {"empty text", ToString(std::string()), ""},
      {"text", ToString(std::string("a b\0c", 5)), std::string("a b\0c", 5)},
      {"bitmap type", ToString(BITMAPTYPE_BW_RL64), "BITMAPTYPE_BW_RL64"},
      {"bitmap type 9", ToString(static_cast<BitmapType>(9)), "unknown BitmapType"},
      {"open mode", ToString(OPENMODE_READ_COMPRESSED), "OPENMODE_READ_COMPRESSED"},
      {"thumbnail", ToString(Thumbnail(16, 12, 192)), "ThumbnailInfo; width=16; height=12; size=192"},
      {"file thumbnail", ToString(FileThumbnail(1, 2, 3, 4)), "ThumbnailFileInfo; width=1; height=2; offset=3; size=4"},
      {"bitmap data", ToString(Data(64, 8)), "BitmapData; size=64; offset=8"},
      {"file info", ToString(File("a", 1, 2)), "FileInfo; file_name=a; bitmap_offset=1; bitmap_size=2; thumbnails=[]"},
      {"bitmap info", ToString(BitmapInfo()), BitmapInfo().toString()},
      {"no thumbnails", ToString(std::vector<ThumbnailInfo>()), "[]"},
      {"one thumbnail", ToString(std::vector<ThumbnailInfo>{Thumbnail(1, 2, 3)}),
       "[ThumbnailInfo; width=1; height=2; size=3]"},
      {"two thumbnails", ToString(std::vector<ThumbnailInfo>{Thumbnail(1, 2, 3), Thumbnail(-4, 5, 6)}),
       "[ThumbnailInfo; width=1; height=2; size=3, ThumbnailInfo; width=-4; height=5; size=6]"},
      {"no file thumbnails", ToString(std::vector<ThumbnailFileInfo>()), "[]"},
      {"two file thumbnails", ToString(std::vector<ThumbnailFileInfo>{FileThumbnail(1, 2, 3, 4), ThumbnailFileInfo()}),
       "[ThumbnailFileInfo; width=1; height=2; offset=3; size=4, "
       "ThumbnailFileInfo; width=0; height=0; offset=0; size=0]"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(ToString, WritesAnInterfacePointerAsTheAddressItHolds) {
  int object = 0;
  // The aliasing constructor with an empty owner stores the address but owns nothing, so nothing
  // is deleted at the end. The object is really an int, so these pointers may only be printed and
  // must not be dereferenced.
  const std::shared_ptr<IBitmap> bitmap(std::shared_ptr<int>(), reinterpret_cast<IBitmap*>(&object));
  const std::shared_ptr<IZub> zub(std::shared_ptr<int>(), reinterpret_cast<IZub*>(&object));
  std::ostringstream address, null;
  address << static_cast<const void*>(&object);
  // How a null pointer prints depends on the standard library, so the expected text is taken from
  // a stream instead of being written out here.
  null << static_cast<const void*>(nullptr);
  EXPECT_EQ(ToString(bitmap), address.str());
  EXPECT_EQ(ToString(zub), address.str());
  EXPECT_EQ(ToString(std::shared_ptr<IBitmap>()), null.str());
  EXPECT_EQ(ToString(std::shared_ptr<IZub>()), null.str());
}

TEST(ToString, SequenceInsertionWritesTheSameTextIntoAnyStream) {
  const std::vector<ThumbnailInfo> thumbnails{Thumbnail(1, 2, 3), Thumbnail(4, 5, 6)};
  std::ostringstream out;
  // Text on both sides shows that the insertion hands back the stream and adds nothing around the
  // brackets.
  out << "thumbnails=" << thumbnails << ";";
  EXPECT_EQ(out.str(), "thumbnails=" + ToString(thumbnails) + ";");
  const std::vector<ThumbnailFileInfo> files{FileThumbnail(1, 2, 3, 4)};
  std::ostringstream fileOut;
  fileOut << files;
  EXPECT_EQ(fileOut.str(), ToString(files));
}

TEST(ToString, RecordInsertionWritesExactlyItsText) {
  const BitmapInfo info = FullBitmapInfo();
  std::ostringstream out;
  // Both settings would show if the fields went into this stream one at a time: hex turns 16 into
  // 10, and the width pads the next short item.
  out.width(4);
  out << std::hex << info;
  EXPECT_EQ(out.str(), info.toString()) << "a record's text ignores the stream's number format";
  EXPECT_EQ(ToString(info), info.toString());
}

}  // namespace
}  // namespace zubi_test
