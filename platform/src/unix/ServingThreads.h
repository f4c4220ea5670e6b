#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/ServedConnections.h"

namespace qor::vorkit::kep2 {

class UnixSocketServerConnection;

// How many connections a server holds at once, in setup or set up. A quarter
// of `total` (at least one) is kept for the server's own user and root; any
// other user has at most `perUser`.
struct ConnectionLimits {
  unsigned int total;
  unsigned int perUser;
};

// The threads of a server's connections, one each, within the limits. A
// thread that has finished is joined by the next Start or by StopAll.
//
// A connection is set up on one thread and served on a fresh one: the setup
// allocates, and glibc gives a thread that allocates a malloc arena of its
// own, which an idle connection's thread would keep. The setting-up thread
// ends at once and leaves its arena to the next one.
//
// Each thread holds a share of this object, so StopAll may be called from
// one of them (when the last owner of the connector lets go there): that
// thread is left to end on its own and is detached.
class ServingThreads : public ServedConnections, public std::enable_shared_from_this<ServingThreads> {
 public:
  ~ServingThreads() override;

  // Runs the connection on a thread of its own. Beyond the limits the peer is
  // refused at once, naming the limit. After StopAll, or when no thread can
  // be made, the connection is shut down and dropped instead.
  void Start(std::shared_ptr<UnixSocketServerConnection> connection, const ConnectionLimits& limits);

  // Shuts every connection down and waits for the threads to end.
  void StopAll();

  std::vector<std::shared_ptr<UnixSocketServerConnection>> Connections() const;
  std::vector<Connection> Served() const override;

 private:
  struct Running {
    std::shared_ptr<UnixSocketServerConnection> connection;
    std::thread thread;
  };

  // Why a connection of `uid` is refused now; empty when it is not.
  std::string Refusal(uid_t uid, const ConnectionLimits& limits) const;
  // Moves a set-up connection to a thread that serves it; false when it is
  // to be served on the calling thread.
  bool HandOver(const std::shared_ptr<UnixSocketServerConnection>& connection, unsigned long long number);
  void Finished(unsigned long long number);
  void JoinFinished();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::map<unsigned long long, Running> running_;
  std::vector<std::thread> finished_;
  bool stopped_ = false;
};

}  // namespace qor::vorkit::kep2
