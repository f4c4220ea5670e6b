#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "TemporaryDirectory.h"
#include "kep2/UnixSocketTransport.h"
#include "wire/FrameSocket.h"

namespace zubi_fuzz {

// Above the fuzzers' malloc limit (run-fuzzers.sh): a frame of this size
// allocated before its bytes have come is a finding.
inline constexpr unsigned int kMaxMessageSize = 16u << 20;

// Settings of a private runtime directory, with kMaxMessageSize.
qor::vorkit::kep2::UnixSocketSettings Settings(const std::string& directory);

// The example service, published once per process on a UnixSocketTransport
// of its own in a private runtime directory, until the process exits.
class FuzzService {
 public:
  static FuzzService& Instance();
  ~FuzzService();

  qor::vorkit::kep2::UnixSocketTransport& Transport() { return *transport_; }
  const std::string& SocketPath() const { return socketPath_; }
  // Waits until no server connection is left and their threads have ended
  // (what a thread keeps of its own is freed as it ends, after the
  // connection has gone); false after `seconds`.
  bool WaitUntilNoConnections(int seconds);

 private:
  FuzzService();

  zubi_test::TemporaryDirectory directory_;
  std::shared_ptr<qor::vorkit::kep2::UnixSocketTransport> transport_;
  std::shared_ptr<qor::vorkit::kep2::Transport> previous_;
  std::string socketPath_;
  size_t idleThreads_ = 0;
};

// A frame header (FrameSocket.h) with these fields, then `payload`, whose
// size need not be `length`.
Bytes Frame(uint32_t length, uint32_t requestId, uint8_t kind, uint8_t flags, const Bytes& payload);
// Writes all of `bytes`; false when the peer is gone.
bool SendAll(int fd, const Bytes& bytes);

// Sends a Hello naming `module` alone and checks that a Welcome answers it.
void SetUp(qor::vorkit::kep2::FrameSocket& socket, const std::string& module);

}  // namespace zubi_fuzz
