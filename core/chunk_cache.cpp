/*
 * Keeps decompressed chunks in a small fixed array of slots, searched linearly by chunk key. A
 * slot counts as filled when its buffer is not null; its key means nothing otherwise. GetSlot only
 * provides the memory, and the caller fills it and then names it with SetKey. SetKey and Touch
 * stamp the slot from one shared counter, and PickSlot compares those stamps to choose what to
 * evict. Nothing here takes a lock.
 */
#include "core/chunk_cache.h"

#include <atomic>
#include <limits>

#include "core/memory.h"

namespace {

// Eviction needs only an order of use. A counter stamps each use with a distinct value, so
// accesses within one clock tick still evict the least recently used slot.
uint32_t NextUseStamp() {
  static std::atomic<uint32_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void FreeSlotBuffer(CChunkCacheSlot& slot) {
  slot.buffer = static_cast<uint8_t*>(MemFree(slot.buffer));
  slot.bufferSize = 0;
}

}  // namespace

CChunkCache* CChunkCache::Create(int slotCount) {
  if (slotCount < 0 || slotCount > kMaxSlots) return nullptr;
  // The zero fill makes every slot start empty, with a null buffer.
  auto* cache = static_cast<CChunkCache*>(MemAllocZero(sizeof(CChunkCache)));
  if (cache) cache->slotCount = slotCount;
  return cache;
}

void CChunkCache::Destroy(CChunkCache* cache) {
  if (!cache) return;
  for (int i = 0; i < cache->slotCount; ++i) FreeSlotBuffer(cache->slots[i]);
  MemFree(cache);
}

uint8_t* CChunkCache::Find(CChunkCache* cache, uint32_t key, int* sizeOut) {
  if (!cache) return nullptr;
  for (int i = 0; i < cache->slotCount; ++i) {
    const CChunkCacheSlot& slot = cache->slots[i];
    // The buffer test comes first because an empty slot's key is 0, which would otherwise match
    // chunk 0.
    if (slot.buffer && slot.key == key) {
      if (sizeOut) *sizeOut = slot.bufferSize;
      return slot.buffer;
    }
  }
  return nullptr;
}

int CChunkCache::PickSlot(const CChunkCache* cache) {
  if (!cache || cache->slotCount <= 0) return -1;
  for (int i = 0; i < cache->slotCount; ++i)
    if (!cache->slots[i].buffer) return i;
  int oldest = 0;
  for (int i = 1; i < cache->slotCount; ++i)
    if (cache->slots[i].lastUse < cache->slots[oldest].lastUse) oldest = i;
  return oldest;
}

int CChunkCache::GetSlot(CChunkCache* cache, int size) {
  // The upper bound keeps size + kSlack within an int.
  if (size <= 0 || size > std::numeric_limits<int>::max() - kSlack) return -1;
  const int index = PickSlot(cache);
  if (index < 0) return -1;
  CChunkCacheSlot& slot = cache->slots[index];
  // A buffer of exactly the same size is reused without a new allocation. It keeps its old key and
  // stamp until SetKey replaces them.
  if (slot.buffer && slot.bufferSize != size) FreeSlotBuffer(slot);
  if (!slot.buffer) {
    slot.buffer = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size) + kSlack));
    if (!slot.buffer) {
      slot.bufferSize = 0;
      return -1;
    }
    slot.bufferSize = size;
  }
  return index;
}

void CChunkCache::SetKey(CChunkCache* cache, int index, uint32_t key) {
  if (!cache || index < 0 || index >= cache->slotCount) return;
  cache->slots[index].key = key;
  cache->slots[index].lastUse = NextUseStamp();
}

void CChunkCache::Touch(CChunkCache* cache, uint32_t key) {
  if (!cache) return;
  for (int i = 0; i < cache->slotCount; ++i) {
    CChunkCacheSlot& slot = cache->slots[i];
    if (slot.buffer && slot.key == key) {
      slot.lastUse = NextUseStamp();
      return;
    }
  }
}
