/*
 * Pins down the bounds of a byte stream of fixed capacity: writes append until the capacity is
 * used up, and reads take bytes in order up to what has been written. Either one throws when asked
 * to go beyond, and leaves size and position as they were. The first test runs once per size of
 * its suite, the others on small streams.
 */
#include "kep2/ByteStream.h"

#include <gtest/gtest.h>

namespace {

using qor::vorkit::kep2::ByteStream;
using qor::vorkit::kep2::ReadPastEnd;
using qor::vorkit::kep2::WritePastEnd;

class ByteStreamSizes : public testing::TestWithParam<unsigned int> {};

TEST_P(ByteStreamSizes, TakesExactlyItsSizeAndRefusesOneByteMore) {
  const unsigned int size = GetParam();
  ByteStream stream(size);
  // One byte longer than the stream, so that even at size 0 there is a real byte to offer to the
  // write that must be refused.
  std::vector<unsigned char> bytes(size + 1, 0xAB);
  stream.Write(bytes.data(), size);
  EXPECT_EQ(stream.Size(), size);
  EXPECT_THROW(stream.Write(bytes.data(), 1), WritePastEnd);
  EXPECT_EQ(stream.Size(), size) << "a refused write must write nothing";
  EXPECT_EQ(stream.Bytes(), std::vector<unsigned char>(size, 0xAB));
}

// Inside the inline buffer, at its edge and on the heap.
INSTANTIATE_TEST_SUITE_P(InlineAndHeap, ByteStreamSizes, testing::Values(0u, 1u, 48u, 49u, 4096u));

TEST(ByteStream, ReadsInOrderAndThrowsWithTheCountsWhenTheMessageEnds) {
  auto stream = ByteStream::FromBytes({1, 2, 3});
  EXPECT_EQ(*stream->Read(1), 1);
  try {
    stream->Read(3);
    FAIL() << "read past the end did not throw";
  } catch (const ReadPastEnd& error) {
    EXPECT_EQ(error.requested(), 3u);
    EXPECT_EQ(error.remaining(), 2u);
    EXPECT_STREQ(error.what(), "message read past its end: 3 bytes asked, 2 left");
  }
  EXPECT_EQ(stream->Position(), 1u) << "a refused read must not move";
  const unsigned char* rest = stream->Read(2);
  EXPECT_EQ(rest[0], 2);
  EXPECT_EQ(rest[1], 3);
  EXPECT_THROW(stream->Read(1), ReadPastEnd);
  // Asking for nothing is within bounds even when nothing is left.
  EXPECT_NO_THROW(stream->Read(0));
}

TEST(ByteStream, ReadsOnlyWhatWasWrittenNotTheWholeCapacity) {
  ByteStream stream(8);
  unsigned char byte = 7;
  stream.Write(&byte, 1);
  EXPECT_EQ(*stream.Read(1), 7);
  EXPECT_THROW(stream.Read(1), ReadPastEnd);
}

TEST(ByteStream, RefusesANegativeSize) { EXPECT_THROW(ByteStream::Make(-1), std::length_error); }

}  // namespace
