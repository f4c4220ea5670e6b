#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "kep2/Errors.h"
#include "kep2/NonCopyable.h"

namespace qor::vorkit::kep2 {

// One message: a buffer of exactly the size it was made with. Writers append
// with Write until the size is reached; readers take bytes in order with Read.
// Not synchronised: one thread uses a message at a time.
class ByteStream : public NonCopyable {
 public:
  // A message that takes exactly `capacity` bytes; nothing is written yet.
  explicit ByteStream(unsigned int capacity);
  ~ByteStream();

  // Makes a message for `size` bytes; a negative size throws std::length_error.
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

 private:
  // Small messages (most requests and replies) live inside the object, so
  // making one costs a single allocation.
  static constexpr unsigned int kInlineCapacity = 48;

  unsigned char* buffer_;
  unsigned int capacity_;
  unsigned int size_ = 0;
  unsigned int position_ = 0;
  unsigned char inline_[kInlineCapacity];
};

}  // namespace qor::vorkit::kep2
