// A growable array of untyped pointers that never owns its elements. The cursor is for callers
// that walk the array with it; the array itself only initialises it.
#pragma once

class CPointerArray {
 public:
  CPointerArray() = default;
  CPointerArray(const CPointerArray&) = delete;
  CPointerArray& operator=(const CPointerArray&) = delete;
  virtual ~CPointerArray();

  // Appends p, growing by 20 slots when full; the new count.
  int Add(void* p);
  // Inserts p at index 0..count (count appends); the new count, or -1 for any other index.
  int InsertAt(int index, void* p);
  // The element, or null outside 0..count-1.
  void* GetAt(int index) const;
  void* GetLast() const;
  int GetCount() const { return m_count; }
  // Closes the gap; the new count, or -1 outside 0..count-1.
  int RemoveAt(int index);
  void RemoveLast();
  // Count 0; the storage stays.
  void RemoveAll() { m_count = 0; }
  // New storage of capacity + 20 slots holding the elements.
  void Grow();

  int m_cursor = -1;

 private:
  void** m_data = nullptr;
  int m_count = 0;
  int m_capacity = 0;
};
