#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/node_pool.h"

namespace {

constexpr size_t kSlot = 384;

void Fill(void* slot, uint32_t mark) {
  auto* words = static_cast<uint32_t*>(slot);
  for (size_t i = 0; i < kSlot / sizeof(uint32_t); ++i) words[i] = mark;
}

bool Holds(const void* slot, uint32_t mark) {
  const auto* words = static_cast<const uint32_t*>(slot);
  for (size_t i = 0; i < kSlot / sizeof(uint32_t); ++i) {
    if (words[i] != mark) return false;
  }
  return true;
}

// Slots across several blocks never overlap, freed ones are handed out again without touching
// the live ones, and the pool starts afresh once everything was given back.
TEST(NodePoolTest, SlotsStayApartAcrossBlocksAndReuse) {
  NodePool pool(kSlot);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<void*> slots;
    for (uint32_t i = 0; i < 20000; ++i) {  // about four huge-page blocks
      void* slot = pool.Allocate();
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % alignof(std::max_align_t), 0u);
      Fill(slot, i);
      slots.push_back(slot);
    }
    for (size_t i = 0; i < slots.size(); i += 2) pool.Free(slots[i]);
    for (size_t i = 0; i < slots.size(); i += 2) {
      slots[i] = pool.Allocate();
      ASSERT_NE(slots[i], nullptr);
      Fill(slots[i], static_cast<uint32_t>(i) + 1000000);
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      ASSERT_TRUE(Holds(slots[i], i % 2 == 0 ? static_cast<uint32_t>(i) + 1000000 : static_cast<uint32_t>(i))) << i;
    }
    for (void* slot : slots) pool.Free(slot);
  }
}

}  // namespace
