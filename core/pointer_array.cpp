/*
 * Keeps the pointers in one contiguous block whose slots below m_count are live; adding and
 * inserting call Grow first when it is full, while removing only lowers the count and keeps the
 * block.
 */
#include "core/pointer_array.h"

#include <climits>
#include <cstring>
#include <new>

#include "core/memory.h"

namespace {
constexpr int kGrowBy = 20;
}

CPointerArray::~CPointerArray() { delete[] m_data; }

void CPointerArray::Grow() {
  // Compares by subtraction because m_capacity + kGrowBy could itself overflow int.
  if (m_capacity > INT_MAX - kGrowBy) FatalOutOfMemory();
  const int capacity = m_capacity + kGrowBy;
  void** data = new (std::nothrow) void*[static_cast<size_t>(capacity)];
  if (data == nullptr) FatalOutOfMemory();
  // Before the first growth m_data is null, which memcpy must not receive.
  if (m_count > 0) std::memcpy(data, m_data, static_cast<size_t>(m_count) * sizeof(void*));
  delete[] m_data;
  m_data = data;
  m_capacity = capacity;
}

int CPointerArray::Add(void* p) {
  while (m_count >= m_capacity) Grow();
  m_data[m_count++] = p;
  return m_count;
}

int CPointerArray::InsertAt(int index, void* p) {
  if (index < 0 || index > m_count) return -1;
  while (m_count >= m_capacity) Grow();
  // Source and destination overlap, hence memmove; with 5 elements and index 2, three pointers
  // move up.
  std::memmove(m_data + index + 1, m_data + index, static_cast<size_t>(m_count - index) * sizeof(void*));
  m_data[index] = p;
  return ++m_count;
}

void* CPointerArray::GetAt(int index) const {
  if (index < 0 || index >= m_count) return nullptr;
  return m_data[index];
}

void* CPointerArray::GetLast() const { return m_count > 0 ? m_data[m_count - 1] : nullptr; }

int CPointerArray::RemoveAt(int index) {
  if (index < 0 || index >= m_count) return -1;
  // Removing the last element moves zero bytes.
  std::memmove(m_data + index, m_data + index + 1, static_cast<size_t>(m_count - index - 1) * sizeof(void*));
  return --m_count;
}

void CPointerArray::RemoveLast() {
  if (m_count > 0) --m_count;
}
