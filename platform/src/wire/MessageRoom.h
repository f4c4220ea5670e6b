#pragma once

#include <memory>

#include "kep2/ByteStream.h"

namespace qor::vorkit::kep2::detail {

// What the runtime alone does with a message's buffer: makes it with more
// room than its size, grows it as a large payload arrives, receives into the
// bytes after those written, and empties it for reuse.
class MessageRoom {
 public:
  static std::shared_ptr<ByteStream> MakeWithRoom(unsigned int capacity, unsigned int room) {
    return ByteStream::MakeWithRoom(capacity, room);
  }
  static std::shared_ptr<ByteStream> MakeGrowable(unsigned int capacity, unsigned int room) {
    return ByteStream::MakeGrowable(capacity, room);
  }
  static void Grow(ByteStream& message, unsigned int room) { message.Grow(room); }
  static void Reuse(ByteStream& message, unsigned int capacity) { message.Reuse(capacity); }
  static unsigned int RoomOf(const ByteStream& message) { return message.Room(); }
  static bool OwnsBuffer(const ByteStream& message) { return message.OwnsBuffer(); }
  // The first byte after those written, where the next received bytes go.
  static unsigned char* End(ByteStream& message) { return message.buffer_ + message.Size(); }
};

}  // namespace qor::vorkit::kep2::detail
