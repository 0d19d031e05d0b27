// The packer is built before the core library (whose source it generates), so it brings the
// two heap services the codec calls instead of linking them from there.
#include <cstdlib>

#include "core/memory.h"

void* MemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* MemFree(void* p) {
  std::free(p);
  return nullptr;
}
