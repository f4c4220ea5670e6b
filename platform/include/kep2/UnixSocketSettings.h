#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qor::vorkit::kep2 {

// What the Unix-socket transport is configured with. FromEnvironment reads:
//
//   KEP2_RUNTIME_DIR       directory of the sockets; default $XDG_RUNTIME_DIR/kep2,
//                          else /tmp/kep2-<uid>
//   KEP2_ALLOW_GROUP       a group (name or number) whose members may connect
//                          besides the server's own user; default none
//   KEP2_MAX_MESSAGE_SIZE  largest message, in bytes, a peer may send; default 1 MiB
//   KEP2_SETUP_TIMEOUT     seconds a client waits for a server to answer the
//                          setup of a connection; default 30
struct UnixSocketSettings {
  static constexpr unsigned int kDefaultMaxMessageSize = 1u << 20;  // maxMessageSize unless set
  static constexpr unsigned int kLargestMaxMessageSize = 1u << 30;  // the largest maxMessageSize allowed

  std::string runtimeDirectory;  // where the sockets and lock files are
  // True when the directory was named (KEP2_RUNTIME_DIR) rather than being the
  // per-user default. A client then also accepts a directory of another user,
  // which is how a service shared with a group is reached.
  bool runtimeDirectoryNamed = false;
  std::optional<gid_t> allowedGroup;  // the group whose members may connect too
  unsigned int maxMessageSize = kDefaultMaxMessageSize;  // largest message a peer may send, in bytes
  static constexpr int kLongestSetupTimeout = 3600;  // the longest setupTimeoutSeconds allowed
  int setupTimeoutSeconds = 30;  // how long a client waits for the setup answer

  // Settings for a directory the caller chose.
  static UnixSocketSettings InDirectory(std::string directory);
  // Throws std::invalid_argument, naming the variable, for a malformed value.
  static UnixSocketSettings FromEnvironment();
};

}  // namespace qor::vorkit::kep2
