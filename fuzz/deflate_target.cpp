// The deflate variant decoder: the first byte picks the variant (0 to 3) of one chunk, the rest
// is the chunk; the same bytes then go through the chunked-stream reader of the containers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/deflate_codec.h"
#include "core/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int length = static_cast<int>(size - 1);
  std::vector<uint8_t> output(kDeflateChunkPiece);
  InflateContext context{};
  context.variant = data[0] & 3;
  (void)InflateChunk(&context, data + 1, output.data(), length);
  uint8_t* whole = nullptr;
  const uint8_t* end = nullptr;
  if (DecompressChunked(data + 1, length, &whole, &end) == 0) MemFree(whole);
  return 0;
}
