/*
 * Hands out kept messages and takes finished ones back, holding the spin lock only to touch the
 * array and its count, while allocation happens outside it.
 */
#include "wire/MessagePool.h"

#include <algorithm>

#include "kep2/ByteStream.h"

namespace qor::vorkit::kep2 {

std::shared_ptr<ByteStream> MessagePool::Take(unsigned int size) {
  std::shared_ptr<ByteStream> stream;
  {
    std::lock_guard<SpinLock> lock(lock_);
    // Searches from the end, so the message given back last is tried first.
    for (size_t i = count_; i > 0; --i) {
      if (kept_[i - 1]->Room() >= size) {
        stream = std::move(kept_[i - 1]);
        // The last entry fills the gap, keeping the first count_ slots occupied.
        kept_[i - 1] = std::move(kept_[count_ - 1]);
        --count_;
        break;
      }
    }
  }
  if (!stream) return ByteStream::MakeWithRoom(size, size <= kLargestKept ? std::max(size, kMinimumRoom) : size);
  stream->Reuse(size);
  return stream;
}

void MessagePool::Give(std::shared_ptr<ByteStream> stream) {
  // A use count of 1 means that the caller gave up the only reference, so nobody can still see a
  // buffer that a later Take reuses.
  if (!stream || stream.use_count() != 1 || stream->OwnsBuffer() || stream->Room() > kLargestKept) return;
  std::lock_guard<SpinLock> lock(lock_);
  if (count_ < kKept) kept_[count_++] = std::move(stream);
}

void MessagePool::Fill(size_t count) {
  count = std::min(count, kKept);
  for (size_t made = 0; made < count; ++made) {
    {
      std::lock_guard<SpinLock> lock(lock_);
      if (count_ >= count) return;
    }
    // Made outside the lock; Give drops it if others filled the pool meanwhile.
    Give(ByteStream::MakeWithRoom(0, kMinimumRoom));
  }
}

}  // namespace qor::vorkit::kep2
