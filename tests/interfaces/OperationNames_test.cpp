#include "remoting/OperationNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "BitmapStub.h"
#include "Mocks.h"
#include "RecordingConnection.h"
#include "ZubStub.h"

namespace zubi_test {
namespace {

// Each stub names the operations of its own block and no others.
TEST(OperationNames, EachStubNamesTheOperationsOfItsBlockOnly) {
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
  for (int method : {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, INT_MAX}) {
    SCOPED_TRACE(method);
    const char* zubName = zubStub.OperationName(method);
    const char* bitmapName = bitmapStub.OperationName(method);
    EXPECT_EQ(zubName ? std::string(zubName) : "(none)", zub.count(method) ? zub.at(method) : "(none)");
    EXPECT_EQ(bitmapName ? std::string(bitmapName) : "(none)", bitmap.count(method) ? bitmap.at(method) : "(none)");
    const char* shared = qor::iface::zubi::remoting::OperationName(method);
    EXPECT_EQ(shared, zubName ? zubName : bitmapName) << "proxies and stubs share one table";
  }
}

}  // namespace
}  // namespace zubi_test
