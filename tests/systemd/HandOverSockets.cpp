// hand_over_sockets [--for-parent] PATH|=FD... -- PROGRAM [ARGUMENT...]
//
// Hands listening sockets to PROGRAM as a service manager does: binds and
// listens a Unix stream socket at each PATH, writes "bound PATH INODE" for
// each, takes each =FD as inherited, places them at descriptors 3 on, sets LISTEN_FDS and LISTEN_PID (this
// process, which exec keeps; with --for-parent, the parent instead) and execs
// PROGRAM.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "hand_over_sockets: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

int Listen(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) Fail("socket for " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    Fail("bind and listen " + path);
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) Fail("stat " + path);
  std::printf("bound %s %llu\n", path.c_str(), static_cast<unsigned long long>(status.st_ino));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool forParent = argc > 1 && std::strcmp(argv[1], "--for-parent") == 0;
  if (forParent) ++first;
  std::vector<int> sockets;
  int at = first;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    sockets.push_back(argv[at][0] == '=' ? std::atoi(argv[at] + 1) : Listen(argv[at]));
  }
  if (at + 1 >= argc) {
    std::fprintf(stderr, "usage: hand_over_sockets [--for-parent] PATH|=FD... -- PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::fflush(stdout);
  // Moved above the target range first, so no socket is overwritten by another.
  for (int& fd : sockets) {
    fd = ::fcntl(fd, F_DUPFD, 3 + static_cast<int>(sockets.size()));
    if (fd < 0) Fail("dup");
  }
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (::dup2(sockets[i], 3 + static_cast<int>(i)) < 0) Fail("dup2");
    ::close(sockets[i]);
  }
  ::setenv("LISTEN_FDS", std::to_string(sockets.size()).c_str(), 1);
  ::setenv("LISTEN_PID", std::to_string(forParent ? ::getppid() : ::getpid()).c_str(), 1);
  ::execv(argv[at + 1], argv + at + 1);
  Fail(std::string("exec ") + argv[at + 1]);
}
