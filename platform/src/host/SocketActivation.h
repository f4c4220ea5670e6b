#pragma once

#include <string>

namespace qor::vorkit::kep2 {

// Listening sockets a service manager handed to this process: LISTEN_FDS
// descriptors from 3 on, meant for the process LISTEN_PID names. At the first
// call the variables are read and removed from the environment, and the
// descriptors of this process are marked close-on-exec. They stay open for
// the process's life, so a server that stops and starts again gets the same
// socket.
class SocketActivation {
 public:
  // A descriptor of the handed-over socket bound to `path`, the caller's to
  // close, or -1 when none was. Throws std::runtime_error when the socket at
  // `path` is not a listening stream socket.
  static int TakeListening(const std::string& path);
};

}  // namespace qor::vorkit::kep2
