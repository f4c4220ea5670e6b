// The client side of one whole connection: the process's connector connects
// over a real UnixSocketTransport to a fake service that answers the setup
// and each awaited request with the input's chunks, and the client makes the
// calls the input's first chunk names, until a call fails. Each answer is a
// control byte and a chunk:
//
//   control bit 0   the chunk is the whole frame, header included
//   control bit 1   otherwise: kind from bits 4-7 instead of the expected one
//   control bit 2   otherwise: the request id of the next request
//
// When the answers run out, or no request comes for a while (the client
// waits for a reply that will not come), the fake service closes. Whatever it sends, the
// client ends each call with a result, an error or one of the library's
// reports, and lets go of the connection when its proxies go.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "FrameSocket.h"
#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "FuzzService.h"
#include "RecordBuilders.h"
#include "TemporaryDirectory.h"
#include "kep2/ByteStream.h"
#include "kep2/UnixSocketTransport.h"
#include "zubiConnector.h"

namespace {

using namespace qor::vorkit::kep2;
using namespace qor::iface::zubi;
using zubi_fuzz::Bytes;

constexpr int kPatienceMilliseconds = 250;

struct FakeService {
  FakeService() {
    auto transport = std::make_shared<UnixSocketTransport>(zubi_fuzz::Settings(directory.Path()));
    const std::string path = transport->SocketPath("ZUBI");
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    FUZZ_CHECK(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(::listen(listener, 4) == 0);
    previous = IZubConnector::Instance()->GetTransport();
    IZubConnector::Instance()->SetTransport(transport);
  }
  ~FakeService() {
    IZubConnector::Instance()->SetTransport(previous);
    ::close(listener);
  }
  zubi_test::TemporaryDirectory directory;
  std::shared_ptr<Transport> previous;
  int listener = -1;
};

Bytes Answer(const Bytes& chunk, uint8_t control, FrameKind expected, uint32_t requestId) {
  if ((control & 1) != 0) return chunk;
  const uint8_t kind = (control & 2) != 0 ? static_cast<uint8_t>(control >> 4) : static_cast<uint8_t>(expected);
  const uint32_t id = (control & 4) != 0 ? requestId + 1 : requestId;
  return zubi_fuzz::Frame(static_cast<uint32_t>(chunk.size()), id, kind, 0, chunk);
}

void Serve(int fd, std::vector<std::pair<uint8_t, Bytes>> answers) {
  FrameSocket socket(fd);
  auto next = answers.begin();
  bool setUp = false;
  while (next != answers.end()) {
    // A client whose reply never came waits as long as the connection lasts;
    // a request that is not coming ends the conversation.
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kPatienceMilliseconds) != 1) break;
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    if (socket.Read(header, payload, zubi_fuzz::kMaxMessageSize) != ReadResult::kFrame) break;
    if (setUp && (header.flags & kOneWay) != 0) continue;
    const FrameKind expected = setUp ? FrameKind::kReply : FrameKind::kWelcome;
    setUp = true;
    if (!zubi_fuzz::SendAll(fd, Answer(next->second, next->first, expected, header.requestId))) break;
    ++next;
  }
  socket.Shutdown();
}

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
    for (uint8_t operation : operations) Call(operation, root, bitmap);
  } catch (const std::exception&) {
    // An error or one of the library's reports ends the client's calls.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubi_fuzz::ThrowOnFatalReports();
  static FakeService fake;
  zubi_fuzz::FuzzInput input(data, size);
  const Bytes operations = input.Chunk();
  std::vector<std::pair<uint8_t, Bytes>> answers;
  while (!input.Empty()) {
    const uint8_t control = input.Byte();
    answers.emplace_back(control, input.Chunk());
  }
  std::thread server([&] {
    const int fd = ::accept4(fake.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Serve(fd, std::move(answers));
  });
  RunClient(operations);
  server.join();
  return 0;
}
