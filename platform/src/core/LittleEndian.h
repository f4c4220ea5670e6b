#pragma once

#include <cstdint>

namespace qor::vorkit::kep2 {

// The runtime's own 32-bit fields (frame headers, setup messages, the object
// identifier that opens a request) are little-endian.
inline uint32_t Load32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

inline void Store32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace qor::vorkit::kep2
