#pragma once

// Wire forms of the primitive types. All multi-byte values are little-endian;
// nothing is tagged, padded or aligned.
//
//   type           bytes   encoding
//   bool           1       01 true, 00 false (any non-zero byte decodes as true)
//   unsigned char  1       the value
//   int            4       two's complement
//   long long      8       two's complement
//   double         8       IEEE 754 binary64
//   std::string    4 + n   length n as int, then the n bytes (no terminator)

#include <cstdint>
#include <string>

#include "zubi/Platform.h"

namespace qor::iface::zubi {
namespace remoting {

template <class Unsigned>
inline void PutLittleEndian(ByteStream& stream, Unsigned value) {
  unsigned char bytes[sizeof(Unsigned)];
  for (size_t i = 0; i < sizeof(Unsigned); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  stream.Write(bytes, sizeof bytes);
}

template <class Unsigned>
inline Unsigned TakeLittleEndian(ByteStream& stream) {
  const unsigned char* bytes = stream.Read(sizeof(Unsigned));
  Unsigned value = 0;
  for (size_t i = 0; i < sizeof(Unsigned); ++i) value |= static_cast<Unsigned>(bytes[i]) << (8 * i);
  return value;
}

// The byte length of a text as its length field holds it. Throws
// std::length_error for a text the field cannot hold.
int32_t TextLength(size_t size);
// The encoded size of a text of `size` bytes; throws std::length_error when
// it does not fit an int.
int TextSizeOf(size_t size);

}  // namespace remoting

class BoolMarshaller : public ValueMarshaller<BoolMarshaller, bool> {
 public:
  static int SizeOf(bool) { return 1; }
  static void Put(ByteStream& stream, bool value) { remoting::PutLittleEndian<uint8_t>(stream, value ? 1 : 0); }
  static bool Take(ByteStream& stream) { return remoting::TakeLittleEndian<uint8_t>(stream) != 0; }
};

class ByteMarshaller : public ValueMarshaller<ByteMarshaller, unsigned char> {
 public:
  static int SizeOf(unsigned char) { return 1; }
  static void Put(ByteStream& stream, unsigned char value) { remoting::PutLittleEndian<uint8_t>(stream, value); }
  static unsigned char Take(ByteStream& stream) { return remoting::TakeLittleEndian<uint8_t>(stream); }
};

class Int32Marshaller : public ValueMarshaller<Int32Marshaller, int> {
 public:
  static int SizeOf(int) { return 4; }
  static void Put(ByteStream& stream, int value) {
    remoting::PutLittleEndian<uint32_t>(stream, static_cast<uint32_t>(value));
  }
  static int Take(ByteStream& stream) { return static_cast<int32_t>(remoting::TakeLittleEndian<uint32_t>(stream)); }
};

class Int64Marshaller : public ValueMarshaller<Int64Marshaller, long long> {
 public:
  static int SizeOf(long long) { return 8; }
  static void Put(ByteStream& stream, long long value) {
    remoting::PutLittleEndian<uint64_t>(stream, static_cast<uint64_t>(value));
  }
  static long long Take(ByteStream& stream) {
    return static_cast<int64_t>(remoting::TakeLittleEndian<uint64_t>(stream));
  }
};

class DoubleMarshaller : public ValueMarshaller<DoubleMarshaller, double> {
 public:
  static int SizeOf(double) { return 8; }
  static void Put(ByteStream& stream, double value);
  static double Take(ByteStream& stream);
};

class StringMarshaller : public ValueMarshaller<StringMarshaller, std::string, const std::string&> {
 public:
  // Throws std::length_error for a text of INT_MAX - 3 bytes or more.
  static int SizeOf(const std::string& value) { return remoting::TextSizeOf(value.size()); }
  // Throws std::length_error, writing nothing, for a text longer than INT_MAX bytes.
  static void Put(ByteStream& stream, const std::string& value);
  // A negative length ends in the runtime's read error.
  static std::string Take(ByteStream& stream);
};

}  // namespace qor::iface::zubi
