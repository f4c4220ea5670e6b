#pragma once

// The runtime's framing on a Unix stream socket. Every frame is a 12-byte
// header and then `length` bytes of payload, which for requests and replies
// are the library's message unchanged:
//
//   offset  bytes  field
//   0       4      payload length, little-endian
//   4       4      request id, little-endian: a reply carries its request's;
//                  0 in setup frames
//   8       1      kind (FrameKind)
//   9       1      flags (kOneWay)
//   10      2      0
//
// Setup: the client sends Hello; the server answers Welcome or Refused (a
// text) and, after Refused, closes. Then the client sends Requests; the
// server answers each with a Reply or, when its stub built none, NoReply, or,
// when the service's implementation failed, Error (ErrorReply,
// SetupMessages.h). A client that has stopped waiting for a reply may send
// Cancel (no payload) with the request's id; the server then does not begin
// that request if it has not yet, and answers it with NoReply.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kep2/PeerCredentials.h"
#include "wire/MessagePool.h"

namespace qor::vorkit::kep2 {

class ByteStream;

enum class FrameKind : unsigned char { kHello = 1, kWelcome, kRefused, kRequest, kReply, kNoReply, kError, kCancel };

// A request whose reply the sender does not want.
inline constexpr unsigned char kOneWay = 1;

struct FrameHeader {
  uint32_t length;
  uint32_t requestId;
  FrameKind kind;
  unsigned char flags;
};

inline constexpr size_t kFrameHeaderSize = 12;

// The header in the kFrameHeaderSize bytes at `bytes`, filled in whatever its
// kind; false when no frame has that kind.
bool DecodeFrameHeader(const unsigned char* bytes, FrameHeader& header);

// kTimedOut: the receive timeout passed before a frame's payload began, and
// Read may be called again. kStalled: it passed within a payload, which
// leaves the stream unusable.
enum class ReadResult { kFrame, kClosed, kFailed, kTooLarge, kBadKind, kTimedOut, kStalled };

// Owns one connected socket; closes it when destroyed. Sending and reading
// may run on two threads at once; two senders (or two readers) must not.
// Allocate and Recycle may be called from any thread.
class FrameSocket {
 public:
  explicit FrameSocket(int fd);
  ~FrameSocket();
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  int Fd() const { return fd_; }
  // Numbers the process's connections from 1, for diagnostics.
  unsigned long long Number() const { return number_; }

  // Header and payload (header.length bytes) in one system call when the
  // socket takes them at once. False when the peer is gone (errno tells why);
  // never raises SIGPIPE.
  bool Send(const FrameHeader& header, const unsigned char* payload);

  // Reads the next frame into a message of exactly its length. Small frames
  // usually take one system call: the socket is read ahead into a buffer of
  // the connection's, and what a large payload has beyond it goes straight
  // into its message, which grows as the bytes arrive. kTooLarge (payload
  // above maxLength) and kBadKind, and an exception (allocation), leave the
  // stream unusable; the caller closes the connection.
  ReadResult Read(FrameHeader& header, std::shared_ptr<ByteStream>& payload, uint32_t maxLength);

  // Messages of this connection, reused: Allocate takes one of exactly n
  // bytes (negative n throws std::length_error), Recycle gives one back.
  std::shared_ptr<ByteStream> Allocate(int n);
  void Recycle(std::shared_ptr<ByteStream> stream) { pool_.Give(std::move(stream)); }
  // Keeps `count` small messages ready, made by the calling thread.
  void PrepareMessages(size_t count) { pool_.Fill(count); }

  // Bounds each wait of Read for bytes by `timeout`; zero lifts the bound.
  void SetReceiveTimeout(std::chrono::steady_clock::duration timeout);
  // Whether bytes of another frame are buffered or wait in the socket now.
  bool Readable() const;

  // Ends both directions: a thread blocked in Read returns kClosed, and the
  // peer sees the end of the stream. The descriptor stays open until the
  // object goes, so it is never reused under another thread's feet.
  void Shutdown();

 private:
  bool SendRest(const unsigned char* bytes, size_t n);
  // Reads ahead until at least n bytes (at most kReadAhead) are buffered.
  ReadResult FillReadAhead(size_t n);
  // Reads up to n bytes; `got` says how many.
  ReadResult ReceiveSome(unsigned char* into, size_t n, size_t& got);

  static constexpr size_t kReadAhead = 256;
  // Frames up to this size are copied together and sent in one piece.
  static constexpr size_t kSmallFrame = 512;
  // A large payload's message starts with this much room and grows as its
  // bytes arrive, so that a header promising much costs little.
  static constexpr unsigned int kFirstRoom = MessagePool::kLargestKept;

  const int fd_;
  const unsigned long long number_;
  MessagePool pool_;
  size_t readBegin_ = 0;
  size_t readEnd_ = 0;
  unsigned char readAhead_[kReadAhead];
};

}  // namespace qor::vorkit::kep2
