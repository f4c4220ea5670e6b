#pragma once

#include <string>

namespace qor::vorkit::kep2 {

// Tells a service manager how this process is doing, through the datagram
// socket NOTIFY_SOCKET names (a path, or an abstract name after '@').
class ServiceNotify {
 public:
  // Sends `state`, newline-separated assignments such as "READY=1" or
  // "STATUS=...". True when sent; false when NOTIFY_SOCKET is unset or the
  // message could not be sent, which the service goes on without (with a
  // NOTE line). Never blocks: a full queue at the service manager is waited
  // on for half a second at most.
  static bool Send(const std::string& state);
};

}  // namespace qor::vorkit::kep2
