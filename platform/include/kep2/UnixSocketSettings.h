#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "kep2/LostConnection.h"

namespace qor::vorkit::kep2 {

// What the Unix-socket transport is configured with. FromEnvironment reads:
//
//   KEP2_RUNTIME_DIR       directory of the sockets; default $XDG_RUNTIME_DIR/kep2,
//                          else /tmp/kep2-<uid>
//   KEP2_ALLOW_GROUP       a group (name or number) whose members may connect
//                          besides the server's own user; default none
//   KEP2_MAX_MESSAGE_SIZE  largest message, in bytes, a peer may send; default 1 MiB
//   KEP2_SETUP_TIMEOUT     seconds either side of a new connection gives the
//                          other to complete the whole setup; default 10
//   KEP2_MAX_CONNECTIONS   connections a server holds at once, set up or in
//                          setup; default 256. A quarter of them (at least
//                          one) is kept for the server's own user and root.
//   KEP2_MAX_CONNECTIONS_PER_USER
//                          connections a server holds at once for one user
//                          other than its own and root; default 32
//   KEP2_CALL_TIMEOUT      seconds (fractions allowed) a client's call waits
//                          for its reply before it throws CallTimeout; 0 for
//                          no deadline; default 25
//   KEP2_LOST_CONNECTION   "fatal" or "throw": what a call on a lost
//                          connection does (LostConnection.h); default fatal
struct UnixSocketSettings {
  static constexpr unsigned int kDefaultMaxMessageSize = 1u << 20;  // maxMessageSize unless set
  static constexpr unsigned int kLargestMaxMessageSize = 1u << 30;  // the largest maxMessageSize allowed
  static constexpr int kLongestSetupTimeout = 3600;                  // the longest setupTimeoutSeconds allowed
  static constexpr unsigned int kLargestConnectionLimit = 1u << 16;  // the largest limit of either kind
  static constexpr int kLongestCallTimeout = 86400;                  // the longest callTimeout allowed, in seconds

  std::string runtimeDirectory;  // where the sockets and lock files are
  // True when the directory was named (KEP2_RUNTIME_DIR) rather than being the
  // per-user default. A client then also accepts a directory of another user,
  // which is how a service shared with a group is reached.
  bool runtimeDirectoryNamed = false;
  std::optional<gid_t> allowedGroup;  // the group whose members may connect too
  unsigned int maxMessageSize = kDefaultMaxMessageSize;  // largest message a peer may send, in bytes
  int setupTimeoutSeconds = 10;  // how long either side gives the other for the whole setup
  unsigned int maxConnections = 256;  // connections a server holds at once
  unsigned int maxConnectionsPerUser = 32;  // the same for one user other than its own and root
  // How long a client's call waits for its reply; zero for no deadline.
  std::chrono::steady_clock::duration callTimeout = std::chrono::seconds(25);
  LostConnection lostConnection = LostConnection::kFatalReport;  // unless the process set it

  // Settings for a directory the caller chose.
  static UnixSocketSettings InDirectory(std::string directory);
  // Throws std::invalid_argument, naming the variable, for a malformed value.
  static UnixSocketSettings FromEnvironment();
};

}  // namespace qor::vorkit::kep2
