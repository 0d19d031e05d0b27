// The standard reflected CRC-32 (IEEE 802.3 / zip: polynomial 0xEDB88320, start 0xFFFFFFFF,
// result complemented) that checks compressed chunks, headers and language files. Where a file
// of the program stores one it is a little-endian u32.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of `length` bytes; 0 for length 0.
uint32_t Crc32(const void* data, size_t length);

#ifdef VB_FUZZING
// A fuzzing build (VB_FUZZING, never shipped: it accepts damaged data) lets every gate pass by
// default, so that mutated inputs reach the parsers behind them; its gated targets set this false
// to fuzz the rejections the release makes.
extern bool g_fuzzChecksumsPass;
#endif

// Whether a stored check value accepts the data: the one place every CRC and SHA-1 gate of a
// reader asks.
template <typename Value>
[[nodiscard]] inline bool CheckValueMatches(const Value& computed, const Value& stored) {
#ifdef VB_FUZZING
  if (g_fuzzChecksumsPass) return true;
#endif
  return computed == stored;
}
