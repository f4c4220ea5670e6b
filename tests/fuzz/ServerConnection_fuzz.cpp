// The server side of one whole connection: the example service on a real
// UnixSocketTransport, a raw socket that does a valid setup and then sends
// the input's frames. Each frame is a control byte and a chunk:
//
//   control bit 0   one-way (no reply awaited)
//   control bit 1   kind from bits 4-7 instead of a request
//   control bit 2   a header that promises (next byte + 1) x 64 KiB more
//                   than the chunk; the frame is sent, then the stream ends
//
// Whatever comes, the service answers each awaited request in time or ends
// the connection, and once the socket is closed, lets go of everything the
// connection held.

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

#include "FrameSocket.h"
#include "FuzzInput.h"
#include "FuzzService.h"
#include "MemoryService.h"
#include "SetupMessages.h"
#include "kep2/ByteStream.h"
#include "zdl/zdl_testing.h"

namespace {

using namespace qor::vorkit::kep2;

constexpr int kAnswerSeconds = 10;

void QuietTraces() {
  static const bool installed = [] {
    // Reports are written; returning from the sink leaves them to the runtime.
    zdl::SetSink([](const zdl::Line& line) {
      if (line.kind == zdl::Kind::kFatal) std::fprintf(stderr, "%s\n", zdl::Format(line).c_str());
    });
    return true;
  }();
  (void)installed;
}

bool Setup(FrameSocket& socket) {
  Hello hello;
  hello.modules = {"zubi"};
  const std::vector<unsigned char> payload = hello.Encode();
  FUZZ_CHECK(socket.Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data()));
  FrameHeader header{};
  std::shared_ptr<ByteStream> answer;
  FUZZ_CHECK(socket.Read(header, answer, kMaxSetupLength) == ReadResult::kFrame);
  FUZZ_CHECK(header.kind == FrameKind::kWelcome);
  return true;
}

// False once the server has ended the connection.
bool AwaitReply(FrameSocket& socket, uint32_t requestId) {
  FrameHeader header{};
  std::shared_ptr<ByteStream> reply;
  switch (socket.Read(header, reply, UnixSocketSettings::kLargestMaxMessageSize)) {
    case ReadResult::kFrame:
      FUZZ_CHECK(header.requestId == requestId);
      FUZZ_CHECK(header.kind == FrameKind::kReply || header.kind == FrameKind::kNoReply ||
                 header.kind == FrameKind::kError);
      return true;
    case ReadResult::kClosed:
      return false;
    case ReadResult::kFailed:
      if (errno == EAGAIN || errno == EWOULDBLOCK) zubi_fuzz::Finding("the service did not answer a request in time");
      return false;
    default:
      zubi_fuzz::Finding("the service sent a frame that is not a reply");
  }
}

void Converse(zubi_fuzz::FuzzInput& input, FrameSocket& socket) {
  uint32_t requestId = 0;
  while (!input.Empty()) {
    const uint8_t control = input.Byte();
    const zubi_fuzz::Bytes chunk = input.Chunk();
    const bool oneWay = (control & 1) != 0;
    const FrameKind kind = (control & 2) != 0 ? static_cast<FrameKind>(control >> 4) : FrameKind::kRequest;
    uint32_t length = static_cast<uint32_t>(chunk.size());
    const bool promisesMore = (control & 4) != 0;
    if (promisesMore) length += (input.Byte() + 1u) << 16;
    ++requestId;
    const zubi_fuzz::Bytes frame =
        zubi_fuzz::Frame(length, requestId, static_cast<uint8_t>(kind), oneWay ? kOneWay : 0, chunk);
    if (!zubi_fuzz::SendAll(socket.Fd(), frame)) return;
    if (promisesMore) return;
    if (!oneWay && kind == FrameKind::kRequest && !AwaitReply(socket, requestId)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietTraces();
  zubi_fuzz::FuzzService& service = zubi_fuzz::FuzzService::Instance();
  zubi_fuzz::FuzzInput input(data, size);
  {
    const int fd = zubi_fuzz::ConnectTo(service.SocketPath());
    FUZZ_CHECK(fd >= 0);
    timeval timeout{kAnswerSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    FrameSocket socket(fd);
    Setup(socket);
    Converse(input, socket);
  }
  if (!service.WaitUntilNoConnections(kAnswerSeconds)) zubi_fuzz::Finding("a closed connection is still served");
  FUZZ_CHECK(zubi_example::MemoryBitmap::Alive() == 0);
  return 0;
}
