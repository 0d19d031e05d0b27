// Lzma86 streams, the LZMA form of DAA (and KVF, XDI) chunks: a 14-byte header (filter byte,
// five LZMA property bytes, u64 uncompressed size, all little-endian) followed by a raw LZMA1
// stream without an end marker, of data that went through the x86 branch-call filter first
// when the filter byte is 1. Built on liblzma's raw coders (x86 BCJ + LZMA1 with a known
// size); the header is ours.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kLzma86HeaderSize = 14;
inline constexpr uint32_t kLzma86Dictionary = 16777216;  // 16 MB, as every writer of ours states
inline constexpr int kLzma86Level = 5;

// Compresses `length` bytes into `output` (header included) with the x86 filter on; the bytes
// written, or -1 (output too small, out of memory).
int64_t Lzma86Encode(const uint8_t* input, size_t length, uint8_t* output, size_t capacity);

// Size stated by a header; false when fewer than 14 bytes are given.
bool Lzma86GetUnpackSize(const uint8_t* input, size_t length, uint64_t* size);

// Decodes a whole Lzma86 stream into `output`; the stated size must fit `capacity`. The bytes
// produced (the stated size), or -1 for a corrupt stream, a size over the capacity, or a
// filter byte other than 0 and 1.
int64_t Lzma86Decode(const uint8_t* input, size_t length, uint8_t* output, size_t capacity);
