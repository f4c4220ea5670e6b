#pragma once

// A client that speaks the framing by hand, to break the protocol on purpose.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "RecordingConnection.h"
#include "UnixSockets.h"
#include "kep2/ByteStream.h"
#include "wire/FrameSocket.h"
#include "wire/SetupMessages.h"

namespace zubi_test {

using qor::vorkit::kep2::ByteStream;
using qor::vorkit::kep2::FrameHeader;
using qor::vorkit::kep2::FrameKind;
using qor::vorkit::kep2::FrameSocket;
using qor::vorkit::kep2::ReadResult;

inline Bytes Frame(uint32_t length, unsigned char kind, const Bytes& payload) {
  return Concat({Int32Bytes(static_cast<int>(length)), Int32Bytes(1), {kind, 0, 0, 0}, payload});
}

inline Bytes RequestFrame(const Bytes& payload) {
  return Frame(static_cast<uint32_t>(payload.size()), static_cast<unsigned char>(FrameKind::kRequest), payload);
}

// A whole Hello frame asking for module "zubi".
inline Bytes HelloFrame() {
  qor::vorkit::kep2::Hello hello;
  hello.modules = {"zubi"};
  Bytes payload = hello.Encode();
  return Frame(static_cast<uint32_t>(payload.size()), static_cast<unsigned char>(FrameKind::kHello), payload);
}

class RawClient {
 public:
  // With `greet`, completes the setup as a client of module "zubi".
  explicit RawClient(const std::string& path, bool greet = true) {
    int fd = ConnectRaw(path);
    EXPECT_GE(fd, 0) << "cannot connect to " << path;
    socket_ = std::make_unique<FrameSocket>(fd);
    if (!greet) return;
    Write(HelloFrame());
    EXPECT_EQ(Read(), ReadResult::kFrame);
    EXPECT_EQ(header.kind, FrameKind::kWelcome);
  }
  void Write(const Bytes& bytes) {
    ASSERT_EQ(::send(socket_->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // False once the server has closed.
  bool TryWrite(const Bytes& bytes) {
    return ::send(socket_->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  int Fd() const { return socket_->Fd(); }
  // The next frame goes to `header` and `payload`.
  ReadResult Read() { return socket_->Read(header, payload, UINT32_MAX); }

  FrameHeader header{};
  std::shared_ptr<ByteStream> payload;

 private:
  std::unique_ptr<FrameSocket> socket_;
};

}  // namespace zubi_test
