/*
 * Pins down the byte form of booleans, bytes, integers, doubles and texts in both directions.
 * Numbers have a fixed size and are little-endian, and a text is an int32 length followed by its
 * bytes. Sizes are checked too, because a message is allocated from them before it is written. The
 * last tests cover input that ends too early and texts whose length or total size no longer fits
 * an int.
 */
#include "remoting/PrimitiveMarshallers.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "MarshallerTesting.h"
#include "RecordingConnection.h"

namespace {

using namespace qor::iface::zubi;
using qor::vorkit::kep2::ReadPastEnd;
using zubi_test::Bytes;
using zubi_test::Decoded;
using zubi_test::Encoded;

// Holding the encoding as a function lets one table mix marshallers of different types, and makes
// it run inside the loop, under the trace that names the case.
struct EncodingCase {
  const char* name;
  std::function<Bytes()> encode;
  Bytes expected;
};

// -2 is 0xFFFFFFFE, so FE comes first. The double 1.0 is 0x3FF0000000000000, which puts F0 3F at
// the end. The text with an embedded zero is given its length of 3, as the constructor would
// otherwise stop at the zero.
TEST(PrimitiveMarshallers, EncodeLittleEndianWithoutPaddingOrTerminator) {
  const EncodingCase cases[] = {
      {"true", [] { return Encoded<BoolMarshaller>(true); }, {0x01}},
      {"false", [] { return Encoded<BoolMarshaller>(false); }, {0x00}},
      {"byte", [] { return Encoded<ByteMarshaller, unsigned char>(0xFE); }, {0xFE}},
      {"int 1", [] { return Encoded<Int32Marshaller>(1); }, {0x01, 0x00, 0x00, 0x00}},
      {"int -2", [] { return Encoded<Int32Marshaller>(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"int min", [] { return Encoded<Int32Marshaller>(INT_MIN); }, {0x00, 0x00, 0x00, 0x80}},
      {"int64 1", [] { return Encoded<Int64Marshaller>(1LL); }, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"int64 -1", [] { return Encoded<Int64Marshaller>(-1LL); }, Bytes(8, 0xFF)},
      {"double 1.0", [] { return Encoded<DoubleMarshaller>(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"text abc", [] { return Encoded<StringMarshaller>(std::string("abc")); }, {3, 0, 0, 0, 'a', 'b', 'c'}},
      {"empty text", [] { return Encoded<StringMarshaller>(std::string()); }, {0, 0, 0, 0}},
      {"embedded zero", [] { return Encoded<StringMarshaller>(std::string("a\0b", 3)); }, {3, 0, 0, 0, 'a', 0, 'b'}},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.expected);
  }
}

TEST(PrimitiveMarshallers, DecodeWhatTheyEncode) {
  // Decoding is wider than encoding, which writes 1 for true.
  EXPECT_TRUE(Decoded<BoolMarshaller>({0x02})) << "any non-zero byte is true";
  EXPECT_FALSE(Decoded<BoolMarshaller>({0x00}));
  EXPECT_EQ(Decoded<ByteMarshaller>({0xFE}), 0xFE);
  EXPECT_EQ(Decoded<Int32Marshaller>({0xFE, 0xFF, 0xFF, 0xFF}), -2);
  EXPECT_EQ(Decoded<Int64Marshaller>(Encoded<Int64Marshaller>(LLONG_MIN)), LLONG_MIN);
  // -0.1 has no exact binary form; exact equality still holds because all eight bytes travel
  // unchanged.
  EXPECT_EQ(Decoded<DoubleMarshaller>(Encoded<DoubleMarshaller>(-0.1)), -0.1);
  EXPECT_EQ(Decoded<StringMarshaller>({3, 0, 0, 0, 'a', 0, 'b'}), std::string("a\0b", 3));
  EXPECT_EQ(Decoded<StringMarshaller>({0, 0, 0, 0}), "");
}

// A text takes 4 bytes for the length plus its characters, so "abc" gives 7. Numbers take the same
// size whatever their value.
TEST(PrimitiveMarshallers, SizeOfCountsTheBytesEncodeAppends) {
  EXPECT_EQ(StringMarshaller::SizeOf("abc"), 7);
  EXPECT_EQ(StringMarshaller::SizeOf(""), 4);
  EXPECT_EQ(Int64Marshaller::SizeOf(0), 8);
  EXPECT_EQ(DoubleMarshaller::SizeOf(0), 8);
}

TEST(PrimitiveMarshallers, EmptyTextReadsNothingBeyondItsLength) {
  auto stream = ByteStream::FromBytes({0, 0, 0, 0, 0x55});
  EXPECT_EQ(StringMarshaller::Decode(stream, nullptr), "");
  // The 0x55 behind the length is left for whatever is decoded next.
  EXPECT_EQ(stream->Remaining(), 1u);
}

TEST(PrimitiveMarshallers, TruncatedOrHostileMessagesEndInTheReadError) {
  // The last three lengths read as -1, -2147483648 and 2147483647, with a single byte left. Sizing
  // a string from them before checking what remains could raise a different exception and fail the
  // test.
  const std::pair<const char*, Bytes> texts[] = {
      {"length cut short", {3, 0, 0}},
      {"bytes cut short", {3, 0, 0, 0, 'a', 'b'}},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"most negative length", {0x00, 0x00, 0x00, 0x80, 'a'}},
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}},
  };
  for (const auto& [name, bytes] : texts) {
    SCOPED_TRACE(name);
    EXPECT_THROW(StringMarshaller::Decode(ByteStream::FromBytes(bytes), nullptr), ReadPastEnd);
  }
  EXPECT_THROW(Int32Marshaller::Decode(ByteStream::FromBytes({1, 2, 3}), nullptr), ReadPastEnd);
  EXPECT_THROW(DoubleMarshaller::Decode(ByteStream::FromBytes({1}), nullptr), ReadPastEnd);
  EXPECT_THROW(BoolMarshaller::Decode(ByteStream::FromBytes({}), nullptr), ReadPastEnd);
}

// Both limits are tested on bare lengths, so no text of two gigabytes is needed. The total
// includes the 4 length bytes: INT_MAX - 4 just fits, while INT_MAX - 3 would come to INT_MAX + 1.
TEST(PrimitiveMarshallers, TextsTooLongForTheLengthFieldAreRefused) {
  EXPECT_EQ(remoting::TextLength(static_cast<size_t>(INT32_MAX)), INT32_MAX);
  EXPECT_THROW(remoting::TextLength(static_cast<size_t>(INT32_MAX) + 1), std::length_error);
  EXPECT_EQ(remoting::TextSizeOf(static_cast<size_t>(INT_MAX - 4)), INT_MAX);
  EXPECT_THROW(remoting::TextSizeOf(static_cast<size_t>(INT_MAX - 3)), std::length_error);
}

}  // namespace
