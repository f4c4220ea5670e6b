/*
 * Drives the proxy and the stub of a small echo interface against a recording connection and
 * compares the exact bytes and the order of the events it notes. Proxy tests queue a reply or a
 * lost connection, make the call, then inspect the request sent. Stub tests build a request, pass
 * it to Receive and check the reply together with the recorded allocations and frees. The death
 * tests at the end hold no diagnostics recorder and expect the process to end with the report on
 * standard error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EchoInterface.h"
#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"
#include "zdl/FatalScope.h"

namespace zubi_test {
namespace {

using Kind = RecordingConnection::Kind;
using testing::ElementsAre;

class ProxyFrame : public testing::Test {
 protected:
  std::shared_ptr<EchoProxy> MakeProxy(int objectId) {
    return std::make_shared<EchoProxy>(objectId, connection);
  }
  // Declared ahead of the connection, so it is constructed first and destroyed last.
  RecordingDiagnostics diagnostics;
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(false, 2);
};

TEST_F(ProxyFrame, AsksTheModuleIdentifierOnceAndWritesItIntoEveryHeader) {
  auto proxy = MakeProxy(7);
  connection->QueueReply({});
  connection->QueueReply({});
  proxy->ping();
  proxy->ping();
  auto asked = connection->EventsOf(Kind::GetModuleId);
  // ASSERT rather than EXPECT, since asked[0] below would be out of range on an empty list.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, "zubi");
  // A header is nine bytes: the object id 7 as a little-endian int32, the module byte 2, then
  // operation 9 (ping) as a little-endian int32. ping has no arguments, so nothing follows.
  EXPECT_EQ(connection->LastRequest(), (Bytes{7, 0, 0, 0, 2, 9, 0, 0, 0}));
}

TEST_F(ProxyFrame, AllocatesTheRequestOnceAtItsFinalSizeAndWritesArgumentsInOrder) {
  auto proxy = MakeProxy(0x01020304);
  connection->QueueReply({2, 0, 0, 0, 'o', 'k'});
  EXPECT_EQ(proxy->echo("abc"), "ok");
  // The header takes 9 bytes and the text "abc" 7, which is 4 for its length and 3 for its
  // characters. Matching a single element also rules out a second, growing allocation.
  EXPECT_THAT(connection->AllocatedSizes(), ElementsAre(9 + 7));
  EXPECT_EQ(connection->LastRequest(), (Bytes{4, 3, 2, 1, 2, 8, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
}

TEST_F(ProxyFrame, DecodesTheReturnValueThenOutArgumentsAndFreesTheReplyAfterwards) {
  auto proxy = MakeProxy(1);
  // The first byte is the bool return value, the other four are the out-argument length, 5.
  connection->QueueReply({1, 5, 0, 0, 0});
  // Starts at a value the reply does not hold, so the 5 can come from nowhere but the decoding.
  int length = -1;
  EXPECT_TRUE(proxy->split("hello", length));
  EXPECT_EQ(length, 5);
  auto events = connection->Events();
  ASSERT_EQ(events.back().kind, Kind::Free);
  EXPECT_NE(events.back().stream, nullptr) << "the reply, not the request, is given back";
  EXPECT_EQ(connection->Freed().size(), 1u) << "the request belongs to the runtime once sent";
  // 9 header bytes, then 4 for the text length and 5 for "hello". Sending the int as well would
  // make it 22.
  EXPECT_EQ(connection->LastRequest().size(), 9u + 9u) << "out-arguments are not sent";
}

TEST_F(ProxyFrame, OperationWithResultMakesTheLostConnectionReportAndDecodesNothing) {
  auto proxy = MakeProxy(1);
  connection->QueueLostConnection();
  int length = -1;
  // The position and name expected here are those of kSplit, so the report points at the operation
  // called and not at the shared call frame.
  EXPECT_FATAL(proxy->split("x", length),
               "The connection was lost unexpectedly during method call but 'Echo.split' has a return value or "
               "out params!",
               "src\\EchoProxy", 60, "ns::EchoProxy::split");
  // Still the starting value: the report comes before an out-argument is written.
  EXPECT_EQ(length, -1);
  EXPECT_TRUE(connection->Freed().empty());
}

// With nothing to decode, a missing reply is no error for ping. The null still goes through Free,
// which is why one null entry is expected instead of an empty list.
TEST_F(ProxyFrame, OperationWithoutResultHandsAMissingReplyToFreeAndReturns) {
  auto proxy = MakeProxy(1);
  connection->QueueLostConnection();
  proxy->ping();
  EXPECT_THAT(connection->Freed(), ElementsAre(nullptr));
}

TEST_F(ProxyFrame, ReleaseSendsThirteenBytesWithTheAccumulatedCountThenLeavesTheTable) {
  struct Case {
    int increases;
    bool lost;
  } cases[] = {{0, false}, {2, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.increases << " increases, lost " << c.lost);
    // The three cases share one connection. Without this the sizes of earlier cases would still be
    // listed and the single 13 would not match.
    connection->ClearEvents();
    auto proxy = MakeProxy(9);
    for (int i = 0; i < c.increases; ++i) proxy->IncreaseReferenceCount();
    if (c.lost) {
      connection->QueueLostConnection();
    } else {
      connection->QueueReply({});
    }
    // The test holds the sole pointer, so this runs the destructor, which sends the release. What
    // it will receive must therefore be queued beforehand.
    proxy.reset();
    EXPECT_THAT(connection->AllocatedSizes(), ElementsAre(13));
    // Operation 6 is the release number, followed by the count to give back. A proxy starts with
    // 1, so two increases send 3 as the bytes 3, 0, 0, 0, which makes 9 + 4 = 13 in all.
    EXPECT_EQ(connection->LastRequest(), Concat({{9, 0, 0, 0, 2, 6, 0, 0, 0}, Int32Bytes(1 + c.increases)}));
    auto events = connection->Events();
    // Guards the index size() - 2 below, which would wrap around for fewer than two events.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, Kind::Free);
    // The object leaves the proxy table after the release call is finished, and it does so even
    // when the connection was lost.
    EXPECT_EQ(events.back().kind, Kind::RemoveProxy);
    EXPECT_EQ(events.back().value, 9);
  }
}

// A connection whose Send fails the way a runtime might, to show the
// destructor swallows it.
class ThrowingConnection : public RecordingConnection {
 public:
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream>, bool) override {
    throw std::runtime_error("transport broke");
  }
};

// An exception that leaves a destructor ends the process through std::terminate. Release is called
// directly first, to prove that it does throw here, and then the same failure is met again inside
// the destructor.
TEST(ProxyDestruction, DropsAnExceptionFromReleaseAndFinishes) {
  auto connection = std::make_shared<ThrowingConnection>();
  auto proxy = std::make_shared<EchoProxy>(3, connection);
  EXPECT_THROW(proxy->Release(), std::runtime_error) << "outside the destructor it passes to the caller";
  EXPECT_NO_THROW(proxy.reset());
  // The one remaining owner is the test's own pointer, so the swallowed exception did not cut the
  // cleanup of the members short.
  EXPECT_EQ(connection.use_count(), 1) << "the proxy let go of its connection";
}

class StubFrame : public testing::Test {
 protected:
  class Echo : public IEcho {
   public:
    // Doubling makes the answer differ from the request, so a request buffer handed back unchanged
    // cannot pass for a reply.
    std::string echo(const std::string& text) override { return text + text; }
    void ping() override { ++pings; }
    bool split(const std::string& text, int& length) override {
      length = static_cast<int>(text.size());
      return true;
    }
    // Lets a test tell whether a request got as far as the implementation.
    int pings = 0;
  };

  // The stub is made through the connection's table, which supplies its object id and keeps it
  // findable by GetStub. The static cast holds because the factory creates an EchoStub.
  void SetUp() override {
    stub = std::static_pointer_cast<EchoStub>(connection->GetOrCreateStub(
        implementation.get(), "Echo", [&](int id) { return std::make_shared<EchoStub>(implementation, id, connection); }));
  }
  // A stub holds its connection and the connection's table holds the stub:
  // the runtime breaks the cycle when the connection ends, and so does this.
  void TearDown() override { connection->Objects().TakeAllStubs(); }

  RecordingDiagnostics diagnostics;
  std::shared_ptr<Echo> implementation = std::make_shared<Echo>();
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(true);
  std::shared_ptr<EchoStub> stub;
};

TEST_F(StubFrame, ServesAnOperationFreeingTheRequestBeforeTheReplyExists) {
  auto request = StubRequest(0, 8, {2, 0, 0, 0, 'h', 'i'});
  auto reply = stub->Receive(request, connection);
  // "hi" comes back as "hihi": length 4, then the four characters.
  EXPECT_EQ(reply->Bytes(), (Bytes{4, 0, 0, 0, 'h', 'i', 'h', 'i'}));
  auto events = connection->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Free);
  // The test still owns the request, so its address cannot be reused by the reply and the
  // comparison stays meaningful.
  EXPECT_EQ(events[0].stream, request.get());
  EXPECT_EQ(events[1].kind, Kind::Allocate);
  EXPECT_EQ(events[1].value, 8) << "the reply is allocated at its final size";
}

TEST_F(StubFrame, IgnoresTheModuleByteAndRepliesWithZeroBytesToAnOperationWithoutResults) {
  for (unsigned char module : {0, 7, 255}) {
    auto reply = stub->Receive(StubRequest(module, 9), connection);
    // No result still means a reply of size zero, not a null pointer.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Size(), 0u);
  }
  EXPECT_EQ(implementation->pings, 3);
}

TEST_F(StubFrame, WritesTheReturnValueThenOutArguments) {
  auto reply = stub->Receive(StubRequest(0, 10, {3, 0, 0, 0, 'a', 'b', 'c'}), connection);
  // First the bool as 1, then the length 3 as a little-endian int32.
  EXPECT_EQ(reply->Bytes(), (Bytes{1, 3, 0, 0, 0}));
}

TEST_F(StubFrame, RejectsNumbersOutsideItsBlockAndTheAddReferenceNumber) {
  // The block is 6 to 10, so 5 and 11 sit right at its edges. The two extremes would expose a
  // range check whose arithmetic overflows.
  for (int method : {-1, 0, 5, 11, 16, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(method);
    EXPECT_FATAL(stub->Receive(StubRequest(0, method), connection), "Unsupported method", "src\\EchoStub", 215,
                 "ns::EchoStub::Receive");
  }
  // 7 lies inside the block but has a report and position of its own.
  EXPECT_FATAL(stub->Receive(StubRequest(0, 7), connection), "ADD_REF should not occur!", "src\\EchoStub", 63,
               "ns::EchoStub::Receive");
  EXPECT_TRUE(connection->Freed().empty()) << "a rejected request is not given back";
}

TEST_F(StubFrame, ReleaseHandsTheCountToTheRuntimeAndFreesTheRequestLast) {
  // Raises the count from 1 to 2, so that the single request below, which gives back 2, brings it
  // to 0.
  stub->IncreaseReferenceCount();
  auto request = StubRequest(0, 6, Int32Bytes(2));
  auto reply = stub->Receive(request, connection);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Size(), 0u);
  auto events = connection->Events();
  ASSERT_EQ(events.size(), 3u);
  // The count goes down first, the empty reply is allocated next and the request is freed last. An
  // ordinary operation frees its request before allocating the reply.
  EXPECT_EQ(events[0].kind, Kind::DecreaseStub);
  EXPECT_EQ(events[0].value, 2);
  EXPECT_EQ(events[0].name, "Echo");
  EXPECT_EQ(events[1].kind, Kind::Allocate);
  EXPECT_EQ(events[2].kind, Kind::Free);
  EXPECT_EQ(events[2].stream, request.get());
  EXPECT_EQ(connection->GetStub(1), nullptr) << "the count reached 0, so the runtime dropped the stub";
}

// The count starts at 1: the first decrease lands on 0, the next would give -1 and is reported.
TEST_F(StubFrame, CountMayReachZeroButNotBelow) {
  EXPECT_EQ(stub->DecreaseReferenceCount(1), 0);
  EXPECT_FATAL(stub->DecreaseReferenceCount(1), "Negative reference count", "src\\EchoStub", 233,
               "ns::EchoStub::DecreaseReferenceCount");
  EXPECT_FATAL(stub->DecreaseReferenceCount(INT_MAX), "Negative reference count", "src\\EchoStub", 233,
               "ns::EchoStub::DecreaseReferenceCount");
}

TEST_F(StubFrame, TruncatedRequestEndsInTheReadErrorWithoutCallingTheImplementation) {
  // The text claims five bytes and has one.
  EXPECT_THROW(stub->Receive(StubRequest(0, 8, {5, 0, 0, 0, 'a'}), connection), qor::vorkit::kep2::ReadPastEnd);
  // Three bytes hold the module byte and half of the method number. The 9 looks like ping, but a
  // partial number must not be served, hence the zero pings below.
  EXPECT_THROW(stub->Receive(ByteStream::FromBytes({0, 9, 0}), connection), qor::vorkit::kep2::ReadPastEnd);
  EXPECT_EQ(implementation->pings, 0);
}

TEST_F(StubFrame, KnowsItsObjectAndImplementation) {
  EXPECT_EQ(stub->GetObjectId(), 1);
  EXPECT_EQ(stub->GetObject(), implementation.get());
  EXPECT_EQ(stub->GetImplementation(), implementation);
  EXPECT_TRUE(stub->IsValid());
}

// The real reporting path ends the process with the report on standard error.
TEST(CallFrameDeathTest, ReportsEndTheProcess) {
  // In this style the test program is started again for each dying statement, instead of
  // continuing in a bare fork. The expected texts are regular expressions, in which the dot of
  // "src.EchoProxy" matches the backslash of the reported path.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto client = std::make_shared<RecordingConnection>();
  auto server = std::make_shared<RecordingConnection>(true);
  EXPECT_DEATH(
      {
        EchoProxy proxy(1, client);
        int length;
        proxy.split("x", length);
      },
      "ZUBI FATAL severity=1 code=11504 src.EchoProxy:60 ns::EchoProxy::split: The connection was lost "
      "unexpectedly during method call but 'Echo.split' has a return value or out params!");
  // A null implementation will do, as the three reports below are expected before a call on it.
  auto stub = std::make_shared<EchoStub>(nullptr, 1, server);
  EXPECT_DEATH(stub->Receive(StubRequest(0, 7), server),
               "ZUBI FATAL severity=1 code=11504 src.EchoStub:63 ns::EchoStub::Receive: ADD_REF should not occur!");
  EXPECT_DEATH(stub->Receive(StubRequest(0, 3), server),
               "ZUBI FATAL severity=1 code=11504 src.EchoStub:215 ns::EchoStub::Receive: Unsupported method");
  // Taking 2 from a new stub goes below zero in one step.
  EXPECT_DEATH(stub->DecreaseReferenceCount(2), "src.EchoStub:233 ns::EchoStub::DecreaseReferenceCount: "
                                                "Negative reference count");
}

// A service calling out as a client from a serving thread, where reports are
// contained to the connection served: its own lost call still ends it.
TEST(CallFrameDeathTest, TheLostConnectionReportEndsTheProcessEvenWhereReportsAreContained) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto client = std::make_shared<RecordingConnection>();
  EXPECT_DEATH(
      {
        zdl::ContainFatalReports contained;
        EchoProxy proxy(1, client);
        int length;
        proxy.split("x", length);
      },
      "ZUBI FATAL severity=1 code=11504 src.EchoProxy:60 ns::EchoProxy::split: The connection was lost "
      "unexpectedly during method call but 'Echo.split' has a return value or out params!");
}

}  // namespace
}  // namespace zubi_test
