// Large zeroed buffers: calloc hands out fresh zero pages that are touched only when used, where
// a zeroing new writes every page of a buffer most reads use a small part of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using ZeroedBytes = std::unique_ptr<uint8_t[], FreeBytes>;

// Null when memory is short.
inline ZeroedBytes NewZeroedBytes(std::size_t count) {
  return ZeroedBytes(static_cast<uint8_t*>(std::calloc(count, 1)));
}
