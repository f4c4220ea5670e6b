#include "wire/SetupMessages.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"
#include "wire/LittleEndian.h"
#include "zdl/LineSink.h"

namespace qor::vorkit::kep2 {
namespace {

void Put32(std::vector<unsigned char>& out, uint32_t value) {
  out.resize(out.size() + 4);
  Store32(out.data() + out.size() - 4, value);
}

void PutText(std::vector<unsigned char>& out, const std::string& text) {
  Put32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

uint32_t Take32(ByteStream& in) { return Load32(in.Read(4)); }

std::string TakeText(ByteStream& in) {
  uint32_t length = Take32(in);
  const unsigned char* bytes = in.Read(length);
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The whole payload must be used: trailing bytes mean a peer of another kind.
template <class Decoder>
auto DecodeWhole(ByteStream& payload, const char* what, Decoder decode) {
  try {
    auto message = decode();
    if (payload.Remaining() == 0) return message;
  } catch (const ReadPastEnd&) {
  }
  throw ProtocolError(std::string("malformed ") + what + " frame");
}

// At most `limit` bytes of `text` with control characters escaped; a cut is
// marked with "...".
std::string Bounded(const std::string& text, size_t limit) {
  std::string out = zdl::Escaped(text.size() > limit ? text.substr(0, limit + 1) : text);
  if (out.size() > limit) {
    out.resize(limit - 3);
    out += "...";
  }
  return out;
}

// Appends up to `n` bytes to `into` as they come, until the deadline.
SetupRead ReceiveBy(int fd, SetupDeadline deadline, std::vector<unsigned char>& into, size_t n) {
  constexpr size_t kChunk = 4096;
  const size_t goal = into.size() + n;
  while (into.size() < goal) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SetupDeadline::clock::now());
    if (left.count() <= 0) return SetupRead::kTimedOut;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (ready < 0 && errno != EINTR) return SetupRead::kFailed;
    if (ready <= 0) continue;
    const size_t at = into.size();
    into.resize(at + std::min(kChunk, goal - at));
    const ssize_t got = ::recv(fd, into.data() + at, into.size() - at, MSG_DONTWAIT);
    into.resize(at + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return SetupRead::kClosed;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return SetupRead::kFailed;
  }
  return SetupRead::kFrame;
}

}  // namespace

SetupRead ReadSetupFrame(int fd, SetupDeadline deadline, FrameHeader& header, std::shared_ptr<ByteStream>& payload) {
  std::vector<unsigned char> bytes;
  SetupRead result = ReceiveBy(fd, deadline, bytes, kFrameHeaderSize);
  if (result != SetupRead::kFrame) return result;
  header.length = Load32(bytes.data());
  header.requestId = Load32(bytes.data() + 4);
  header.kind = static_cast<FrameKind>(bytes[8]);
  header.flags = bytes[9];
  if (bytes[8] < static_cast<unsigned char>(FrameKind::kHello) ||
      bytes[8] > static_cast<unsigned char>(FrameKind::kError)) {
    return SetupRead::kBadKind;
  }
  if (header.length > kMaxSetupLength) return SetupRead::kTooLarge;
  bytes.clear();
  result = ReceiveBy(fd, deadline, bytes, header.length);
  if (result == SetupRead::kFrame) payload = ByteStream::FromBytes(bytes);
  return result;
}

std::vector<unsigned char> Hello::Encode() const {
  std::vector<unsigned char> out;
  Put32(out, version);
  Put32(out, static_cast<uint32_t>(modules.size()));
  for (const std::string& module : modules) PutText(out, module);
  return out;
}

Hello Hello::Decode(ByteStream& payload) {
  return DecodeWhole(payload, "hello", [&] {
    Hello hello;
    hello.version = Take32(payload);
    // Each name takes at least its 4-byte length, which bounds the count.
    uint32_t count = Take32(payload);
    if (count > payload.Remaining() / 4) throw ReadPastEnd(count, payload.Remaining());
    for (uint32_t i = 0; i < count; ++i) hello.modules.push_back(TakeText(payload));
    return hello;
  });
}

std::vector<unsigned char> Welcome::Encode() const {
  std::vector<unsigned char> out;
  Put32(out, maxMessageSize);
  Put32(out, static_cast<uint32_t>(moduleIds.size()));
  out.insert(out.end(), moduleIds.begin(), moduleIds.end());
  PutText(out, protocolChecksum);
  return out;
}

Welcome Welcome::Decode(ByteStream& payload) {
  return DecodeWhole(payload, "welcome", [&] {
    Welcome welcome;
    welcome.maxMessageSize = Take32(payload);
    uint32_t count = Take32(payload);
    const unsigned char* ids = payload.Read(count);
    welcome.moduleIds.assign(ids, ids + count);
    welcome.protocolChecksum = TakeText(payload);
    return welcome;
  });
}

ErrorReply ErrorReply::Of(const std::string& operation, const std::string& text) {
  return ErrorReply{Bounded(operation, kMaxOperationLength), Bounded(text, kMaxTextLength)};
}

std::vector<unsigned char> ErrorReply::Encode() const {
  std::vector<unsigned char> out;
  PutText(out, operation);
  PutText(out, text);
  return out;
}

ErrorReply ErrorReply::Decode(ByteStream& payload) {
  return DecodeWhole(payload, "error", [&] {
    std::string operation = TakeText(payload);
    std::string text = TakeText(payload);
    return Of(operation, text);
  });
}

RemoteError::RemoteError(const std::string& service, const std::string& operation, const std::string& text)
    : std::runtime_error(service + ": " + operation + " failed in the service: " + text),
      service_(service),
      operation_(operation),
      text_(text) {}

}  // namespace qor::vorkit::kep2
