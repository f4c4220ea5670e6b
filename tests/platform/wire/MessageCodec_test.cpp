/*
 * Pins the bytes MessageWriter produces and the errors a bad message raises when read. Bytes go
 * into a ByteStream, and DecodeWhole runs a lambda on a MessageReader over it. The lambda has to
 * take fields in the order they were put, since the bytes do not say what a field is.
 */
#include "wire/MessageCodec.h"

#include <gtest/gtest.h>

#include <functional>

namespace qor::vorkit::kep2 {
namespace {

using Bytes = std::vector<unsigned char>;

TEST(MessageCodec, WritesLittleEndianIntegersAndLengthPrefixedTextsThatReadBack) {
  MessageWriter out;
  out.Put8(0xab);
  out.Put32(0x01020304);
  out.Put64(0x1122334455667788ull);
  out.PutText("hi");
  out.Put32(0);
  // Overwrites the four zero bytes just put: 23 bytes are written by now, so the offset is 19,
  // after 1 + 4 + 8 of integers and 4 + 2 of text.
  out.Patch32(out.Size() - 4, 7);
  const Bytes bytes = out.Take();
  EXPECT_EQ(bytes, (Bytes{0xab, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 'h', 'i',
                          7, 0, 0, 0}));

  auto message = ByteStream::FromBytes(bytes);
  const auto read = DecodeWhole(*message, "sample", [](MessageReader& in) {
    EXPECT_EQ(in.Take8(), 0xab);
    EXPECT_EQ(in.Take32(), 0x01020304u);
    EXPECT_EQ(in.Take64(), 0x1122334455667788ull);
    EXPECT_EQ(in.TakeText(2, "text"), "hi");
    return in.TakeInt();
  });
  EXPECT_EQ(read, 7);
}

TEST(MessageCodec, RefusesWhatBreaksItsBoundsAsTheMessageOfAnotherPeer) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(MessageReader&)> decode;
    const char* error;
  } cases[] = {
      {"a text longer than its bound", {3, 0, 0, 0, 'a', 'b', 'c'}, [](MessageReader& in) { in.TakeText(2, "name"); },
       "name longer than 2 bytes"},
      {"a text with a control character", {2, 0, 0, 0, 'a', '\n'}, [](MessageReader& in) { in.TakeText(8, "name"); },
       "name holds a byte that is not printable"},
      {"a text with a byte above ASCII", {1, 0, 0, 0, 0xc3}, [](MessageReader& in) { in.TakeText(8, "name"); },
       "name holds a byte that is not printable"},
      {"a count the bytes left cannot hold", {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       [](MessageReader& in) { in.TakeCount(4); }, "malformed sample"},
      {"a message that ends early", {1, 2}, [](MessageReader& in) { in.Take32(); }, "malformed sample"},
      {"bytes left over", {1, 2, 3, 4, 5}, [](MessageReader& in) { in.Take32(); }, "malformed sample"},
  };
  // A count of 3 at four bytes each needs 12 bytes where 8 are left. With bytes left over the
  // lambda itself succeeds, taking 4 of 5, so that error comes from DecodeWhole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = ByteStream::FromBytes(c.bytes);
    try {
      DecodeWhole(*message, "sample", [&](MessageReader& in) {
        c.decode(in);
        return 0;
      });
      ADD_FAILURE() << "decoded";
    } catch (const ProtocolError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(MessageCodec, AnUnboundedTextTakesAnyBytes) {
  auto message = ByteStream::FromBytes({3, 0, 0, 0, 0, '\n', 0xff});
  MessageReader in(*message);
  // The length is given because the text starts with a zero byte, where a plain literal would end.
  EXPECT_EQ(in.TakeText(), std::string("\0\n\xff", 3));
  EXPECT_EQ(in.Remaining(), 0u);
}

}  // namespace
}  // namespace qor::vorkit::kep2
