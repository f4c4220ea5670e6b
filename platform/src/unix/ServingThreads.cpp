/*
 * Gives each connection a thread for its setup and then a fresh one for serving, and keeps count
 * of them against the limits. Start enters a connection in running_, HandOver swaps the entry's
 * thread, and Finished removes the entry and parks its thread in finished_ for someone else to
 * join. All of this state is guarded by mutex_. A new thread's first use of it waits until the
 * creator has released the lock, so it finds its entry complete.
 */
#include "unix/ServingThreads.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/PeerPolicy.h"
#include "core/RuntimeLog.h"
#include "unix/UnixSocketServerConnection.h"

namespace qor::vorkit::kep2 {
namespace {

// A thread that joined itself would deadlock, so the calling thread is detached instead.
void JoinOrLetGo(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

// Running threads hold a share of this object, so none still needs it here. The last share may be
// dropped by a thread listed in finished_, which is then detached; destroying a joinable
// std::thread would terminate the process.
ServingThreads::~ServingThreads() {
  for (std::thread& thread : finished_) JoinOrLetGo(thread);
}

void ServingThreads::Start(std::shared_ptr<UnixSocketServerConnection> connection, const ConnectionLimits& limits) {
  JoinFinished();
  const unsigned long long number = connection->Number();
  std::unique_lock<std::mutex> lock(mutex_);
  // After StopAll no limit is looked at: the connection falls through to the plain Shutdown below.
  const std::string refusal = stopped_ ? std::string() : Refusal(connection->Peer().uid, limits);
  if (!refusal.empty()) {
    lock.unlock();
    connection->Refuse(refusal);
    return;
  }
  if (!stopped_) {
    // Entered before the thread exists, so a connection still in setup already counts towards the
    // limits.
    Running& entry = running_[number];
    entry.connection = connection;
    try {
      // The thread's first act, Finished at the latest, waits for this lock.
      entry.thread = std::thread([self = shared_from_this(), connection, number] {
        if (UnixSocketServerConnection::SetUp(connection)) {  // throws nothing
          // After a successful hand-over the entry belongs to the serving thread. Calling Finished
          // here as well would remove a connection that is still being served.
          if (self->HandOver(connection, number)) return;
          UnixSocketServerConnection::ServeUntilEnd(connection);
        }
        self->Finished(number);
      });
      return;
    } catch (const std::system_error& error) {
      const auto take = [&connection](std::string& ending) { return connection->TakeLine(ending); };
      KEP2_LIMITED(kNote, take, "connection %llu closed: no thread to serve it: %s", number, error.what());
      running_.erase(number);
    }
  }
  lock.unlock();
  connection->Shutdown();
}

void ServingThreads::StopAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopped_ = true;
  for (auto& [number, entry] : running_) entry.connection->Shutdown();
  const std::thread::id self = std::this_thread::get_id();
  // When a connection's own thread calls StopAll, its entry cannot go away while it waits here, so
  // being the only one left counts as done.
  ended_.wait(lock, [&] {
    return running_.empty() || (running_.size() == 1 && running_.begin()->second.thread.get_id() == self);
  });
  lock.unlock();
  JoinFinished();
}

std::vector<std::shared_ptr<UnixSocketServerConnection>> ServingThreads::Connections() const {
  std::vector<std::shared_ptr<UnixSocketServerConnection>> all;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [number, entry] : running_) all.push_back(entry.connection);
  return all;
}

std::vector<ServedConnections::Connection> ServingThreads::Served() const {
  std::vector<Connection> served;
  // The stubs are listed outside this lock: each table has its own.
  for (const std::shared_ptr<UnixSocketServerConnection>& connection : Connections()) {
    served.push_back({connection->Number(), connection->Peer(), connection->Objects().ListStubs()});
  }
  return served;
}

// Call with mutex_ held. With a total of 10, 10 / 4 gives 2 reserved: other users are refused once
// they hold 8, since 8 + 2 >= 10, while the owner and root may go on to 10. With a total of 1 the
// reserve is 1 and other users get none.
std::string ServingThreads::Refusal(uid_t uid, const ConnectionLimits& limits) const {
  const unsigned int reserved = std::max(1u, limits.total / 4);
  const bool privileged = IsOwnerOrRoot(uid);
  unsigned int others = 0;
  unsigned int ofUser = 0;
  for (const auto& [number, entry] : running_) {
    const uid_t peer = entry.connection->Peer().uid;
    if (!IsOwnerOrRoot(peer)) ++others;
    if (peer == uid) ++ofUser;
  }
  if (running_.size() >= limits.total) {
    return "the service holds its limit of " + std::to_string(limits.total) + " connections (KEP2_MAX_CONNECTIONS)";
  }
  if (privileged) return {};
  if (others + reserved >= limits.total) {
    return "the service holds the " + std::to_string(limits.total - std::min(reserved, limits.total)) +
           " connections it allows other users; " + std::to_string(reserved) +
           " are kept for its own user (KEP2_MAX_CONNECTIONS)";
  }
  if (ofUser >= limits.perUser) {
    return "user " + std::to_string(uid) + " holds its limit of " + std::to_string(limits.perUser) +
           " connections (KEP2_MAX_CONNECTIONS_PER_USER)";
  }
  return {};
}

bool ServingThreads::HandOver(const std::shared_ptr<UnixSocketServerConnection>& connection,
                              unsigned long long number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(number);
  if (stopped_ || found == running_.end()) return false;
  try {
    // Created before anything is changed, so a failure leaves the entry as it was and the caller
    // serves the connection itself.
    std::thread serving([self = shared_from_this(), connection, number] {
      UnixSocketServerConnection::ServeUntilEnd(connection);  // throws nothing
      self->Finished(number);
    });
    // The setting-up thread ends now; it is joined like one that finished.
    finished_.push_back(std::move(found->second.thread));
    found->second.thread = std::move(serving);
    return true;
  } catch (const std::system_error&) {
    return false;  // served where it was set up
  }
}

void ServingThreads::Finished(unsigned long long number) {
  std::shared_ptr<UnixSocketServerConnection> leaving;  // dropped after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(number);
  if (found == running_.end()) return;
  leaving = std::move(found->second.connection);
  // A thread cannot join itself, so it leaves its handle for the next Start, StopAll or the
  // destructor.
  finished_.push_back(std::move(found->second.thread));
  running_.erase(found);
  ended_.notify_all();
}

// The list is swapped out first so that the joins run without mutex_, and waiting for one thread
// does not hold up others that need the lock.
void ServingThreads::JoinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.swap(finished_);
  }
  for (std::thread& thread : finished) JoinOrLetGo(thread);
}

}  // namespace qor::vorkit::kep2
