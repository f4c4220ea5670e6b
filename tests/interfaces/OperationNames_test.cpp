/*
 * Checks that the stubs, the shared name table, the signature list and the message descriptions
 * agree on what a method number means. One sequence of numbers serves both interfaces: 0 to 5
 * belong to the Zub stub and 6 to 15 to the Bitmap stub. The first two tests compare these sources
 * with each other and with names written out here. The last one builds raw message bytes with the
 * small helpers below and compares the text they are described by.
 */
#include "remoting/OperationNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "BitmapStub.h"
#include "Mocks.h"
#include "RecordingConnection.h"
#include "ZubStub.h"
#include "zubi/Operations.h"

namespace zubi_test {
namespace {

// Each stub names the operations of its own block and no others.
TEST(OperationNames, EachStubNamesTheOperationsOfItsBlockOnly) {
  // The two maps are written out by hand and together cover 0 to 15 without overlap, so a
  // renumbered or renamed operation shows up here and not just as two sources that changed alike.
  const std::map<int, std::string> zub = {{0, "Zub.handshake"}, {1, "Zub.release"}, {2, "Zub.addReference"},
                                          {3, "Zub.attach"},    {4, "Zub.create"},  {5, "Zub.getRipUnitId"}};
  const std::map<int, std::string> bitmap = {{6, "Bitmap.release"},
                                             {7, "Bitmap.addReference"},
                                             {8, "Bitmap.getInfo"},
                                             {9, "Bitmap.getCompressedInfo"},
                                             {10, "Bitmap.available"},
                                             {11, "Bitmap.open"},
                                             {12, "Bitmap.openFile"},
                                             {13, "Bitmap.createThumbnail"},
                                             {14, "Bitmap.submitThumbnailInfo"},
                                             {15, "Bitmap.notify"}};
  auto connection = std::make_shared<RecordingConnection>(true);
  ZubStub zubStub(std::make_shared<MockZub>(), 0, connection);
  BitmapStub bitmapStub(std::make_shared<MockBitmap>(), 1, connection);
  // Besides the valid numbers this tries both sides of each block's edges, 5 and 6 or 15 and 16,
  // and the extremes of int, where a lookup without a range check would read outside its table.
  for (int method : {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, INT_MAX}) {
    SCOPED_TRACE(method);
    const char* zubName = zubStub.OperationName(method);
    const char* bitmapName = bitmapStub.OperationName(method);
    // A null name means the stub does not serve the number. It becomes "(none)" because a
    // std::string must not be built from a null pointer.
    EXPECT_EQ(zubName ? std::string(zubName) : "(none)", zub.count(method) ? zub.at(method) : "(none)");
    EXPECT_EQ(bitmapName ? std::string(bitmapName) : "(none)", bitmap.count(method) ? bitmap.at(method) : "(none)");
    const char* shared = qor::iface::zubi::remoting::OperationName(method);
    // Both sides are character pointers, so this compares addresses and not text: an equal name
    // held in a second table need not pass. For a number outside both blocks all three pointers
    // are null.
    EXPECT_EQ(shared, zubName ? zubName : bitmapName) << "proxies and stubs share one table";
  }
}

// The operations a tool lists are those the stubs serve, by the same numbers.
TEST(OperationNames, TheSignaturesAreTheStubsOperationsInMethodOrder) {
  const std::vector<qor::iface::zubi::OperationSignature> signatures = qor::iface::zubi::OperationSignatures();
  // An assertion that stops the test, since entries 4 and 14 are read by index below.
  ASSERT_EQ(signatures.size(), 16u);
  for (size_t i = 0; i < signatures.size(); ++i) {
    EXPECT_EQ(signatures[i].method, static_cast<int>(i));
    EXPECT_EQ(signatures[i].name, qor::iface::zubi::remoting::OperationName(static_cast<int>(i)));
  }
  // The out parameters of create count as results, listed after the returned bitmap, and do not
  // appear among the arguments.
  EXPECT_EQ(signatures[4].arguments, "BitmapInfo info");
  EXPECT_EQ(signatures[4].results, "Bitmap bitmap, int bitmapId, string ripUnitId");
  EXPECT_EQ(signatures[14].arguments, "ThumbnailInfo info");
  EXPECT_EQ(signatures[14].results, "");
}

// Writes the low byte first, so 5 becomes 5, 0, 0, 0. The cast to unsigned makes the shift well
// defined for negative values; -1 becomes four bytes of 255.
std::vector<unsigned char> Int(int value) {
  std::vector<unsigned char> bytes(4);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
  return bytes;
}

// The length prefix counts bytes and no terminator follows: "rip-7" takes 4 + 5 = 9 bytes.
std::vector<unsigned char> Text(const std::string& text) {
  std::vector<unsigned char> bytes = Int(static_cast<int>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A monitor's bytes, whole, cut short or with more after them, decode to
// the values they hold and say what is missing or left.
TEST(OperationNames, MessagesDecodeToTheirValuesWhateverTheirLength) {
  struct Case {
    const char* what;
    bool arguments;  // else results
    int method;
    std::vector<unsigned char> bytes;
    std::string text;
  };
  // These are 13 bytes: 4 for the integer, 4 for the length and 5 for the text. With the last two
  // cut off, the length still promises 5 bytes where 3 remain, so the text is left out as a whole
  // and "..." stands in its place.
  const std::vector<unsigned char> attach = Join({Int(5), Text("rip-7")});
  const Case cases[] = {
      {"attach's arguments", true, 3, attach, "bitmapId=5, ripUnitId=\"rip-7\""},
      {"attach's arguments cut", true, 3, {attach.begin(), attach.end() - 2}, "bitmapId=5 ..."},
      {"attach's arguments cut before the first", true, 3, {0, 0}, "..."},
      {"attach's arguments and more", true, 3, Join({attach, {1, 2, 3}}), "bitmapId=5, ripUnitId=\"rip-7\" +3 bytes"},
      {"a text of negative length", true, 3, Join({Int(5), Int(-1)}), "bitmapId=5 ..."},
      {"no bitmap", false, 3, Int(-1), "bitmap=null"},
      {"a bitmap", false, 3, Int(2), "bitmap=Bitmap object 2"},
      {"create's results", false, 4, Join({Int(1), Int(7), Text("r")}), "bitmap=Bitmap object 1, bitmapId=7, ripUnitId=\"r\""},
      {"an open mode", true, 11, Int(1), "mode=OPENMODE_READ"},
      {"an open mode no enumerator has", true, 11, Int(99), "mode=OpenMode(99)"},
      {"available", false, 10, {1}, "available=true"},
      {"a thumbnail", true, 14, Join({Int(16), Int(12), Int(192)}), "info=ThumbnailInfo; width=16; height=12; size=192"},
      {"notify's arguments", true, 15, {}, ""},
      {"a method no operation has", true, 16, attach, ""},
      {"a negative method", false, -1, attach, ""},
  };
  for (const Case& c : cases) {
    const std::string text = c.arguments ? qor::iface::zubi::DescribeArguments(c.method, c.bytes)
                                         : qor::iface::zubi::DescribeResults(c.method, c.bytes);
    // For a number without an operation the expected text is empty even though bytes were passed;
    // they are not reported as left over.
    EXPECT_EQ(text, c.text) << c.what;
  }
}

}  // namespace
}  // namespace zubi_test
