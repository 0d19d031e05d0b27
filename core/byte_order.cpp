#include "core/byte_order.h"

#include <cstring>

size_t CopyTextBounded(void* destination, const char* source, size_t maximum) {
  if (source == nullptr || destination == nullptr) return 0;
  // strnlen: the source need not be terminated within `maximum` bytes.
  const size_t count = strnlen(source, maximum);
  std::memcpy(destination, source, count);
  return count;
}
