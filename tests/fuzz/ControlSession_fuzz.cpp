// One whole control session: the example service on a real
// UnixSocketTransport, a raw socket whose Hello names the control module,
// then the input's frames, each a control byte and a chunk:
//
//   control bit 0   one-way
//   control bit 1   kind from bits 4-7 instead of a request
//   control bit 2   a header that promises (next byte + 1) x 64 KiB more
//                   than the chunk; the frame is sent, then the stream ends
//   control bit 3   instead, the chunk is a request on a second, ordinary
//                   connection, whose serving the session's monitor sees
//
// The session's frames are sent without waiting, and its answers read as
// they come: a session waiting for events wakes when the next frame comes.
// Every answer comes in time, answers a request that was sent, in order, and
// decodes as what it answers; once both sockets are closed the service lets
// go of both connections and of everything they held.

#include <sys/socket.h>
#include <sys/time.h>

#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

#include "FuzzDiagnostics.h"
#include "FuzzInput.h"
#include "FuzzService.h"
#include "MemoryService.h"
#include "UnixSockets.h"
#include "control/ControlMessages.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/FrameSocket.h"

namespace {

using namespace qor::vorkit::kep2;
using zubi_fuzz::Bytes;

constexpr int kAnswerSeconds = 10;

int Connected(const std::string& path) {
  const int fd = zubi_test::ConnectRaw(path);
  FUZZ_CHECK(fd >= 0);
  timeval timeout{kAnswerSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// The operation a frame asks for, if it is a well-formed control request.
std::optional<ControlOperation> OperationOf(uint8_t kind, uint8_t flags, const Bytes& payload) {
  if (kind != static_cast<uint8_t>(FrameKind::kRequest) || (flags & kOneWay) != 0) return std::nullopt;
  try {
    auto stream = ByteStream::FromBytes(payload);
    return DecodeControlRequest(*stream);
  } catch (const ProtocolError&) {
    return std::nullopt;
  }
}

// Reads the session's answers until it ends, checking each against the
// request it answers.
class Answers {
 public:
  void Expect(uint32_t requestId, std::optional<ControlOperation> operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_[requestId] = operation;
  }

  void ReadAll(FrameSocket& socket) {
    uint32_t last = 0;
    for (;;) {
      FrameHeader header{};
      std::shared_ptr<ByteStream> reply;
      const ReadResult result = socket.Read(header, reply, UnixSocketSettings::kLargestMaxMessageSize);
      if (result == ReadResult::kClosed) return;
      if (result == ReadResult::kFailed) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) zubi_fuzz::Finding("the control session did not answer in time");
        return;
      }
      FUZZ_CHECK(result == ReadResult::kFrame);
      FUZZ_CHECK(header.kind == FrameKind::kReply);
      FUZZ_CHECK(header.requestId > last);
      last = header.requestId;
      std::optional<ControlOperation> operation;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto request = sent_.find(header.requestId);
        FUZZ_CHECK(request != sent_.end());
        operation = request->second;
      }
      if (!operation) zubi_fuzz::Finding("the control session answered a frame that is not a control request");
      try {
        switch (*operation) {
          case ControlOperation::kReadLedger: DecodeLedger(*reply); break;
          case ControlOperation::kSubscribe: DecodeSubscribed(*reply); break;
          case ControlOperation::kNextEvents: DecodeEvents(*reply); break;
        }
      } catch (const ProtocolError&) {
        zubi_fuzz::Finding("the control session sent an answer that does not decode");
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::optional<ControlOperation>> sent_;
};

// A request on the ordinary connection, answered or ending it; false once it has ended.
bool ServeOrdinary(FrameSocket& socket, uint32_t requestId, const Bytes& request) {
  if (!zubi_fuzz::SendAll(socket.Fd(), zubi_fuzz::Frame(static_cast<uint32_t>(request.size()), requestId,
                                                        static_cast<uint8_t>(FrameKind::kRequest), 0, request))) {
    return false;
  }
  FrameHeader header{};
  std::shared_ptr<ByteStream> reply;
  const ReadResult result = socket.Read(header, reply, UnixSocketSettings::kLargestMaxMessageSize);
  if (result == ReadResult::kFailed && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    zubi_fuzz::Finding("the service did not answer a request in time");
  }
  return result == ReadResult::kFrame;
}

void Converse(zubi_fuzz::FuzzInput& input, FrameSocket& session, Answers& answers, const std::string& path) {
  std::unique_ptr<FrameSocket> ordinary;
  bool ordinaryGone = false;
  uint32_t requestId = 0;
  while (!input.Empty()) {
    const uint8_t control = input.Byte();
    const Bytes chunk = input.Chunk();
    ++requestId;
    if ((control & 8) != 0) {
      if (ordinaryGone) continue;
      if (!ordinary) {
        ordinary = std::make_unique<FrameSocket>(Connected(path));
        zubi_fuzz::SetUp(*ordinary, "zubi");
      }
      ordinaryGone = !ServeOrdinary(*ordinary, requestId, chunk);
      continue;
    }
    const uint8_t flags = (control & 1) != 0 ? kOneWay : 0;
    const uint8_t kind = (control & 2) != 0 ? static_cast<uint8_t>(control >> 4)
                                            : static_cast<uint8_t>(FrameKind::kRequest);
    uint32_t length = static_cast<uint32_t>(chunk.size());
    const bool promisesMore = (control & 4) != 0;
    if (promisesMore) length += (input.Byte() + 1u) << 16;
    answers.Expect(requestId, promisesMore ? std::nullopt : OperationOf(kind, flags, chunk));
    if (!zubi_fuzz::SendAll(session.Fd(), zubi_fuzz::Frame(length, requestId, kind, flags, chunk))) return;
    if (promisesMore) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zubi_fuzz::PrintFatalReports();
  zubi_fuzz::FuzzService& service = zubi_fuzz::FuzzService::Instance();
  zubi_fuzz::FuzzInput input(data, size);
  {
    FrameSocket session(Connected(service.SocketPath()));
    zubi_fuzz::SetUp(session, kControlModule);
    Answers answers;
    std::thread reader([&] { answers.ReadAll(session); });
    Converse(input, session, answers, service.SocketPath());
    // The session sees the end of its requests; the reader, the session's end.
    ::shutdown(session.Fd(), SHUT_WR);
    reader.join();
  }
  if (!service.WaitUntilNoConnections(kAnswerSeconds)) zubi_fuzz::Finding("a closed connection is still served");
  FUZZ_CHECK(zubi_example::MemoryBitmap::Alive() == 0);
  return 0;
}
