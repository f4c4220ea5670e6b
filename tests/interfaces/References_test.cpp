/*
 * Checks how an interface pointer travels as a four-byte object identifier, running the same tests
 * for both interfaces. On a server, encoding finds or makes the stub of an object and counts a
 * reference, and decoding leads from the identifier back to the object. On a client, decoding
 * finds or makes a proxy, and encoding accepts a proxy of that same connection. A case struct also
 * names the other interface's types, which lets a test place an object of the wrong kind under an
 * identifier.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BitmapProxy.h"
#include "BitmapStub.h"
#include "Mocks.h"
#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"
#include "ZubProxy.h"
#include "ZubStub.h"
#include "zubi/BitmapMarshaller.h"
#include "zdl/FatalScope.h"
#include "zdl/zdl_testing.h"
#include "zubi/ZubMarshaller.h"

namespace zubi_test {
namespace {

// One interface's references, and the other interface's, for cross checks.
struct BitmapCase {
  using Interface = IBitmap;
  using Marshaller = BitmapMarshaller;
  using Proxy = BitmapProxy;
  using Mock = MockBitmap;
  using OtherProxy = ZubProxy;
  using OtherStub = ZubStub;
  using OtherMock = MockZub;
  // Goes into the expected message, file and function of the reports and is also the name the stub
  // is registered under, so it has to match those texts exactly.
  static constexpr const char* kName = "Bitmap";
  // Chooses what a null pointer means: for this interface it is a legal value written as -1, for
  // the other one it is reported as a failure in both directions.
  static constexpr bool kMayBeEmpty = true;
};

struct ZubCase {
  using Interface = IZub;
  using Marshaller = ZubMarshaller;
  using Proxy = ZubProxy;
  using Mock = MockZub;
  using OtherProxy = BitmapProxy;
  using OtherStub = BitmapStub;
  using OtherMock = MockBitmap;
  static constexpr const char* kName = "Zub";
  static constexpr bool kMayBeEmpty = false;
};

template <class Case>
class References : public testing::Test {
 protected:
  using Marshaller = typename Case::Marshaller;

  // Sizes the stream with SizeOf before encoding, the same pairing a caller needs, because the
  // stream is made for a given number of bytes.
  Bytes Encode(std::shared_ptr<typename Case::Interface> value, std::shared_ptr<RecordingConnection> on) {
    auto stream = ByteStream::Make(Marshaller::SizeOf(value));
    Marshaller::Encode(stream, value, on);
    return stream->Bytes();
  }
  // Also checks that decoding consumed the whole identifier; bytes left behind would shift
  // whatever follows in a longer message.
  std::shared_ptr<typename Case::Interface> Decode(int id, std::shared_ptr<RecordingConnection> on) {
    auto stream = ByteStream::FromBytes(Int32Bytes(id));
    auto value = Marshaller::Decode(stream, on);
    EXPECT_EQ(stream->Remaining(), 0u);
    return value;
  }
  void ExpectDecodeReport(int id, std::shared_ptr<RecordingConnection> on) {
    EXPECT_FATAL(Decode(id, on), std::string("Failed to decode ") + Case::kName,
                 std::string("src\\") + Case::kName + "Marshaller", 59,
                 std::string("qor::iface::zubi::") + Case::kName + "Marshaller::Decode");
  }
  // Defaults to the client, where an object that is not a proxy of the connection cannot be
  // encoded. A server would make a stub for it instead.
  void ExpectEncodeReport(std::shared_ptr<typename Case::Interface> value) { ExpectEncodeReport(value, client); }
  void ExpectEncodeReport(std::shared_ptr<typename Case::Interface> value, std::shared_ptr<RecordingConnection> on) {
    EXPECT_FATAL(Encode(value, on), std::string("Failed to encode ") + Case::kName,
                 std::string("src\\") + Case::kName + "Marshaller", 37,
                 std::string("qor::iface::zubi::") + Case::kName + "Marshaller::Encode");
  }
  // A registered stub and its connection keep each other alive, so without emptying the table the
  // server and the mocks its stubs serve would outlive the test.
  void TearDown() override { server->Objects().TakeAllStubs(); }

  // Declared first so that it exists before the connections are made and is destroyed after them.
  RecordingDiagnostics diagnostics;
  std::shared_ptr<RecordingConnection> server = std::make_shared<RecordingConnection>(true);
  std::shared_ptr<RecordingConnection> client = std::make_shared<RecordingConnection>(false);
};

using Cases = testing::Types<BitmapCase, ZubCase>;
TYPED_TEST_SUITE(References, Cases, testing::internal::DefaultNameGenerator);

TYPED_TEST(References, TakeFourBytesWhateverTheValue) {
  // Asking for the size of a null pointer is allowed for both interfaces, even for the one whose
  // null cannot be encoded.
  EXPECT_EQ(TypeParam::Marshaller::SizeOf(nullptr), 4);
  EXPECT_EQ(TypeParam::Marshaller::SizeOf(std::make_shared<typename TypeParam::Mock>()), 4);
}

TYPED_TEST(References, ServerWritesOneIdentifierPerObjectAndCountsEachReference) {
  auto object = std::make_shared<typename TypeParam::Mock>();
  Bytes first = this->Encode(object, this->server);
  // A fresh server connection hands out identifiers from 1. Encoding the same object again repeats
  // the 1 and raises the count to 2, while a different object gets 2.
  EXPECT_EQ(first, Int32Bytes(1));
  EXPECT_EQ(this->Encode(object, this->server), first);
  auto stubs = this->server->Objects().ListStubs();
  ASSERT_EQ(stubs.size(), 1u) << "the stub factory ran once";
  EXPECT_EQ(stubs[0].name, TypeParam::kName);
  EXPECT_EQ(stubs[0].referenceCount, 2);
  EXPECT_EQ(this->Encode(std::make_shared<typename TypeParam::Mock>(), this->server), Int32Bytes(2));
}

TYPED_TEST(References, ServerDecodesAnIdentifierToTheObjectItsStubServes) {
  auto object = std::make_shared<typename TypeParam::Mock>();
  this->Encode(object, this->server);
  EXPECT_EQ(this->Decode(1, this->server), object);
}

TYPED_TEST(References, ServerReportsAnIdentifierThatNamesNoStubOfTheInterface) {
  // An identifier can fail in two ways. Here 5 was never handed out; further down, 1 does name a
  // stub, but one of the other interface.
  this->ExpectDecodeReport(5, this->server);
  using OtherMock = typename TypeParam::OtherMock;
  auto other = std::make_shared<OtherMock>();
  this->server->GetOrCreateStub(other.get(), "other", [&](int id) {
    return std::make_shared<typename TypeParam::OtherStub>(other, id, this->server);
  });
  this->ExpectDecodeReport(1, this->server);
}

TYPED_TEST(References, ClientDecodesAnIdentifierToOneProxyAndCountsEachReference) {
  auto proxy = this->Decode(5, this->client);
  auto typed = std::dynamic_pointer_cast<typename TypeParam::Proxy>(proxy);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->GetObjectId(), 5);
  EXPECT_EQ(this->Decode(5, this->client), proxy);
  // Both pointers share the one proxy, so both must go before it is destroyed and sends its
  // release. The count is in the last four bytes of that request: two decodes give 2.
  proxy.reset();
  typed.reset();
  Bytes release = this->client->LastRequest();
  EXPECT_EQ(Bytes(release.end() - 4, release.end()), Int32Bytes(2)) << "the release hands back both references";
}

TYPED_TEST(References, ClientReportsAnIdentifierWhoseProxyIsOfAnotherInterface) {
  // The pointer has to stay in scope although it is not used again. The connection does not keep a
  // proxy alive, and with this one gone, decoding 3 would simply make a new proxy of the right
  // interface.
  auto other = this->client->GetOrCreateProxy(
      3, [&] { return std::make_shared<typename TypeParam::OtherProxy>(3, this->client); });
  this->ExpectDecodeReport(3, this->client);
}

TYPED_TEST(References, ClientWritesTheIdentifierOfItsOwnProxyOnly) {
  auto proxy = this->Decode(8, this->client);
  EXPECT_EQ(this->Encode(proxy, this->client), Int32Bytes(8));
  this->ExpectEncodeReport(std::make_shared<typename TypeParam::Mock>());
  auto elsewhere = std::make_shared<RecordingConnection>(false);
  // It carries the same identifier 8 as the valid proxy, so its connection is what makes it
  // unacceptable. Writing the number would name an unrelated object at the other end.
  auto foreign = std::make_shared<typename TypeParam::Proxy>(8, elsewhere);
  this->ExpectEncodeReport(foreign);
}

TYPED_TEST(References, AnEmptyPointerTravelsAsMinusOneOnEitherSideForBitmapsOnly) {
  for (auto connection : {this->server, this->client}) {
    SCOPED_TRACE(connection->IsServer() ? "server" : "client");
    if (TypeParam::kMayBeEmpty) {
      EXPECT_EQ(this->Encode(nullptr, connection), Int32Bytes(-1));
      EXPECT_EQ(this->Decode(-1, connection), nullptr);
    } else {
      this->ExpectEncodeReport(nullptr, connection);
      this->ExpectDecodeReport(-1, connection);
    }
  }
  // Neither the accepted nor the reported attempts may leave an entry behind in either table.
  EXPECT_TRUE(this->server->Objects().ListStubs().empty());
  EXPECT_EQ(this->client->Objects().ProxyCount(), 0u);
}

// A server's decoding serves a peer's request, whose fault may end that
// connection only; a client's report ends the process even while serving.
TYPED_TEST(References, ReportsOfAClientEndTheProcessEvenWhereReportsAreContained) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program
  // instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zdl::SetSink(nullptr);
  zdl::ContainFatalReports contained;
  auto decodeUnknown = [](std::shared_ptr<RecordingConnection> on) {
    auto stream = ByteStream::FromBytes(Int32Bytes(77));
    TypeParam::Marshaller::Decode(stream, on);
  };
  // On the server 77 names no stub, which is enough for a report, and inside the containing scope
  // that report arrives as an exception.
  EXPECT_THROW(decodeUnknown(this->server), zdl::ContainedFatalReport);
  // An unknown identifier is no fault on a client, which would make a proxy for it. The statement
  // therefore first registers a proxy of the other interface under 77. In the expected pattern the
  // dot after "src" matches the path separator.
  EXPECT_DEATH(
      {
        auto other = this->client->GetOrCreateProxy(
            77, [&] { return std::make_shared<typename TypeParam::OtherProxy>(77, this->client); });
        decodeUnknown(this->client);
      },
      std::string("FATAL severity=1 code=11504 src.") + TypeParam::kName + "Marshaller:59 .*Failed to decode " +
          TypeParam::kName);
}

}  // namespace
}  // namespace zubi_test
