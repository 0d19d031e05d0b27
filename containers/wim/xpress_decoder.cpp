// Reads XPRESS-compressed chunks of WIM resources.
//
// Format: "LZ77 + Huffman" XPRESS as published in Microsoft's compression algorithms document
// (MS-XCA), without its end-of-stream symbol because a WIM chunk's output length is known: 256
// bytes of 4-bit code lengths for 512 symbols (low nibble first), then 16-bit little-endian
// words read most significant bit first. Symbols below 256 are literals; a match symbol holds
// the offset's bit count in its high nibble and the length minus 3 in its low nibble, where 15
// is continued by a raw byte (255 continues with a raw 16-bit length). Raw bytes sit behind the
// words the bit reader has loaded, so the reader loads words lazily as the format requires.
//
// Strategy: the chunk is decoded into a buffer of its output length by a bit reader owned by
// this call; matches are checked and copied through CopyHistoryMatch; the decoded bytes reach
// the sink only when the whole chunk decoded.
#include "containers/wim/xpress_decoder.h"

#include <array>
#include <vector>

#include "containers/wim/lzx_decoder.h"
#include "containers/wim/wim_bits.h"
#include "containers/wim/wim_huffman.h"
#include "containers/wim/wim_output.h"
#include "core/progress.h"

namespace {

constexpr int kXpressSymbols = 512;
constexpr std::size_t kTableBytes = kXpressSymbols / 2;
constexpr uint32_t kMinMatch = 3;

bool DecodeXpressBlock(std::span<const uint8_t> input, std::span<uint8_t> out) {
  if (input.size() < kTableBytes) return false;
  std::array<uint8_t, kXpressSymbols> lengths{};
  for (std::size_t i = 0; i < kTableBytes; ++i) {
    lengths[2 * i] = input[i] & 0x0F;
    lengths[2 * i + 1] = input[i] >> 4;
  }
  WimHuffmanTable table;
  if (!BuildWimHuffmanTable(&table, lengths)) return false;
  WimBitReader reader(input.subspan(kTableBytes));
  std::size_t position = 0;
  while (position < out.size()) {
    const int symbol = DecodeWimHuffmanSymbol(table, &reader);
    if (symbol < 0) return false;
    if (symbol < 256) {
      out[position++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t length = static_cast<uint32_t>(symbol) & 0x0F;
    const uint32_t offsetBits = (static_cast<uint32_t>(symbol) >> 4) & 0x0F;
    reader.Ensure(16);
    const uint32_t offset = (uint32_t{1} << offsetBits) | reader.Read(offsetBits);
    if (length == 0x0F) {
      uint32_t extra = 0;
      if (!reader.ReadRawU8(&extra)) return false;
      length += extra;
      if (extra == 0xFF && !reader.ReadRawLe16(&length)) return false;
    }
    length += kMinMatch;
    if (!CopyHistoryMatch(out, &position, offset, length)) return false;
  }
  return true;
}

}  // namespace

bool DecodeXpressChunkTo(std::span<const uint8_t> input, std::span<uint8_t> out) {
  return !out.empty() && out.size() <= kWimChunkSize && DecodeXpressBlock(input, out);
}

int DecodeXpressChunk(ProgressCallbacks* callbacks, std::span<const uint8_t> input, WimOutputSink* sink,
                      uint32_t outputLength) {
  if (outputLength == 0 || outputLength > kWimChunkSize) return 0;
  std::vector<uint8_t> out(outputLength);
  if (!DecodeXpressChunkTo(input, out)) return 0;
  if (!WriteWimOutput(sink, out)) return 0;
  CallAddDone(callbacks, outputLength);
  return 1;
}
