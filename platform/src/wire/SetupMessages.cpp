/*
 * Reads setup frames from a socket under a deadline and turns their payloads to and from bytes.
 * ReadSetupFrame takes the header first, checks it, then takes the payload; the matching Decode
 * reads the resulting stream field by field, in the order its Encode wrote them. The checksum and
 * error texts pass through BoundedText on the way in, so long or unprintable text is cut and
 * escaped before it is stored.
 */
#include "wire/SetupMessages.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/LineBudget.h"
#include "core/RuntimeLog.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/MessageCodec.h"
#include "zdl/LineSink.h"

namespace qor::vorkit::kep2 {
namespace {

// Appends up to `n` bytes to `into` as they come, until the deadline.
SetupRead ReceiveBy(int fd, SetupDeadline deadline, std::vector<unsigned char>& into, size_t n) {
  // The buffer grows by at most one chunk ahead of the bytes received, so a large announced length
  // alone reserves little memory.
  constexpr size_t kChunk = 4096;
  const size_t goal = into.size() + n;
  while (into.size() < goal) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SetupDeadline::clock::now());
    // The cast drops fractions, so less than a full millisecond left already counts as timed out.
    if (left.count() <= 0) return SetupRead::kTimedOut;
    pollfd readable{fd, POLLIN, 0};
    // One millisecond more makes up for the dropped fraction. The cap keeps the value within an
    // int; with 90000 ms left, poll waits 60000 and the loop works out the rest.
    const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (ready < 0 && errno != EINTR) return SetupRead::kFailed;
    if (ready <= 0) continue;
    const size_t at = into.size();
    into.resize(at + std::min(kChunk, goal - at));
    // MSG_DONTWAIT keeps a blocking socket from holding the thread past the deadline if poll's
    // readiness turns out to be stale; EAGAIN then just goes round again.
    const ssize_t got = ::recv(fd, into.data() + at, into.size() - at, MSG_DONTWAIT);
    // Trims the chunk to what came; an error counts as zero bytes, so `into` holds only received
    // data.
    into.resize(at + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return SetupRead::kClosed;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return SetupRead::kFailed;
  }
  return SetupRead::kFrame;
}

}  // namespace

std::string BoundedText(const std::string& text, size_t limit) {
  // Cutting first bounds the escaping work. The one extra byte keeps the result over the limit, as
  // escaping never shortens a text: with limit 128, 200 plain bytes become 129, then 125 and
  // "...".
  std::string out = zdl::Escaped(text.size() > limit ? text.substr(0, limit + 1) : text);
  if (out.size() > limit) {
    // Cut between characters: half a sequence would read as a byte to escape.
    size_t cut = limit - 3;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

SetupRead ReadSetupFrame(int fd, SetupDeadline deadline, FrameHeader& header, std::shared_ptr<ByteStream>& payload) {
  std::vector<unsigned char> bytes;
  SetupRead result = ReceiveBy(fd, deadline, bytes, kFrameHeaderSize);
  if (result != SetupRead::kFrame) return result;
  if (!DecodeFrameHeader(bytes.data(), header)) return SetupRead::kBadKind;
  if (header.length > kMaxSetupLength) return SetupRead::kTooLarge;
  // ReceiveBy appends, so the header bytes must go or they would lead the payload. A length of 0
  // then succeeds without touching the socket.
  bytes.clear();
  result = ReceiveBy(fd, deadline, bytes, header.length);
  if (result == SetupRead::kFrame) payload = ByteStream::FromBytes(bytes);
  return result;
}

std::vector<unsigned char> Hello::Encode() const {
  MessageWriter out;
  out.Put32(version);
  out.Put32(static_cast<uint32_t>(modules.size()));
  for (const std::string& module : modules) out.PutText(module);
  return out.Take();
}

Hello Hello::Decode(ByteStream& payload) {
  return DecodeWhole(payload, "hello frame", [](MessageReader& in) {
    Hello hello;
    hello.version = in.Take32();
    // Each name takes at least its 4-byte length, which bounds the count.
    const uint32_t count = in.TakeCount(4);
    for (uint32_t i = 0; i < count; ++i) hello.modules.push_back(in.TakeText());
    return hello;
  });
}

std::vector<unsigned char> Welcome::Encode() const {
  MessageWriter out;
  out.Put32(maxMessageSize);
  out.Put32(static_cast<uint32_t>(moduleIds.size()));
  // An identifier is one byte, so the count just written is also the byte length.
  out.PutBytes(moduleIds.data(), moduleIds.size());
  out.PutText(protocolChecksum);
  return out.Take();
}

Welcome Welcome::Decode(ByteStream& payload) {
  return DecodeWhole(payload, "welcome frame", [](MessageReader& in) {
    Welcome welcome;
    welcome.maxMessageSize = in.Take32();
    const uint32_t count = in.Take32();
    const unsigned char* ids = in.TakeBytes(count);
    welcome.moduleIds.assign(ids, ids + count);
    welcome.protocolChecksum = BoundedText(in.TakeText(), kMaxChecksumLength);
    return welcome;
  });
}

ErrorReply ErrorReply::Of(const std::string& operation, const std::string& text) {
  return ErrorReply{BoundedText(operation, kMaxOperationLength), BoundedText(text, kMaxErrorTextLength)};
}

std::vector<unsigned char> ErrorReply::Encode() const {
  MessageWriter out;
  out.PutText(operation);
  out.PutText(text);
  return out.Take();
}

ErrorReply ErrorReply::Decode(ByteStream& payload) {
  return DecodeWhole(payload, "error frame", [](MessageReader& in) {
    // Two statements fix the reading order; as arguments of one call, the texts could be taken in
    // either order.
    std::string operation = in.TakeText();
    std::string text = in.TakeText();
    return Of(operation, text);
  });
}

RemoteError::RemoteError(const std::string& service, const std::string& operation, const std::string& text)
    : std::runtime_error(service + ": " + operation + " failed in the service: " + text),
      service_(service),
      operation_(operation),
      text_(text) {}

void Refuse(FrameSocket& socket, const PeerCredentials& peer, const std::string& reason, PeerLines* lines) {
  // Without `lines` no line is allowed, but the refusal is still sent.
  const auto take = [lines](std::string& ending) { return lines != nullptr && lines->Take(ending); };
  KEP2_LIMITED(kNote, take, "connection %llu from pid %d uid %d refused: %s", socket.Number(),
               static_cast<int>(peer.pid), static_cast<int>(peer.uid), reason.c_str());
  socket.Send({static_cast<uint32_t>(reason.size()), 0, FrameKind::kRefused, 0},
              reinterpret_cast<const unsigned char*>(reason.data()));
}

}  // namespace qor::vorkit::kep2
