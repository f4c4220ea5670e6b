#pragma once

// The writer and reader of the runtime's own messages (setup, error and
// control payloads): integers are little-endian, a text is its 4-byte length
// and its bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kep2/ByteStream.h"
#include "kep2/Errors.h"

namespace qor::vorkit::kep2 {

// The bytes a control text may hold: printable ASCII.
inline bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

class MessageWriter {
 public:
  void Put8(uint8_t value) { bytes_.push_back(value); }
  void Put32(uint32_t value);
  void Put64(uint64_t value);
  void PutBytes(const unsigned char* bytes, size_t n) { bytes_.insert(bytes_.end(), bytes, bytes + n); }
  void PutText(const std::string& text);
  size_t Size() const { return bytes_.size(); }
  // Overwrites the 4 bytes at `at`, written before.
  void Patch32(size_t at, uint32_t value);
  std::vector<unsigned char> Take() { return std::move(bytes_); }

 private:
  std::vector<unsigned char> bytes_;
};

// Throws ReadPastEnd where the message ends early, ProtocolError where a
// text breaks its bounds.
class MessageReader {
 public:
  explicit MessageReader(ByteStream& in) : in_(in) {}
  uint8_t Take8() { return *in_.Read(1); }
  uint32_t Take32();
  int32_t TakeInt() { return static_cast<int32_t>(Take32()); }
  uint64_t Take64();
  const unsigned char* TakeBytes(uint32_t n) { return in_.Read(n); }
  // A text of any bytes, as long as the message holds.
  std::string TakeText();
  // A text of at most `limit` printable ASCII bytes; `what` names it in the error.
  std::string TakeText(size_t limit, const char* what);
  // A count of elements each at least `minimumElementSize` bytes long, which
  // the bytes left must be able to hold.
  uint32_t TakeCount(size_t minimumElementSize);
  unsigned int Remaining() const { return in_.Remaining(); }

 private:
  ByteStream& in_;
};

// decode(reader) over the whole of `in`: a message that ends early or leaves
// bytes over is a peer of another kind, reported as ProtocolError
// "malformed <what>".
template <class Decoder>
auto DecodeWhole(ByteStream& in, const char* what, Decoder decode) {
  try {
    MessageReader reader(in);
    auto message = decode(reader);
    if (in.Remaining() == 0) return message;
  } catch (const ReadPastEnd&) {
  }
  throw ProtocolError(std::string("malformed ") + what);
}

}  // namespace qor::vorkit::kep2
