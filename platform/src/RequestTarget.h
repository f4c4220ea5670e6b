#pragma once

#include "kep2/ByteStream.h"

namespace qor::vorkit::kep2 {

// The object and method a request is for, read from its header without
// moving the message's position; -1 for what a short request lacks.
struct RequestTarget {
  int objectId = -1;
  int method = -1;

  static RequestTarget Of(const ByteStream& request) {
    RequestTarget target;
    const unsigned char* b = request.Data();
    if (request.Size() >= 4) target.objectId = Int32At(b);
    if (request.Size() >= 9) target.method = Int32At(b + 5);
    return target;
  }

 private:
  static int Int32At(const unsigned char* b) {
    return static_cast<int>(static_cast<unsigned int>(b[0]) | static_cast<unsigned int>(b[1]) << 8 |
                            static_cast<unsigned int>(b[2]) << 16 | static_cast<unsigned int>(b[3]) << 24);
  }
};

}  // namespace qor::vorkit::kep2
