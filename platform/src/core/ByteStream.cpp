/*
 * Makes message buffers in two layouts: bytes that sit in the same allocation as the shared
 * pointer's block, or a separate array that the stream owns. ownsBuffer_ tells them apart, so that
 * the destructor and Grow delete only a separate array. room_ is what the buffer can hold now,
 * capacity_ the size up to which Grow may extend it.
 */
#include "kep2/ByteStream.h"

#include <algorithm>
#include <new>
#include <string>

namespace qor::vorkit::kep2 {
namespace {

// Allocates the shared pointer's block with `extra` bytes after it and says
// where they are; the message's bytes live there.
template <class T>
struct TrailingBytesAllocator {
  using value_type = T;

  TrailingBytesAllocator(size_t extra, unsigned char** trailing) : extra(extra), trailing(trailing) {}
  template <class U>
  TrailingBytesAllocator(const TrailingBytesAllocator<U>& other) : extra(other.extra), trailing(other.trailing) {}

  // One allocation serves both: with a head of 80 bytes and extra = 100, 180 bytes are allocated
  // and *trailing points at offset 80.
  T* allocate(size_t n) {
    const size_t head = n * sizeof(T);
    auto* block = static_cast<unsigned char*>(::operator new(head + extra));
    *trailing = block + head;
    return reinterpret_cast<T*>(block);
  }
  // Frees the trailing bytes too, as they are part of the block. It must not touch `trailing`,
  // which points at a local of MakeWithRoom that is long gone by now.
  void deallocate(T* block, size_t) noexcept { ::operator delete(block); }

  template <class U>
  bool operator==(const TrailingBytesAllocator<U>& other) const {
    return extra == other.extra;
  }
  template <class U>
  bool operator!=(const TrailingBytesAllocator<U>& other) const {
    return !(*this == other);
  }

  size_t extra;
  unsigned char** trailing;  // read only while the block is made
};

}  // namespace

ReadPastEnd::ReadPastEnd(unsigned int requested, unsigned int remaining)
    : std::out_of_range("message read past its end: " + std::to_string(requested) + " bytes asked, " +
                        std::to_string(remaining) + " left"),
      requested_(requested),
      remaining_(remaining) {}

WritePastEnd::WritePastEnd(unsigned int requested, unsigned int remaining)
    : std::length_error("message written past its size: " + std::to_string(requested) + " bytes written, " +
                        std::to_string(remaining) + " left") {}

// A capacity of 0 still allocates one byte, but room_ and capacity_ stay 0.
ByteStream::ByteStream(unsigned int capacity)
    : buffer_(new unsigned char[std::max(capacity, 1u)]), room_(capacity), capacity_(capacity), ownsBuffer_(true) {}

ByteStream::ByteStream(Key, unsigned char* buffer, unsigned int room, unsigned int capacity)
    : buffer_(buffer), room_(room), capacity_(capacity), ownsBuffer_(false) {}

ByteStream::~ByteStream() {
  if (ownsBuffer_) delete[] buffer_;
}

std::shared_ptr<ByteStream> ByteStream::Make(int size) {
  if (size < 0) throw std::length_error("message size " + std::to_string(size) + " is negative");
  return MakeWithRoom(static_cast<unsigned int>(size), static_cast<unsigned int>(size));
}

std::shared_ptr<ByteStream> ByteStream::MakeWithRoom(unsigned int capacity, unsigned int room) {
  // Set by the allocator before the message is constructed with it.
  unsigned char* trailing = nullptr;
  // `trailing` is forwarded by reference, so the constructor sees the address stored during the
  // allocation and not the null it holds when this call begins.
  return std::allocate_shared<ByteStream>(TrailingBytesAllocator<ByteStream>(room, &trailing), Key{}, trailing, room,
                                          capacity);
}

std::shared_ptr<ByteStream> ByteStream::MakeGrowable(unsigned int capacity, unsigned int room) {
  // Starts with no buffer and no room, so Grow makes the first array; with a room of 0 the buffer
  // stays null.
  auto stream = std::make_shared<ByteStream>(Key{}, nullptr, 0u, capacity);
  stream->Grow(room);
  return stream;
}

// Never shrinks and never passes capacity_: with room_ 40 and capacity_ 100, Grow(500) makes room
// for 100 and Grow(20) does nothing.
void ByteStream::Grow(unsigned int room) {
  room = std::min(room, capacity_);
  if (room <= room_) return;
  // Allocated before any member changes, so a failed allocation leaves the stream as it was.
  auto* grown = new unsigned char[room];
  // buffer_ may still be null while nothing is written, and memcpy must not be given a null
  // pointer.
  if (size_ != 0) std::memcpy(grown, buffer_, size_);
  if (ownsBuffer_) delete[] buffer_;
  buffer_ = grown;
  room_ = room;
  ownsBuffer_ = true;
}

// Keeps the buffer and room_, so a larger capacity makes no room by itself; that takes a Grow.
void ByteStream::Reuse(unsigned int capacity) {
  capacity_ = capacity;
  size_ = 0;
  position_ = 0;
}

std::shared_ptr<ByteStream> ByteStream::FromBytes(const std::vector<unsigned char>& bytes) {
  auto stream = Make(static_cast<int>(bytes.size()));
  stream->Write(bytes.data(), static_cast<unsigned int>(bytes.size()));
  return stream;
}

}  // namespace qor::vorkit::kep2
