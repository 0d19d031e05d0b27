#include "core/compact_text.h"

#include <array>
#include <new>

#include "core/node_pool.h"

namespace compact_text {

namespace {

// Slot sizes in steps of 16 bytes up to 256: a name of a few dozen characters wastes at most
// 15 bytes; a longer text (a disk path) comes from the heap.
constexpr size_t kStep = 16;
constexpr size_t kClasses = 16;
constexpr size_t kLargestSlot = kStep * kClasses;

size_t ClassOf(size_t bytes) { return (bytes + kStep - 1) / kStep - 1; }

// Never destroyed, so that a tree freed late in the program's exit still finds its pools.
NodePool& PoolFor(size_t bytes) {
  static std::array<NodePool*, kClasses>* pools = [] {
    auto* made = new std::array<NodePool*, kClasses>();
    for (size_t i = 0; i < kClasses; ++i) (*made)[i] = new NodePool((i + 1) * kStep);
    return made;
  }();
  return *(*pools)[ClassOf(bytes)];
}

}  // namespace

void* AllocateBlock(size_t bytes) {
  if (bytes > kLargestSlot) return ::operator new(bytes, std::nothrow);
  return PoolFor(bytes).Allocate();
}

void FreeBlock(void* block, size_t bytes) {
  if (bytes > kLargestSlot) {
    ::operator delete(block);
    return;
  }
  PoolFor(bytes).Free(block);
}

}  // namespace compact_text
