/*
 * Connects a client to a service's socket and trades a Hello for a Welcome. Open comes first and
 * leaves a send timeout on the socket, which covers both the connect and the sending of the Hello;
 * Exchange lifts it once an answer frame has arrived. Both take the same absolute deadline, so
 * time spent connecting is no longer available for the answer. Failures found here go through Fail
 * and reach the caller as ConnectError.
 */
#include "unix/ClientSetup.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/FrameSocket.h"
#include "wire/UnixAddress.h"

namespace qor::vorkit::kep2 {
namespace {

// Bounds a blocking connect (to a server whose queue is full) and send by
// `left`; zero lifts the bound.
void SetSendTimeout(int fd, std::chrono::steady_clock::duration left) {
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  // The kernel takes a zero timeout as no limit, so a negative rest, or one below a microsecond,
  // is raised to 1. A rest of 2.5 s becomes 2 seconds and 500000 microseconds.
  if (left != std::chrono::steady_clock::duration::zero()) micros = std::max(micros, 1LL);
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

void ClientSetup::Fail(const std::string& what) const {
  throw ConnectError("cannot reach service " + service_ + " at " + path_ + ": " + what);
}

std::unique_ptr<FrameSocket> ClientSetup::Open(SetupDeadline deadline) const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail(std::string("cannot make a socket: ") + std::strerror(errno));
  auto socket = std::make_unique<FrameSocket>(fd);
  SetSendTimeout(fd, deadline - SetupDeadline::clock::now());
  if (int error = ConnectUnix(fd, path_)) {
    // ENOENT means there is no socket file; ECONNREFUSED means the file is there but nothing
    // listens on it.
    if (error == ENOENT || error == ECONNREFUSED) {
      Fail(std::string("it is not running (") + std::strerror(error) + ")");
    }
    // A blocking connect that runs into SO_SNDTIMEO while the server's queue is full ends with
    // EAGAIN.
    if (error == EAGAIN) Fail("the service did not accept the connection within the setup timeout");
    Fail(std::strerror(error));
  }
  return socket;
}

Welcome ClientSetup::Exchange(FrameSocket& socket, const std::vector<std::string>& modules, SetupDeadline deadline,
                              int timeoutSeconds) const {
  Hello hello;
  hello.modules = modules;
  std::vector<unsigned char> payload = hello.Encode();
  // A server that refused at once may have closed already; its answer
  // still waits to be read.
  const bool sent = socket.Send({static_cast<uint32_t>(payload.size()), 0, FrameKind::kHello, 0}, payload.data());
  FrameHeader header{};
  std::shared_ptr<ByteStream> answer;
  const SetupRead result = ReadSetupFrame(socket.Fd(), deadline, header, answer);
  if (result == SetupRead::kTimedOut) {
    Fail("the service did not answer the setup within " + std::to_string(timeoutSeconds) + " s");
  }
  if (result != SetupRead::kFrame) Fail("the service closed the connection during its setup");
  // Otherwise later sends on this socket would still be cut off by the timeout meant for the
  // setup.
  SetSendTimeout(socket.Fd(), std::chrono::steady_clock::duration::zero());
  // Looked at before `sent`, so that the service's own reason is reported even when the Hello
  // could not be sent.
  if (header.kind == FrameKind::kRefused) {
    const std::string reason(reinterpret_cast<const char*>(answer->Data()), answer->Size());
    Fail("refused by the service: " + BoundedText(reason, kMaxReasonLength));
  }
  if (!sent) Fail("the service closed the connection");
  if (header.kind != FrameKind::kWelcome) Fail("the service did not answer the setup");
  Welcome welcome;
  try {
    welcome = Welcome::Decode(*answer);
  } catch (const ProtocolError& error) {
    // Turns a malformed Welcome into the same ConnectError as the other failures.
    Fail(error.what());
  }
  // Guarantees the caller as many ids as modules: two ids for three modules are refused.
  if (welcome.moduleIds.size() != modules.size()) Fail("the service's answer does not match the modules asked");
  return welcome;
}

}  // namespace qor::vorkit::kep2
