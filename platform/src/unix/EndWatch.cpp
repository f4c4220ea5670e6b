/*
 * Waits on a thread of its own for a socket's connection to end, then signals an event descriptor
 * and runs the registered callbacks. Add and Descriptor start the thread when needed; it polls the
 * socket together with stopFd, through which StopThread wakes it. The thread shares ownership of
 * the state, since a callback may destroy the EndWatch itself. Callbacks run with the state's
 * mutex released, so they can call back into this class.
 */
#include "unix/EndWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "core/RuntimeLog.h"

namespace qor::vorkit::kep2 {
namespace {

void Signal(int fd) {
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(fd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

}  // namespace

EndWatch::State::~State() {
  if (eventFd >= 0) ::close(eventFd);
  if (stopFd >= 0) ::close(stopFd);
}

EndWatch::~EndWatch() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // A thread already working through the callbacks finds none left after the current one and ends.
  state_->callbacks.clear();
  StopThread(lock);
}

int EndWatch::Add(std::function<void()> callback) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The end has already been handled, so the callback runs at once on the caller's thread, after
  // the mutex is released.
  if (state_->ended) {
    lock.unlock();
    callback();
    return 0;
  }
  const int watch = ++state_->lastWatch;
  state_->callbacks.emplace(watch, std::move(callback));
  StartLocked();
  return watch;
}

void EndWatch::Remove(int watch) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->callbacks.erase(watch);
  // A callback removing a watch must not wait: `running` is reset only after that callback
  // returns.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  // Waits out a callback in progress on the watch's thread, so that on return the caller may
  // destroy what it uses.
  state_->idle.wait(lock, [&] { return state_->running != watch; });
  if (state_->callbacks.empty() && state_->eventFd < 0) StopThread(lock);
}

int EndWatch::Descriptor() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->eventFd < 0) {
    state_->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->eventFd < 0) return -1;
    // The connection ended before the descriptor existed; signalling now makes it readable from
    // the start.
    if (state_->ended) Signal(state_->eventFd);
  }
  StartLocked();
  return state_->eventFd;
}

void EndWatch::StartLocked() {
  if (state_->ended || thread_.joinable()) return;
  if (state_->stopFd < 0) state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without stopFd a thread could not be woken to stop, so none is started.
  if (state_->stopFd < 0) return;
  thread_ = std::thread(&EndWatch::Run, state_, socketFd_);
}

void EndWatch::StopThread(std::unique_lock<std::mutex>& lock) {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Going from its own callback: the thread keeps the state and polls no more.
    thread_.detach();
    return;
  }
  Signal(state_->stopFd);
  std::thread stopping = std::move(thread_);
  // The thread needs this mutex once it sees an end; joining while holding it would deadlock.
  lock.unlock();
  stopping.join();
  lock.lock();
  // A stop the thread did not take (it had ended) must not stop the next one.
  uint64_t count = 0;
  (void)::read(state_->stopFd, &count, sizeof count);
}

void EndWatch::Run(const std::shared_ptr<State>& state, int socketFd) {
  pollfd watched[2] = {{socketFd, POLLRDHUP, 0}, {state->stopFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Tested before the socket: if a stop and an end show up in the same poll, no callback runs.
    if (ready < 0 || (watched[1].revents & POLLIN) != 0) return;
    // Incoming data is not asked for, so ordinary traffic does not wake the thread.
    if ((watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) break;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->ended = true;
  if (state->eventFd >= 0) Signal(state->eventFd);
  // Nothing is added once ended: each callback runs once.
  while (!state->callbacks.empty()) {
    auto next = state->callbacks.begin();
    // Set under the same lock as the erase, so Remove finds the callback either still in the map
    // or marked as running.
    state->running = next->first;
    std::function<void()> callback = std::move(next->second);
    state->callbacks.erase(next);
    lock.unlock();
    // An exception leaving the thread's function would terminate the process and skip the
    // remaining callbacks.
    try {
      callback();
    } catch (const std::exception& error) {
      KEP2_ERROR("a callback on a connection's end failed: %s", error.what());
    } catch (...) {
      KEP2_ERROR("a callback on a connection's end failed: unknown exception");
    }
    lock.lock();
    state->running = 0;
    state->idle.notify_all();
  }
}

}  // namespace qor::vorkit::kep2
