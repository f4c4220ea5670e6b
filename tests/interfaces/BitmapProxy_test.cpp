/*
 * Tests the client side of the bitmap interface alone, against a connection that records requests
 * and plays back queued replies. A test queues what the service would answer, or a lost
 * connection, then calls the proxy and compares the recorded bytes, allocations and freed streams
 * with what it expects. The reply has to be queued before the call, because the call takes it
 * before returning. A lost connection is fatal for operations that have a result to deliver and
 * harmless for the others, including the release sent when the proxy is destroyed.
 */
#include "BitmapProxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "Mocks.h"
#include "MarshallerTesting.h"
#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"
#include "remoting/PrimitiveMarshallers.h"

namespace zubi_test {
namespace {

using testing::ElementsAre;

// The proxy stands for object 7. The 2 given to the connection turns up as the fifth byte of each
// request.
class BitmapProxyTest : public testing::Test {
 protected:
  RecordingDiagnostics diagnostics;
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(false, 2);
  std::shared_ptr<BitmapProxy> proxy = std::make_shared<BitmapProxy>(7, connection);
};

// Object id, module byte, method number, with the integers in little-endian order: Header(8) is 7
// 0 0 0, 2, 8 0 0 0, nine bytes in all.
Bytes Header(int method) { return Concat({{7, 0, 0, 0, 2}, Int32Bytes(method)}); }

TEST_F(BitmapProxyTest, SendsEachOperationAsItsMethodNumberWithItsArgumentsAfterTheHeader) {
  struct Case {
    const char* name;
    std::function<void(IBitmap&)> call;
    Bytes reply;
    Bytes request;
  };
  // Each reply is the smallest that its result decodes from, as the call would otherwise fail
  // before the request is compared. For open, eight zero bytes are two zero integers.
  const Case cases[] = {
      {"getInfo", [](IBitmap& b) { b.getInfo(); }, Encoded<BitmapInfoMarshaller>(BitmapInfo()), Header(8)},
      {"getCompressedInfo", [](IBitmap& b) { b.getCompressedInfo(); }, Encoded<BitmapInfoMarshaller>(BitmapInfo()),
       Header(9)},
      {"available", [](IBitmap& b) { b.available(); }, {1}, Header(10)},
      {"open", [](IBitmap& b) { b.open(OPENMODE_READ); }, Bytes(8, 0), Concat({Header(11), Int32Bytes(1)})},
      {"openFile", [](IBitmap& b) { b.openFile(OPENMODE_UPDATE); }, Encoded<FileInfoMarshaller>(FileInfo()),
       Concat({Header(12), Int32Bytes(3)})},
      {"createThumbnail", [](IBitmap& b) { b.createThumbnail(); }, Int32Bytes(0), Header(13)},
      {"submitThumbnailInfo", [](IBitmap& b) { b.submitThumbnailInfo(Thumbnail(64, 48, 3072)); }, {},
       Concat({Header(14), Int32Bytes(64), Int32Bytes(48), Int32Bytes(3072)})},
      {"notify", [](IBitmap& b) { b.notify(); }, {}, Header(15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous case recorded, so the checks on allocations and freed streams see
    // one call only.
    connection->ClearEvents();
    connection->QueueReply(c.reply);
    c.call(*proxy);
    EXPECT_EQ(connection->LastRequest(), c.request);
    EXPECT_THAT(connection->AllocatedSizes(), ElementsAre(static_cast<int>(c.request.size())))
        << "one request, allocated at its final size";
    ASSERT_EQ(connection->Freed().size(), 1u);
    EXPECT_NE(connection->Freed()[0], nullptr) << "the reply is given back";
  }
}

TEST_F(BitmapProxyTest, DecodesEachResultFromItsReply) {
  BitmapInfo info = FullBitmapInfo();
  connection->QueueReply(Encoded<BitmapInfoMarshaller>(info));
  EXPECT_EQ(proxy->getInfo(), info);
  connection->QueueReply(Encoded<BitmapInfoMarshaller>(info));
  EXPECT_EQ(proxy->getCompressedInfo(), info);
  connection->QueueReply({1});
  EXPECT_TRUE(proxy->available());
  connection->QueueReply({0});
  EXPECT_FALSE(proxy->available());
  // Two little-endian integers: 00 10 00 00 is 0x1000, or 4096, and 08 00 00 00 is 8.
  connection->QueueReply({0x00, 0x10, 0, 0, 8, 0, 0, 0});
  EXPECT_EQ(proxy->open(OPENMODE_READ), Data(4096, 8));
  FileInfo file;
  file.setFileName("/spool/b42.raw");
  file.setBitmapSize(99);
  connection->QueueReply(Encoded<FileInfoMarshaller>(file));
  EXPECT_EQ(proxy->openFile(OPENMODE_READ), file);
  // All bits set is -1 in a signed 32-bit integer, so the sign has to survive the decoding.
  connection->QueueReply({0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(proxy->createThumbnail(), -1);
}

TEST_F(BitmapProxyTest, OperationsWithResultsReportALostConnectionAtTheirOwnLine) {
  struct Case {
    std::function<void(IBitmap&)> call;
    const char* operation;
    int line;
  };
  // The line in each row is a literal that the fatal report must carry, so it has to match what
  // the proxy passes for that operation.
  const Case cases[] = {
      {[](IBitmap& b) { b.getInfo(); }, "getInfo", 87},
      {[](IBitmap& b) { b.getCompressedInfo(); }, "getCompressedInfo", 103},
      {[](IBitmap& b) { b.available(); }, "available", 119},
      {[](IBitmap& b) { b.open(OPENMODE_WRITE); }, "open", 138},
      {[](IBitmap& b) { b.openFile(OPENMODE_WRITE); }, "openFile", 157},
      {[](IBitmap& b) { b.createThumbnail(); }, "createThumbnail", 173},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    connection->ClearEvents();
    connection->QueueLostConnection();
    EXPECT_FATAL(c.call(*proxy),
                 std::string("The connection was lost unexpectedly during method call but 'Bitmap.") + c.operation +
                     "' has a return value or out params!",
                 "src\\BitmapProxy", c.line, std::string("qor::iface::zubi::BitmapProxy::") + c.operation);
    EXPECT_TRUE(connection->Freed().empty()) << "nothing is decoded or given back";
  }
}

TEST_F(BitmapProxyTest, OperationsWithoutResultsReturnOnALostConnection) {
  connection->QueueLostConnection();
  proxy->submitThumbnailInfo(ThumbnailInfo());
  connection->QueueLostConnection();
  proxy->notify();
  // The missing reply is still handed back, as a null pointer, once per call. The operations with
  // results stop before that point.
  EXPECT_THAT(connection->Freed(), ElementsAre(nullptr, nullptr));
}

TEST_F(BitmapProxyTest, ReleasesWithNumberSixAndTheCountOfReferencesReceived) {
  // A new proxy already counts one reference, so two more make the 3 expected in the release.
  proxy->IncreaseReferenceCount();
  proxy->IncreaseReferenceCount();
  connection->ClearEvents();
  // The release is sent while the proxy is destroyed, and finding the connection lost at that
  // moment must not raise a report.
  connection->QueueLostConnection();
  proxy.reset();
  EXPECT_EQ(connection->LastRequest(), Concat({Header(6), Int32Bytes(3)}));
  // The proxy also takes itself out of the connection's table, under its object id 7.
  EXPECT_EQ(connection->EventsOf(RecordingConnection::Kind::RemoveProxy).at(0).value, 7);
}

TEST_F(BitmapProxyTest, KnowsItsObjectAndConnection) {
  EXPECT_EQ(proxy->GetObjectId(), 7);
  EXPECT_EQ(proxy->GetConnection(), connection);
}

}  // namespace
}  // namespace zubi_test
