#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "TemporaryDirectory.h"
#include "kep2/UnixSocketTransport.h"

namespace zubi_test {

// What the process holds, to compare before and after a run.
struct ProcessCensus {
  size_t descriptors = 0;
  size_t threads = 0;
  size_t heapBytes = 0;  // bytes allocated and not yet freed

  static ProcessCensus Now();
};

// The example service (MemoryZub) published in this process on a
// UnixSocketTransport of its own, in a private runtime directory that the
// client processes are pointed at.
class ServiceUnderTest {
 public:
  ServiceUnderTest();
  ~ServiceUnderTest();

  // "KEP2_RUNTIME_DIR=..." for the clients' environment.
  std::string ClientEnvironment() const;
  // Waits until no server connection is left and the threads that served
  // them have ended (down to `threads`), or `seconds` pass. False on time out.
  bool WaitUntilIdle(size_t threads, int seconds) const;
  size_t Connections() const { return transport_->ServerConnections().size(); }

 private:
  TemporaryDirectory directory_;
  std::shared_ptr<qor::vorkit::kep2::UnixSocketTransport> transport_;
  std::shared_ptr<qor::vorkit::kep2::Transport> previous_;
};

// A whole-number setting from the environment, or `otherwise`.
long Setting(const char* name, long otherwise);

}  // namespace zubi_test
