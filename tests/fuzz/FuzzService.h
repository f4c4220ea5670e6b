#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "TemporaryDirectory.h"
#include "kep2/UnixSocketTransport.h"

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
  // Waits until no server connection is left; false after `seconds`.
  bool WaitUntilNoConnections(int seconds);

 private:
  FuzzService();

  zubi_test::TemporaryDirectory directory_;
  std::shared_ptr<qor::vorkit::kep2::UnixSocketTransport> transport_;
  std::shared_ptr<qor::vorkit::kep2::Transport> previous_;
  std::string socketPath_;
};

// A frame header (FrameSocket.h) with these fields, then `payload`, whose
// size need not be `length`.
Bytes Frame(uint32_t length, uint32_t requestId, uint8_t kind, uint8_t flags, const Bytes& payload);
// Writes all of `bytes`; false when the peer is gone.
bool SendAll(int fd, const Bytes& bytes);

// A connected Unix stream socket to `path`; -1 when there is none.
int ConnectTo(const std::string& path);

}  // namespace zubi_fuzz
