/*
 * Turns a service name into the paths of its socket, lock file and bind socket, and decides
 * whether the directory holding them is acceptable. Each path method checks the name first, so a
 * slash cannot lead outside the directory. A server creates the directory when absent and must own
 * it; a client creates nothing and accepts another owner only for a named directory.
 */
#include "RuntimeDirectory.h"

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
  // Refusing a leading dot also keeps service files distinct from BindPath's, which start with
  // one.
  bool valid = !service.empty() && service.size() <= kMaxServiceName && service[0] != '.';
  for (char c : service) valid = valid && IsNameCharacter(c);
  if (!valid) {
    throw std::invalid_argument("service name \"" + service +
                                "\" is not 1 to 64 letters, digits, '_', '-' or '.' (not first)");
  }
}

}  // namespace

RuntimeDirectory::RuntimeDirectory(const UnixSocketSettings& settings)
    : path_(settings.runtimeDirectory), named_(settings.runtimeDirectoryNamed) {}

// For "ZUBI" and process 1234 the bind name ".ZUBI.1234.new" has 14 characters against 9 for
// "ZUBI.sock", so the longer one is measured; >= leaves room for the terminating zero.
std::string RuntimeDirectory::SocketPath(const std::string& service) const {
  CheckServiceName(service);
  std::string path = path_ + "/" + service + ".sock";
  // The longest path a server uses must fit an address.
  if (BindPath(service).size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::invalid_argument("socket path " + path + " is too long for a Unix socket address");
  }
  return path;
}

std::string RuntimeDirectory::LockPath(const std::string& service) const {
  CheckServiceName(service);
  return path_ + "/" + service + ".lock";
}

// The process id keeps two servers starting at once from using the same path.
std::string RuntimeDirectory::BindPath(const std::string& service) const {
  CheckServiceName(service);
  return path_ + "/." + service + "." + std::to_string(getpid()) + ".new";
}

void RuntimeDirectory::PrepareForServer() const {
  // An existing directory is no error here, since Check then judges its owner and mode.
  if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create runtime directory " + path_ + ": " + std::strerror(errno));
  }
  Check(false);
}

void RuntimeDirectory::CheckForClient() const { Check(named_); }

void RuntimeDirectory::Check(bool allowOtherOwner) const {
  struct stat status {};
  // lstat does not follow a symbolic link, so one in the directory's place fails the next test.
  if (::lstat(path_.c_str(), &status) != 0) {
    throw std::runtime_error("runtime directory " + path_ + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) throw std::runtime_error("runtime directory " + path_ + " is not a directory");
  if (!allowOtherOwner && status.st_uid != geteuid()) {
    throw std::runtime_error("runtime directory " + path_ + " belongs to user " + std::to_string(status.st_uid) +
                             ", not to this user (" + std::to_string(geteuid()) + ")");
  }
  // Applies to clients too, as write permission would let others replace a socket: 0755 passes,
  // 0775 does not.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("runtime directory " + path_ + " is writable by group or others");
  }
}

}  // namespace qor::vorkit::kep2
