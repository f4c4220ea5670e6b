/*
 * Carries the calls of many threads over one socket without a reader thread. Send links a Waiter
 * on its own stack into waiters_, writes the frame under sendMutex_ and enters AwaitLocked, where
 * one thread at a time reads and DeliverLocked gives each answer to the waiter with its request
 * id. mutex_ guards this bookkeeping but is released around socket reads and request writes. An id
 * given up at its deadline stays in givenUp_, so that its late answer is dropped and not taken for
 * a protocol error. Closing is final: nothing clears closed_.
 */
#include "unix/UnixSocketClientConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/CallDeadline.h"
#include "kep2/CallingOperation.h"
#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {
namespace {

// Pairs names and ids by position and stops at the shorter list; a name without an id is then
// reported as 0 by GetModuleId. A name given twice keeps its first id, as emplace does not
// overwrite.
std::map<std::string, unsigned char> ModuleIds(const std::vector<std::string>& modules, const Welcome& welcome) {
  std::map<std::string, unsigned char> ids;
  for (size_t i = 0; i < modules.size() && i < welcome.moduleIds.size(); ++i) {
    ids.emplace(modules[i], welcome.moduleIds[i]);
  }
  return ids;
}

bool Tracing() { return trace_enabled(3) != 0; }

}  // namespace

UnixSocketClientConnection::UnixSocketClientConnection(std::unique_ptr<FrameSocket> socket, std::string service,
                                                       const std::vector<std::string>& modules, const Welcome& welcome,
                                                       uint32_t maxMessageSize, Clock::duration callTimeout,
                                                       LostConnection lostConnection)
    : socket_(std::move(socket)),
      service_(std::move(service)),
      moduleIds_(ModuleIds(modules, welcome)),
      serverMaxMessageSize_(welcome.maxMessageSize),
      maxMessageSize_(maxMessageSize),
      callTimeout_(callTimeout),
      lostConnection_(lostConnection) {}

std::shared_ptr<ByteStream> UnixSocketClientConnection::Allocate(int n) { return socket_->Allocate(n); }

void UnixSocketClientConnection::Free(std::shared_ptr<ByteStream> stream) { socket_->Recycle(std::move(stream)); }

unsigned char UnixSocketClientConnection::GetModuleId(std::string moduleName) {
  auto found = moduleIds_.find(moduleName);
  return found == moduleIds_.end() ? 0 : found->second;
}

std::shared_ptr<ByteStream> UnixSocketClientConnection::Send(std::shared_ptr<ByteStream> request, bool waitForReply) {
  if (!request) throw std::invalid_argument("Send without a request");
  const uint32_t size = request->Size();
  if (size > serverMaxMessageSize_) {
    throw std::length_error("request of " + std::to_string(size) + " bytes exceeds the server's maximum of " +
                            std::to_string(serverMaxMessageSize_));
  }
  Waiter waiter;
  waiter.target = RequestTarget::Of(*request);
  waiter.operation = CallingOperation::Current();
  const bool release = CallingOperation::CurrentIsRelease();
  const CallingOperation::ReplyDiscard discard = CallingOperation::CurrentDiscard();
  const Clock::time_point began = waitForReply ? Clock::now() : Clock::time_point();
  if (waitForReply) waiter.deadline = CallDeadline::ForCall(began, callTimeout_);
  std::unique_lock<std::mutex> lock(mutex_);
  // A one-way request on a closed connection is dropped quietly, even where lost connections are
  // to throw.
  if (closed_) return waitForReply ? Lost(waiter) : nullptr;
  // The service has not answered a request given up on: a release waiting
  // for its answer would wait out its deadline too.
  if (release && !givenUp_.empty()) waitForReply = false;
  // Wraps from 4294967295 to 1, so 0 is never the id of a request.
  lastRequestId_ = lastRequestId_ == UINT32_MAX ? 1 : lastRequestId_ + 1;
  waiter.id = lastRequestId_;
  // Linked before the frame is sent: another thread may read the answer at once, and an answer
  // that finds no waiter closes the connection.
  if (waitForReply) {
    waiter.next = waiters_;
    waiters_ = &waiter;
  }
  lock.unlock();

  // Set before the send, because the thread that reads the answer looks at traced and sent.
  waiter.traced = Tracing();
  if (waiter.traced) {
    waiter.sent = std::chrono::steady_clock::now();
    KEP2_TRACE("connection %llu sends request %u%s: %s, %u bytes", socket_->Number(), waiter.id,
               waitForReply ? "" : " (one-way)", waiter.target.Describe(waiter.operation).c_str(), size);
  }
  bool sent;
  {
    // mutex_ is not held here, so while this write blocks other threads can still read and deliver
    // replies.
    std::lock_guard<std::mutex> sending(sendMutex_);
    sent = socket_->Send({size, waiter.id, FrameKind::kRequest, static_cast<unsigned char>(waitForReply ? 0 : kOneWay)},
                         request->Data());
  }
  socket_->Recycle(std::move(request));
  lock.lock();
  // Once closed, AwaitLocked returns without reading, and a waiting call ends in Lost unless its
  // answer has come already.
  if (!sent) CloseLocked();
  if (!waitForReply) return nullptr;
  // The waiter lives in this stack frame, so it must leave the list on every way out. AwaitLocked
  // holds the lock again when it throws, as RemoveLocked needs.
  try {
    AwaitLocked(lock, waiter);
  } catch (...) {
    RemoveLocked(waiter);
    throw;
  }
  RemoveLocked(waiter);
  // A stall in the middle of a frame also sets timedOut but has closed the connection, so there is
  // no one to send Cancel to and no late answer to remember.
  const bool cancel = waiter.timedOut && !closed_ && !release;
  if (waiter.timedOut && !closed_) givenUp_.push_back({waiter.id, discard});
  // This caller may have been the reader. Without waking another, the remaining waiters could
  // sleep while their replies lie unread in the socket.
  HandOnReadingLocked();
  std::vector<LateReply> late;
  // Whichever caller comes by takes the late replies, not the one that gave up. They are discarded
  // after the unlock because the discard is handed this connection, whose Send takes mutex_.
  late.swap(lateReplies_);
  lock.unlock();
  if (!late.empty()) DiscardLate(late);
  if (waiter.timedOut) {
    if (cancel) {
      std::lock_guard<std::mutex> sending(sendMutex_);
      // The result is not looked at: the caller gets CallTimeout either way.
      socket_->Send({0, waiter.id, FrameKind::kCancel, 0}, nullptr);
    }
    const Clock::duration waited = Clock::now() - began;
    KEP2_TRACE("connection %llu gave up request %u: %s, no reply within %.3f s", socket_->Number(), waiter.id,
               waiter.target.Describe(waiter.operation).c_str(), std::chrono::duration<double>(waited).count());
    throw CallTimeout(service_, waiter.operation != nullptr ? waiter.operation : waiter.target.Describe(nullptr),
                      waited);
  }
  // Tested before done, which an error reply sets too. A done waiter may still return an empty
  // pointer, when the service answered kNoReply.
  if (waiter.failed) throw RemoteError(service_, waiter.error.operation, waiter.error.text);
  if (!waiter.done) return Lost(waiter);
  return std::move(waiter.reply);
}

std::shared_ptr<ByteStream> UnixSocketClientConnection::Lost(const Waiter& waiter) const {
  if (CurrentLostConnection(lostConnection_) == LostConnection::kThrow) {
    throw ConnectionLost(service_, waiter.operation != nullptr ? waiter.operation : waiter.target.Describe(nullptr));
  }
  return nullptr;
}

void UnixSocketClientConnection::DiscardLate(std::vector<LateReply>& late) {
  const std::shared_ptr<ConnectionHandler> self = shared_from_this();
  for (LateReply& reply : late) {
    // Caught for each reply, so that one failure neither keeps the others from being released nor
    // changes the outcome of the call that happens to do this work.
    try {
      reply.discard(std::move(reply.reply), self);
    } catch (const std::exception& error) {
      KEP2_ERROR("connection %llu: releasing what a late reply held failed: %s", socket_->Number(), error.what());
    }
  }
}

// Enters and leaves with the lock held, also by exception. Each round the caller either sleeps
// while another thread reads or becomes the reader itself; as reader it may deliver many replies
// to others before its own comes.
void UnixSocketClientConnection::AwaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter) {
  waiter.awaiting = true;
  const bool bounded = waiter.deadline != Clock::time_point::max();
  // done is tested before the deadline, so a reply delivered just in time wins even if this thread
  // wakes late.
  while (!waiter.done && !closed_) {
    const Clock::time_point now = bounded ? Clock::now() : Clock::time_point();
    if (bounded && now >= waiter.deadline) {
      waiter.timedOut = true;
      return;
    }
    if (reading_) {
      if (bounded) {
        waiter.wake.wait_until(lock, waiter.deadline);
      } else {
        waiter.wake.wait(lock);
      }
      // The wake may mean a reply, a close, a turn to read or nothing at all, so all conditions
      // are tested again.
      continue;
    }
    // Set before the unlock, which keeps a second thread from reading the same stream and from
    // touching receiveTimeout_.
    reading_ = true;
    lock.unlock();
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    ReadResult result;
    try {
      BoundReceiveWait(now, waiter.deadline);
      result = socket_->Read(header, payload, maxMessageSize_);
    } catch (const std::exception& error) {
      // Part of a frame may have been read: the stream cannot go on.
      lock.lock();
      reading_ = false;
      KEP2_ERROR("connection %llu closed: reading a reply failed: %s", socket_->Number(), error.what());
      CloseLocked();
      // Only the reading caller gets this exception; the other waiters find closed_ set and end in
      // Lost.
      throw;
    } catch (...) {
      lock.lock();
      reading_ = false;
      KEP2_ERROR("connection %llu closed: reading a reply failed", socket_->Number());
      CloseLocked();
      throw;
    }
    // Saved at once, since taking the lock or logging may change errno.
    const int error = errno;
    lock.lock();
    reading_ = false;
    if (result == ReadResult::kTimedOut) continue;  // the loop checks the deadline
    if (result == ReadResult::kStalled) {
      KEP2_ERROR("connection %llu closed: the service stopped in the middle of a reply", socket_->Number());
      CloseLocked();
      // This caller sees a timeout, the others a lost connection.
      waiter.timedOut = true;
      return;
    }
    DeliverLocked(result, error, header, std::move(payload));
  }
}

void UnixSocketClientConnection::BoundReceiveWait(Clock::time_point now, Clock::time_point deadline) {
  Clock::duration wanted = Clock::duration::zero();
  // Zero means no limit, so a call with a deadline asks for at least one microsecond.
  if (deadline != Clock::time_point::max()) {
    wanted = std::max<Clock::duration>(deadline - now, std::chrono::microseconds(1));
  }
  const Clock::duration set = receiveTimeout_;
  // Shorter only costs a wake-up more; longer by a little is "about" the deadline.
  const bool fits = wanted == Clock::duration::zero()
                        ? set == Clock::duration::zero()
                        : set != Clock::duration::zero() && set >= wanted / 2 &&
                              set <= wanted + wanted / 16 + std::chrono::milliseconds(10);
  if (fits) return;
  socket_->SetReceiveTimeout(wanted);
  receiveTimeout_ = wanted;
}

void UnixSocketClientConnection::DeliverLocked(ReadResult result, int error, const FrameHeader& header,
                                               std::shared_ptr<ByteStream> payload) {
  // Another thread may have closed the connection, for example after a failed send, while this one
  // read without the lock.
  if (closed_) return;
  const unsigned long long number = socket_->Number();
  switch (result) {
    case ReadResult::kFrame:
      break;
    case ReadResult::kClosed:
      KEP2_TRACE("connection %llu closed by the server", number);
      return CloseLocked();
    case ReadResult::kFailed:
    case ReadResult::kTimedOut:  // AwaitLocked takes these two
    case ReadResult::kStalled:
      KEP2_ERROR("connection %llu closed: reading failed: %s", number, std::strerror(error));
      return CloseLocked();
    case ReadResult::kTooLarge:
      KEP2_ERROR("connection %llu closed: reply of %u bytes exceeds the maximum message size %u", number,
                 header.length, maxMessageSize_);
      return CloseLocked();
    case ReadResult::kBadKind:
      KEP2_ERROR("connection %llu closed: frame of unknown kind from the server", number);
      return CloseLocked();
  }
  Waiter* found = FindLocked(header.requestId);
  const bool answer =
      header.kind == FrameKind::kReply || header.kind == FrameKind::kNoReply || header.kind == FrameKind::kError;
  // A live waiter is looked for first; only an answer without one can belong to a request given
  // up. The payload is moved from only when this returns true.
  if (answer && found == nullptr && DropLateLocked(header, payload)) return;
  // The last test catches a second answer to a request whose caller has not yet left the list.
  if (!answer || found == nullptr || found->done) {
    KEP2_ERROR("connection %llu closed: unexpected frame of kind %d for request %u", number,
               static_cast<int>(header.kind), header.requestId);
    return CloseLocked();
  }
  Waiter& waiter = *found;
  if (header.kind == FrameKind::kError) {
    try {
      waiter.error = ErrorReply::Decode(*payload);
    } catch (const ProtocolError& malformed) {
      KEP2_ERROR("connection %llu closed: error reply %u: %s", number, header.requestId, malformed.what());
      // The waiter stays not done, so its call ends as on a lost connection.
      return CloseLocked();
    }
    waiter.failed = true;
    // The caller gets it as an exception.
    KEP2_TRACE("connection %llu received error reply %u: %s failed in the service: %s", number, header.requestId,
               waiter.target.Describe(waiter.operation).c_str(), waiter.error.text.c_str());
  } else if (waiter.traced) {
    const auto took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - waiter.sent);
    KEP2_TRACE("connection %llu received reply %u: %s, %u bytes%s, call took %.0f us", number,
               header.requestId, waiter.target.Describe(waiter.operation).c_str(), header.length,
               header.kind == FrameKind::kNoReply ? " (no reply built)" : "", took.count());
  }
  if (header.kind == FrameKind::kReply) {
    waiter.reply = std::move(payload);
  } else {
    // An error or an empty answer has no message for the caller, so its buffer goes back for
    // reuse.
    socket_->Recycle(std::move(payload));
  }
  waiter.done = true;
  // Notified under the lock, because the waiter is on its sender's stack and may be gone as soon
  // as the lock is free. When the waiter is the reader itself, its loop sees done without the
  // wake.
  waiter.wake.notify_one();
}

bool UnixSocketClientConnection::DropLateLocked(const FrameHeader& header, std::shared_ptr<ByteStream>& payload) {
  for (auto given = givenUp_.begin(); given != givenUp_.end(); ++given) {
    if (given->id != header.requestId) continue;
    KEP2_TRACE("connection %llu dropped the answer to request %u, which its caller gave up", socket_->Number(),
               header.requestId);
    // Only a real reply with a discard is kept for release; other answers are recycled at once.
    if (header.kind == FrameKind::kReply && given->discard != nullptr) {
      lateReplies_.push_back({given->discard, std::move(payload)});
    } else {
      socket_->Recycle(std::move(payload));
    }
    // Once the last entry is gone, releases wait for their answers again. The erase invalidates
    // the iterator, hence the return.
    givenUp_.erase(given);
    return true;
  }
  return false;
}

// Repeated calls do nothing. Every waiter is woken, since each must see closed_ and leave by
// itself.
void UnixSocketClientConnection::CloseLocked() {
  if (closed_) return;
  closed_ = true;
  socket_->Shutdown();
  for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next) waiter->wake.notify_one();
}

// The pointer is good only while the lock is held, as the waiter belongs to another thread's
// stack.
UnixSocketClientConnection::Waiter* UnixSocketClientConnection::FindLocked(uint32_t id) const {
  for (Waiter* waiter = waiters_; waiter != nullptr; waiter = waiter->next) {
    if (waiter->id == id) return waiter;
  }
  return nullptr;
}

// Walks the links and not the waiters, so removing the head needs no special case.
void UnixSocketClientConnection::RemoveLocked(const Waiter& waiter) {
  for (Waiter** link = &waiters_; *link != nullptr; link = &(*link)->next) {
    if (*link == &waiter) {
      *link = waiter.next;
      return;
    }
  }
}

// One waiter is enough, as only one can read; it hands on in turn when it leaves. With a reader at
// work or the connection closed there is nothing to hand on.
void UnixSocketClientConnection::HandOnReadingLocked() {
  if (reading_ || closed_) return;
  for (Waiter* next = waiters_; next != nullptr; next = next->next) {
    if (next->awaiting && !next->done) {
      next->wake.notify_one();
      return;
    }
  }
}

}  // namespace qor::vorkit::kep2
