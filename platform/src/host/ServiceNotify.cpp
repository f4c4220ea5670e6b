#include "host/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/RuntimeLog.h"

namespace qor::vorkit::kep2 {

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
  bool sent = fd >= 0 && ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                                  length) == static_cast<ssize_t>(state.size());
  if (!sent) KEP2_NOTE("cannot notify %s: %s", target, std::strerror(errno));
  if (fd >= 0) ::close(fd);
  return sent;
}

}  // namespace qor::vorkit::kep2
