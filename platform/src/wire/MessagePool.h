#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace qor::vorkit::kep2 {

class ByteStream;

// The messages a connection has finished with, kept for its next ones so
// that a steady flow of calls allocates nothing. Bounded: a few small
// messages; larger ones, and any still shared, are let go.
class MessagePool {
 public:
  // Small messages get at least this much room, so that one kept message
  // serves the next request as well as the next reply.
  static constexpr unsigned int kMinimumRoom = 128;
  // Messages with more room than this are never kept.
  static constexpr unsigned int kLargestKept = 4096;
  static constexpr size_t kKept = 4;

  // A message of exactly `size` bytes, nothing written.
  std::shared_ptr<ByteStream> Take(unsigned int size);
  // Keeps the message for a later Take when it is small and no one else holds
  // it; an empty pointer is accepted.
  void Give(std::shared_ptr<ByteStream> stream);
  // Makes sure at least `count` small messages (at most kKept) are kept, so
  // that as many Takes after it cost the calling thread no allocation.
  void Fill(size_t count);

 private:
  // Held for a few instructions and rarely contended, a mutex's calls cost
  // more than the work they guard; a waiter yields its turn.
  class SpinLock {
   public:
    void lock() {
      while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  SpinLock lock_;  // guards what follows
  std::shared_ptr<ByteStream> kept_[kKept];
  size_t count_ = 0;
};

}  // namespace qor::vorkit::kep2
