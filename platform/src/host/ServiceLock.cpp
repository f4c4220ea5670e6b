#include "host/ServiceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qor::vorkit::kep2 {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string Reason() { return std::strerror(errno); }

// Lock files this process holds. A second open and close of one would drop
// the process's record lock on it, which names the holder to others. Never
// destroyed: a lock may go during static destruction.
struct HeldLocks {
  std::mutex mutex;
  std::set<std::string> paths;
};
HeldLocks& Held() {
  static HeldLocks* held = new HeldLocks;
  return *held;
}

// The pid of the process holding a record lock on the file, from the kernel;
// 0 when none does.
pid_t RecordLockHolder(int fd) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &query) != 0 || query.l_type == F_UNLCK) return 0;
  return query.l_pid;
}

}  // namespace

ServiceLock::ServiceLock(const std::string& path) : path_(path) {
  {
    std::lock_guard<std::mutex> guard(Held().mutex);
    if (!Held().paths.insert(path_).second) {
      Fail("it is already served by pid " + std::to_string(getpid()) + " (lock file " + path_ + " is held)");
    }
  }
  try {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) Fail("cannot open lock file " + path_ + ": " + Reason());
    // A holder that has its flock but not yet its record lock is given a
    // moment to take it; one that ends meanwhile leaves the lock to us.
    for (int attempt = 0;; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK) Fail("cannot lock " + path_ + ": " + Reason());
      const pid_t holder = RecordLockHolder(fd_);
      if (holder != 0 || attempt == 1000) {
        Fail("it is already served by " + (holder != 0 ? "pid " + std::to_string(holder) : "another process") +
             " (lock file " + path_ + " is held)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_SETLK, &record) != 0) Fail("cannot lock " + path_ + ": " + Reason());
  } catch (...) {
    Release();
    throw;
  }
}

ServiceLock::~ServiceLock() { Release(); }

void ServiceLock::Release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::lock_guard<std::mutex> guard(Held().mutex);
  Held().paths.erase(path_);
}

std::optional<pid_t> ServiceLock::HolderOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters have "->" second.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned int major = 0, minor = 0;
    unsigned long long inode = 0;
    int holder = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 ||
        std::sscanf(pid.c_str(), "%d", &holder) != 1) {
      continue;
    }
    if (inode == status.st_ino && major == ::major(status.st_dev) && minor == ::minor(status.st_dev)) {
      return static_cast<pid_t>(holder);
    }
  }
  return std::nullopt;
}

}  // namespace qor::vorkit::kep2
