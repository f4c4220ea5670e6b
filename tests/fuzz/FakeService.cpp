/*
 * Plays a scripted service against the process's real connector. The constructor binds and listens
 * before it swaps in the transport, so a client that connects early waits in the listen backlog
 * until ServeOne accepts it. ServeOne then reads one frame at a time, works out which kind should
 * answer it, and lets Answer turn the next scripted pair into bytes.
 */
#include "FakeService.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "FuzzService.h"
#include "kep2/ByteStream.h"
#include "kep2/UnixSocketTransport.h"
#include "wire/FrameSocket.h"
#include "zubiConnector.h"

namespace zubi_fuzz {
namespace {

using namespace qor::vorkit::kep2;

constexpr int kPatienceMilliseconds = 250;
// Five times the 2 ms deadline that the client target sets.
constexpr std::chrono::milliseconds kLate(10);

// Bit 0 overrides bits 1 and 2. Control 0x52 has bit 1 set and bits 0 and 2 clear, so the chunk is
// framed with kind 5 and the request's own id.
Bytes Answer(const Bytes& chunk, uint8_t control, FrameKind expected, uint32_t requestId) {
  if ((control & 1) != 0) return chunk;
  const uint8_t kind = (control & 2) != 0 ? static_cast<uint8_t>(control >> 4) : static_cast<uint8_t>(expected);
  const uint32_t id = (control & 4) != 0 ? requestId + 1 : requestId;
  return Frame(static_cast<uint32_t>(chunk.size()), id, kind, 0, chunk);
}

}  // namespace

Answers ReadAnswers(FuzzInput& input) {
  Answers answers;
  while (!input.Empty()) {
    const uint8_t control = input.Byte();
    // The control byte is read in its own statement, since the order of two reads within one
    // argument list is not fixed.
    answers.emplace_back(control, input.Chunk());
  }
  return answers;
}

FakeService::FakeService() : settings_(zubi_fuzz::Settings(directory_.Path())) {
  auto transport = std::make_shared<UnixSocketTransport>(settings_);
  const std::string path = transport->SocketPath("ZUBI");
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and its last byte never written, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  FUZZ_CHECK(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  FUZZ_CHECK(::listen(listener_, 4) == 0);
  previous_ = qor::iface::zubi::IZubConnector::Instance()->GetTransport();
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(transport);
}

FakeService::~FakeService() {
  qor::iface::zubi::IZubConnector::Instance()->SetTransport(previous_);
  ::close(listener_);
}

void FakeService::ServeOne(Answers answers) {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  FrameSocket socket(fd);
  auto next = answers.begin();
  bool setUp = false;
  while (next != answers.end()) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kPatienceMilliseconds) != 1) break;
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    if (socket.Read(header, payload, kMaxMessageSize) != ReadResult::kFrame) break;
    // Skipped frames use up no answer. The first frame is exempt: whatever its kind or flags, it
    // is answered as the setup.
    if (setUp && ((header.flags & kOneWay) != 0 || header.kind == FrameKind::kCancel)) continue;
    const FrameKind expected = setUp ? FrameKind::kReply : FrameKind::kWelcome;
    setUp = true;
    if ((next->first & 8) != 0) std::this_thread::sleep_for(kLate);
    if (!SendAll(fd, Answer(next->second, next->first, expected, header.requestId))) break;
    ++next;
  }
  socket.Shutdown();
}

}  // namespace zubi_fuzz
