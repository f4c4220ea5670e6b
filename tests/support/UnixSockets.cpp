/*
 * Opens close-on-exec Unix stream sockets for tests that need a peer below the level of the
 * library, returning plain descriptors that the caller closes.
 */
#include "UnixSockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include "wire/UnixAddress.h"

namespace zubi_test {

int ConnectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && qor::vorkit::kep2::ConnectUnix(fd, path) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

int ListenRaw(const std::string& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = qor::vorkit::kep2::UnixAddress(path);
  if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                  ::listen(fd, backlog) != 0)) {
    ::close(fd);
    // The descriptor is closed already, so the caller has nothing to release on -1.
    fd = -1;
  }
  return fd;
}

bool LeaveDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = qor::vorkit::kep2::UnixAddress(path);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Closing does not unlink the file: the path stays, and connecting to it is refused.
  if (fd >= 0) ::close(fd);
  return bound;
}

}  // namespace zubi_test
