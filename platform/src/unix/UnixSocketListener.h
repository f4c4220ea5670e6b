#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/RuntimeDirectory.h"
#include "wire/FrameSocket.h"

namespace qor::vorkit::kep2 {

// One service's listening socket, its lock and the thread that accepts.
//
// The lock file is flock'd for as long as the listener lives, so a second
// server of the service (in this or another process) is refused, while the
// socket of a server that died, whose lock the kernel released, is replaced.
class UnixSocketListener {
 public:
  using AcceptHandler = std::function<void(std::unique_ptr<FrameSocket>)>;

  // Takes the lock, binds, limits the socket to its owner (and to
  // `allowedGroup` when given), and renames it into place only once it
  // listens; or, under the lock, takes the socket a service manager handed
  // over for the path as it is. Each accepted socket goes to `onAccept`, on
  // the accept thread. Throws ListenError naming the service and the path.
  UnixSocketListener(const RuntimeDirectory& directory, const std::string& service,
                     const std::optional<gid_t>& allowedGroup, AcceptHandler onAccept);
  // Stops accepting and waits for the accept thread; removes the socket,
  // then releases the lock. Connections already accepted are not touched.
  ~UnixSocketListener();
  UnixSocketListener(const UnixSocketListener&) = delete;
  UnixSocketListener& operator=(const UnixSocketListener&) = delete;

  const std::string& Service() const { return service_; }
  const std::string& SocketPath() const { return socketPath_; }
  // Whether the socket is one a service manager handed over, not bound here.
  bool HandedOver() const { return handedOver_; }

 private:
  struct Descriptor {
    int fd = -1;
    ~Descriptor();
  };

  void TakeLock(const std::string& lockPath);
  void ReleaseLock();
  void Publish(const std::string& bindPath, const std::optional<gid_t>& allowedGroup);
  void AcceptLoop();
  [[noreturn]] void Fail(const std::string& what) const;

  const std::string service_;
  const std::string socketPath_;
  const AcceptHandler onAccept_;
  std::string lockPath_;  // set while this listener counts as the lock's holder
  Descriptor lock_;
  Descriptor listening_;
  bool handedOver_ = false;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace qor::vorkit::kep2
