// The last few decompressed chunks of a block-compressed image, so that reading consecutive
// sectors of one chunk decompresses it only once. Least-recently-used eviction.
//
// Readers use it in one fixed pattern: Find (on a hit, Touch and use the buffer); on a miss
// GetSlot with the chunk's decompressed size, decompress into the slot's buffer; on failure free
// the slot's buffer and set it to null so the slot can never answer a lookup; on success SetKey.
#pragma once

#include <cstdint>

struct CChunkCacheSlot {
  uint32_t key;         // chunk index held; meaningful only while buffer is not null
  uint32_t lastUse;     // stamp of the last store or hit (a process-wide counter)
  uint8_t* buffer;      // decompressed chunk (MemAlloc, size + 65,536 bytes), or null when empty
  int32_t bufferSize;   // chunk size the buffer was allocated for
};

struct CChunkCache {
  static constexpr int kMaxSlots = 16;
  // Room past the chunk size that the decompressors may write into.
  static constexpr int kSlack = 65536;

  int32_t slotCount;
  CChunkCacheSlot slots[kMaxSlots];

  // A zero-filled cache with `slotCount` (0 to 16) slots; null when out of memory or out of range.
  static CChunkCache* Create(int slotCount);
  // Frees every slot buffer and the record; accepts null.
  static void Destroy(CChunkCache* cache);
  // The buffer of the first valid slot holding `key` (its size to *sizeOut); null on a miss.
  static uint8_t* Find(CChunkCache* cache, uint32_t key, int* sizeOut);
  // The first empty slot, else the least recently used (first among equals); -1 with no slots.
  static int PickSlot(const CChunkCache* cache);
  // Picks a slot and makes its buffer hold `size` (+ 65,536) bytes, reusing one of the same size.
  // Returns the index, or -1 (no slot, bad size, out of memory: the slot is then empty).
  static int GetSlot(CChunkCache* cache, int size);
  // Stores the key of slot `index` and stamps its last use; ignores -1.
  static void SetKey(CChunkCache* cache, int index, uint32_t key);
  // Stamps the last use of the first valid slot holding `key`.
  static void Touch(CChunkCache* cache, uint32_t key);
};
