#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "kep2/Errors.h"
#include "kep2/NonCopyable.h"

namespace qor::vorkit::kep2 {

namespace detail {
class MessageRoom;
}  // namespace detail

// One message: a buffer of exactly the size it was made with. Writers append
// with Write until the size is reached; readers take bytes in order with Read.
// Not synchronised: one thread uses a message at a time.
class ByteStream : public NonCopyable {
  struct Key {
    explicit Key() = default;
  };

 public:
  // A message that takes exactly `capacity` bytes; nothing is written yet.
  explicit ByteStream(unsigned int capacity);
  ~ByteStream();

  // Makes a message for `size` bytes, its bytes and its bookkeeping in one
  // allocation; a negative size throws std::length_error.
  static std::shared_ptr<ByteStream> Make(int size);
  // A message holding exactly `bytes`, positioned at its start.
  static std::shared_ptr<ByteStream> FromBytes(const std::vector<unsigned char>& bytes);

  // Appends n bytes. Throws WritePastEnd, and writes nothing, when fewer than n
  // bytes of the capacity are left.
  void Write(const void* data, unsigned int n) {
    unsigned char* target = Extend(n);
    if (n != 0) std::memcpy(target, data, n);
  }

  // Returns the next n bytes and moves past them. The pointer is valid until
  // the next call on this message. Throws ReadPastEnd, and moves nothing, when
  // fewer than n bytes are left.
  unsigned char* Read(unsigned int n) {
    if (n > size_ - position_) throw ReadPastEnd(n, size_ - position_);
    unsigned char* at = buffer_ + position_;
    position_ += n;
    return at;
  }

  // Reserves the next n bytes of the capacity for the caller to fill in place
  // (the runtime receives into it). Throws WritePastEnd like Write.
  unsigned char* Extend(unsigned int n) {
    if (n > capacity_ - size_) throw WritePastEnd(n, capacity_ - size_);
    unsigned char* at = buffer_ + size_;
    size_ += n;
    return at;
  }

  const unsigned char* Data() const { return buffer_; }  // the message's first byte
  unsigned int Size() const { return size_; }          // bytes written
  unsigned int Capacity() const { return capacity_; }  // bytes it takes
  unsigned int Position() const { return position_; }  // bytes read
  unsigned int Remaining() const { return size_ - position_; }  // bytes written and not yet read
  std::vector<unsigned char> Bytes() const { return {buffer_, buffer_ + size_}; }  // a copy of the bytes written

  // For Make and the runtime's reuse of messages only.
  ByteStream(Key, unsigned char* buffer, unsigned int room, unsigned int capacity);

 private:
  // The runtime's one way to a message's room, for receiving into it and
  // reusing it.
  friend class detail::MessageRoom;

  // A message of `capacity` bytes with room for `room` (at least capacity)
  // in the same allocation.
  static std::shared_ptr<ByteStream> MakeWithRoom(unsigned int capacity, unsigned int room);
  // A message of `capacity` bytes of which only the first `room` are
  // allocated yet: the runtime receiving a large payload grows it with Grow
  // as the bytes arrive, so a peer's promise costs nothing it did not send.
  static std::shared_ptr<ByteStream> MakeGrowable(unsigned int capacity, unsigned int room);
  // Room for `room` bytes (at most the capacity), keeping what was written.
  void Grow(unsigned int room);
  // Empties the message and makes it take `capacity` bytes, within its room.
  void Reuse(unsigned int capacity);
  unsigned int Room() const { return room_; }
  bool OwnsBuffer() const { return ownsBuffer_; }

  unsigned char* buffer_;
  unsigned int room_;
  unsigned int capacity_;
  unsigned int size_ = 0;
  unsigned int position_ = 0;
  bool ownsBuffer_;  // allocated apart (delete[]), not in the message's own allocation
};

}  // namespace qor::vorkit::kep2
