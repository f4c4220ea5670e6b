/*
 * Turns the setup and error messages into frame payloads and back. The encoders append fields to a
 * byte vector; each decoder reads the same fields in the same order inside DecodeWhole, which
 * turns a short or overlong payload into a ProtocolError. Field order is therefore the wire
 * format, and an Encode and its Decode must change together. Error texts also pass through
 * Bounded, which limits their length and escapes control characters.
 */
#include "SetupMessages.h"

#include "LittleEndian.h"
#include "kep2/ByteStream.h"
#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {
namespace {

void Put32(std::vector<unsigned char>& out, uint32_t value) {
  out.resize(out.size() + 4);
  Store32(out.data() + out.size() - 4, value);
}

// For "hi" this appends 02 00 00 00 68 69.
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
  // A read past the end and leftover bytes both come to the throw below, so callers have one
  // exception to handle.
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
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // Stops at the first overshoot, so a huge text is not escaped in full. With limit 10, eleven
    // plain letters bring out to 11; it is then cut to 7 and "..." makes it 10 again. The limit
    // must be at least 3, and a cut may fall inside an escape.
    if (out.size() > limit) break;
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > limit) {
    out.resize(limit - 3);
    out += "...";
  }
  return out;
}

}  // namespace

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
    // With 12 bytes left at most 3 names can follow, so a count of 4 is rejected before the loop
    // starts.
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
    // Goes through Of because the sender may not have bounded its texts. Texts already bounded
    // come out unchanged, as backslashes are not escaped again.
    return Of(operation, text);
  });
}

RemoteError::RemoteError(const std::string& service, const std::string& operation, const std::string& text)
    : std::runtime_error(service + ": " + operation + " failed in the service: " + text),
      service_(service),
      operation_(operation),
      text_(text) {}

}  // namespace qor::vorkit::kep2
