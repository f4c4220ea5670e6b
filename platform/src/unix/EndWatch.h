#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qor::vorkit::kep2 {

// Learns that a connected socket has ended (the peer closed it, it broke, or
// this side shut it down) without reading from it, for the callbacks and the
// descriptor of a client connection.
//
// Costs nothing until someone watches: then one thread waits in poll for the
// socket's hang-up, runs each callback once and ends. It also ends when no
// one watches any longer.
class EndWatch {
 public:
  explicit EndWatch(int socketFd) : socketFd_(socketFd) {}  // allocates the state
  // Stops the thread; the socket must still be open.
  ~EndWatch();
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

  // Runs `callback` once on the watch thread when the socket ends, or at once
  // on the calling thread when it has ended already (then returns 0). Returns
  // the number to Remove it with.
  int Add(std::function<void()> callback);
  // Forgets the callback. While it runs on another thread, waits for it to
  // return; from the callback itself it returns at once.
  void Remove(int watch);
  // An eventfd, readable from the socket's end on; owned by the watch.
  // -1 when one cannot be made.
  int Descriptor();

 private:
  // Shared with the thread, which may outlive the watch when a callback
  // drops the last reference to the connection.
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::map<int, std::function<void()>> callbacks;
    int lastWatch = 0;
    int running = 0;  // the callback running now, 0 for none
    bool ended = false;
    int eventFd = -1;
    int stopFd = -1;
    ~State();
  };

  void StartLocked();
  static void Run(const std::shared_ptr<State>& state, int socketFd);
  void StopThread(std::unique_lock<std::mutex>& lock);

  const int socketFd_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;  // guarded by the state's mutex
};

}  // namespace qor::vorkit::kep2
