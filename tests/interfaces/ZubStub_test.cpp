/*
 * Feeds raw requests to a Zub stub and checks the reply bytes, the calls that reach the
 * implementation and the moment the request is given back. The fixture has already registered the
 * stub on a server connection, so it holds one reference when a test starts. Receive clears the
 * recorded events first, so event checks concern the latest request alone. The mock is strict: a
 * call that was not expected fails the test.
 */
#include "ZubStub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BitmapStub.h"
#include "StubFixture.h"

namespace zubi_test {
namespace {

using testing::_;
using testing::DoAll;
using testing::Return;
using testing::SetArgReferee;

using ZubStubTest = StubFixture<ZubStub, MockZub>;

TEST_F(ZubStubTest, AnswersTheHandshakeWithItsOwnReferenceAndTheVersion) {
  auto reply = Receive(0);
  // The reply is 13 bytes: 4 for the stub's own identifier, 4 for the length and 5 for the version
  // text.
  EXPECT_EQ(reply->Bytes(), Concat({Int32Bytes(stub->GetObjectId()), {5, 0, 0, 0, '1', '.', '2', '.', '0'}}));
  auto events = connection->Events();
  ASSERT_EQ(events.size(), 2u);
  // The handshake allocates its reply before it frees the request, the reverse of attach and
  // create, so ExpectFreedBeforeReply cannot be used here.
  EXPECT_EQ(events[0].kind, RecordingConnection::Kind::Allocate);
  EXPECT_EQ(events[0].value, 13);
  EXPECT_EQ(events[1].kind, RecordingConnection::Kind::Free) << "given back after the allocation, before writing";
  EXPECT_EQ(connection->Objects().ListStubs().at(0).referenceCount, 2) << "the reference sent is counted";
}

TEST_F(ZubStubTest, AttachAnswersWithTheReferenceOfTheBitmapsStub) {
  auto bitmap = std::make_shared<MockBitmap>();
  EXPECT_CALL(*implementation, attach(42, "ab")).WillOnce(Return(bitmap));
  auto reply = Receive(3, Concat({Int32Bytes(42), Int32Bytes(2), {'a', 'b'}}));
  ExpectFreedBeforeReply();
  ASSERT_EQ(reply->Size(), 4u);
  // Decoding consumes the reply, so its size is checked first. The identifier is then looked up in
  // the server's table to show that it leads to a stub for the very bitmap returned.
  int id = Int32Marshaller::Decode(reply, nullptr);
  auto bitmapStub = std::dynamic_pointer_cast<BitmapStub>(connection->GetStub(id));
  ASSERT_NE(bitmapStub, nullptr);
  EXPECT_EQ(bitmapStub->GetImplementation(), bitmap);
}

TEST_F(ZubStubTest, AttachOfNothingAnswersWithTheEmptyReference) {
  EXPECT_CALL(*implementation, attach(1, "")).WillOnce(Return(nullptr));
  EXPECT_EQ(Receive(3, Concat({Int32Bytes(1), Int32Bytes(0)}))->Bytes(), Int32Bytes(-1));
  // The one stub left is the Zub stub registered by the fixture.
  EXPECT_EQ(connection->Objects().ListStubs().size(), 1u) << "no stub is made for an empty pointer";
}

TEST_F(ZubStubTest, CreateAnswersWithTheReferenceThenBothOutArguments) {
  auto bitmap = std::make_shared<MockBitmap>();
  BitmapInfo info = FullBitmapInfo();
  // The matchers look at the out arguments before the actions write to them, so they see the 0 and
  // the empty text the stub passes in.
  EXPECT_CALL(*implementation, create(info, testing::Eq(0), testing::Eq(std::string())))
      .WillOnce(DoAll(SetArgReferee<1>(5), SetArgReferee<2>(std::string("ab")), Return(bitmap)));
  auto record = ByteStream::Make(BitmapInfoMarshaller::SizeOf(info));
  BitmapInfoMarshaller::Encode(record, info, nullptr);
  auto reply = Receive(4, record->Bytes());
  ExpectFreedBeforeReply();
  Bytes bytes = reply->Bytes();
  ASSERT_EQ(bytes.size(), 14u);
  // Skips the four bytes of the bitmap's reference. The rest of the 14 is 4 for the integer, 4 for
  // the length and 2 for the text.
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), Concat({Int32Bytes(5), {2, 0, 0, 0, 'a', 'b'}}));
}

TEST_F(ZubStubTest, CreateHandsTheImplementationZeroedOutArguments) {
  EXPECT_CALL(*implementation, create(_, testing::Eq(0), testing::Eq(std::string()))).WillOnce(Return(nullptr));
  // With a null result and untouched out arguments the reply is still complete: -1 for the bitmap,
  // 0 for the integer and a zero length for the text.
  EXPECT_EQ(Receive(4, Bytes(45, 0))->Bytes(), Concat({Int32Bytes(-1), Int32Bytes(0), Int32Bytes(0)}));
}

TEST_F(ZubStubTest, GetRipUnitIdAnswersWithTheText) {
  EXPECT_CALL(*implementation, getRipUnitId()).WillOnce(Return("")).WillOnce(Return("r1"));
  EXPECT_EQ(Receive(5)->Bytes(), Bytes(4, 0));
  // The module byte of the request is 9 here instead of 0, and the answer does not depend on it.
  // The parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(Receive(5, {}, 9)->Bytes(), (Bytes{2, 0, 0, 0, 'r', '1'}));
}

TEST_F(ZubStubTest, RejectsEveryNumberOutsideZeroToFiveIncludingTheBitmapBlock) {
  // The numbers 6, 7, 8 and 15 are valid for the bitmap stub, so this shows that a request sent to
  // the wrong object is not served. Number 2 is missing because it has a report of its own,
  // checked below.
  for (int method : {-1, 6, 7, 8, 15, 16, INT_MIN}) {
    SCOPED_TRACE(method);
    EXPECT_FATAL(Receive(method), "Unsupported method", "src\\ZubStub", 156, "qor::iface::zubi::ZubStub::Receive");
  }
  EXPECT_FATAL(Receive(2), "ADD_REF should not occur!", "src\\ZubStub", 76, "qor::iface::zubi::ZubStub::Receive");
}

TEST_F(ZubStubTest, ReleaseNamesTheInterfaceZubAndAnswersWithZeroBytes) {
  // This gives back the one reference the stub started with. The fixture's pointer keeps the stub
  // alive once the count reaches zero.
  auto reply = Receive(1, Int32Bytes(1));
  EXPECT_EQ(reply->Size(), 0u);
  auto decreases = connection->EventsOf(RecordingConnection::Kind::DecreaseStub);
  ASSERT_EQ(decreases.size(), 1u);
  EXPECT_EQ(decreases[0].name, "Zub");
  // The request is given back last, after the count has been lowered.
  EXPECT_EQ(connection->Events().back().kind, RecordingConnection::Kind::Free);
}

TEST_F(ZubStubTest, ReportsACountBelowZero) {
  // One reference is held at the start, so taking away 2 would leave -1.
  EXPECT_FATAL(stub->DecreaseReferenceCount(2), "Negative reference count", "src\\ZubStub", 174,
               "qor::iface::zubi::ZubStub::DecreaseReferenceCount");
}

}  // namespace
}  // namespace zubi_test
