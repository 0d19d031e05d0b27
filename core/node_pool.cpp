#include "core/node_pool.h"

#include <sys/mman.h>

#include <cstdint>

// Under the address sanitizer a free slot is poisoned, so that a use after free is still caught
// until the slot is reused, and the blocks are roots for the leak checker, which does not scan
// memory mapped outside the heap and would take what live slots point to for leaks.
#if defined(__SANITIZE_ADDRESS__)
#define VB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VB_ASAN 1
#endif
#endif
#if defined(VB_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define VB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define VB_ROOT(p, n) __lsan_register_root_region(p, n)
#define VB_UNROOT(p, n) __lsan_unregister_root_region(p, n)
#else
#define VB_POISON(p, n) ((void)(p), (void)(n))
#define VB_UNPOISON(p, n) ((void)(p), (void)(n))
#define VB_ROOT(p, n) ((void)(p), (void)(n))
#define VB_UNROOT(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// A small first block, so that a small image's tree does not take a whole huge page, and a
// middle-sized second one, so that a tree read folder by folder (a few thousand nodes alive at
// a time) does not have a huge page zeroed for it either; huge pages from the third block on.
constexpr size_t kFirstBlockBytes = size_t{128} << 10;
constexpr size_t kSecondBlockBytes = size_t{512} << 10;
constexpr size_t kSlotAlign = alignof(std::max_align_t);

size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

// `bytes` of fresh zero memory at a multiple of `align`; null on failure.
void* MapAligned(size_t bytes, size_t align) {
  void* raw = ::mmap(nullptr, bytes + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, align);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t tail = aligned + bytes;
  const uintptr_t mappedEnd = start + bytes + align;
  if (mappedEnd > tail) ::munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

NodePool::NodePool(size_t slotSize) : slotSize_(RoundUp(slotSize < sizeof(void*) ? sizeof(void*) : slotSize, kSlotAlign)) {}

NodePool::~NodePool() { ReleaseBlocks(0); }

bool NodePool::AddBlock() {
  const bool huge = blocks_.size() >= 2;
  const size_t bytes = blocks_.empty()      ? RoundUp(kFirstBlockBytes, slotSize_)
                       : blocks_.size() == 1 ? RoundUp(kSecondBlockBytes, slotSize_)
                                             : kHugePage;
  void* base = MapAligned(bytes, huge ? kHugePage : kSlotAlign);
  if (base == nullptr) return false;
  if (huge) ::madvise(base, bytes, MADV_HUGEPAGE);  // a hint: without it the pages fault one by one
  blocks_.push_back({base, bytes});
  next_ = static_cast<char*>(base);
  end_ = next_ + bytes;
  VB_POISON(base, bytes);
  VB_ROOT(base, bytes);
  return true;
}

void NodePool::ReleaseBlocks(size_t first) {
  for (size_t i = first; i < blocks_.size(); ++i) {
    VB_UNROOT(blocks_[i].base, blocks_[i].bytes);
    VB_UNPOISON(blocks_[i].base, blocks_[i].bytes);
    ::munmap(blocks_[i].base, blocks_[i].bytes);
  }
  if (blocks_.size() > first) blocks_.resize(first);
  freeList_ = nullptr;
  next_ = end_ = nullptr;
  if (!blocks_.empty()) {
    // Only the first block is ever kept: its slots are handed out from its start again.
    next_ = static_cast<char*>(blocks_.front().base);
    end_ = next_ + blocks_.front().bytes;
    VB_POISON(next_, blocks_.front().bytes);
  }
}

void* NodePool::Allocate() {
  std::lock_guard guard(lock_);
  void* slot = nullptr;
  if (freeList_ != nullptr) {
    slot = freeList_;
    VB_UNPOISON(slot, slotSize_);
    freeList_ = *static_cast<void**>(slot);
  } else {
    if (static_cast<size_t>(end_ - next_) < slotSize_ && !AddBlock()) return nullptr;
    slot = next_;
    next_ += slotSize_;
    VB_UNPOISON(slot, slotSize_);
  }
  ++live_;
  return slot;
}

void NodePool::Free(void* slot) {
  if (slot == nullptr) return;
  std::lock_guard guard(lock_);
  if (--live_ == 0) {
    ReleaseBlocks(1);  // every tree is gone: the memory goes back to the system
    return;
  }
  *static_cast<void**>(slot) = freeList_;
  freeList_ = slot;
  VB_POISON(slot, slotSize_);
}
