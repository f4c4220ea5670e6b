#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qor::vorkit::kep2 {

// A service's lock file, held for as long as the object lives, so that a
// second server of the service, in this process or another, is refused.
// The file is flock'd, which excludes both alike, and then record-locked,
// which lets a loser learn the holder's pid from the kernel.
class ServiceLock {
 public:
  // Throws std::runtime_error naming the holder when the lock is held.
  explicit ServiceLock(const std::string& path);
  ~ServiceLock();
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

  // The process holding the lock on `path`, from the kernel's table of
  // locks, which is only read: taking the lock to test it could turn a
  // server away. Empty when none holds it or the file is missing.
  static std::optional<pid_t> HolderOf(const std::string& path);

 private:
  void Release() noexcept;

  const std::string path_;
  int fd_ = -1;
};

}  // namespace qor::vorkit::kep2
