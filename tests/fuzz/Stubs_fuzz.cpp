// The stubs of one server connection, in process: each input is a series of
// requests (chunks) that the connector serves in order, against the example
// service, until one fails, which would end the connection. Afterwards the
// connection's stubs are dropped and everything they held must be gone.

#include <memory>

#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "MemoryService.h"
#include "RecordingConnection.h"
#include "ZubStub.h"
#include "kep2/ByteStream.h"
#include "kep2/Connector.h"

namespace {

using qor::vorkit::kep2::ByteStream;

void Serve(zubi_fuzz::FuzzInput& input, const std::shared_ptr<zubi_example::MemoryZub>& service,
           std::weak_ptr<zubi_test::RecordingConnection>& watched) {
  static const auto connector = std::make_shared<qor::vorkit::kep2::Connector>();
  auto connection = std::make_shared<zubi_test::RecordingConnection>(true);
  watched = connection;
  connection->Objects().AddStub(std::make_shared<qor::iface::zubi::ZubStub>(service, 0, connection), 0,
                                service.get(), "Zub");
  while (!input.Empty()) {
    try {
      connector->Receive(ByteStream::FromBytes(input.Chunk()), connection);
    } catch (const std::exception&) {
      break;
    }
  }
  connection->Objects().TakeAllStubs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubi_fuzz::ThrowOnFatalReports();
  zubi_fuzz::FuzzInput input(data, size);
  std::weak_ptr<zubi_test::RecordingConnection> connection;
  std::weak_ptr<zubi_example::MemoryZub> watchedService;
  {
    auto service = std::make_shared<zubi_example::MemoryZub>("rip-7");
    watchedService = service;
    try {
      Serve(input, service, connection);
    } catch (const zubi_test::FatalReport&) {
      // Reported as the library reports a peer's fault; the connection ends.
    }
  }
  FUZZ_CHECK(connection.expired());
  FUZZ_CHECK(watchedService.expired());
  FUZZ_CHECK(zubi_example::MemoryBitmap::Alive() == 0);
  return 0;
}
