/*
 * Lets the fatal reports of proxies, stubs and marshallers run their full course and checks the
 * text the dying process leaves. A table pairs a failing call with the line it must write, and one
 * loop runs the calls as death tests. Each call runs in a child process, so the counts of the
 * shared stubs and the state of the connections are the same for the next case, and the order of
 * the table does not matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "BitmapProxy.h"
#include "BitmapStub.h"
#include "Mocks.h"
#include "RecordingConnection.h"
#include "ZubProxy.h"
#include "ZubStub.h"
#include "zubi/BitmapMarshaller.h"
#include "zubi/ZubMarshaller.h"

namespace zubi_test {
namespace {

// The real reporting path: each report is written as one line on standard
// error and ends the process.
TEST(InterfaceReportsDeathTest, EndTheProcessWithTheirLine) {
  // With this style the child starts the test again from the top, so the setup below is repeated
  // in each child before its failing call is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No reply is queued on this connection, which is why the proxy calls in the table end in the
  // report of a lost connection.
  auto client = std::make_shared<RecordingConnection>(false);
  auto server = std::make_shared<RecordingConnection>(true);
  // Built directly and not through GetOrCreateStub, so neither stub is in the server's table. Each
  // starts with one reference, which is why taking away 2 goes below zero.
  auto bitmapStub = std::make_shared<BitmapStub>(std::make_shared<MockBitmap>(), 1, server);
  auto zubStub = std::make_shared<ZubStub>(std::make_shared<MockZub>(), 0, server);
  // The marshaller argument is passed for its type alone, as decltype picks the static Decode to
  // call. The default identifier 9 names no stub on the server, so decoding it there fails.
  auto decodeOn = [](std::shared_ptr<RecordingConnection> connection, auto marshaller, int objectId = 9) {
    decltype(marshaller)::Decode(ByteStream::FromBytes(Int32Bytes(objectId)), connection);
  };

  struct Case {
    const char* name;
    // The calls capture the connections and stubs by reference, so the table must not outlive
    // them. The two unsupported cases send each stub a number from the other's block: 3 to the
    // bitmap stub and 6 to the Zub stub.
    std::function<void()> run;
    const char* line;
  } cases[] = {
      {"bitmap proxy", [&] { BitmapProxy(1, client).createThumbnail(); },
       "src.BitmapProxy:173 qor::iface::zubi::BitmapProxy::createThumbnail: The connection was lost unexpectedly "
       "during method call but 'Bitmap.createThumbnail' has a return value or out params!"},
      {"zub proxy", [&] { ZubProxy(1, client).getRipUnitId(); },
       "src.ZubProxy:133 qor::iface::zubi::ZubProxy::getRipUnitId: The connection was lost unexpectedly during "
       "method call but 'Zub.getRipUnitId' has a return value or out params!"},
      {"bitmap unsupported", [&] { bitmapStub->Receive(StubRequest(0, 3), server); },
       "src.BitmapStub:215 qor::iface::zubi::BitmapStub::Receive: Unsupported method"},
      {"bitmap add-ref", [&] { bitmapStub->Receive(StubRequest(0, 7), server); },
       "src.BitmapStub:63 qor::iface::zubi::BitmapStub::Receive: ADD_REF should not occur!"},
      {"bitmap negative", [&] { bitmapStub->DecreaseReferenceCount(2); },
       "src.BitmapStub:233 qor::iface::zubi::BitmapStub::DecreaseReferenceCount: Negative reference count"},
      {"zub unsupported", [&] { zubStub->Receive(StubRequest(0, 6), server); },
       "src.ZubStub:156 qor::iface::zubi::ZubStub::Receive: Unsupported method"},
      {"zub add-ref", [&] { zubStub->Receive(StubRequest(0, 2), server); },
       "src.ZubStub:76 qor::iface::zubi::ZubStub::Receive: ADD_REF should not occur!"},
      {"zub negative", [&] { zubStub->DecreaseReferenceCount(2); },
       "src.ZubStub:174 qor::iface::zubi::ZubStub::DecreaseReferenceCount: Negative reference count"},
      {"zub release of INT_MIN", [&] { zubStub->Receive(StubRequest(1, 1, Int32Bytes(INT_MIN)), server); },
       "src.ZubStub:174 qor::iface::zubi::ZubStub::DecreaseReferenceCount: Negative reference count"},
      {"bitmap release of none", [&] { bitmapStub->Receive(StubRequest(1, 6, Int32Bytes(0)), server); },
       "src.BitmapStub:233 qor::iface::zubi::BitmapStub::DecreaseReferenceCount: Negative reference count"},
      {"zub root of -1", [&] { decodeOn(client, ZubMarshaller(), -1); },
       "src.ZubMarshaller:59 qor::iface::zubi::ZubMarshaller::Decode: Failed to decode Zub"},
      {"bitmap decode", [&] { decodeOn(server, BitmapMarshaller()); },
       "src.BitmapMarshaller:59 qor::iface::zubi::BitmapMarshaller::Decode: Failed to decode Bitmap"},
      {"zub decode", [&] { decodeOn(server, ZubMarshaller()); },
       "src.ZubMarshaller:59 qor::iface::zubi::ZubMarshaller::Decode: Failed to decode Zub"},
      {"bitmap encode",
       [&] { BitmapMarshaller::Encode(ByteStream::Make(4), std::make_shared<MockBitmap>(), client); },
       "src.BitmapMarshaller:37 qor::iface::zubi::BitmapMarshaller::Encode: Failed to encode Bitmap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is a regular expression searched for in the child's error output. The dot
    // in "src." thus matches the path separator. A call that returns normally fails the case as
    // well, whatever it printed.
    EXPECT_DEATH(c.run(), std::string("ZUBI FATAL severity=1 code=11504 ") + c.line);
  }
  server->Objects().TakeAllStubs();
}

}  // namespace
}  // namespace zubi_test
