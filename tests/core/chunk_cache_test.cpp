/*
 * Drives a fixed-count cache of chunk buffers the way a reader does: Find first, Touch after a
 * hit, and after a miss GetSlot, filling the buffer and then SetKey. ReadChunk packs that order
 * into one step, so the tests can build a known order of use and then look into the slots to see
 * which one was evicted, emptied or given a new buffer. CachePtr hands each cache back through
 * Destroy.
 */
#include "core/chunk_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/memory.h"

namespace {

struct CacheDeleter {
  void operator()(CChunkCache* cache) const { CChunkCache::Destroy(cache); }
};
using CachePtr = std::unique_ptr<CChunkCache, CacheDeleter>;

// What a reader does for one chunk: a hit is touched and used; a miss fills a slot.
// Returns true on a hit.
bool ReadChunk(CChunkCache* cache, uint32_t key, int size = 4096) {
  int found = -1;
  if (uint8_t* buffer = CChunkCache::Find(cache, key, &found)) {
    EXPECT_EQ(found, size);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(key));
    CChunkCache::Touch(cache, key);
    return true;
  }
  const int index = CChunkCache::GetSlot(cache, size);
  EXPECT_GE(index, 0);
  // EXPECT_GE records the failure but does not stop the function, so a negative index has to leave
  // here before it reaches the slots array.
  if (index < 0) return false;
  // The decompressor may use the whole slack past the chunk size.
  std::memset(cache->slots[index].buffer, static_cast<uint8_t>(key), static_cast<size_t>(size) + CChunkCache::kSlack);
  // The key is set only once the buffer is filled, so a later Find for it meets the right bytes.
  CChunkCache::SetKey(cache, index, key);
  return false;
}

TEST(ChunkCache, HitsAndLeastRecentlyUsedEviction) {
  CachePtr cache(CChunkCache::Create(4));
  ASSERT_TRUE(cache);
  for (uint32_t key : {0u, 1u, 2u, 3u}) EXPECT_FALSE(ReadChunk(cache.get(), key));
  EXPECT_TRUE(ReadChunk(cache.get(), 0));   // touched again: now newer than 1
  EXPECT_FALSE(ReadChunk(cache.get(), 4));  // evicts 1
  int size = 0;
  EXPECT_EQ(CChunkCache::Find(cache.get(), 1, &size), nullptr);
  for (uint32_t key : {0u, 2u, 3u, 4u}) EXPECT_TRUE(ReadChunk(cache.get(), key)) << key;
  // Now 0 is the oldest use.
  EXPECT_FALSE(ReadChunk(cache.get(), 5));
  EXPECT_EQ(CChunkCache::Find(cache.get(), 0, &size), nullptr);
}

TEST(ChunkCache, EqualStampsEvictTheFirstSlotAndEmptySlotsComeFirst) {
  CachePtr cache(CChunkCache::Create(4));
  for (uint32_t key : {10u, 11u, 12u, 13u}) ReadChunk(cache.get(), key);
  for (auto& slot : cache->slots) slot.lastUse = 500;
  EXPECT_EQ(CChunkCache::PickSlot(cache.get()), 0);
  // Stamps compare unsigned.
  cache->slots[2].lastUse = 5;
  // Read as signed, 0x80000000 would be the smallest stamp and slot 0 would win; unsigned, the 5
  // in slot 2 is the oldest.
  cache->slots[0].lastUse = 0x80000000u;
  EXPECT_EQ(CChunkCache::PickSlot(cache.get()), 2);
  // Slot 3 still carries stamp 500, newer than the 5 in slot 2, so only its missing buffer can
  // make it the pick.
  cache->slots[3].buffer = static_cast<uint8_t*>(MemFree(cache->slots[3].buffer));
  EXPECT_EQ(CChunkCache::PickSlot(cache.get()), 3);
}

TEST(ChunkCache, BufferReusedForSameSizeAndReplacedForAnother) {
  CachePtr cache(CChunkCache::Create(1));
  const int first = CChunkCache::GetSlot(cache.get(), 8192);
  ASSERT_EQ(first, 0);
  uint8_t* buffer = cache->slots[0].buffer;
  CChunkCache::SetKey(cache.get(), first, 1);
  // With a single slot each request lands on slot 0, which leaves the requested size alone to
  // decide whether the buffer stays.
  ASSERT_EQ(CChunkCache::GetSlot(cache.get(), 8192), 0);
  EXPECT_EQ(cache->slots[0].buffer, buffer);
  ASSERT_EQ(CChunkCache::GetSlot(cache.get(), 100), 0);
  EXPECT_EQ(cache->slots[0].bufferSize, 100);
  // Under the address sanitizer this write proves the new buffer has size + slack bytes.
  cache->slots[0].buffer[100 + CChunkCache::kSlack - 1] = 1;
}

TEST(ChunkCache, FailedDecodeNeverAnswersALookup) {
  CachePtr cache(CChunkCache::Create(4));
  ReadChunk(cache.get(), 7);
  const int index = CChunkCache::GetSlot(cache.get(), 4096);
  ASSERT_GE(index, 0);
  // Decompression failed: the reader empties the slot instead of setting its key.
  cache->slots[index].buffer = static_cast<uint8_t*>(MemFree(cache->slots[index].buffer));
  // The -1 shows that a miss leaves the caller's size untouched.
  int size = -1;
  EXPECT_EQ(CChunkCache::Find(cache.get(), 0, &size), nullptr);
  EXPECT_EQ(size, -1);
  EXPECT_NE(CChunkCache::Find(cache.get(), 7, &size), nullptr);
}

TEST(ChunkCache, CountAndSizeBounds) {
  EXPECT_EQ(CChunkCache::Create(17), nullptr);
  EXPECT_EQ(CChunkCache::Create(-1), nullptr);
  // Zero slots is a valid count, unlike 17 or -1: the cache exists, but each request for a slot
  // gives -1.
  CachePtr empty(CChunkCache::Create(0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(CChunkCache::PickSlot(empty.get()), -1);
  EXPECT_EQ(CChunkCache::GetSlot(empty.get(), 10), -1);
  CChunkCache::SetKey(empty.get(), -1, 3);  // ignored

  CachePtr full(CChunkCache::Create(CChunkCache::kMaxSlots));
  for (uint32_t key = 0; key < 40; ++key) {
    ReadChunk(full.get(), key, 64);
    int used = 0;
    for (const auto& slot : full->slots) used += slot.buffer != nullptr;
    EXPECT_LE(used, CChunkCache::kMaxSlots);
  }
  EXPECT_EQ(CChunkCache::GetSlot(full.get(), 0), -1);
  EXPECT_EQ(CChunkCache::GetSlot(full.get(), -5), -1);
  EXPECT_EQ(CChunkCache::Find(nullptr, 1, nullptr), nullptr);
  CChunkCache::Destroy(nullptr);
}

}  // namespace
