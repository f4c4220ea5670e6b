#pragma once

#include <gtest/gtest.h>

#include "RecordingConnection.h"

namespace zubi_test {

// The bytes `Marshaller` encodes for `value`, in a message of exactly its
// SizeOf, which must be filled.
template <class Marshaller, class T>
Bytes Encoded(const T& value) {
  auto stream = ByteStream::Make(Marshaller::SizeOf(value));
  Marshaller::Encode(stream, value, nullptr);
  EXPECT_EQ(stream->Size(), stream->Capacity()) << "SizeOf must equal the bytes written";
  return stream->Bytes();
}

// The value `Marshaller` decodes from `bytes`, which it must take entirely.
template <class Marshaller>
auto Decoded(const Bytes& bytes) {
  auto stream = ByteStream::FromBytes(bytes);
  auto value = Marshaller::Decode(stream, nullptr);
  EXPECT_EQ(stream->Remaining(), 0u) << "the decoder must take exactly its bytes";
  return value;
}

}  // namespace zubi_test
