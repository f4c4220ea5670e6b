#include "host/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qor::vorkit::kep2 {
namespace {

constexpr size_t kMaxServiceName = 64;

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

void CheckServiceName(const std::string& service) {
  bool valid = !service.empty() && service.size() <= kMaxServiceName && service[0] != '.';
  for (char c : service) valid = valid && IsNameCharacter(c);
  if (!valid) {
    throw std::invalid_argument("service name \"" + service +
                                "\" is not 1 to 64 letters, digits, '_', '-' or '.' (not first)");
  }
}

// The path without repeated slashes, "." components and a trailing slash,
// so that its last component is the directory itself: "run/link/." names
// "run/link". A ".." component is refused, since which directory it names
// depends on the links before it.
std::string Normalised(const std::string& path) {
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") throw std::invalid_argument("runtime directory " + path + " holds a \"..\" component");
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

struct OpenDirectory {
  int fd;
  ~OpenDirectory() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

RuntimeDirectory::RuntimeDirectory(const UnixSocketSettings& settings)
    : path_(Normalised(settings.runtimeDirectory)), named_(settings.runtimeDirectoryNamed) {}

std::string RuntimeDirectory::SocketPath(const std::string& service) const {
  CheckServiceName(service);
  std::string path = path_ + "/" + service + ".sock";
  // BindPath is exactly as long, so one rule holds for both sides.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::invalid_argument("socket path " + path + " is too long for a Unix socket address");
  }
  return path;
}

std::string RuntimeDirectory::LockPath(const std::string& service) const {
  CheckServiceName(service);
  return path_ + "/" + service + ".lock";
}

std::string RuntimeDirectory::BindPath(const std::string& service) const {
  CheckServiceName(service);
  // Only the holder of the lock binds, so the name need not be unique.
  return path_ + "/." + service + ".new";
}

void RuntimeDirectory::PrepareForServer() const {
  if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create runtime directory " + path_ + ": " + std::strerror(errno));
  }
  Check(false);
}

void RuntimeDirectory::CheckForClient() const { Check(named_); }

void RuntimeDirectory::Check(bool allowOtherOwner) const {
  // The directory actually opened is checked, never a link's target. A
  // client may only be able to pass through it, not read it.
#ifdef O_PATH
  constexpr int kAccess = O_PATH;
#else
  constexpr int kAccess = O_RDONLY;
#endif
  OpenDirectory directory{::open(path_.c_str(), kAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (directory.fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat link {};
      const bool isLink = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
      throw std::runtime_error("runtime directory " + path_ + " is not a directory" +
                               (isLink ? " but a symbolic link" : ""));
    }
    throw std::runtime_error("runtime directory " + path_ + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(directory.fd, &status) != 0) {
    throw std::runtime_error("runtime directory " + path_ + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) throw std::runtime_error("runtime directory " + path_ + " is not a directory");
  if (!allowOtherOwner && status.st_uid != geteuid()) {
    throw std::runtime_error("runtime directory " + path_ + " belongs to user " + std::to_string(status.st_uid) +
                             ", not to this user (" + std::to_string(geteuid()) + ")");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("runtime directory " + path_ + " is writable by group or others");
  }
}

}  // namespace qor::vorkit::kep2
