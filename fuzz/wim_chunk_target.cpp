// The WIM chunk decoders: the first two bytes give the chunk's output length (1 to 32,768), the
// rest is the stored chunk. VB_FUZZ_CODEC picks LZX (1) or XPRESS (2).
#include <cstddef>
#include <cstdint>
#include <span>

#include "containers/wim/lzx_decoder.h"
#include "containers/wim/wim_output.h"
#include "containers/wim/xpress_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t outputLength = (uint32_t{data[0]} | (uint32_t{data[1]} << 8)) % kWimChunkSize + 1;
  const std::span<const uint8_t> chunk(data + 2, size - 2);
  WimMemoryBuffer memory;
  memory.capacity = kWimChunkSize;
  WimOutputSink sink;
  sink.memory = &memory;
  ResetWimOutputSink(&sink, false);
#if VB_FUZZ_CODEC == 1
  (void)DecodeLzxChunk(nullptr, chunk, &sink, outputLength);
#else
  (void)DecodeXpressChunk(nullptr, chunk, &sink, outputLength);
#endif
  return 0;
}
