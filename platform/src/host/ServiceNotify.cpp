#include "host/ServiceNotify.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/RuntimeLog.h"

namespace qor::vorkit::kep2 {
namespace {

// How long a full queue of the service manager may hold a notification up.
constexpr std::chrono::milliseconds kLongestWait(500);

// Sends on the connected datagram socket without blocking, waiting for room
// up to kLongestWait in all.
bool SendBounded(int fd, const std::string& state) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  for (;;) {
    if (::send(fd, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(state.size())) {
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      errno = EAGAIN;
      return false;
    }
    // A connected Unix datagram socket polls writable when its peer's queue has room.
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool ServiceNotify::Send(const std::string& state) {
  const char* target = std::getenv("NOTIFY_SOCKET");
  if (target == nullptr || *target == '\0') return false;
  const std::string name(target);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if ((name[0] != '/' && name[0] != '@') || name.size() >= sizeof address.sun_path) {
    KEP2_NOTE("NOTIFY_SOCKET=%s is neither an absolute path nor an abstract name that fits an address", target);
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') {
    address.sun_path[0] = '\0';
  } else {
    ++length;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && SendBounded(fd, state);
  if (!sent) KEP2_NOTE("cannot notify %s: %s", target, std::strerror(errno));
  if (fd >= 0) ::close(fd);
  return sent;
}

}  // namespace qor::vorkit::kep2
