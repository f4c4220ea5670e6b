#pragma once

#include <cstddef>

// The global operator new of a test binary that links zubi_counting_allocator:
// it counts allocations and fails them on demand. Such a binary holds only
// the tests that count.
namespace zubi_test {

// The allocations made since it was made, and the largest of them.
class AllocationCount {
 public:
  AllocationCount();
  long Made() const;
  size_t Largest() const;

 private:
  const long start_;
};

// The allocations the calling thread has made since it started.
long AllocationsOfThisThread();

// While it lives, every allocation of at least `from` bytes throws std::bad_alloc.
class FailedAllocations {
 public:
  explicit FailedAllocations(size_t from);
  ~FailedAllocations();
  FailedAllocations(const FailedAllocations&) = delete;
  FailedAllocations& operator=(const FailedAllocations&) = delete;
};

}  // namespace zubi_test
