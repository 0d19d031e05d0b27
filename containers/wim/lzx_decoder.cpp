// Reads LZX-compressed chunks of WIM resources.
//
// Format: LZX as Microsoft published it for cabinets, in the variant WIM uses: a 32,768-byte
// window (30 position slots, 496 main symbols), every chunk compressed on its own (empty
// history, repeat offsets R0 = R1 = R2 = 1, zeroed previous code lengths), no E8 header bit:
// E8 translation is always on with a translation size of 12,000,000, positions counted from the
// chunk start. A block size is one bit (set: 32,768) or that bit clear and 16 bits of size.
// Where the cabinet document is silent the behaviour of the reference WIM decoder is followed:
// the alignment before an uncompressed block drops 1 to 16 bits together with every buffered
// bit, block types 0 and 1 both read as verbatim, matches may not run past their block.
//
// Strategy: the whole chunk is decoded straight into the caller's buffer from an in-memory copy
// of its stored bytes, with a bit reader owned by this call that keeps up to 64 bits buffered;
// symbols come from direct look-up tables. Every block size, symbol, offset and match length is
// checked before use, and every back-reference goes through CopyHistoryMatch, which checks each
// match once and then copies it in words where it does not overlap itself.
#include "containers/wim/lzx_decoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "containers/wim/lzx_bits.h"
#include "containers/wim/wim_bits.h"
#include "containers/wim/wim_huffman.h"
#include "containers/wim/wim_output.h"
#include "core/progress.h"

namespace {

constexpr int kNumChars = 256;
constexpr int kPositionSlots = 30;
constexpr int kMainSymbols = kNumChars + 8 * kPositionSlots;  // 496
constexpr int kLengthSymbols = 249;
constexpr int kAlignedSymbols = 8;
constexpr int kPretreeSymbols = 20;
constexpr int kMinMatch = 2;
constexpr uint32_t kDefaultBlockSize = 32768;

enum BlockType : uint32_t { kVerbatim = 1, kAligned = 2, kUncompressed = 3 };

struct LzxDecoder {
  explicit LzxDecoder(std::span<const uint8_t> input) : reader(input) {}

  LzxBitReader reader;
  std::array<uint32_t, 3> recent{1, 1, 1};  // R0, R1, R2 as offsets
  std::array<uint8_t, kMainSymbols> mainLengths{};
  std::array<uint8_t, kLengthSymbols> lengthLengths{};
  WimHuffmanTable mainTable;
  WimHuffmanTable lengthTable;
  WimHuffmanTable alignedTable;
  bool previousUncompressedOdd = false;
};

// Reads code lengths coded against the previous ones (which they replace) through a pretree.
bool ReadLzxCodeLengths(LzxDecoder* d, std::span<uint8_t> lengths) {
  std::array<uint8_t, kPretreeSymbols> preLengths{};
  for (auto& length : preLengths) length = static_cast<uint8_t>(d->reader.Read(4));
  WimHuffmanTable pretree;
  if (!BuildWimHuffmanTable(&pretree, preLengths)) return false;
  std::size_t i = 0;
  while (i < lengths.size()) {
    const int symbol = DecodeWimHuffmanSymbol(pretree, &d->reader);
    if (symbol < 0) return false;
    if (symbol <= 16) {
      lengths[i] = static_cast<uint8_t>((lengths[i] + 17 - symbol) % 17);
      ++i;
      continue;
    }
    std::size_t run = 0;
    uint8_t value = 0;
    if (symbol == 17) {
      run = 4 + d->reader.Read(4);
    } else if (symbol == 18) {
      run = 20 + d->reader.Read(5);
    } else if (symbol == 19) {
      run = 4 + d->reader.Read(1);
      const int delta = DecodeWimHuffmanSymbol(pretree, &d->reader);
      if (delta < 0 || delta > 16) return false;
      value = static_cast<uint8_t>((lengths[i] + 17 - delta) % 17);
    } else {
      return false;
    }
    run = std::min(run, lengths.size() - i);
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), run, value);
    i += run;
  }
  return true;
}

bool ReadLzxBlockHeader(LzxDecoder* d, uint32_t* type, uint32_t* size) {
  if (d->previousUncompressedOdd) {
    uint32_t pad = 0;
    if (!d->reader.ReadRawU8(&pad)) return false;
    d->previousUncompressedOdd = false;
  }
  *type = d->reader.Read(3);
  if (*type > kUncompressed) return false;
  if (*type == 0) *type = kVerbatim;
  *size = d->reader.Read(1) != 0 ? kDefaultBlockSize : d->reader.Read(16);
  if (*size == 0) return false;
  if (*type == kUncompressed) {
    d->reader.AlignForRawBytes();
    for (auto& offset : d->recent) {
      if (!d->reader.ReadRawLe32(&offset)) return false;
    }
    return true;
  }
  if (*type == kAligned) {
    std::array<uint8_t, kAlignedSymbols> alignedLengths{};
    for (auto& length : alignedLengths) length = static_cast<uint8_t>(d->reader.Read(3));
    if (!BuildWimHuffmanTable(&d->alignedTable, alignedLengths)) return false;
  }
  const std::span<uint8_t> main(d->mainLengths);
  if (!ReadLzxCodeLengths(d, main.first(kNumChars)) || !ReadLzxCodeLengths(d, main.subspan(kNumChars))) return false;
  if (!BuildWimHuffmanTable(&d->mainTable, d->mainLengths)) return false;
  if (!ReadLzxCodeLengths(d, d->lengthLengths)) return false;
  return BuildWimHuffmanTable(&d->lengthTable, d->lengthLengths) != 0;
}

// The offset of a match in position slot 3 or above.
bool ReadMatchOffset(LzxDecoder* d, uint32_t slot, bool aligned, uint32_t* offset) {
  const uint32_t footerBits = slot / 2 - 1;
  const uint32_t base = (2 + slot % 2) << footerBits;
  uint32_t extra = 0;
  if (aligned && footerBits >= 3) {
    extra = d->reader.Read(footerBits - 3) << 3;
    const int low = DecodeWimHuffmanSymbol(d->alignedTable, &d->reader);
    if (low < 0) return false;
    extra += static_cast<uint32_t>(low);
  } else {
    extra = d->reader.Read(footerBits);
  }
  *offset = base + extra - 2;
  return true;
}

bool DecodeCompressedBlock(LzxDecoder* d, bool aligned, std::span<uint8_t> out, std::size_t* position,
                           std::size_t blockEnd) {
  const std::span<uint8_t> block = out.first(blockEnd);
  while (*position < blockEnd) {
    const int symbol = DecodeWimHuffmanSymbol(d->mainTable, &d->reader);
    if (symbol < 0) return false;
    if (symbol < kNumChars) {
      out[(*position)++] = static_cast<uint8_t>(symbol);
      continue;
    }
    const uint32_t code = static_cast<uint32_t>(symbol - kNumChars);
    uint32_t length = code % 8 + kMinMatch;
    if (code % 8 == 7) {
      const int extra = DecodeWimHuffmanSymbol(d->lengthTable, &d->reader);
      if (extra < 0) return false;
      length += static_cast<uint32_t>(extra);
    }
    const uint32_t slot = code / 8;
    uint32_t offset = 0;
    if (slot < 3) {
      offset = d->recent[slot];
      d->recent[slot] = d->recent[0];
      d->recent[0] = offset;
    } else {
      if (!ReadMatchOffset(d, slot, aligned, &offset)) return false;
      d->recent[2] = d->recent[1];
      d->recent[1] = d->recent[0];
      d->recent[0] = offset;
    }
    if (!CopyHistoryMatch(block, position, offset, length)) return false;
  }
  return true;
}

bool DecodeLzx(LzxDecoder* d, std::span<uint8_t> out) {
  std::size_t position = 0;
  while (position < out.size()) {
    uint32_t type = 0;
    uint32_t size = 0;
    if (!ReadLzxBlockHeader(d, &type, &size)) return false;
    if (size > out.size() - position) return false;
    const std::size_t blockEnd = position + size;
    if (type == kUncompressed) {
      if (!d->reader.ReadRawBytes(out.data() + position, size)) return false;
      position = blockEnd;
      d->previousUncompressedOdd = (size & 1) != 0;
      continue;
    }
    if (!DecodeCompressedBlock(d, type == kAligned, out, &position, blockEnd)) return false;
  }
  return true;
}

}  // namespace

bool DecodeLzxChunkTo(std::span<const uint8_t> input, std::span<uint8_t> out) {
  if (out.empty() || out.size() > kWimChunkSize) return false;
  auto decoder = std::make_unique<LzxDecoder>(input);
  if (!DecodeLzx(decoder.get(), out)) return false;
  TranslateE8Frame(out, 0);
  return true;
}

int DecodeLzxChunk(ProgressCallbacks* callbacks, std::span<const uint8_t> input, WimOutputSink* sink,
                   uint32_t outputLength) {
  if (outputLength == 0 || outputLength > kWimChunkSize) return 0;
  std::vector<uint8_t> out(outputLength);
  if (!DecodeLzxChunkTo(input, out)) return 0;
  if (!WriteWimOutput(sink, out)) return 0;
  CallAddDone(callbacks, outputLength);
  return 1;
}
