// The LZX and XPRESS chunk decoders: hand-made chunks for the corners of both formats (odd
// uncompressed LZX blocks, XPRESS long lengths, an empty XPRESS code, E8 translation), real
// chunks cut out of images that wimlib-imagex compressed (they must decode to the source
// bytes), and a seeded mutation loop over those chunks (truncated, bit-flipped, overwritten,
// wrong output length) that must only ever give clean results under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "containers/wim/lzx_decoder.h"
#include "containers/wim/wim_output.h"
#include "containers/wim/xpress_decoder.h"
#include "core/byte_order.h"
#include "core/sha1.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes bits most significant first into 16-bit little-endian words, and raw bytes behind them.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      word_ = static_cast<uint16_t>((word_ << 1) | ((value >> i) & 1));
      if (++used_ == 16) FlushWord();
    }
  }
  // Pads the current word with zeros (as an encoder does before raw bytes).
  void Align() {
    if (used_ != 0) Bits(0, 16 - used_);
  }
  void Raw(std::initializer_list<uint8_t> bytes) { out_.insert(out_.end(), bytes); }
  void RawLe32(uint32_t v) { Raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
  Bytes Take() {
    Align();
    return out_;
  }

 private:
  void FlushWord() {
    out_.push_back(static_cast<uint8_t>(word_));
    out_.push_back(static_cast<uint8_t>(word_ >> 8));
    word_ = 0;
    used_ = 0;
  }
  Bytes out_;
  uint16_t word_ = 0;
  int used_ = 0;
};

// Decodes into memory; the decoder's result and what reached the sink.
struct Decoded {
  int result = 0;
  Bytes bytes;
};
Decoded Decode(bool lzx, const Bytes& input, uint32_t outputLength) {
  WimMemoryBuffer memory;
  memory.capacity = outputLength;
  WimOutputSink sink;
  sink.memory = &memory;
  ResetWimOutputSink(&sink, false);
  Decoded decoded;
  decoded.result = lzx ? DecodeLzxChunk(nullptr, input, &sink, outputLength)
                       : DecodeXpressChunk(nullptr, input, &sink, outputLength);
  decoded.bytes.assign(memory.bytes.begin(), memory.bytes.end());
  return decoded;
}

// An LZX uncompressed block header: type 3, explicit size, alignment, R0..R2.
void UncompressedBlock(BitWriter* w, uint16_t size, std::initializer_list<uint8_t> data) {
  w->Bits(3, 3);
  w->Bits(0, 1);
  w->Bits(size, 16);
  w->Align();
  for (int i = 0; i < 3; ++i) w->RawLe32(1);
  w->Raw(data);
}

TEST(LzxChunk, OddUncompressedBlockSkipsItsPadByteOnlyBeforeANextBlock) {
  BitWriter alone;
  UncompressedBlock(&alone, 5, {'h', 'e', 'l', 'l', 'o'});
  const Decoded single = Decode(true, alone.Take(), 5);
  EXPECT_EQ(single.result, 1);
  EXPECT_EQ(std::string(single.bytes.begin(), single.bytes.end()), "hello");

  BitWriter two;
  UncompressedBlock(&two, 5, {'h', 'e', 'l', 'l', 'o'});
  two.Raw({0xAA});  // the pad byte behind an odd block
  UncompressedBlock(&two, 3, {'!', '!', '?'});
  const Decoded both = Decode(true, two.Take(), 8);
  EXPECT_EQ(both.result, 1);
  EXPECT_EQ(std::string(both.bytes.begin(), both.bytes.end()), "hello!!?");

  // A block larger than the chunk, a truncated block and a bad block type are refused.
  BitWriter big;
  UncompressedBlock(&big, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'});
  EXPECT_EQ(Decode(true, big.Take(), 8).result, 0);
  BitWriter cut;
  UncompressedBlock(&cut, 8, {'a', 'b'});
  EXPECT_EQ(Decode(true, cut.Take(), 8).result, 0);
  BitWriter badType;
  badType.Bits(5, 3);
  badType.Bits(1, 1);
  EXPECT_EQ(Decode(true, badType.Take(), 100).result, 0);
}

// An XPRESS chunk whose code gives 'a' the code 0 and match symbol `matchSymbol` the code 1.
Bytes XpressTwoSymbolTable(int matchSymbol) {
  Bytes table(256, 0);
  auto setLength = [&](int symbol, uint8_t length) {
    table[symbol / 2] |= static_cast<uint8_t>(symbol % 2 == 0 ? length : length << 4);
  };
  setLength('a', 1);
  setLength(matchSymbol, 1);
  return table;
}

TEST(XpressChunk, LongMatchLengthsAndEmptyCodes) {
  struct Case {
    std::vector<uint8_t> raw;
    uint32_t matchLength;
  } cases[] = {
      {{0xFF, 0x10, 0x01}, 275},  // 255 then 0x0110: 272 + 3
      {{0x05}, 23},               // 15 + 5 + 3
  };
  for (const Case& c : cases) {
    Bytes chunk = XpressTwoSymbolTable(256 + 15);  // offset bits 0 (offset 1), length 15
    BitWriter w;
    w.Bits(0, 1);  // 'a'
    w.Bits(1, 1);  // the match
    Bytes stream = w.Take();
    stream.resize(4, 0);  // the second word the reader has loaded before the raw bytes
    stream.insert(stream.end(), c.raw.begin(), c.raw.end());
    chunk.insert(chunk.end(), stream.begin(), stream.end());
    const Decoded decoded = Decode(false, chunk, 1 + c.matchLength);
    EXPECT_EQ(decoded.result, 1) << c.matchLength;
    EXPECT_EQ(decoded.bytes, Bytes(1 + c.matchLength, 'a'));
    // One byte less to produce: the match would pass the chunk's end.
    EXPECT_EQ(Decode(false, chunk, c.matchLength).result, 0);
  }
  // A match before the first byte, and a table of all-zero lengths, fail.
  Bytes early = XpressTwoSymbolTable(256 + 1);
  early.insert(early.end(), {0x00, 0x80, 0x00, 0x00});  // the match first
  EXPECT_EQ(Decode(false, early, 10).result, 0);
  Bytes empty(300, 0);
  EXPECT_EQ(Decode(false, empty, 10).result, 0);
  EXPECT_EQ(Decode(false, Bytes(100, 0x11), 10).result, 0);  // shorter than its table
}

TEST(E8Translation, OperandsBackToRelativeForm) {
  struct Case {
    size_t position;
    int32_t stored;
    int32_t expected;
  } cases[] = {
      {100, -5, 11'999'995},         // negative, within -p: plus the translation size
      {20, 12'000'000, 12'000'000},  // at the translation size: unchanged
      {40, 1000, 960},               // positive: minus the position
      {60, -100, -100},              // below -p: unchanged
      {192, 7, 7},                   // inside the last 10 bytes: unchanged
  };
  Bytes frame(200, 0);
  for (const Case& c : cases) {
    frame[c.position] = 0xE8;
    PutLe32(frame.data() + c.position + 1, static_cast<uint32_t>(c.stored));
  }
  TranslateE8Frame(frame, 0);
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int32_t>(GetLe32(frame.data() + c.position + 1)), c.expected) << c.position;
  }
  // The 4 operand bytes are skipped: an E8 inside an operand is not translated again.
  Bytes nested(40, 0);
  nested[0] = 0xE8;
  nested[1] = 0xE8;
  PutLe32(nested.data() + 2, 50);
  TranslateE8Frame(nested, 0);
  EXPECT_EQ(GetLe32(nested.data() + 2), 50u);  // untranslated, it would read 49
}

// Compressed chunks cut out of a wimlib-imagex image, with the bytes they decode to.
struct RealChunk {
  Bytes stored;
  Bytes expected;
};

std::vector<RealChunk> CompressedChunks(const std::string& compression, const fs::path& dir) {
  const fs::path source = dir / ("src-" + compression);
  fs::create_directories(source);
  std::string data;
  for (int line = 0; data.size() < 150000; ++line) {
    data += "chunk line " + std::to_string(line) + " " + std::to_string(line * 7919 % 10007) + "\n";
  }
  std::string code = testsupport::ReadFileBytes("/bin/ls");
  code.resize(std::min<size_t>(code.size(), 90000));
  data += code;
  testsupport::WriteFileBytes(source / "data.bin", data);
  const fs::path wim = dir / (compression + ".wim");
  const auto result = testsupport::RunTool(
      {"wimlib-imagex", "capture", source.string(), wim.string(), "--compress=" + compression});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::string image = testsupport::ReadFileBytes(wim);
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  const Sha1Digest hash = Sha1Of({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  const uint64_t tableOffset = GetLe64(bytes + 48 + 8);
  const uint64_t tableSize = GetLe64(bytes + 48 + 16);
  std::vector<RealChunk> chunks;
  for (uint64_t at = tableOffset; at + 50 <= tableOffset + tableSize && at + 50 <= image.size(); at += 50) {
    if (!std::equal(hash.begin(), hash.end(), bytes + at + 30)) continue;
    uint64_t storedSize = 0;
    for (int i = 0; i < 7; ++i) storedSize |= uint64_t{bytes[at + i]} << (8 * i);
    const uint64_t offset = GetLe64(bytes + at + 8);
    const uint64_t count = (data.size() + kWimChunkSize - 1) / kWimChunkSize;
    const uint64_t tableBytes = (count - 1) * 4;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t start = i == 0 ? 0 : GetLe32(bytes + offset + (i - 1) * 4);
      const uint64_t end = i + 1 == count ? storedSize - tableBytes : GetLe32(bytes + offset + i * 4);
      const size_t outLength = std::min<size_t>(kWimChunkSize, data.size() - i * kWimChunkSize);
      if (end - start == outLength) continue;  // stored as is
      RealChunk chunk;
      chunk.stored.assign(bytes + offset + tableBytes + start, bytes + offset + tableBytes + end);
      chunk.expected.assign(data.begin() + static_cast<std::ptrdiff_t>(i * kWimChunkSize),
                            data.begin() + static_cast<std::ptrdiff_t>(i * kWimChunkSize + outLength));
      chunks.push_back(std::move(chunk));
    }
  }
  return chunks;
}

class RealChunks : public ::testing::TestWithParam<const char*> {};

TEST_P(RealChunks, DecodeAndSurviveMutation) {
  if (!testsupport::ToolAvailable("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex (wimtools) is missing";
  const bool lzx = std::string(GetParam()) == "lzx";
  testsupport::TempDir dir;
  const auto chunks = CompressedChunks(GetParam(), dir.path());
  ASSERT_GE(chunks.size(), 4u);
  for (const RealChunk& chunk : chunks) {
    const Decoded decoded = Decode(lzx, chunk.stored, static_cast<uint32_t>(chunk.expected.size()));
    ASSERT_EQ(decoded.result, 1);
    ASSERT_EQ(decoded.bytes, chunk.expected);
  }

  std::mt19937 random(20261214);
  auto pick = [&](size_t bound) { return bound == 0 ? size_t{0} : static_cast<size_t>(random() % bound); };
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    const RealChunk& chunk = chunks[pick(chunks.size())];
    Bytes input = chunk.stored;
    uint32_t outputLength = static_cast<uint32_t>(chunk.expected.size());
    switch (round % 4) {
      case 0:  // truncated
        input.resize(pick(input.size()));
        break;
      case 1:  // a few flipped bits
        for (size_t n = 1 + pick(8); n > 0; --n) input[pick(input.size())] ^= static_cast<uint8_t>(1u << pick(8));
        break;
      case 2: {  // a run overwritten with noise
        const size_t at = pick(input.size());
        for (size_t n = pick(64); n > 0 && at + n <= input.size(); --n) input[at + n - 1] = static_cast<uint8_t>(random());
        break;
      }
      default:  // right bytes, wrong output length
        outputLength = static_cast<uint32_t>(1 + pick(kWimChunkSize));
        break;
    }
    const Decoded decoded = Decode(lzx, input, outputLength);
    if (decoded.result == 1) {
      EXPECT_EQ(decoded.bytes.size(), outputLength);
    } else {
      EXPECT_EQ(decoded.result, 0);
      EXPECT_TRUE(decoded.bytes.empty());  // a corrupt chunk leaves nothing in the sink
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);  // the mutations did reach the checks
}

INSTANTIATE_TEST_SUITE_P(WimCodecs, RealChunks, ::testing::Values("lzx", "xpress"));

}  // namespace
