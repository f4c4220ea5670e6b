/*
 * Encodes doubles and strings on top of the little-endian helpers, and checks text sizes before
 * they are narrowed to int. Put and Take mirror each other, and SizeOf must equal what Put writes
 * because messages are allocated at their final size.
 */
#include "remoting/PrimitiveMarshallers.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace qor::iface::zubi {
namespace remoting {

int32_t TextLength(size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) {
    throw std::length_error("text of " + std::to_string(size) + " bytes does not fit a length field");
  }
  return static_cast<int32_t>(size);
}

// The limit leaves room for the length field: INT_MAX - 4 bytes of text give exactly INT_MAX.
int TextSizeOf(size_t size) {
  if (size > static_cast<size_t>(INT_MAX - 4)) {
    throw std::length_error("text of " + std::to_string(size) + " bytes does not fit a message");
  }
  return static_cast<int>(size) + 4;
}

}  // namespace remoting

void DoubleMarshaller::Put(ByteStream& stream, double value) {
  static_assert(sizeof(double) == sizeof(uint64_t), "double must be binary64");
  uint64_t bits;
  // Copies the bit pattern without converting the number: 1.0 becomes 0x3FF0000000000000, sent
  // lowest byte first.
  std::memcpy(&bits, &value, sizeof bits);
  remoting::PutLittleEndian<uint64_t>(stream, bits);
}

double DoubleMarshaller::Take(ByteStream& stream) {
  uint64_t bits = remoting::TakeLittleEndian<uint64_t>(stream);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void StringMarshaller::Put(ByteStream& stream, const std::string& value) {
  int32_t length = remoting::TextLength(value.size());
  Int32Marshaller::Put(stream, length);
  stream.Write(value.data(), static_cast<unsigned int>(length));
}

std::string StringMarshaller::Take(ByteStream& stream) {
  int32_t length = Int32Marshaller::Take(stream);
  if (length == 0) return std::string();
  // Caught before the read, where -1 would turn into a request for 4294967295 bytes.
  if (length < 0) throw vorkit::kep2::ReadPastEnd(static_cast<unsigned int>(length), stream.Remaining());
  const unsigned char* bytes = stream.Read(static_cast<unsigned int>(length));
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

}  // namespace qor::iface::zubi
