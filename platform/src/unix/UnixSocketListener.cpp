#include "unix/UnixSocketListener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "core/RuntimeLog.h"
#include "host/ServiceNotify.h"
#include "host/SocketActivation.h"
#include "kep2/Errors.h"
#include "wire/UnixAddress.h"

namespace qor::vorkit::kep2 {
namespace {

std::string Reason() { return std::strerror(errno); }

// Lock files this process holds. A second open and close of one would drop
// the process's record lock on it, which names the holder to others. Never
// destroyed: a listener may go during static destruction.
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

// A connection of this process to `path`, or -1.
int ConnectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_un address = UnixAddress(path);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

UnixSocketListener::Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

UnixSocketListener::UnixSocketListener(const RuntimeDirectory& directory, const std::string& service,
                                       const std::optional<gid_t>& allowedGroup, AcceptHandler onAccept)
    : service_(service), socketPath_(directory.SocketPath(service)), onAccept_(std::move(onAccept)) {
  try {
    directory.PrepareForServer();
  } catch (const std::runtime_error& error) {
    Fail(error.what());
  }
  bool locked = false;
  try {
    TakeLock(directory.LockPath(service));
    locked = true;
    try {
      listening_.fd = SocketActivation::TakeListening(socketPath_);
    } catch (const std::runtime_error& error) {
      Fail(error.what());
    }
    handedOver_ = listening_.fd >= 0;
    if (!handedOver_) Publish(directory.BindPath(service), allowedGroup);
  } catch (...) {
    if (locked && !handedOver_) ::unlink(directory.BindPath(service).c_str());
    ReleaseLock();
    throw;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  const char* how = handedOver_ ? "the socket the service manager handed over" : "a socket it bound";
  ServiceNotify::Send("READY=1\nSTATUS=serving " + service_ + " at " + socketPath_ + " on " + how);
  KEP2_TRACE_AT(2, "service %s listens at %s on %s", service_.c_str(), socketPath_.c_str(), how);
}

UnixSocketListener::~UnixSocketListener() {
  ServiceNotify::Send("STOPPING=1\nSTATUS=stopping " + service_);
  stopping_ = true;
  // Wakes the accept thread: accept fails on a socket shut down. A socket
  // handed over stays the service manager's to listen on, so the thread is
  // woken by a connection instead.
  Descriptor wake;
  if (handedOver_) wake.fd = ConnectTo(socketPath_);
  if (wake.fd < 0) ::shutdown(listening_.fd, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // Still under the lock, so the socket is this server's own.
  if (!handedOver_) ::unlink(socketPath_.c_str());
  ReleaseLock();
  KEP2_TRACE_AT(2, "service %s stopped listening at %s", service_.c_str(), socketPath_.c_str());
}

void UnixSocketListener::ReleaseLock() {
  if (lockPath_.empty()) return;
  if (lock_.fd >= 0) ::close(lock_.fd);
  lock_.fd = -1;
  std::lock_guard<std::mutex> guard(Held().mutex);
  Held().paths.erase(lockPath_);
  lockPath_.clear();
}

// The lock file is flock'd, which excludes a second server in this process
// and in others alike, and then record-locked, which lets a loser learn the
// holder's pid from the kernel.
void UnixSocketListener::TakeLock(const std::string& lockPath) {
  {
    std::lock_guard<std::mutex> guard(Held().mutex);
    if (!Held().paths.insert(lockPath).second) {
      Fail("it is already served by pid " + std::to_string(getpid()) + " (lock file " + lockPath + " is held)");
    }
  }
  lockPath_ = lockPath;
  lock_.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_.fd < 0) Fail("cannot open lock file " + lockPath + ": " + Reason());
  // A holder that has its flock but not yet its record lock is given a
  // moment to take it; one that ends meanwhile leaves the lock to us.
  for (int attempt = 0;; ++attempt) {
    if (::flock(lock_.fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK) Fail("cannot lock " + lockPath + ": " + Reason());
    const pid_t holder = RecordLockHolder(lock_.fd);
    if (holder != 0 || attempt == 1000) {
      Fail("it is already served by " + (holder != 0 ? "pid " + std::to_string(holder) : "another process") +
           " (lock file " + lockPath + " is held)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  struct flock record {};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  if (::fcntl(lock_.fd, F_SETLK, &record) != 0) Fail("cannot lock " + lockPath + ": " + Reason());
}

void UnixSocketListener::Publish(const std::string& bindPath, const std::optional<gid_t>& allowedGroup) {
  listening_.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening_.fd < 0) Fail("cannot make a socket: " + Reason());
  const sockaddr_un address = UnixAddress(bindPath);
  ::unlink(bindPath.c_str());
  if (::bind(listening_.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot bind " + bindPath + ": " + Reason());
  }
  if (::chmod(bindPath.c_str(), allowedGroup ? 0660 : 0600) != 0) {
    Fail("cannot set the mode of " + bindPath + ": " + Reason());
  }
  if (allowedGroup && ::chown(bindPath.c_str(), static_cast<uid_t>(-1), *allowedGroup) != 0) {
    Fail("cannot give " + bindPath + " to group " + std::to_string(*allowedGroup) + ": " + Reason());
  }
  if (::listen(listening_.fd, SOMAXCONN) != 0) Fail("cannot listen on " + bindPath + ": " + Reason());
  // Replaces, in one step, whatever socket a dead server left.
  if (::rename(bindPath.c_str(), socketPath_.c_str()) != 0) {
    Fail("cannot move " + bindPath + " to " + socketPath_ + ": " + Reason());
  }
}

void UnixSocketListener::AcceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listening_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0 && stopping_) {
      ::close(fd);
      return;
    }
    if (fd >= 0) {
      onAccept_(std::make_unique<FrameSocket>(fd));
    } else if (stopping_) {
      return;
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      KEP2_NOTE("service %s: cannot accept a connection: %s", service_.c_str(), std::strerror(errno));
      // The waiting peer stays queued; give the process a moment to free
      // descriptors instead of spinning on the same failure.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (errno != EINTR && errno != ECONNABORTED) {
      KEP2_NOTE("service %s: accepting stopped: %s", service_.c_str(), std::strerror(errno));
      return;
    }
  }
}

void UnixSocketListener::Fail(const std::string& what) const {
  throw ListenError("cannot serve service " + service_ + " at " + socketPath_ + ": " + what);
}

}  // namespace qor::vorkit::kep2
