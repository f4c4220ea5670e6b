/*
 * Checks the exact bytes the Zub proxy sends for its calls and how it turns replies into return
 * values and out arguments. A test queues the reply before the call, because the call reads it
 * before returning, and then compares the connection's last request with bytes put together by
 * hand. A request is a nine-byte header followed by the arguments in their declared order.
 */
#include "ZubProxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BitmapProxy.h"
#include "Mocks.h"
#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"

namespace zubi_test {
namespace {

class ZubProxyTest : public testing::Test {
 protected:
  // The header is the proxy's identifier 3 in four bytes, the 7 the connection was made with, and
  // the method number in four bytes. Header(5) is 3, 0, 0, 0, 7, 5, 0, 0, 0. It must change
  // together with the two members below.
  Bytes Header(int method) { return Concat({{3, 0, 0, 0, 7}, Int32Bytes(method)}); }
  RecordingDiagnostics diagnostics;
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(false, 7);
  std::shared_ptr<ZubProxy> proxy = std::make_shared<ZubProxy>(3, connection);
};

TEST_F(ZubProxyTest, AttachSendsTheIntegerThenTheTextAndReturnsTheBitmapProxy) {
  connection->QueueReply(Int32Bytes(5));
  auto bitmap = proxy->attach(42, "");
  EXPECT_EQ(connection->LastRequest(), Concat({Header(3), Int32Bytes(42), Int32Bytes(0)}));
  // An empty text still sends its length: 9 header bytes, 4 for the integer and 4 for the zero
  // length.
  EXPECT_EQ(connection->LastRequest().size(), 17u);
  auto bitmapProxy = std::dynamic_pointer_cast<BitmapProxy>(bitmap);
  ASSERT_NE(bitmapProxy, nullptr);
  EXPECT_EQ(bitmapProxy->GetObjectId(), 5);

  connection->QueueReply(Int32Bytes(5));
  // This holds because the first result is still in scope, so the connection finds a living proxy
  // for 5.
  EXPECT_EQ(proxy->attach(1, "ab"), bitmap) << "the same identifier gives the same proxy";
  EXPECT_EQ(connection->LastRequest(), Concat({Header(3), Int32Bytes(1), Int32Bytes(2), {'a', 'b'}}));
}

TEST_F(ZubProxyTest, AttachOfAnEmptyReferenceReturnsAnEmptyPointer) {
  connection->QueueReply(Int32Bytes(-1));
  EXPECT_EQ(proxy->attach(9, "x"), nullptr);
}

TEST_F(ZubProxyTest, CreateSendsTheRecordAndOverwritesBothOutArguments) {
  BitmapInfo info = FullBitmapInfo();
  // The reply holds the bitmap's identifier 4, the new bitmapId 77 and then the text with its
  // length 2.
  connection->QueueReply(Concat({Int32Bytes(4), Int32Bytes(77), Int32Bytes(2), {'o', 'k'}}));
  // Both start with values the reply does not contain, so an argument left alone or appended to
  // would be noticed.
  int bitmapId = -5;
  std::string text = "left over";
  auto bitmap = proxy->create(info, bitmapId, text);
  EXPECT_EQ(bitmapId, 77);
  EXPECT_EQ(text, "ok");
  ASSERT_NE(bitmap, nullptr);

  // The record's bytes come from its marshaller, so this checks that the proxy sends them
  // unaltered and not how they are laid out. The old values of the out arguments are not sent.
  auto record = ByteStream::Make(BitmapInfoMarshaller::SizeOf(info));
  BitmapInfoMarshaller::Encode(record, info, nullptr);
  EXPECT_EQ(connection->LastRequest(), Concat({Header(4), record->Bytes()}));
}

TEST_F(ZubProxyTest, GetRipUnitIdSendsNineBytesAndReturnsTheText) {
  connection->QueueReply({3, 0, 0, 0, 'r', 'i', 'p'});
  EXPECT_EQ(proxy->getRipUnitId(), "rip");
  EXPECT_EQ(connection->LastRequest(), Header(5));
}

TEST_F(ZubProxyTest, EveryOperationReportsALostConnectionAtItsOwnLine) {
  struct Case {
    std::function<void(IZub&)> call;
    const char* operation;
    int line;
  };
  const Case cases[] = {
      {[](IZub& z) { z.attach(1, "a"); }, "attach", 94},
      {[](IZub& z) {
         int id = 0;
         std::string text;
         z.create(BitmapInfo(), id, text);
       },
       "create", 115},
      {[](IZub& z) { z.getRipUnitId(); }, "getRipUnitId", 133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Queued again for each case, since one lost connection answers one call.
    connection->QueueLostConnection();
    EXPECT_FATAL(c.call(*proxy),
                 std::string("The connection was lost unexpectedly during method call but 'Zub.") + c.operation +
                     "' has a return value or out params!",
                 "src\\ZubProxy", c.line, std::string("qor::iface::zubi::ZubProxy::") + c.operation);
  }
}

TEST_F(ZubProxyTest, ReleasesWithNumberOneAndTheAccumulatedCount) {
  proxy->IncreaseReferenceCount();
  proxy->IncreaseReferenceCount();
  // Drops the last pointer, and the destructor sends the release. A new proxy stands for one
  // reference and two were added, so a single request returns 3 and the connection is told the
  // same count.
  proxy.reset();
  EXPECT_EQ(connection->LastRequest(), Concat({Header(1), Int32Bytes(3)}));
  EXPECT_EQ(connection->EventsOf(RecordingConnection::Kind::RemoveProxy).at(0).value, 3);
}

}  // namespace
}  // namespace zubi_test
