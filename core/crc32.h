// The standard reflected CRC-32 (IEEE 802.3 / zip: polynomial 0xEDB88320, start 0xFFFFFFFF,
// result complemented) that checks compressed chunks, headers and language files. Where a file
// of the program stores one it is a little-endian u32.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of `length` bytes; 0 for length 0.
uint32_t Crc32(const void* data, size_t length);

// Whether every checksum gate lets its data pass. Programs answer no (checksum_gates.cpp); a fuzz
// program links its own answer in place of that one, so that mutated inputs reach the parsers
// behind the gates, and its gated targets answer no to fuzz the rejections the release makes.
[[nodiscard]] bool ChecksumGatesOpen();

// Whether a stored check value accepts the data: the one place every CRC and SHA-1 gate of a
// reader asks.
template <typename Value>
[[nodiscard]] inline bool CheckValueMatches(const Value& computed, const Value& stored) {
  return computed == stored || ChecksumGatesOpen();
}
