// Fixed-order integer fields of disc and container formats. ISO 9660 stores many numbers
// "both-endian" (ECMA-119 7.2.3 and 7.3.3): the little-endian form followed by the big-endian
// one; readers take the little-endian half. Containers are little-endian, Apple and some
// optical structures big-endian. Every accessor works byte by byte, so alignment and the
// host's order never matter. Callers bound the buffer before they call.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- storing ----

inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
inline void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// 4 bytes: little-endian then big-endian.
inline void PutBothEndian16(uint8_t* p, uint16_t v) {
  PutLe16(p, v);
  PutBe16(p + 2, v);
}
// 8 bytes: little-endian then big-endian.
inline void PutBothEndian32(uint8_t* p, uint32_t v) {
  PutLe32(p, v);
  PutBe32(p + 4, v);
}

// ---- loading ----

inline uint8_t LoadU8(const uint8_t* p) { return p[0]; }
inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint16_t GetLe16(const uint8_t* p) { return LoadU16(p); }
inline uint16_t GetBe16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint32_t GetLe32Bytes(const uint8_t* p) { return GetLe32(p); }
inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t GetLe64(const uint8_t* p) {
  return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32);
}
inline uint64_t GetBe64(const uint8_t* p) {
  return (uint64_t{GetBe32(p)} << 32) | uint64_t{GetBe32(p + 4)};
}
// Both-endian fields: the little-endian half is authoritative (writers that fill only one
// half usually fill that one).
inline uint16_t GetBothEndian16(const uint8_t* field) { return LoadU16(field); }
inline uint32_t GetBothEndian32(const uint8_t* field) { return GetLe32(field); }

// ---- text fields ----

// Copies min(strlen(source), maximum) bytes of source to destination without a terminator
// and returns that count; the caller pads the rest of the fixed-width field. A null source
// copies nothing.
size_t CopyTextBounded(void* destination, const char* source, size_t maximum);
