#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kep2/TableConnection.h"
#include "wire/FrameSocket.h"
#include "wire/RequestTarget.h"
#include "wire/SetupMessages.h"

namespace qor::vorkit::kep2 {

// The client end of a connection whose setup has completed.
//
// No thread of its own: a thread waiting in Send reads the socket itself
// while no other thread does, and hands the replies it meets to their
// waiting senders; when its own reply has come it passes the reading on to
// another waiter. When the stream ends or breaks, or reading throws, every
// waiting Send returns an empty pointer and later ones return it at once.
//
// A call allocates nothing in the steady state: the waiter lives on the
// sender's stack, and messages are reused through Free.
class UnixSocketClientConnection : public TableConnection {
 public:
  // `service` names the service in the errors its replies carry.
  UnixSocketClientConnection(std::unique_ptr<FrameSocket> socket, std::string service,
                             const std::vector<std::string>& modules, const Welcome& welcome,
                             uint32_t maxMessageSize);

  // ConnectionHandler ----
  std::shared_ptr<ByteStream> Allocate(int n) override;
  // Throws std::length_error, sending nothing, for a request above the
  // server's maximum message size. With waitForReply false the server is
  // told not to reply and Send returns an empty pointer. Throws RemoteError
  // when the service answers that its implementation failed; the connection
  // stays usable.
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  void Free(std::shared_ptr<ByteStream> stream) override;
  // 1 upward in the order of the names given at connect; 0 for another name.
  unsigned char GetModuleId(std::string moduleName) override;
  bool IsServer() const override { return false; }

 private:
  struct Waiter {
    uint32_t id = 0;
    RequestTarget target;
    const char* operation = nullptr;  // for the lines; null when no proxy named it
    bool traced = false;  // tracing was on when it was sent
    std::chrono::steady_clock::time_point sent;  // set when traced
    std::shared_ptr<ByteStream> reply;
    bool failed = false;  // the service answered with `error` in place of a reply
    ErrorReply error;
    bool done = false;
    bool awaiting = false;  // in AwaitLocked, so it reads when woken
    std::condition_variable wake;
    Waiter* next = nullptr;
  };

  void AwaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter);
  // `error` is the errno of a failed read.
  void DeliverLocked(ReadResult result, int error, const FrameHeader& header, std::shared_ptr<ByteStream> payload);
  void CloseLocked();
  Waiter* FindLocked(uint32_t id) const;
  void RemoveLocked(const Waiter& waiter);
  // Wakes a waiter to read for the others, when no one reads. Not one still
  // sending: it may be blocked until the server, writing a reply, is read from.
  void HandOnReadingLocked();

  const std::unique_ptr<FrameSocket> socket_;
  const std::string service_;
  const std::map<std::string, unsigned char> moduleIds_;
  const uint32_t serverMaxMessageSize_;
  const uint32_t maxMessageSize_;

  std::mutex sendMutex_;  // one frame on the stream at a time

  std::mutex mutex_;  // guards what follows
  Waiter* waiters_ = nullptr;  // the requests awaiting their replies, newest first
  uint32_t lastRequestId_ = 0;
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace qor::vorkit::kep2
