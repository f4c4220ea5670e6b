#pragma once

// The storage of records' implementation objects. A record's object and its
// counts are one block, as make_shared makes it; a block a thread releases is
// kept for that thread's next record of the same type, up to a few per type,
// so a call that decodes or copies records in the steady state takes nothing
// from the heap. The thread that releases a block keeps it, wherever it was
// made (the heap lets one thread free what another allocated), and frees what
// it keeps when it ends.

#include <cstddef>
#include <memory>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZUBI_POISONS_KEPT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUBI_POISONS_KEPT_BLOCKS 1
#endif
#endif
#ifdef ZUBI_POISONS_KEPT_BLOCKS
#include <sanitizer/asan_interface.h>
#endif

namespace qor::iface::zubi::detail {

// The blocks for objects of type T that this thread keeps.
template <class T>
class SpareBlocks {
 public:
  static constexpr int kMostKept = 16;

  // A kept block, or null when there is none.
  static void* Take() noexcept {
    Node* node = state.head;
    if (node == nullptr) return nullptr;
    Poison(node, false);
    state.head = node->next;
    --state.count;
    return node;
  }

  // False when the block is not kept and goes back to the heap.
  static bool Keep(void* block) noexcept {
    if (state.ended || state.count >= kMostKept) return false;
    if (!state.drains) {
      // Constructed on first keeping, so a thread that never keeps a block
      // registers nothing to run at its end.
      static thread_local Drain drain;
      static_cast<void>(drain);
      state.drains = true;
    }
    Node* node = ::new (block) Node{state.head};
    Poison(node, true);
    state.head = node;
    ++state.count;
    return true;
  }

 private:
  struct Node {
    Node* next;
  };
  static_assert(sizeof(T) >= sizeof(Node) && alignof(T) >= alignof(Node), "a kept block holds a link");

  // Trivial, so that it is usable at any moment of the thread's life,
  // including after Drain has run.
  struct State {
    Node* head;
    int count;
    bool drains;
    bool ended;
  };

  struct Drain {
    ~Drain() {
      state.ended = true;
      while (void* block = Take()) std::allocator<T>().deallocate(static_cast<T*>(block), 1);
    }
  };

  // Under AddressSanitizer a kept block may not be touched until taken.
  static void Poison(Node* node, bool kept) noexcept {
#ifdef ZUBI_POISONS_KEPT_BLOCKS
    if (kept) {
      ASAN_POISON_MEMORY_REGION(node, sizeof(T));
    } else {
      ASAN_UNPOISON_MEMORY_REGION(node, sizeof(T));
    }
#else
    static_cast<void>(node);
    static_cast<void>(kept);
#endif
  }

  static thread_local State state;
};

template <class T>
thread_local typename SpareBlocks<T>::State SpareBlocks<T>::state{};

// The allocator that allocate_shared gives a record's block: single blocks
// are kept and reused, anything else comes from and goes to the heap.
template <class T>
class RecordStorage {
 public:
  using value_type = T;

  RecordStorage() = default;
  template <class U>
  RecordStorage(const RecordStorage<U>& /*other*/) noexcept {}

  T* allocate(std::size_t n) {
    if (n == 1) {
      if (void* block = Blocks::Take()) return static_cast<T*>(block);
    }
    return std::allocator<T>().allocate(n);
  }

  void deallocate(T* block, std::size_t n) noexcept {
    if (n == 1 && Blocks::Keep(block)) return;
    std::allocator<T>().deallocate(block, n);
  }

  template <class U>
  bool operator==(const RecordStorage<U>& /*other*/) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const RecordStorage<U>& /*other*/) const noexcept {
    return false;
  }

 private:
  using Blocks = SpareBlocks<T>;
};

// A new implementation object in a block of the record storage.
template <class Impl, class... Arguments>
std::shared_ptr<Impl> MakeImplementation(Arguments&&... arguments) {
  return std::allocate_shared<Impl>(RecordStorage<Impl>(), std::forward<Arguments>(arguments)...);
}

}  // namespace qor::iface::zubi::detail
