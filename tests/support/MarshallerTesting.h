#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "RecordingConnection.h"
#include "kep2/ConnectionHandler.h"

namespace zubi_test {

// The bytes a marshaller writes for `value`, in a message of its SizeOf.
template <class Marshaller, class T>
Bytes Encoded(const T& value, std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> connection = nullptr) {
  auto stream = ByteStream::Make(Marshaller::SizeOf(value));
  Marshaller::Encode(stream, value, connection);
  EXPECT_EQ(stream->Size(), stream->Capacity()) << "SizeOf must equal the bytes written";
  return stream->Bytes();
}

// The value a marshaller reads from `bytes`, which it must take entirely.
template <class Marshaller>
auto Decoded(const Bytes& bytes, std::shared_ptr<qor::vorkit::kep2::ConnectionHandler> connection = nullptr) {
  auto stream = ByteStream::FromBytes(bytes);
  auto value = Marshaller::Decode(stream, connection);
  EXPECT_EQ(stream->Remaining(), 0u) << "the decoder must take exactly its bytes";
  return value;
}

}  // namespace zubi_test
