// The client side of one whole connection: the process's connector connects
// over a real UnixSocketTransport to a fake service that answers the setup
// and each awaited request with the input's chunks, and the client makes the
// calls the input's first chunk names, until a call fails; a call whose byte
// has bit 7 set has a 2 ms deadline, and giving up does not end the calls,
// so that later calls meet its late reply. The rest of the input is the
// service's answers (FakeService.h). Whatever it sends, the client ends each
// call with a result, an error or one of the library's reports, and lets go
// of the connection when its proxies go.

#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "FakeService.h"
#include "FuzzService.h"
#include "RecordBuilders.h"
#include "kep2/CallDeadline.h"
#include "kep2/Errors.h"
#include "zubiConnector.h"

namespace {

using namespace qor::vorkit::kep2;
using namespace qor::iface::zubi;
using zubi_fuzz::Bytes;

void Call(uint8_t operation, const std::shared_ptr<IZub>& root, std::shared_ptr<IBitmap>& bitmap) {
  int bitmapId = 0;
  std::string ripUnitId;
  switch (bitmap ? operation % 12 : operation % 3) {
    case 0: root->getRipUnitId(); break;
    case 1: bitmap = root->create(BitmapInfo(), bitmapId, ripUnitId); break;
    case 2: bitmap = root->attach(1, "rip-7"); break;
    case 3: bitmap->getInfo(); break;
    case 4: bitmap->getCompressedInfo(); break;
    case 5: bitmap->available(); break;
    case 6: bitmap->open(OPENMODE_READ); break;
    case 7: bitmap->openFile(OPENMODE_READ); break;
    case 8: bitmap->createThumbnail(); break;
    case 9: bitmap->submitThumbnailInfo(zubi_test::Thumbnail(64, 48, 3072)); break;
    case 10: bitmap->notify(); break;
    case 11: bitmap.reset(); break;
  }
}

void RunClient(const Bytes& operations) {
  std::shared_ptr<IBitmap> bitmap;
  try {
    std::shared_ptr<IZub> root = IZub::Connect();
    if (!root) return;
    for (uint8_t operation : operations) {
      if ((operation & 0x80) == 0) {
        Call(operation, root, bitmap);
        continue;
      }
      try {
        CallDeadline quick(std::chrono::milliseconds(2));
        Call(operation & 0x7f, root, bitmap);
      } catch (const CallTimeout&) {
      }
    }
  } catch (const std::exception&) {
    // An error or one of the library's reports ends the client's calls.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubi_fuzz::ThrowOnFatalReports();
  static zubi_fuzz::FakeService fake;
  zubi_fuzz::FuzzInput input(data, size);
  const Bytes operations = input.Chunk();
  fake.ServeWhile(zubi_fuzz::ReadAnswers(input), [&] { RunClient(operations); });
  return 0;
}
