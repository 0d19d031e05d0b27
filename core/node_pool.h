// Storage for the many small records of a directory tree. A large image's tree has hundreds of
// thousands of entries; taken one by one from the C heap, each new page of the heap costs a
// page fault, and on a virtual machine those faults cost more than the rest of reading the
// image. The pool hands out fixed-size slots from large blocks that the kernel may back with
// huge pages (one fault per 2 MiB), reuses freed slots, and gives its large blocks back when
// the last slot is freed. The small first block stays: a listing that frees each folder after
// showing it empties a pool over and over, and mapping a block again each time costs more than
// the folder.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class NodePool {
 public:
  // Slots of `slotSize` bytes, aligned for any record of that size.
  explicit NodePool(size_t slotSize);
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // An uninitialised slot; null when memory is short.
  void* Allocate();
  // Gives back a slot from Allocate (null is ignored).
  void Free(void* slot);

 private:
  struct Block {
    void* base;
    size_t bytes;
  };
  bool AddBlock();
  // Unmaps the blocks from `first` on; the slots of the blocks kept are all free again.
  void ReleaseBlocks(size_t first);

  size_t slotSize_;
  std::mutex lock_;
  std::vector<Block> blocks_;
  void* freeList_ = nullptr;  // freed slots, linked through their first bytes
  char* next_ = nullptr;      // the unused rest of the newest block
  char* end_ = nullptr;
  size_t live_ = 0;
};
