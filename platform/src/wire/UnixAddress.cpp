/*
 * Builds Unix socket addresses and connects to them, reporting failure as an errno value.
 */
#include "wire/UnixAddress.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qor::vorkit::kep2 {

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most all but the last byte of sun_path, which stays zero from the initialisation and
  // ends the string.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
  return address;
}

int ConnectUnix(int fd, const std::string& path) {
  const sockaddr_un address = UnixAddress(path);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace qor::vorkit::kep2
