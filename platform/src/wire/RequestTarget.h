#pragma once

#include <cstdint>
#include <string>

#include "core/LittleEndian.h"
#include "kep2/ByteStream.h"

namespace qor::vorkit::kep2 {

// A request opens with the object id (4 bytes), the module (1) and the
// method (4); the arguments follow.
inline constexpr uint32_t kRequestHeaderSize = 9;

// The object and method a request is for, read from its header without
// moving the message's position; -1 for what a short request lacks.
struct RequestTarget {
  int objectId = -1;
  int method = -1;

  static RequestTarget Of(const ByteStream& request) {
    RequestTarget target;
    const unsigned char* b = request.Data();
    if (request.Size() >= 4) target.objectId = static_cast<int>(Load32(b));
    if (request.Size() >= kRequestHeaderSize) target.method = static_cast<int>(Load32(b + 5));
    return target;
  }

  // For the runtime's lines: "Bitmap.getInfo on object 3" with the
  // operation's name, else "object 3 method 8".
  std::string Describe(const char* operation) const {
    if (operation != nullptr) return std::string(operation) + " on object " + std::to_string(objectId);
    return "object " + std::to_string(objectId) + " method " + std::to_string(method);
  }
};

}  // namespace qor::vorkit::kep2
