/*
 * Runs each server connection on a thread of its own and reaps the threads that have ended. Start
 * enters a connection in running_; as its last step the thread calls Finished, which moves its own
 * handle to finished_, and a later Start, StopAll or the destructor joins it there. mutex_ guards
 * both collections and stopped_. Each thread holds a reference to this object, so the destructor
 * cannot run while one is still serving.
 */
#include "ServingThreads.h"

#include <system_error>

#include "RuntimeLog.h"
#include "UnixSocketServerConnection.h"

namespace qor::vorkit::kep2 {
namespace {

// A thread cannot join itself; join would throw. That case arises when a serving thread drops the
// last reference and so runs the destructor with its own handle in finished_.
void JoinOrLetGo(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace

ServingThreads::~ServingThreads() {
  for (std::thread& thread : finished_) JoinOrLetGo(thread);
}

void ServingThreads::Start(std::shared_ptr<UnixSocketServerConnection> connection) {
  JoinFinished();
  const unsigned long long number = connection->Number();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopped_) {
    Running& entry = running_[number];
    entry.connection = connection;
    try {
      // The thread's first act, Finished at the latest, waits for this lock.
      entry.thread = std::thread([self = shared_from_this(), connection, number] {
        UnixSocketServerConnection::Run(connection);
        self->Finished(number);
      });
      return;
    } catch (const std::system_error& error) {
      KEP2_NOTE("connection %llu closed: no thread to serve it: %s", number, error.what());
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
  // Called on a serving thread, StopAll would wait for ever for its own entry to leave, so a
  // single entry that is the caller's counts as done.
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

void ServingThreads::Finished(unsigned long long number) {
  std::shared_ptr<UnixSocketServerConnection> leaving;  // dropped after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(number);
  if (found == running_.end()) return;
  leaving = std::move(found->second.connection);
  finished_.push_back(std::move(found->second.thread));
  running_.erase(found);
  ended_.notify_all();
}

// The handles are swapped out first, so that joining does not hold the lock other threads need in
// Finished.
void ServingThreads::JoinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.swap(finished_);
  }
  for (std::thread& thread : finished) JoinOrLetGo(thread);
}

}  // namespace qor::vorkit::kep2
