// The program's own memory-to-memory deflate codec (raw RFC 1951 bit stream, no zlib or gzip
// wrapper) with its four block-type variants, and the chunked deflate stream built on it.
//
// A variant permutes the three 2-bit block-type codes:
//   variant 0 (standard): stored 0, fixed 1, dynamic 2
//   variant 1:            stored 1, fixed 2, dynamic 0
//   variant 2:            stored 0, fixed 2, dynamic 1
//   variant 3:            stored 1, fixed 0, dynamic 2
// Any other variant number behaves as 0; code 3 is invalid in every variant.
//
// Chunked stream (little-endian u32): total uncompressed length, then per chunk its compressed
// length n (> 0) and n bytes of one complete variant-0 deflate stream of the next piece of at most
// 65,536 input bytes, then a u32 0 terminator. An empty input gives the 8 bytes {0, 0}.
//
// Encoders take an output capacity and return -1 instead of writing past it; room for the input
// length plus 65,536 bytes (DeflateOutputBound) is always enough. Each thread compresses with its
// own encoder state, so the functions are safe on any thread and run side by side.
// Decoders never read past their input nor write past their output capacity; a stream that would
// need either is corrupt (-1).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int DEFLATE_VARIANT_STANDARD = 0;

// Largest input piece of a chunked stream.
inline constexpr int kDeflateChunkPiece = 65536;
// No deflate stream gives more than this many bytes per stream byte: a 258-byte match costs at
// least two bits (a one-bit length code and a one-bit distance code).
inline constexpr uint64_t kDeflateLargestExpansion = 1032;

// Output room that is always enough for compressing `length` bytes (any of the encoders below).
constexpr int DeflateOutputBound(int length) { return length + length / 8 + 65536 + 64; }

// Decoder state; zero-fill it once, then set `variant` (and `outputCapacity` if not 65,536).
// Each call resets everything except the variant and the capacity.
struct InflateContext {
  uint8_t* output;          // start of the output buffer of the current call
  const uint8_t* input;     // compressed data of the current call
  int32_t inputPosition;    // after a successful call: bytes of input the stream used
  int32_t inputLength;      // bytes of compressed data
  int32_t outputCount;      // bytes produced so far (the result)
  int32_t windowPosition;   // bytes in the current 32 KB window (outputCount modulo 32,768)
  int32_t outputCapacity;   // largest output of one call; 0 means 65,536
  uint32_t bitBuffer;       // pending input bits, least significant first
  uint32_t bitCount;        // number of pending bits
  int32_t variant;          // deflate variant 0 to 3 of the data to decode
  int32_t storedCode;       // block-type codes derived from the variant at the start of a call
  int32_t fixedCode;
  int32_t dynamicCode;
};

// Builds the static trees and code tables on the first call; resets the running compressed length.
// Every compression below does this itself; kept for callers that follow the classic sequence.
void InitDeflateTrees();
// Empties the encoder's bit writer (every compression also starts with an empty one).
void ResetBitWriter();

// Compresses `length` bytes (0 to 65,536; the input itself serves as the window) into one complete
// variant-0 deflate stream. Returns the bytes written, or -1 (bad length, output too small).
int DeflateBuffer(const uint8_t* input, uint8_t* output, int length, int outputCapacity);

// Compresses any length through a private 64 KB sliding window with the block-type codes of
// `variant` (for this call only). Returns the bytes written, or -1 (out of memory, output too
// small, bad length).
int DeflateWithVariant(const uint8_t* input, uint8_t* output, int length, int variant,
                       int outputCapacity);

// Writes a chunked deflate stream of the input (always variant 0). Returns its total length
// (8 + the sum of 4 + n over the chunks), or -1.
int CompressChunked(const uint8_t* input, uint8_t* output, int length, int outputCapacity);

// Decodes one deflate stream with the context's variant into `output`; at most the context's
// capacity (0 = 65,536) bytes are written. Returns the output length, or -1 when corrupt.
int InflateChunk(InflateContext* context, const uint8_t* input, uint8_t* output, int inputLength);

// The same with the capacity set for this call; the context's capacity is 0 afterwards.
int InflateChunkTo(InflateContext* context, const uint8_t* input, uint8_t* output,
                   int inputLength, int capacity);

// `stream` points at the first chunk length (just after the total) and holds `streamLength`
// bytes. Inflates every chunk into `output` (at most `outputCapacity` bytes) one after the other
// and returns the sum of their lengths, or -1. When `end` is given it receives the address just
// past the terminator.
int DecompressChunks(const uint8_t* stream, int streamLength, uint8_t* output, int outputCapacity,
                     const uint8_t** end);

// Reads the total of a whole chunked stream of `streamLength` bytes, decompresses it and returns
// 0 with exactly that many bytes from MemAlloc in `result` (the caller frees it with MemFree). A
// total the stream could not hold is refused before anything is allocated, and memory grows only
// with the bytes the chunks really give. On any failure `result` is null and the result is -1.
int DecompressChunked(const uint8_t* stream, int streamLength, uint8_t** result,
                      const uint8_t** end);
