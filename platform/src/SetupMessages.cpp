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

}  // namespace qor::vorkit::kep2
