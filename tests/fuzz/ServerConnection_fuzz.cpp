// The server side of one whole connection: the example service on a real
// UnixSocketTransport, a raw socket that does a valid setup and then sends
// the input's frames. Each frame is a control byte and a chunk:
//
//   control bit 0   one-way (no reply awaited)
//   control bit 1   kind from bits 4-7 instead of a request
//   control bit 2   a header that promises (next byte + 1) x 64 KiB more
//                   than the chunk; the frame is sent, then the stream ends
//   control bit 3   the chunk is sent as it is, header included, then the
//                   stream ends; in the first frame it takes the place of
//                   the valid setup
//
// Whatever comes, the service answers each awaited request in time or ends
// the connection, answers or ends a setup as soon as its header says it
// will take no more, and once the socket is closed, lets go of everything
// the connection held.

#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "FuzzService.h"
#include "MemoryService.h"
#include "UnixSockets.h"
#include "kep2/ByteStream.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"

namespace {

using namespace qor::vorkit::kep2;

constexpr int kAnswerSeconds = 10;
// Well below the service's setup timeout: a setup it can already judge is
// answered at once.
constexpr int kSetupAnswerSeconds = 5;
constexpr uint8_t kRaw = 8;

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
    if ((control & kRaw) != 0) {
      // What these bytes promise is not known: nothing more is awaited.
      zubi_fuzz::SendAll(socket.Fd(), chunk);
      return;
    }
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

// The payload length a setup's frame header gives.
uint32_t SetupLength(const zubi_fuzz::Bytes& setup) {
  return setup[0] | setup[1] << 8 | setup[2] << 16 | static_cast<uint32_t>(setup[3]) << 24;
}

// Whether the service can judge a setup of these bytes without more.
bool Judgeable(const zubi_fuzz::Bytes& setup) {
  if (setup.size() < kFrameHeaderSize) return false;
  const uint32_t length = SetupLength(setup);
  const uint8_t kind = setup[8];
  return kind < static_cast<uint8_t>(FrameKind::kHello) || kind > static_cast<uint8_t>(FrameKind::kError) ||
         length > kMaxSetupLength || setup.size() - kFrameHeaderSize >= length;
}

// The input's own setup; true when the service welcomed it and the setup
// held nothing after its frame (bytes after it would shift every frame that
// follows, so no reply could be awaited).
bool RawSetUp(zubi_fuzz::FuzzInput& input, FrameSocket& socket) {
  input.Byte();
  const zubi_fuzz::Bytes setup = input.Chunk();
  if (!zubi_fuzz::SendAll(socket.Fd(), setup) || !Judgeable(setup)) return false;
  timeval timeout{kSetupAnswerSeconds, 0};
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  FrameHeader header{};
  std::shared_ptr<ByteStream> answer;
  const ReadResult result = socket.Read(header, answer, kMaxSetupLength);
  if (result == ReadResult::kFailed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    zubi_fuzz::Finding("the service did not judge a setup in time");
  }
  timeout.tv_sec = kAnswerSeconds;
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return result == ReadResult::kFrame && header.kind == FrameKind::kWelcome &&
         setup.size() - kFrameHeaderSize == SetupLength(setup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubi_fuzz::PrintFatalReports();
  zubi_fuzz::FuzzService& service = zubi_fuzz::FuzzService::Instance();
  zubi_fuzz::FuzzInput input(data, size);
  {
    const int fd = zubi_test::ConnectRaw(service.SocketPath());
    FUZZ_CHECK(fd >= 0);
    timeval timeout{kAnswerSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    FrameSocket socket(fd);
    if ((input.Peek() & kRaw) == 0) {
      zubi_fuzz::SetUp(socket, "zubi");
      Converse(input, socket);
    } else if (RawSetUp(input, socket)) {
      Converse(input, socket);
    }
  }
  if (!service.WaitUntilNoConnections(kAnswerSeconds)) zubi_fuzz::Finding("a closed connection is still served");
  FUZZ_CHECK(zubi_example::MemoryBitmap::Alive() == 0);
  return 0;
}
