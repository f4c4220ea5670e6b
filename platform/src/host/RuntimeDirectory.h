#pragma once

#include <string>

#include "kep2/UnixSocketSettings.h"

namespace qor::vorkit::kep2 {

// The directory holding the services' sockets, and the paths in it. A
// service's socket is <dir>/<service>.sock, its lock file <dir>/<service>.lock.
//
// Every check throws std::runtime_error with a message that names the
// directory or the service; the transport wraps it into its own error.
class RuntimeDirectory {
 public:
  // Uses the settings' directory without "." components or a trailing
  // slash; throws std::invalid_argument for one with a ".." component.
  explicit RuntimeDirectory(const UnixSocketSettings& settings);

  const std::string& Path() const { return path_; }

  // Service names come from outside: 1 to 64 letters, digits, '_', '-' or
  // '.', not starting with '.', so that no name leaves the directory.
  // Throws std::invalid_argument otherwise.
  std::string SocketPath(const std::string& service) const;
  std::string LockPath(const std::string& service) const;
  // Where a server binds before it renames the socket into place, so that a
  // socket at SocketPath always accepts.
  std::string BindPath(const std::string& service) const;

  // Creates the directory (mode 0700) when absent; refuses one that is not a
  // directory (a symbolic link included), is owned by another user or is
  // writable by group or others.
  void PrepareForServer() const;
  // Refuses a directory writable by group or others, and one owned by another
  // user unless the settings named it. Absent: the service is not running.
  void CheckForClient() const;

 private:
  void Check(bool allowOtherOwner) const;

  std::string path_;
  bool named_;
};

}  // namespace qor::vorkit::kep2
