#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

#include "MarshallerTesting.h"
#include "MemoryService.h"
#include "Mocks.h"
#include "RecordingConnection.h"
#include "RecordingDiagnostics.h"
#include "ZubStub.h"
#include "kep2/Connector.h"
#include "kep2/Errors.h"
#include "zubi/BitmapMarshaller.h"

namespace zubi_test {
namespace {

// A server connection serving an in-memory service as object 0 and one of
// its bitmaps as object 1, made anew for every request.
struct Server {
  Server() {
    connection->Objects().AddStub(std::make_shared<ZubStub>(service, 0, connection), 0, service.get(), "Zub");
    int bitmapId = 0;
    std::string ripUnitId;
    bitmap = service->create(FullBitmapInfo(), bitmapId, ripUnitId);
    Encoded<BitmapMarshaller>(bitmap, connection);
  }
  ~Server() { connection->Objects().TakeAllStubs(); }

  std::shared_ptr<zubi_example::MemoryZub> service = std::make_shared<zubi_example::MemoryZub>("rip-7");
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>(true);
  std::shared_ptr<IBitmap> bitmap;
  std::shared_ptr<qor::vorkit::kep2::Connector> connector = std::make_shared<qor::vorkit::kep2::Connector>();
};

Bytes Request(int object, int method, const Bytes& arguments = {}) {
  return Concat({Int32Bytes(object), {0}, Int32Bytes(method), arguments});
}

// Every valid request of both interfaces, as a client would send it.
std::vector<Bytes> ValidRequests() {
  ThumbnailInfo thumbnail = Thumbnail(64, 48, 3072);
  return {
      Request(0, 0),
      Request(0, 3, Concat({Int32Bytes(1), Encoded<StringMarshaller>(std::string("rip-7"))})),
      Request(0, 4, Encoded<BitmapInfoMarshaller>(FullBitmapInfo())),
      Request(0, 5),
      Request(0, 1, Int32Bytes(1)),
      Request(1, 8),
      Request(1, 9),
      Request(1, 10),
      Request(1, 11, Int32Bytes(OPENMODE_READ)),
      Request(1, 12, Int32Bytes(OPENMODE_READ_COMPRESSED)),
      Request(1, 13),
      Request(1, 14, Encoded<ThumbnailInfoMarshaller>(thumbnail)),
      Request(1, 15),
      Request(1, 6, Int32Bytes(1)),
  };
}

// What a corrupted request may lead to: a reply, the runtime's read error, a
// request for an object without a stub, the service's refusal, or one of the
// library's reports.
TEST(CorruptedRequests, AreServedOrEndInTheReadErrorOrAReportNeverInACrash) {
  RecordingDiagnostics diagnostics;
  const std::set<std::string> reports = {"Unsupported method", "ADD_REF should not occur!", "Negative reference count"};
  int served = 0, rejected = 0;
  for (const Bytes& valid : ValidRequests()) {
    for (size_t at = 0; at < valid.size(); ++at) {
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "request " << testing::PrintToString(valid) << " byte " << at << " ^ "
                                        << int(flip));
        Bytes corrupted = valid;
        corrupted[at] ^= flip;
        Server server;
        try {
          server.connector->Receive(ByteStream::FromBytes(corrupted), server.connection);
          ++served;
        } catch (const qor::vorkit::kep2::ReadPastEnd&) {
          ++rejected;
        } catch (const qor::vorkit::kep2::ProtocolError&) {
          ++rejected;
        } catch (const std::invalid_argument&) {
          ++rejected;  // the service refuses a negative thumbnail; the runtime answers with an error reply
        } catch (const FatalReport& report) {
          EXPECT_EQ(reports.count(report.line.text), 1u) << report.what();
          ++rejected;
        }
      }
    }
  }
  EXPECT_GT(served, 0);
  EXPECT_GT(rejected, 0);
}

}  // namespace
}  // namespace zubi_test
