/*
 * Finds the listening socket for a given path among the descriptors passed to this process. The
 * first call turns the environment variables into a list of open descriptors, and later calls
 * search that same list. A candidate is matched by its bound address, then checked to be a
 * listening stream, and the caller gets a duplicate of it.
 */
#include "host/SocketActivation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qor::vorkit::kep2 {
namespace {

constexpr int kFirstHandedOver = 3;

// A whole decimal number from 0 to `most`, or -1.
long Number(const char* text, long most) {
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value <= most ? value : -1;
}

std::vector<int> TakeFromEnvironment() {
  std::vector<int> sockets;
  long pid = Number(std::getenv("LISTEN_PID"), LONG_MAX);
  // The upper bound keeps the loop's end within int: a count of INT_MAX - 3 ends it at INT_MAX.
  long count = Number(std::getenv("LISTEN_FDS"), INT_MAX - kFirstHandedOver);
  long openMax = ::sysconf(_SC_OPEN_MAX);
  if (openMax > 0 && count > openMax) count = openMax;
  if (pid == static_cast<long>(::getpid()) && count > 0) {
    for (int fd = kFirstHandedOver; fd < kFirstHandedOver + count; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      // A number with no open descriptor behind it is skipped, so the list can be shorter than the
      // count.
      if (flags < 0) continue;
      ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      sockets.push_back(fd);
    }
  }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return sockets;
}

bool IsBoundTo(int fd, const std::string& path) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX) {
    return false;
  }
  // The returned length covers the family field too. An unnamed socket leaves 0 here and an
  // abstract one begins with a zero byte; neither has a file path to compare.
  size_t pathLength = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  if (pathLength == 0 || address.sun_path[0] == '\0') return false;
  return std::string(address.sun_path, strnlen(address.sun_path, pathLength)) == path;
}

bool IsListeningStream(int fd) {
  int type = 0;
  int listening = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return false;
  length = sizeof listening;
  return type == SOCK_STREAM && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
         listening != 0;
}

}  // namespace

int SocketActivation::TakeListening(const std::string& path) {
  // Initialised once, even with concurrent first calls. A second read would find nothing, as the
  // variables are gone by then.
  static const std::vector<int> handedOver = TakeFromEnvironment();
  for (int fd : handedOver) {
    // Compared before the type check, so an unsuitable socket at another path does not make this
    // call throw.
    if (!IsBoundTo(fd, path)) continue;
    if (!IsListeningStream(fd)) {
      throw std::runtime_error("the socket handed over for " + path + " is not a listening stream socket");
    }
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      throw std::runtime_error("cannot take the socket handed over for " + path + ": " + std::strerror(errno));
    }
    return copy;
  }
  return -1;
}

}  // namespace qor::vorkit::kep2
