#pragma once

// A client that speaks the framing by hand, to break the protocol on purpose
// and to see the server's frames as they are sent.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "RecordingConnection.h"
#include "UnixSockets.h"
#include "kep2/ByteStream.h"
#include "wire/FrameSocket.h"

namespace zubi_test {

using qor::vorkit::kep2::ByteStream;
using qor::vorkit::kep2::FrameHeader;
using qor::vorkit::kep2::FrameKind;
using qor::vorkit::kep2::ReadResult;

inline Bytes Frame(uint32_t length, unsigned char kind, const Bytes& payload) {
  return Concat({Int32Bytes(static_cast<int>(length)), Int32Bytes(1), {kind, 0, 0, 0}, payload});
}

inline Bytes RequestFrame(const Bytes& payload) {
  return Frame(static_cast<uint32_t>(payload.size()), static_cast<unsigned char>(FrameKind::kRequest), payload);
}

// A whole Hello frame asking for module "zubi": framing version 1, one
// module name of 4 bytes.
inline Bytes HelloFrame() {
  const Bytes payload = Concat({Int32Bytes(1), Int32Bytes(1), Int32Bytes(4), {'z', 'u', 'b', 'i'}});
  return Frame(static_cast<uint32_t>(payload.size()), static_cast<unsigned char>(FrameKind::kHello), payload);
}

// Reads the server's frames by hand, apart from the runtime's own reader: a
// 12-byte header (length and request id little-endian, kind, flags, 2 bytes
// of 0) and the payload. A read that waits 30 s fails.
class RawClient {
 public:
  // With `greet`, completes the setup as a client of module "zubi".
  explicit RawClient(const std::string& path, bool greet = true) : fd_(ConnectRaw(path)) {
    EXPECT_GE(fd_, 0) << "cannot connect to " << path;
    const timeval patience{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (!greet) return;
    Write(HelloFrame());
    EXPECT_EQ(Read(), ReadResult::kFrame);
    EXPECT_EQ(header.kind, FrameKind::kWelcome);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Write(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // False once the server has closed.
  bool TryWrite(const Bytes& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  int Fd() const { return fd_; }
  // The next frame goes to `header` and `payload`: kClosed when the server
  // closed before a header began, kFailed for anything else that is not a
  // whole frame.
  ReadResult Read() {
    Bytes head(12);
    const ReadResult begun = Receive(head);
    if (begun != ReadResult::kFrame) return begun;
    header.length = Load32(head.data());
    header.requestId = Load32(head.data() + 4);
    header.kind = static_cast<FrameKind>(head[8]);
    header.flags = head[9];
    if (header.length > kLargestPayload) return ReadResult::kTooLarge;
    Bytes body(header.length);
    if (Receive(body) != ReadResult::kFrame) return ReadResult::kFailed;
    payload = ByteStream::FromBytes(body);
    return ReadResult::kFrame;
  }

  FrameHeader header{};
  std::shared_ptr<ByteStream> payload;

 private:
  static constexpr uint32_t kLargestPayload = 64u << 20;

  static uint32_t Load32(const unsigned char* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }

  // Fills `into` whole; kClosed when the peer closed before its first byte.
  ReadResult Receive(Bytes& into) {
    size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = ::recv(fd_, into.data() + got, into.size() - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        const bool closed = n == 0 || errno == ECONNRESET;
        return got == 0 && closed ? ReadResult::kClosed : ReadResult::kFailed;
      }
    }
    return ReadResult::kFrame;
  }

  const int fd_;
};

}  // namespace zubi_test
