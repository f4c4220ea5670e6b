#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kep2/CallingOperation.h"
#include "kep2/LostConnection.h"
#include "kep2/TableConnection.h"
#include "unix/EndWatch.h"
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
// waiting Send returns an empty pointer (or throws ConnectionLost, as the
// process chose) and later ones do so at once.
//
// Each waiting call has a deadline (CallDeadline.h). A caller whose deadline
// passes gives up: it throws CallTimeout, the connection remembers the
// request's id and tells the service with Cancel (not for a release, which
// must be served). The answer that comes later is dropped; the references a
// late reply holds are released through the discard its proxy named. While
// a given-up request is unanswered the service counts as stalled, and a
// release goes without waiting, so that many proxies going cost about one
// deadline in all.
//
// A call allocates nothing in the steady state: the waiter lives on the
// sender's stack, and messages are reused through Free. The receive timeout
// set for one call serves the next ones with deadlines of about its length.
class UnixSocketClientConnection : public TableConnection,
                                   public std::enable_shared_from_this<UnixSocketClientConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `service` names the service in the errors its replies carry.
  // `callTimeout` is the calls' default deadline (zero: none).
  UnixSocketClientConnection(std::unique_ptr<FrameSocket> socket, std::string service,
                             const std::vector<std::string>& modules, const Welcome& welcome, uint32_t maxMessageSize,
                             Clock::duration callTimeout = Clock::duration::zero(),
                             LostConnection lostConnection = LostConnection::kFatalReport);

  // ConnectionHandler ----
  std::shared_ptr<ByteStream> Allocate(int n) override;
  // Throws std::length_error, sending nothing, for a request above the
  // server's maximum message size. With waitForReply false the server is
  // told not to reply and Send returns an empty pointer. Throws RemoteError
  // when the service answers that its implementation failed; the connection
  // stays usable. Throws CallTimeout when the call's deadline passes.
  std::shared_ptr<ByteStream> Send(std::shared_ptr<ByteStream> request, bool waitForReply) override;
  void Free(std::shared_ptr<ByteStream> stream) override;
  // 1 upward in the order of the names given at connect; 0 for another name.
  unsigned char GetModuleId(std::string moduleName) override;
  bool IsServer() const override { return false; }
  int WatchEnd(std::function<void()> callback) override { return endWatch_.Add(std::move(callback)); }
  void StopWatchingEnd(int watch) override { endWatch_.Remove(watch); }
  int EndDescriptor() override { return endWatch_.Descriptor(); }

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
    bool timedOut = false;  // its deadline passed first
    Clock::time_point deadline = Clock::time_point::max();
    std::condition_variable wake;
    Waiter* next = nullptr;
  };

  // A request whose caller gave up: its answer, when it comes, is dropped.
  struct GivenUp {
    uint32_t id;
    CallingOperation::ReplyDiscard discard;
  };
  // A reply that came after its caller gave up, to be discarded outside the lock.
  struct LateReply {
    CallingOperation::ReplyDiscard discard;
    std::shared_ptr<ByteStream> reply;
  };

  void AwaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter);
  // Sets the socket's receive timeout for a reader whose call ends at
  // `deadline` (it is `now`), unless the one set already fits it.
  void BoundReceiveWait(Clock::time_point now, Clock::time_point deadline);
  // An answer to a given-up request: dropped, its references released later.
  bool DropLateLocked(const FrameHeader& header, std::shared_ptr<ByteStream>& payload);
  void DiscardLate(std::vector<LateReply>& late);
  // A call on the lost connection: ConnectionLost or an empty pointer.
  std::shared_ptr<ByteStream> Lost(const Waiter& waiter) const;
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
  const Clock::duration callTimeout_;
  const LostConnection lostConnection_;
  Clock::duration receiveTimeout_ = Clock::duration::zero();  // the reader's alone

  std::mutex sendMutex_;  // one frame on the stream at a time

  std::mutex mutex_;  // guards what follows
  Waiter* waiters_ = nullptr;  // the requests awaiting their replies, newest first
  uint32_t lastRequestId_ = 0;
  bool reading_ = false;
  bool closed_ = false;
  std::vector<GivenUp> givenUp_;
  std::vector<LateReply> lateReplies_;

  // Last: it stops its thread while the socket is still open.
  EndWatch endWatch_{socket_->Fd()};
};

}  // namespace qor::vorkit::kep2
