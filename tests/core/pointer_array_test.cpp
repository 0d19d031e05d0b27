/*
 * Checks CPointerArray, a growable list of raw pointers, by comparing it with expected values and
 * with a std::vector model that receives the same edits. Add and InsertAt return the new element
 * count, RemoveAt returns the count that remains, and a refused index gives -1 or a null pointer.
 * Contents reads the array back through GetCount and GetAt so that whole sequences can be
 * compared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/pointer_array.h"

namespace {
// Only the addresses of these ints matter: they give distinct, recognisable pointers, and the
// values are not read.
int g_items[100];
void* Item(int i) { return &g_items[i]; }

std::vector<void*> Contents(const CPointerArray& array) {
  std::vector<void*> out;
  for (int i = 0; i < array.GetCount(); ++i) out.push_back(array.GetAt(i));
  return out;
}
}  // namespace

TEST(PointerArray, StartsEmptyWithTheCursorBeforeTheFirstElement) {
  CPointerArray array;
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(array.m_cursor, -1);
  EXPECT_EQ(array.GetAt(0), nullptr);
  EXPECT_EQ(array.GetLast(), nullptr);
  EXPECT_EQ(array.RemoveAt(0), -1);
  array.RemoveLast();
  EXPECT_EQ(array.GetCount(), 0);
}

// Past several 20-slot growths, inserting at the front and in the middle keeps the order.
TEST(PointerArray, GrowsAndKeepsOrderThroughInsertsAndRemovals) {
  CPointerArray array;
  std::vector<void*> model;
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(array.Add(Item(i)), i + 1);
    model.push_back(Item(i));
  }
  EXPECT_EQ(array.InsertAt(0, Item(90)), 46);
  model.insert(model.begin(), Item(90));
  EXPECT_EQ(array.InsertAt(20, Item(91)), 47);
  model.insert(model.begin() + 20, Item(91));
  EXPECT_EQ(array.InsertAt(47, Item(92)), 48);  // index == count appends
  model.push_back(Item(92));
  EXPECT_EQ(Contents(array), model);

  EXPECT_EQ(array.RemoveAt(0), 47);
  model.erase(model.begin());
  EXPECT_EQ(array.RemoveAt(30), 46);
  model.erase(model.begin() + 30);
  // Two removals have left 46 elements, so index 45 is the last one and pop_back mirrors it.
  EXPECT_EQ(array.RemoveAt(45), 45);
  model.pop_back();
  array.RemoveLast();
  model.pop_back();
  EXPECT_EQ(Contents(array), model);
  EXPECT_EQ(array.GetLast(), model.back());
}

TEST(PointerArray, RefusesIndexesOutsideTheElements) {
  CPointerArray array;
  array.Add(Item(0));
  array.Add(Item(1));
  // Index 2 is missing here because it equals the count, which InsertAt accepts as an append.
  for (int index : {-1, 3, 1000}) EXPECT_EQ(array.InsertAt(index, Item(5)), -1) << index;
  for (int index : {-1, 2}) {
    EXPECT_EQ(array.RemoveAt(index), -1) << index;
    EXPECT_EQ(array.GetAt(index), nullptr) << index;
  }
  EXPECT_EQ(array.GetCount(), 2);
}

TEST(PointerArray, RemoveAllKeepsTheArrayUsable) {
  CPointerArray array;
  for (int i = 0; i < 25; ++i) array.Add(Item(i));
  array.RemoveAll();
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_EQ(array.GetAt(0), nullptr);
  EXPECT_EQ(array.Add(Item(7)), 1);
  EXPECT_EQ(array.GetAt(0), Item(7));
  // Growing by an explicit call must carry the existing elements over.
  array.Grow();
  EXPECT_EQ(array.GetAt(0), Item(7));
}
