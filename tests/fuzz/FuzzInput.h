#pragma once

// Reading a fuzzer's input as a script: bytes, little-endian integers and
// chunks, each a 2-byte little-endian length and then its bytes. Reading past
// the end yields zeros and short chunks, so every input is a valid script.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zubi_fuzz {

using Bytes = std::vector<unsigned char>;

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return position_ >= size_; }

  uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }

  uint16_t Uint16() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }

  Bytes Chunk() {
    size_t length = Uint16();
    if (length > size_ - position_) length = size_ - position_;
    Bytes chunk(data_ + position_, data_ + position_ + length);
    position_ += length;
    return chunk;
  }

  Bytes Rest() {
    Bytes rest(data_ + position_, data_ + size_);
    position_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A finding: the input broke a property the target checks. Aborting makes
// the fuzzer keep the input and the replay fail.
[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::zubi_fuzz::Finding(#condition " does not hold at " __FILE__); \
  } while (false)

}  // namespace zubi_fuzz
