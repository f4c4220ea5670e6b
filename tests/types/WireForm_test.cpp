// The properties every wire type shares, over all records, sequences and
// enumerations: decoding gives back what was encoded, SizeOf is exactly what
// Encode writes, and a short or corrupted message ends in the runtime's read
// error and never in a read out of bounds.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "TypesTesting.h"
#include "zubi/BitmapType.h"
#include "zubi/OpenMode.h"

namespace zubi_test {
namespace {

using qor::vorkit::kep2::ReadPastEnd;

// Left undefined on purpose of the specializations below: a type listed in WireTypes without one
// does not compile. Each specialization supplies the marshaller, a name for the test output and
// the values that every test here runs through.
template <class T>
struct Samples;

template <>
struct Samples<ThumbnailInfo> {
  using Marshaller = ThumbnailInfoMarshaller;
  static constexpr const char* kName = "ThumbnailInfo";
  // The extremes of int and a negative number stand beside the defaults, so sign and full width
  // have to survive the trip.
  static std::vector<ThumbnailInfo> Values() { return {ThumbnailInfo(), Thumbnail(-1, INT_MIN, INT_MAX)}; }
};

template <>
struct Samples<ThumbnailFileInfo> {
  using Marshaller = ThumbnailFileInfoMarshaller;
  static constexpr const char* kName = "ThumbnailFileInfo";
  static std::vector<ThumbnailFileInfo> Values() { return {ThumbnailFileInfo(), FileThumbnail(1, -2, INT_MIN, 4)}; }
};

template <>
struct Samples<BitmapInfo> {
  using Marshaller = BitmapInfoMarshaller;
  static constexpr const char* kName = "BitmapInfo";
  static std::vector<BitmapInfo> Values() {
    return {BitmapInfo(), FullBitmapInfo(),
            With(BitmapInfo(), [](BitmapInfo& i) {
              // A number cast to the enumeration, even a negative one, has to come back unchanged.
              i.setType(static_cast<BitmapType>(-3));
              // The explicit length 2 keeps the leading zero byte in the string. Text that was cut
              // at a terminator would come back empty and fail the round trip.
              i.setRipUnitId(std::string("\0\xff", 2));
            })};
  }
};

template <>
struct Samples<BitmapData> {
  using Marshaller = BitmapDataMarshaller;
  static constexpr const char* kName = "BitmapData";
  static std::vector<BitmapData> Values() { return {BitmapData(), Data(INT_MIN, -1)}; }
};

template <>
struct Samples<FileInfo> {
  using Marshaller = FileInfoMarshaller;
  static constexpr const char* kName = "FileInfo";
  static std::vector<FileInfo> Values() {
    return {FileInfo(), File("/data/0001.raw", 64, -1, {FileThumbnail(1, 2, 3, 4), FileThumbnail(5, 6, 7, 8)})};
  }
};

template <>
struct Samples<std::vector<ThumbnailInfo>> {
  using Marshaller = ThumbnailInfosMarshaller;
  static constexpr const char* kName = "ThumbnailInfos";
  static std::vector<std::vector<ThumbnailInfo>> Values() {
    // The empty sequence covers a message that is only a count, and the default record in the
    // middle shows that an all-zero element does not end the list.
    return {{}, {Thumbnail(1, 2, 3)}, {Thumbnail(3, 2, 1), ThumbnailInfo(), Thumbnail(1, 2, 3)}};
  }
};

template <>
struct Samples<std::vector<ThumbnailFileInfo>> {
  using Marshaller = ThumbnailFileInfosMarshaller;
  static constexpr const char* kName = "ThumbnailFileInfos";
  static std::vector<std::vector<ThumbnailFileInfo>> Values() {
    return {{}, {FileThumbnail(4, 3, 2, 1), FileThumbnail(1, 2, 3, 4)}};
  }
};

template <>
struct Samples<BitmapType> {
  using Marshaller = BitmapTypeMarshaller;
  static constexpr const char* kName = "BitmapType";
  static std::vector<BitmapType> Values() { return {BITMAPTYPE_BW, BITMAPTYPE_YCC, static_cast<BitmapType>(100)}; }
};

template <>
struct Samples<OpenMode> {
  using Marshaller = OpenModeMarshaller;
  static constexpr const char* kName = "OpenMode";
  static std::vector<OpenMode> Values() { return {OPENMODE_WRITE, OPENMODE_UPDATE, static_cast<OpenMode>(-1)}; }
};

// GoogleTest calls GetName for each type and puts the result into the test name in place of the
// type's index. The names must therefore differ from each other and hold only characters allowed
// in a test name.
struct SampleName {
  template <class T>
  static std::string GetName(int) {
    return Samples<T>::kName;
  }
};

// Instantiated once for each type in WireTypes. The base class depends on the type parameter, so
// the test bodies have to reach its members through TestFixture or this.
template <class T>
class WireForm : public testing::Test {
 protected:
  using Marshaller = typename Samples<T>::Marshaller;

  // Decodes `bytes`; true when that worked, false when it ended in the read
  // error. Any other outcome fails the test.
  static bool DecodesOrEndsInTheReadError(const Bytes& bytes) {
    try {
      // The decoded value is dropped, as only the way decoding ended matters here.
      Marshaller::Decode(ByteStream::FromBytes(bytes), nullptr);
      return true;
    } catch (const ReadPastEnd&) {
      return false;
    }
  }
};

using WireTypes = testing::Types<ThumbnailInfo, ThumbnailFileInfo, BitmapInfo, BitmapData, FileInfo,
                                 std::vector<ThumbnailInfo>, std::vector<ThumbnailFileInfo>, BitmapType, OpenMode>;
TYPED_TEST_SUITE(WireForm, WireTypes, SampleName);

TYPED_TEST(WireForm, DecodesWhatItEncodes) {
  using Marshaller = typename TestFixture::Marshaller;
  for (const TypeParam& value : Samples<TypeParam>::Values()) {
    // Each value goes through bytes and back, and the type's own operator== decides; sequences
    // compare element by element.
    const Bytes bytes = Encoded<Marshaller>(value);
    EXPECT_TRUE(Decoded<Marshaller>(bytes) == value) << "after " << bytes.size() << " bytes";
  }
}

TYPED_TEST(WireForm, SizeOfIsExactlyWhatEncodeWrites) {
  using Marshaller = typename TestFixture::Marshaller;
  for (const TypeParam& value : Samples<TypeParam>::Values()) {
    const int size = Marshaller::SizeOf(value);
    // With room for exactly SizeOf bytes, Encode must not throw, so it needs no more than that.
    auto exact = ByteStream::Make(size);
    Marshaller::Encode(exact, value, nullptr);
    EXPECT_EQ(exact->Size(), static_cast<unsigned int>(size));
    // One byte less must overflow, so Encode needs no fewer bytes either. For a ThumbnailInfo, 12
    // bytes are enough and 11 end in WritePastEnd.
    auto shorter = ByteStream::Make(size - 1);
    EXPECT_THROW(Marshaller::Encode(shorter, value, nullptr), qor::vorkit::kep2::WritePastEnd);
  }
}

TYPED_TEST(WireForm, AMessageThatEndsEarlyEndsInTheReadError) {
  using Marshaller = typename TestFixture::Marshaller;
  for (const TypeParam& value : Samples<TypeParam>::Values()) {
    const Bytes bytes = Encoded<Marshaller>(value);
    // Tries every proper prefix, from the empty message to one byte short; the full length is left
    // out because it decodes. A 12-byte ThumbnailInfo is cut to 0 through 11 bytes. This also
    // shows that no decoder finishes before it has read the last byte.
    for (size_t length = 0; length < bytes.size(); ++length) {
      SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(bytes.size()) + " bytes");
      EXPECT_FALSE(this->DecodesOrEndsInTheReadError(Bytes(bytes.begin(), bytes.begin() + length)));
    }
  }
}

TYPED_TEST(WireForm, ACorruptedMessageDecodesOrEndsInTheReadError) {
  using Marshaller = typename TestFixture::Marshaller;
  for (const TypeParam& value : Samples<TypeParam>::Values()) {
    const Bytes bytes = Encoded<Marshaller>(value);
    for (size_t at = 0; at < bytes.size(); ++at) {
      // One byte is changed at a time, which makes 12 * 5 = 60 messages for a ThumbnailInfo. 0x7F
      // and 0x80 lie on either side of the sign bit, so a count or length can turn very large or
      // negative depending on which of its bytes is hit.
      for (unsigned char replacement : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        Bytes corrupted = bytes;
        corrupted[at] = replacement;
        // Either outcome is sound; the sanitizers and the fixture catch the rest.
        this->DecodesOrEndsInTheReadError(corrupted);
      }
    }
  }
}

}  // namespace
}  // namespace zubi_test
