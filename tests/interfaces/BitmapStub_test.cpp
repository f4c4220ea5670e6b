/*
 * Tests the server side of the bitmap interface: request bytes go into the stub, a mock
 * implementation answers, and the reply bytes are compared. The fixture's Receive delivers a
 * method number with its payload and returns the reply stream. Besides the encoding, the tests fix
 * when the request is given back, which is before the reply for ordinary operations but last for a
 * release. They also follow the reference count, which decides how long the connection keeps the
 * stub.
 */
#include "BitmapStub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StubFixture.h"
#include "MarshallerTesting.h"

namespace zubi_test {
namespace {

using testing::Return;

using BitmapStubTest = StubFixture<BitmapStub, MockBitmap>;

// The mock expects particular arguments, so a wrongly decoded mode fails even if the reply looks
// right.
TEST_F(BitmapStubTest, AnswersEachOperationWithItsResultAlone) {
  BitmapInfo info = FullBitmapInfo();
  FileInfo file;
  file.setFileName("b.raw");
  file.setThumbnails({ThumbnailFileInfo()});
  EXPECT_CALL(*implementation, getInfo()).WillOnce(Return(info));
  EXPECT_CALL(*implementation, getCompressedInfo()).WillOnce(Return(BitmapInfo()));
  EXPECT_CALL(*implementation, available()).WillOnce(Return(true));
  EXPECT_CALL(*implementation, open(OPENMODE_UPDATE)).WillOnce(Return(Data(4096, 0)));
  EXPECT_CALL(*implementation, openFile(OPENMODE_READ_COMPRESSED)).WillOnce(Return(file));
  EXPECT_CALL(*implementation, createThumbnail()).WillOnce(Return(-1));

  // For method 11 the payload 3 0 0 0 decodes to OPENMODE_UPDATE, and Data(4096, 0) comes back as
  // 00 10 00 00 followed by four zero bytes.
  struct Case {
    int method;
    Bytes payload;
    Bytes reply;
  } cases[] = {
      {8, {}, Encoded<BitmapInfoMarshaller>(info)},
      {9, {}, Encoded<BitmapInfoMarshaller>(BitmapInfo())},
      {10, {}, {0x01}},
      {11, {3, 0, 0, 0}, {0x00, 0x10, 0, 0, 0, 0, 0, 0}},
      {12, {2, 0, 0, 0}, Encoded<FileInfoMarshaller>(file)},
      {13, {}, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto reply = Receive(c.method, c.payload);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Bytes(), c.reply);
    EXPECT_EQ(reply->Capacity(), c.reply.size()) << "the reply is allocated at its exact size";
    ExpectFreedBeforeReply();
  }
}

TEST_F(BitmapStubTest, OperationsWithoutResultsGetAnEmptyReplyThatExists) {
  EXPECT_CALL(*implementation, submitThumbnailInfo(Thumbnail(64, 48, 3072)));
  EXPECT_CALL(*implementation, notify());
  // The three integers follow each other as width 64, height 48 and size 3072, in the order
  // Thumbnail takes them.
  for (auto [method, payload] : {std::pair<int, Bytes>{14, Concat({Int32Bytes(64), Int32Bytes(48), Int32Bytes(3072)})},
                                 std::pair<int, Bytes>{15, {}}}) {
    SCOPED_TRACE(method);
    auto reply = Receive(method, payload);
    // Null and empty are different answers: the caller must get a stream, even one with no bytes
    // in it.
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Size(), 0u);
    ExpectFreedBeforeReply();
  }
}

TEST_F(BitmapStubTest, IgnoresTheModuleByte) {
  EXPECT_CALL(*implementation, available()).Times(3).WillRepeatedly(Return(false));
  for (unsigned char module : {0, 1, 200}) EXPECT_EQ(Receive(10, {}, module)->Bytes(), Bytes{0});
}

TEST_F(BitmapStubTest, RejectsEveryNumberOutsideSixToFifteenIncludingTheServiceRootBlock) {
  // Numbers 0 to 5 belong to the service root's interface. The two extremes show that the whole
  // int range is refused, negative numbers included.
  for (int method : {-1, 0, 1, 2, 3, 4, 5, 16, 17, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(method);
    EXPECT_FATAL(Receive(method), "Unsupported method", "src\\BitmapStub", 215,
                 "qor::iface::zubi::BitmapStub::Receive");
  }
  // Number 7 lies inside the accepted range but has a report of its own, so it is kept out of the
  // loop above.
  EXPECT_FATAL(Receive(7), "ADD_REF should not occur!", "src\\BitmapStub", 63,
               "qor::iface::zubi::BitmapStub::Receive");
  // A report leaves the stub before the request is given back.
  EXPECT_TRUE(connection->Freed().empty());
}

TEST_F(BitmapStubTest, ReleaseLowersTheCountThroughTheRuntimeAndGivesTheRequestBackLast) {
  // The stub starts with one reference, so this makes two: the first release leaves it registered
  // and the second removes it.
  stub->IncreaseReferenceCount();
  auto reply = Receive(6, Int32Bytes(1));
  EXPECT_EQ(reply->Size(), 0u);
  auto events = connection->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, RecordingConnection::Kind::DecreaseStub);
  EXPECT_EQ(events[0].name, "Bitmap");
  EXPECT_EQ(events[0].value, 1);
  // Giving the request back is the last of the three events, after the count has been lowered.
  EXPECT_EQ(events[2].kind, RecordingConnection::Kind::Free);
  EXPECT_EQ(connection->GetStub(stub->GetObjectId()), stub) << "one reference is still out";
  Receive(6, Int32Bytes(1));
  EXPECT_EQ(connection->GetStub(stub->GetObjectId()), nullptr);
}

TEST_F(BitmapStubTest, ReportsACountBelowZero) {
  // Going from 1 to 0 is a normal end; only the next step, to -1, is reported.
  EXPECT_EQ(stub->DecreaseReferenceCount(1), 0);
  EXPECT_FATAL(stub->DecreaseReferenceCount(1), "Negative reference count", "src\\BitmapStub", 233,
               "qor::iface::zubi::BitmapStub::DecreaseReferenceCount");
}

TEST_F(BitmapStubTest, TruncatedArgumentEndsInTheReadErrorBeforeTheImplementationRuns) {
  // Method 11 needs a four-byte mode and gets two bytes; method 14 needs three integers and gets
  // one.
  EXPECT_THROW(Receive(11, {3, 0}), qor::vorkit::kep2::ReadPastEnd);
  EXPECT_THROW(Receive(14, Int32Bytes(64)), qor::vorkit::kep2::ReadPastEnd);
}

TEST_F(BitmapStubTest, KeysOnTheServedObject) {
  // Compared as an IBitmap pointer, because with inheritance the address of the interface part may
  // differ from that of the whole mock.
  EXPECT_EQ(stub->GetObject(), static_cast<IBitmap*>(implementation.get()));
  EXPECT_EQ(stub->GetImplementation(), implementation);
}

}  // namespace
}  // namespace zubi_test
