/*
 * Replaces the global operator new and delete with malloc and free, keeping tallies in
 * process-wide atomics and one counter per thread. AllocationCount reports the difference from its
 * starting count, but the largest size and the failure limit are single shared values: a new
 * AllocationCount zeroes the largest for an older one too, and the end of one FailedAllocations
 * lifts the limit for all.
 */
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> gAllocations{0};
std::atomic<size_t> gLargest{0};
std::atomic<size_t> gFailFrom{0};  // 0: none fail
thread_local long tAllocations = 0;

}  // namespace

// The replacements pair malloc with free; the compiler, seeing new on one side
// and free on the other, would take them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  const size_t failFrom = gFailFrom.load(std::memory_order_relaxed);
  // A refused request is not counted: with a limit of 100, 99 bytes pass and 100 throw here.
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  ++tAllocations;
  size_t largest = gLargest.load(std::memory_order_relaxed);
  // A failed exchange reloads `largest`, so the loop ends once another thread has stored as much.
  while (size > largest && !gLargest.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
  // malloc may return null for 0 bytes, which would look like exhaustion.
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace zubi_test {

AllocationCount::AllocationCount() : start_(gAllocations.load()) { gLargest.store(0); }
long AllocationCount::Made() const { return gAllocations.load() - start_; }
size_t AllocationCount::Largest() const { return gLargest.load(); }

long AllocationsOfThisThread() { return tAllocations; }

FailedAllocations::FailedAllocations(size_t from) { gFailFrom.store(from); }
FailedAllocations::~FailedAllocations() { gFailFrom.store(0); }

}  // namespace zubi_test
