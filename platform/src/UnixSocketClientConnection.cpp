/*
 * Carries the calls of many threads over one socket without a reader thread of its own. Send
 * registers a Waiter under a fresh request id, writes the frame and waits; one of the waiting
 * senders reads frames for all of them, and DeliverLocked hands each reply to the Waiter with its
 * id. When the reader has its own reply, it wakes another waiting sender to take over. mutex_
 * guards the waiters and the connection's state, while sendMutex_ keeps frames from mixing on the
 * socket. A failure closes the connection for all callers, whose calls then return null.
 */
#include "UnixSocketClientConnection.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "RuntimeLog.h"
#include "kep2/ByteStream.h"

namespace qor::vorkit::kep2 {
namespace {

// Names and ids are paired by position. A name listed twice keeps its first id.
std::map<std::string, unsigned char> ModuleIds(const std::vector<std::string>& modules, const Welcome& welcome) {
  std::map<std::string, unsigned char> ids;
  for (size_t i = 0; i < modules.size() && i < welcome.moduleIds.size(); ++i) {
    ids.emplace(modules[i], welcome.moduleIds[i]);
  }
  return ids;
}

}  // namespace

UnixSocketClientConnection::UnixSocketClientConnection(std::unique_ptr<FrameSocket> socket,
                                                       const std::vector<std::string>& modules, const Welcome& welcome,
                                                       uint32_t maxMessageSize)
    : socket_(std::move(socket)),
      moduleIds_(ModuleIds(modules, welcome)),
      serverMaxMessageSize_(welcome.maxMessageSize),
      maxMessageSize_(maxMessageSize) {}

std::shared_ptr<ByteStream> UnixSocketClientConnection::Allocate(int n) { return ByteStream::Make(n); }

void UnixSocketClientConnection::Free(std::shared_ptr<ByteStream> /*stream*/) {}

unsigned char UnixSocketClientConnection::GetModuleId(std::string moduleName) {
  auto found = moduleIds_.find(moduleName);
  return found == moduleIds_.end() ? 0 : found->second;
}

std::shared_ptr<ByteStream> UnixSocketClientConnection::Send(std::shared_ptr<ByteStream> request, bool waitForReply) {
  if (!request) throw std::invalid_argument("Send without a request");
  const uint32_t size = request->Size();
  // Checked before an id is taken or a byte is sent, so the connection stays usable after the
  // throw.
  if (size > serverMaxMessageSize_) {
    throw std::length_error("request of " + std::to_string(size) + " bytes exceeds the server's maximum of " +
                            std::to_string(serverMaxMessageSize_));
  }
  Waiter waiter;
  waiter.target = RequestTarget::Of(*request);
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return nullptr;
  // Wraps from 4294967295 to 1, so a request never carries id 0.
  lastRequestId_ = lastRequestId_ == UINT32_MAX ? 1 : lastRequestId_ + 1;
  const uint32_t id = lastRequestId_;
  // Registered before sending, because another thread may read the reply before this one has the
  // lock again.
  if (waitForReply) waiters_.emplace(id, &waiter);
  lock.unlock();

  KEP2_TRACE("connection %llu sends request %u: object %d method %d, %u bytes", socket_->Number(), id,
             waiter.target.objectId, waiter.target.method, size);
  bool sent;
  {
    // Not mutex_: a send that blocks must not keep the reader from delivering replies.
    std::lock_guard<std::mutex> sending(sendMutex_);
    sent = socket_->Send({size, id, FrameKind::kRequest, static_cast<unsigned char>(waitForReply ? 0 : kOneWay)},
                         request->Data());
  }
  lock.lock();
  // Closing makes AwaitLocked return at once, unless the reply has already come.
  if (!sent) CloseLocked();
  if (!waitForReply) return nullptr;
  AwaitLocked(lock, waiter);
  // DeliverLocked has already removed a Waiter that got its reply; after a close it is still
  // listed and must go before this stack frame does.
  waiters_.erase(id);
  // Someone must read for the senders still waiting. Not one still sending:
  // it may be blocked until the server, writing a reply, is read from.
  if (!reading_ && !closed_) {
    for (auto& [other, next] : waiters_) {
      if (next->awaiting) {
        next->wake.notify_one();
        break;
      }
    }
  }
  return waiter.done ? std::move(waiter.reply) : nullptr;
}

void UnixSocketClientConnection::AwaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter) {
  waiter.awaiting = true;
  while (!waiter.done && !closed_) {
    if (reading_) {
      waiter.wake.wait(lock);
      continue;
    }
    reading_ = true;
    lock.unlock();
    FrameHeader header{};
    std::shared_ptr<ByteStream> payload;
    // Read without the lock, so that others can register and send meanwhile. The frame may belong
    // to another sender, hence the loop.
    ReadResult result = socket_->Read(header, payload, maxMessageSize_);
    // Saved before locking, which may change errno.
    const int error = errno;
    lock.lock();
    reading_ = false;
    DeliverLocked(result, error, header, std::move(payload));
  }
}

void UnixSocketClientConnection::DeliverLocked(ReadResult result, int error, const FrameHeader& header,
                                               std::shared_ptr<ByteStream> payload) {
  // After a close, the result is only the echo of our own Shutdown and is not logged.
  if (closed_) return;
  const unsigned long long number = socket_->Number();
  switch (result) {
    case ReadResult::kFrame:
      break;
    case ReadResult::kClosed:
      KEP2_TRACE("connection %llu closed by the server", number);
      return CloseLocked();
    case ReadResult::kFailed:
      KEP2_NOTE("connection %llu closed: reading failed: %s", number, std::strerror(error));
      return CloseLocked();
    case ReadResult::kTooLarge:
      KEP2_NOTE("connection %llu closed: reply of %u bytes exceeds the maximum message size %u", number, header.length,
                maxMessageSize_);
      return CloseLocked();
    case ReadResult::kBadKind:
      KEP2_NOTE("connection %llu closed: frame of unknown kind from the server", number);
      return CloseLocked();
  }
  auto found = waiters_.find(header.requestId);
  // A one-way request has no Waiter, so a reply to one also ends the connection here.
  if ((header.kind != FrameKind::kReply && header.kind != FrameKind::kNoReply) || found == waiters_.end()) {
    KEP2_NOTE("connection %llu closed: unexpected frame of kind %d for request %u", number,
              static_cast<int>(header.kind), header.requestId);
    return CloseLocked();
  }
  Waiter& waiter = *found->second;
  waiters_.erase(found);
  KEP2_TRACE("connection %llu received reply %u: object %d method %d, %u bytes%s", number, header.requestId,
             waiter.target.objectId, waiter.target.method, header.length,
             header.kind == FrameKind::kNoReply ? " (no reply built)" : "");
  // For kNoReply the reply stays null, which the caller of Send cannot tell from a closed
  // connection.
  if (header.kind == FrameKind::kReply) waiter.reply = std::move(payload);
  waiter.done = true;
  // Notified under mutex_: the Waiter lives on its sender's stack and may be gone as soon as the
  // lock is released.
  waiter.wake.notify_one();
}

void UnixSocketClientConnection::CloseLocked() {
  if (closed_) return;
  closed_ = true;
  socket_->Shutdown();
  // Entries are left in place, as each sender removes its own when it wakes.
  for (auto& [id, waiter] : waiters_) waiter->wake.notify_one();
}

}  // namespace qor::vorkit::kep2
