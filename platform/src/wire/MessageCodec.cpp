/*
 * Encodes integers and texts into a growing byte vector and decodes them from a ByteStream. Reads
 * consume the stream in order, so they must mirror the order of the writes. Lengths and counts
 * come from the peer and are checked against a limit or the bytes left.
 */
#include "wire/MessageCodec.h"

#include "core/LittleEndian.h"

namespace qor::vorkit::kep2 {
void MessageWriter::Put32(uint32_t value) {
  bytes_.resize(bytes_.size() + 4);
  Store32(bytes_.data() + bytes_.size() - 4, value);
}

void MessageWriter::Put64(uint64_t value) {
  // The low half goes first, which keeps all 8 bytes little-endian.
  Put32(static_cast<uint32_t>(value));
  Put32(static_cast<uint32_t>(value >> 32));
}

void MessageWriter::PutText(const std::string& text) {
  Put32(static_cast<uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void MessageWriter::Patch32(size_t at, uint32_t value) { Store32(bytes_.data() + at, value); }

uint32_t MessageReader::Take32() { return Load32(in_.Read(4)); }

uint64_t MessageReader::Take64() {
  // Read in its own statement, because the operands of | have no fixed order of evaluation.
  const uint64_t low = Take32();
  return low | static_cast<uint64_t>(Take32()) << 32;
}

std::string MessageReader::TakeText() {
  const uint32_t length = Take32();
  const unsigned char* bytes = in_.Read(length);
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string MessageReader::TakeText(size_t limit, const char* what) {
  const uint32_t length = Take32();
  // Checked before the bytes are read or copied.
  if (length > limit) throw ProtocolError(std::string(what) + " longer than " + std::to_string(limit) + " bytes");
  const unsigned char* bytes = in_.Read(length);
  for (uint32_t i = 0; i < length; ++i) {
    if (!IsPrintable(bytes[i])) throw ProtocolError(std::string(what) + " holds a byte that is not printable");
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

uint32_t MessageReader::TakeCount(size_t minimumElementSize) {
  const uint32_t count = Take32();
  // Dividing avoids the overflow a multiplication could have: with 40 bytes left and elements of
  // at least 8, a count of 6 is refused. The minimum must not be 0.
  if (count > in_.Remaining() / minimumElementSize) throw ReadPastEnd(count, in_.Remaining());
  return count;
}

}  // namespace qor::vorkit::kep2
