/*
 * Carries frames over one connected socket. Send writes header and payload, carrying on after
 * partial writes. Read takes bytes through a small read-ahead buffer, decodes the header, and then
 * fills a message first from that buffer and then straight from the socket. The buffer's begin and
 * end positions persist between reads, so bytes of a following frame, or part of a header, wait
 * there for the next call. Send touches none of that state, which lets one sender and one reader
 * run at once.
 */
#include "wire/FrameSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/LittleEndian.h"
#include "kep2/ByteStream.h"

namespace qor::vorkit::kep2 {
namespace {

unsigned long long NextNumber() {
  static std::atomic<unsigned long long> last{0};
  // Incrementing before returning makes the first number 1, and the atomic keeps numbers distinct
  // when several threads open connections.
  return ++last;
}

}  // namespace

FrameSocket::FrameSocket(int fd) : fd_(fd), number_(NextNumber()) {}

FrameSocket::~FrameSocket() { ::close(fd_); }

bool FrameSocket::Send(const FrameHeader& header, const unsigned char* payload) {
  // Zeroed so that bytes 10 and 11, which no store below touches, go out as 0.
  unsigned char head[kFrameHeaderSize] = {};
  Store32(head, header.length);
  Store32(head + 4, header.requestId);
  head[8] = static_cast<unsigned char>(header.kind);
  head[9] = header.flags;
  // With a limit of 512 and a 12-byte header, payloads of up to 500 bytes take this path.
  if (header.length <= kSmallFrame - kFrameHeaderSize) {
    // One contiguous write is cheaper for the kernel than gathering parts.
    unsigned char frame[kSmallFrame];
    std::memcpy(frame, head, kFrameHeaderSize);
    // The payload pointer may be null when the length is 0, and memcpy must not be given null even
    // then.
    if (header.length != 0) std::memcpy(frame + kFrameHeaderSize, payload, header.length);
    const size_t total = kFrameHeaderSize + header.length;
    ssize_t sent;
    do {
      sent = ::send(fd_, frame, total, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(total)) return true;
    if (sent < 0) return false;
    return SendRest(frame + sent, total - static_cast<size_t>(sent));
  }
  // The cast only satisfies iovec, which has no const form; sendmsg does not write to the payload.
  iovec parts[2] = {{head, kFrameHeaderSize}, {const_cast<unsigned char*>(payload), header.length}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = header.length == 0 ? 1 : 2;
  for (;;) {
    ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A large message may go in parts; carry on after what was taken.
    auto left = static_cast<size_t>(sent);
    // Skips the parts sent whole, then moves into the one cut short. If 300 bytes of a 12-byte
    // header and a 1000-byte payload went out, the header is dropped, 288 remain in left, and the
    // payload continues at byte 288 with 712 to go.
    while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len) {
      left -= message.msg_iov->iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen == 0) return true;
    message.msg_iov->iov_base = static_cast<unsigned char*>(message.msg_iov->iov_base) + left;
    message.msg_iov->iov_len -= left;
  }
}

bool FrameSocket::SendRest(const unsigned char* bytes, size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd_, bytes, n, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

bool DecodeFrameHeader(const unsigned char* bytes, FrameHeader& header) {
  header.length = Load32(bytes);
  header.requestId = Load32(bytes + 4);
  header.kind = static_cast<FrameKind>(bytes[8]);
  header.flags = bytes[9];
  // The range test relies on the kinds being numbered without gaps from kHello to kCancel; a kind
  // added after kCancel must move the upper bound.
  return bytes[8] >= static_cast<unsigned char>(FrameKind::kHello) &&
         bytes[8] <= static_cast<unsigned char>(FrameKind::kCancel);
}

ReadResult FrameSocket::Read(FrameHeader& header, std::shared_ptr<ByteStream>& payload, uint32_t maxLength) {
  // A timeout here loses nothing: the part of a header already received stays buffered, and the
  // next Read continues with it.
  ReadResult result = FillReadAhead(kFrameHeaderSize);
  if (result != ReadResult::kFrame) return result;
  const bool known = DecodeFrameHeader(readAhead_ + readBegin_, header);
  readBegin_ += kFrameHeaderSize;
  if (!known) return ReadResult::kBadKind;
  // Tested before a message is made, so an oversized length costs no allocation.
  if (header.length > maxLength) return ReadResult::kTooLarge;
  const uint32_t length = header.length;
  payload = length <= kFirstRoom ? pool_.Take(length) : ByteStream::MakeGrowable(length, kFirstRoom);
  // If a first receive fills the 256 bytes with the start of a 1000-byte payload, 244 of them are
  // payload and are copied here; the other 756 go directly into the message. With a short payload,
  // what follows it stays buffered.
  const auto buffered = static_cast<unsigned int>(std::min<size_t>(readEnd_ - readBegin_, length));
  if (buffered != 0) std::memcpy(payload->Extend(buffered), readAhead_ + readBegin_, buffered);
  readBegin_ += buffered;
  // An empty buffer starts again at the front, which spares FillReadAhead a move.
  if (readBegin_ == readEnd_) readBegin_ = readEnd_ = 0;
  ByteStream& message = *payload;
  while (message.Size() < length) {
    // Happens only to growable messages, as a pooled one has room for the whole length. A
    // 10000-byte payload goes through rooms of 4096, 8192 and 16384.
    if (message.Size() == message.Room()) message.Grow(message.Room() * 2);
    size_t got = 0;
    unsigned char* into = message.buffer_ + message.Size();
    // Never asks for more than this frame still lacks, so the next frame's bytes are left in the
    // socket.
    result = ReceiveSome(into, std::min(message.Room(), length) - message.Size(), got);
    // The header is already consumed and the payload half taken, so a repeated Read would mistake
    // payload for a header; hence a result other than kTimedOut.
    if (result == ReadResult::kTimedOut) return ReadResult::kStalled;
    if (result != ReadResult::kFrame) return result;
    message.Extend(static_cast<unsigned int>(got));
  }
  return ReadResult::kFrame;
}

std::shared_ptr<ByteStream> FrameSocket::Allocate(int n) {
  if (n < 0) return ByteStream::Make(n);  // throws
  return pool_.Take(static_cast<unsigned int>(n));
}

ReadResult FrameSocket::FillReadAhead(size_t n) {
  if (readEnd_ - readBegin_ >= n) return ReadResult::kFrame;
  // Moves the unread bytes to the front so that the whole buffer is available; the ranges may
  // overlap, which memmove allows.
  if (readBegin_ != 0) {
    std::memmove(readAhead_, readAhead_ + readBegin_, readEnd_ - readBegin_);
    readEnd_ -= readBegin_;
    readBegin_ = 0;
  }
  while (readEnd_ < n) {
    size_t got = 0;
    // Asks for all the free space, not just the n bytes needed, so that a small frame's payload
    // usually arrives with its header.
    ReadResult result = ReceiveSome(readAhead_ + readEnd_, kReadAhead - readEnd_, got);
    if (result != ReadResult::kFrame) return result;
    readEnd_ += got;
  }
  return ReadResult::kFrame;
}

// Sets got only when it returns kFrame, which here means that some bytes came, not a whole frame.
// An interrupted call is repeated.
ReadResult FrameSocket::ReceiveSome(unsigned char* into, size_t n, size_t& got) {
  for (;;) {
    ssize_t read = ::recv(fd_, into, n, 0);
    if (read > 0) {
      got = static_cast<size_t>(read);
      return ReadResult::kFrame;
    }
    if (read == 0 || errno == ECONNRESET) return ReadResult::kClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kTimedOut;
    if (errno != EINTR) return ReadResult::kFailed;
  }
}

void FrameSocket::SetReceiveTimeout(std::chrono::steady_clock::duration timeout) {
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  // A positive bound below one microsecond would truncate to 0 and so mean no bound; it becomes 1
  // instead.
  if (timeout > std::chrono::steady_clock::duration::zero()) micros = std::max(micros, 1LL);
  timeval bound{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

bool FrameSocket::Readable() const {
  // The buffer comes first, since poll knows nothing of bytes already taken from the socket.
  if (readEnd_ != readBegin_) return true;
  pollfd ready{fd_, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

void FrameSocket::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace qor::vorkit::kep2
