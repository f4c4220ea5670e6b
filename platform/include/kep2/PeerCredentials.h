#pragma once

#include <sys/types.h>

#include <optional>

namespace qor::vorkit::kep2 {

// Who is at the other end of a server connection, as the kernel reported it
// when the client connected (SO_PEERCRED).
struct PeerCredentials {
  uid_t uid;  // user
  gid_t gid;  // primary group
  pid_t pid;  // process
};

// The client whose request the calling thread is serving: set on the threads
// that run a server connection's stubs (root stub factory, Receive, and the
// release of the connection's stubs when it closes). Empty on any other thread.
std::optional<PeerCredentials> CurrentCaller();

// Makes `caller` the current caller of this thread for the scope's lifetime.
// For transports.
class CallerScope {
 public:
  // Makes `caller` current; the destructor restores the one before.
  explicit CallerScope(const PeerCredentials& caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

 private:
  const PeerCredentials* previous_;
};

}  // namespace qor::vorkit::kep2
