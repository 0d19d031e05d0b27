// The chunked deflate stream: a little-endian u32 total, then per piece of at most 65,536 input
// bytes a u32 compressed length n > 0 and n bytes of one complete variant-0 deflate stream, then
// a u32 0 terminator.
//
// The reader bounds everything by the stream length it is given and the output room: each chunk
// length is checked against the bytes left before it is used, each chunk inflates into a private
// work buffer with a 65,536-byte capacity, and its result is copied only if it fits the output.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/deflate_codec.h"
#include "core/deflate_encoder_internal.h"
#include "core/memory.h"

namespace {

constexpr int kWorkBuffer = kDeflateChunkPiece + 1024;

uint32_t ReadU32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void WriteU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int CompressChunked(const uint8_t* input, uint8_t* output, int length, int outputCapacity) {
  if (length < 0 || !output || (length > 0 && !input) || outputCapacity < 8) return -1;
  WriteU32(output, static_cast<uint32_t>(length));
  int written = 4;
  for (int offset = 0; offset < length;) {
    const int piece = length - offset < kDeflateChunkPiece ? length - offset : kDeflateChunkPiece;
    if (outputCapacity - written < 4 + 4) return -1;
    const int n = deflate_internal::Compress(input + offset, output + written + 4, piece,
                                             outputCapacity - written - 4 - 4,
                                             DEFLATE_VARIANT_STANDARD, false);
    if (n <= 0) return -1;
    WriteU32(output + written, static_cast<uint32_t>(n));
    written += 4 + n;
    offset += piece;
  }
  WriteU32(output + written, 0);
  return written + 4;
}

namespace {

// Walks the chunks of a stream (just after the total), inflating each into a private work buffer
// and handing its bytes to `take`, which says whether they are welcome. The bytes consumed
// (terminator included), or -1.
template <typename Take>
int InflateEachChunk(const uint8_t* stream, int streamLength, Take take) {
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[kWorkBuffer]);
  if (!work) return -1;
  InflateContext context{};
  int position = 0;
  for (;;) {
    if (streamLength - position < 4) return -1;
    const uint32_t n = ReadU32(stream + position);
    position += 4;
    if (n == 0) break;
    if (n > static_cast<uint32_t>(streamLength - position)) return -1;
    const int produced = InflateChunkTo(&context, stream + position, work.get(), static_cast<int>(n),
                                        kDeflateChunkPiece);
    if (produced <= 0 || !take(work.get(), produced)) return -1;
    position += static_cast<int>(n);
  }
  return position;
}

}  // namespace

int DecompressChunks(const uint8_t* stream, int streamLength, uint8_t* output, int outputCapacity,
                     const uint8_t** end) {
  if (!stream || streamLength < 0 || outputCapacity < 0 || (outputCapacity > 0 && !output))
    return -1;
  int total = 0;
  const int consumed = InflateEachChunk(stream, streamLength, [&](const uint8_t* bytes, int produced) {
    if (produced > outputCapacity - total) return false;
    std::memcpy(output + total, bytes, static_cast<size_t>(produced));
    total += produced;
    return true;
  });
  if (consumed < 0) return -1;
  if (end) *end = stream + consumed;
  return total;
}

int DecompressChunked(const uint8_t* stream, int streamLength, uint8_t** result,
                      const uint8_t** end) {
  if (!result) return -1;
  *result = nullptr;
  if (!stream || streamLength < 8) return -1;
  const uint32_t total = ReadU32(stream);
  // Each chunk costs at least 5 stream bytes and gives at most 65,536 bytes, and no deflate
  // stream expands more than kDeflateLargestExpansion times: a larger total is a lie.
  const uint64_t chunks = static_cast<uint64_t>(streamLength - 8) / 5;
  const uint64_t expansion = static_cast<uint64_t>(streamLength) * kDeflateLargestExpansion;
  if (total > chunks * kDeflateChunkPiece || total > expansion || total > 0x7FFFFFFFu - 1) return -1;
  // The output grows with what the chunks really give, so a total that is merely plausible
  // costs nothing until the data is there.
  std::vector<uint8_t> inflated;
  const int consumed = InflateEachChunk(stream + 4, streamLength - 4, [&](const uint8_t* bytes, int produced) {
    if (static_cast<uint64_t>(produced) > total - inflated.size()) return false;
    inflated.insert(inflated.end(), bytes, bytes + produced);
    return true;
  });
  if (consumed < 0 || inflated.size() != total) return -1;
  auto* buffer = static_cast<uint8_t*>(MemAlloc(total ? total : 1));
  if (!buffer) return -1;
  if (total > 0) std::memcpy(buffer, inflated.data(), total);
  if (end) *end = stream + 4 + consumed;
  *result = buffer;
  return 0;
}
