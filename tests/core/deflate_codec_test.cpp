/*
 * Checks a deflate encoder and decoder against zlib, python3 and gzip, against hand-written bit
 * streams, and against each other for the variants that renumber the block types. Inputs are
 * generated from fixed seeds, pass through OurDeflate or ZlibRawDeflate, and come back through
 * OurInflate or ZlibRawInflate; crossing the two sides exposes an error that our encoder and
 * decoder would share. Chunked and SplitChunks serve the stream of 64 KB pieces, laid out as a
 * total, length-prefixed chunks and a zero length. BitWriter builds streams that an encoder would
 * not emit. Tests that need python3 or gzip are skipped when the tool is missing.
 */
#include "core/deflate_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- inputs ----

Bytes TextData(size_t size, unsigned seed = 1) {
  static const char* const words[] = {"the ",   "archive ", "image ",  "sector ", "volume ", "of ",
                                      "disc ",  "file ",    "folder ", "and ",    "a ",      "boot ",
                                      "table\n", "header ",  "chunk ",  "data, ",  "READ ",   "0123 "};
  // The output sequence of mt19937 is fixed by the C++ standard, and the plain modulo below avoids
  // the library-specific distributions, so a seed gives the same text on any platform.
  std::mt19937 random(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* word = words[random() % std::size(words)];
    // The size test inside the loop cuts the last word short, so the result has exactly `size`
    // bytes.
    for (const char* p = word; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
  }
  return out;
}

// Takes the low byte of one 32-bit draw per output byte. Deflate gains nothing on such data, which
// drives the encoder to stored blocks.
Bytes RandomData(size_t size, unsigned seed = 2) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

Bytes ZeroData(size_t size) { return Bytes(size, 0); }

// Random blocks repeated at distances that straddle every 32 KB window boundary.
Bytes RepeatingData(size_t size) {
  // The period of 20011 is below 32768, so the previous copy is within reach of a back-reference,
  // while the one before it, 40022 bytes back, is not. The XOR flips the lowest bit in alternate
  // runs of 250000 bytes: with size 300000 the last 50000 bytes are flipped, and the first period
  // after the flip has no earlier copy to refer to.
  const Bytes block = RandomData(20011, 9);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = block[i % block.size()] ^ static_cast<uint8_t>((i / 250000) & 1);
  return out;
}

// The name is there for failure messages, which would otherwise not tell which input broke.
struct NamedData {
  const char* name;
  Bytes bytes;
};

// The entries range from no bytes at all to several times the 32 KB window. They are rebuilt
// identically on each call, so indexes and contents agree between calls.
std::vector<NamedData> Corpus() {
  return {{"empty", {}},
          {"one byte", {'x'}},
          {"text", TextData(150000)},
          {"random", RandomData(100000)},
          {"zeros", ZeroData(200000)},
          {"repeating", RepeatingData(300000)},
          {"mixed", [] {
             // 40000 bytes of text, 30000 random and 30000 zero make 100000 bytes whose statistics
             // change midway, so one choice of block type or Huffman table does not suit the whole
             // input.
             Bytes b = TextData(40000, 5);
             Bytes r = RandomData(30000, 6);
             b.insert(b.end(), r.begin(), r.end());
             b.resize(b.size() + 30000, 0);
             return b;
           }()}};
}

// ---- zlib as the outside reference ----

std::optional<Bytes> ZlibRawInflate(const Bytes& compressed, size_t expectedSize) {
  // Negative window bits select raw deflate: a 32 KB window with no zlib header or checksum. The
  // one spare output byte lets a stream that decodes to one byte too many finish and come back
  // with the wrong size; a longer one cannot reach Z_STREAM_END and gives nullopt.
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out(expectedSize + 1);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const bool consumedAll = z.avail_in == 0;
  inflateEnd(&z);
  // Unread input counts as failure too, so bytes left behind the final block are noticed and not
  // just wrong contents.
  if (status != Z_STREAM_END || !consumedAll) return std::nullopt;
  out.resize(produced);
  return out;
}

Bytes ZlibRawDeflate(const Bytes& input, int level, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // deflateBound needs the initialised stream, since its answer depends on the level and window
  // chosen. With that much room a single Z_FINISH call must reach Z_STREAM_END.
  Bytes out(deflateBound(&z, input.size()));
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ---- our codec through exact-size buffers (so the address sanitizer sees any overrun) ----

Bytes OurDeflate(const Bytes& input, int variant) {
  Bytes out(static_cast<size_t>(DeflateOutputBound(static_cast<int>(input.size()))));
  const int n = DeflateWithVariant(input.data(), out.data(), static_cast<int>(input.size()), variant,
                                   static_cast<int>(out.size()));
  // A failed expectation does not end the helper, so a negative count must not reach the cast
  // below, where it would become a huge size. The caller then gets an empty result.
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Inflates with an output buffer of exactly `capacity` bytes; nullopt on -1.
std::optional<Bytes> OurInflate(const Bytes& compressed, int variant, size_t capacity,
                                int* used = nullptr) {
  InflateContext context{};
  context.variant = variant;
  const Bytes input = compressed;  // exact size: a read past it is caught
  auto out = std::make_unique<uint8_t[]>(capacity ? capacity : 1);
  const int n = InflateChunkTo(&context, input.data(), out.get(), static_cast<int>(input.size()),
                               static_cast<int>(capacity));
  // Stands before the test for failure, so the capacity field has to be back at 0 after a failed
  // call as well as after a good one.
  EXPECT_EQ(context.outputCapacity, 0);
  // Filled in on failure too, when it tells how far the decoder had read.
  if (used) *used = context.inputPosition;
  if (n < 0) return std::nullopt;
  EXPECT_LE(static_cast<size_t>(n), capacity);
  return Bytes(out.get(), out.get() + n);
}

// Little-endian. The top byte is widened first because as a plain int a value of 0x80 or more
// shifted by 24 would not fit. Bytes F0 FF FF 7F give 0x7FFFFFF0.
uint32_t ReadU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// ---- a bit writer for hand-made streams ----

class BitWriter {
 public:
  // Plain fields go least significant bit first, the opposite of Code. Counts above 32 are padded
  // with zero bits, as shifting a 32-bit value by 32 or more is undefined; this lets Bits(0, 57)
  // write a long run of zeros.
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit(i < 32 ? (value >> i) & 1 : 0);
  }
  // A Huffman code goes most significant bit first.
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  // The fixed literal/length table of deflate. 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits, 256
  // (end of block) seven zero bits, and 286 becomes 0xC6 in 8 bits. Symbols 286 and 287 have codes
  // here although no valid stream uses them.
  void FixedSymbol(int symbol) {
    if (symbol < 144) Code(0x30 + symbol, 8);
    else if (symbol < 256) Code(0x190 + symbol - 144, 9);
    else if (symbol < 280) Code(symbol - 256, 7);
    else Code(0xC0 + symbol - 280, 8);
  }
  // Nothing needs flushing: bits are set in place and the unused high bits of the last byte are
  // already 0.
  Bytes Finish() { return bytes_; }

 private:
  // Fills bytes from bit 0 upward and opens a new zero byte on every eighth bit. A final flag of 1
  // followed by the two-bit type 1 gives binary 011, that is 0x03.
  void PutBit(uint32_t bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (bitCount_ % 8));
    ++bitCount_;
  }
  Bytes bytes_;
  size_t bitCount_ = 0;
};

// ---- standard streams both ways ----

TEST(DeflateCodec, OurStandardOutputDecodesWithZlib) {
  for (const auto& data : Corpus()) {
    const Bytes sliding = OurDeflate(data.bytes, DEFLATE_VARIANT_STANDARD);
    const auto back = ZlibRawInflate(sliding, data.bytes.size());
    ASSERT_TRUE(back) << data.name;
    EXPECT_EQ(*back, data.bytes) << data.name;

    // DeflateBuffer takes at most 65536 bytes, so larger entries are left out. In this corpus the
    // empty and one-byte entries reach this branch; if they go, it no longer runs.
    if (data.bytes.size() <= 65536) {
      Bytes direct(static_cast<size_t>(DeflateOutputBound(static_cast<int>(data.bytes.size()))));
      const int n = DeflateBuffer(data.bytes.data(), direct.data(), static_cast<int>(data.bytes.size()),
                                  static_cast<int>(direct.size()));
      ASSERT_GT(n, 0) << data.name;
      direct.resize(static_cast<size_t>(n));
      const auto directBack = ZlibRawInflate(direct, data.bytes.size());
      ASSERT_TRUE(directBack) << data.name;
      EXPECT_EQ(*directBack, data.bytes) << data.name;
    }
  }
}

// Level 0 makes zlib write stored blocks and the higher levels Huffman blocks, while Z_FIXED rules
// out dynamic tables, Z_HUFFMAN_ONLY back-references, and Z_RLE distances other than 1. Together
// they lead the decoder through the three block kinds.
TEST(DeflateCodec, ZlibStreamsAtEveryLevelDecode) {
  for (const auto& data : Corpus()) {
    for (int level = 0; level <= 9; ++level) {
      const Bytes compressed = ZlibRawDeflate(data.bytes, level);
      int used = 0;
      const auto back = OurInflate(compressed, 0, std::max<size_t>(data.bytes.size(), 1), &used);
      ASSERT_TRUE(back) << data.name << " level " << level;
      EXPECT_EQ(*back, data.bytes) << data.name << " level " << level;
      // The reported position must be the end of the stream, not merely some point the decoder had
      // buffered up to.
      EXPECT_EQ(used, static_cast<int>(compressed.size())) << data.name << " level " << level;
    }
    for (int strategy : {Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
      const Bytes compressed = ZlibRawDeflate(data.bytes, 9, strategy);
      const auto back = OurInflate(compressed, 0, std::max<size_t>(data.bytes.size(), 1));
      ASSERT_TRUE(back) << data.name << " strategy " << strategy;
      EXPECT_EQ(*back, data.bytes);
    }
  }
}

// The same two directions through python3's zlib, a separate program.
TEST(DeflateCodec, InteroperatesWithPythonZlib) {
  if (!testsupport::ToolAvailable("python3")) GTEST_SKIP() << "python3 missing";
  testsupport::TempDir dir;
  const auto corpus = Corpus();
  // With -c, sys.argv[0] is "-c" and argv[1] the output folder, so raw and compressed paths
  // alternate from argv[2] on and the script splits them with strides of 2. It prints one verdict
  // per pair and writes its own ten streams as "<index>-<level>". The loop below must therefore
  // append the raw path before the compressed one.
  std::vector<std::string> argv = {
      "python3", "-c",
      "import sys, zlib, hashlib\n"
      "out = sys.argv[1]\n"
      "for i, (raw, ours) in enumerate(zip(sys.argv[2::2], sys.argv[3::2])):\n"
      "    data = open(raw, 'rb').read()\n"
      "    d = zlib.decompressobj(-15)\n"
      "    back = d.decompress(open(ours, 'rb').read())\n"
      "    print('ok' if back == data and d.eof and not d.unused_data else 'bad')\n"
      "    for level in range(10):\n"
      "        c = zlib.compressobj(level, zlib.DEFLATED, -15)\n"
      "        open('%s/%d-%d' % (out, i, level), 'wb').write(c.compress(data) + c.flush())\n",
      dir.str()};
  for (size_t i = 0; i < corpus.size(); ++i) {
    const auto raw = dir.path() / ("raw" + std::to_string(i));
    const auto ours = dir.path() / ("ours" + std::to_string(i));
    const Bytes& bytes = corpus[i].bytes;
    const Bytes compressed = OurDeflate(bytes, 0);
    testsupport::WriteFileBytes(raw, std::string(bytes.begin(), bytes.end()));
    testsupport::WriteFileBytes(ours, std::string(compressed.begin(), compressed.end()));
    argv.push_back(raw.string());
    argv.push_back(ours.string());
  }
  const auto result = testsupport::RunTool(argv);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::istringstream verdicts(result.output);
  // Verdicts are matched to inputs by order alone. If the script printed too few, the extraction
  // fails and the empty verdict does not equal "ok".
  for (size_t i = 0; i < corpus.size(); ++i) {
    std::string verdict;
    verdicts >> verdict;
    EXPECT_EQ(verdict, "ok") << "python could not inflate our " << corpus[i].name;
    for (int level = 0; level <= 9; ++level) {
      const std::string file = testsupport::ReadFileBytes(dir.path() / (std::to_string(i) + "-" + std::to_string(level)));
      const auto back = OurInflate(Bytes(file.begin(), file.end()), 0, std::max<size_t>(corpus[i].bytes.size(), 1));
      ASSERT_TRUE(back) << corpus[i].name << " level " << level;
      EXPECT_EQ(*back, corpus[i].bytes) << corpus[i].name << " level " << level;
    }
  }
}

// The encoder follows the classic lazy-matching compressor with gzip's level 6 tuning, so its
// blocks are the very bytes gzip -6 writes between its 10-byte header and 8-byte trailer.
TEST(DeflateCodec, EncoderMatchesGzipLevelSixByteForByte) {
  if (!testsupport::ToolAvailable("gzip")) GTEST_SKIP() << "gzip missing";
  testsupport::TempDir dir;
  for (const auto& data : Corpus()) {
    if (data.bytes.empty()) continue;
    const auto path = dir.path() / "input";
    testsupport::WriteFileBytes(path, std::string(data.bytes.begin(), data.bytes.end()));
    // -n leaves the file name and time out of the header. With a name stored the header would be
    // longer than 10 bytes and the cut below would start in the wrong place.
    const auto result = testsupport::RunTool({"gzip", "-6", "-n", "-c", path.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_GT(result.output.size(), 18u);
    // 10 bytes of header plus 8 of trailer make 18, so substr(10, size - 18) is the bare deflate
    // data. The assertion above keeps the subtraction from wrapping round.
    const std::string payload = result.output.substr(10, result.output.size() - 18);
    const Bytes ours = OurDeflate(data.bytes, 0);
    EXPECT_TRUE(std::string(ours.begin(), ours.end()) == payload)
        << data.name << ": ours " << ours.size() << " bytes, gzip " << payload.size();
  }
}

// ---- variants ----

TEST(DeflateCodec, EveryVariantRoundTrips) {
  for (const auto& data : Corpus()) {
    // 9 lies outside the variant table and stands for an unknown variant. It has to round trip
    // like the others, and the last check also demands the same bytes as variant 0.
    for (int variant : {0, 1, 2, 3, 9}) {
      const Bytes compressed = OurDeflate(data.bytes, variant);
      const auto back = OurInflate(compressed, variant, std::max<size_t>(data.bytes.size(), 1));
      ASSERT_TRUE(back) << data.name << " variant " << variant;
      EXPECT_EQ(*back, data.bytes) << data.name << " variant " << variant;
    }
    // Unknown variants behave as the standard one.
    EXPECT_EQ(OurDeflate(data.bytes, 9), OurDeflate(data.bytes, 0)) << data.name;
  }
}

TEST(DeflateCodec, VariantTwoIsNotReadAsStandard) {
  // Variant 2 swaps the codes of fixed and dynamic blocks but shares code 0 for stored ones. The
  // input must therefore be compressible: random data would end up in stored blocks, which both
  // variants read alike. The wrong reader may either fail or produce other bytes, and both
  // outcomes are accepted.
  const Bytes text = TextData(50000);
  const Bytes compressed = OurDeflate(text, 2);
  const auto asStandard = OurInflate(compressed, 0, text.size());
  EXPECT_TRUE(!asStandard || *asStandard != text);
  const auto asTwo = OurInflate(compressed, 2, text.size());
  ASSERT_TRUE(asTwo);
  EXPECT_EQ(*asTwo, text);
}

// Block-type codes per variant: {stored, fixed, dynamic}.
constexpr int kCodes[4][3] = {{0, 1, 2}, {1, 2, 0}, {0, 2, 1}, {1, 0, 2}};

// A one-block zlib stream of each kind, re-tagged with each variant's code for that kind: only
// the variants that give the kind that code read it back.
TEST(DeflateCodec, BlockTypeCodesFollowTheVariantTable) {
  const Bytes text = TextData(3000, 4);
  const Bytes streams[3] = {ZlibRawDeflate(text, 0), ZlibRawDeflate(text, 9, Z_FIXED),
                            ZlibRawDeflate(text, 9)};
  for (int kind = 0; kind < 3; ++kind) {
    // Bit 0 of the first byte is the final flag and bits 1-2 the block type. Re-tagging patches
    // the first header only, so a stream of several blocks would keep standard codes further on.
    ASSERT_EQ(streams[kind][0] & 1, 1) << "one final block expected";
    ASSERT_EQ((streams[kind][0] >> 1) & 3, kCodes[0][kind]) << "zlib wrote another block kind";
  }
  for (int kind = 0; kind < 3; ++kind) {
    for (int writer = 0; writer < 4; ++writer) {
      Bytes tagged = streams[kind];
      // Mask 6 covers the two type bits. A fixed block starts with low bits 011; tagged for
      // variant 1, whose fixed code is 2, it becomes 101, with the final flag untouched.
      tagged[0] = static_cast<uint8_t>((tagged[0] & ~6) | (kCodes[writer][kind] << 1));
      for (int reader = 0; reader < 4; ++reader) {
        const auto back = OurInflate(tagged, reader, text.size());
        // Variants can share a code for one kind and differ in another: a fixed block has code 2
        // in variants 1 and 2, a dynamic one code 2 in variants 0 and 3. Hence the comparison of
        // codes and not of variant numbers.
        const bool sameCode = kCodes[reader][kind] == kCodes[writer][kind];
        if (sameCode) {
          ASSERT_TRUE(back) << "kind " << kind << " writer " << writer << " reader " << reader;
          EXPECT_EQ(*back, text);
        } else {
          EXPECT_TRUE(!back || *back != text) << "kind " << kind << " writer " << writer << " reader " << reader;
        }
      }
      // Code 3 is invalid in every variant.
      tagged[0] |= 6;
      EXPECT_FALSE(OurInflate(tagged, writer, text.size())) << kind;
    }
  }
}

TEST(DeflateCodec, HandMadeStoredBlockOfVariantOne) {
  // final = 1, code 1 (stored in variant 1), then LEN 2, NLEN, "hi".
  const Bytes stream = {0x03, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'};
  for (int variant : {1, 3}) {
    const auto back = OurInflate(stream, variant, 2);
    ASSERT_TRUE(back) << variant;
    EXPECT_EQ(*back, (Bytes{'h', 'i'}));
  }
  // Under the standard table code 1 means a fixed block, so the same bytes are read as Huffman
  // codes. With 0x01 the code is 0, which is stored in variants 0 and 2.
  EXPECT_NE(OurInflate(stream, 0, 2), std::optional<Bytes>(Bytes{'h', 'i'}));
  Bytes standard = stream;
  standard[0] = 0x01;
  EXPECT_EQ(OurInflate(standard, 0, 2), std::optional<Bytes>(Bytes{'h', 'i'}));
  EXPECT_EQ(OurInflate(standard, 2, 2), std::optional<Bytes>(Bytes{'h', 'i'}));
}

// ---- the chunked stream ----

Bytes Chunked(const Bytes& input) {
  // The 16 extra bytes per piece leave ample room for the framing. For 200000 bytes there are 4
  // pieces and 64 extra bytes, while the total, four lengths and the terminator take 4 + 16 + 4 =
  // 24. Even empty input yields 8 bytes.
  Bytes out(static_cast<size_t>(DeflateOutputBound(static_cast<int>(input.size()))) + 16 * (input.size() / 65536 + 1));
  const int n = CompressChunked(input.data(), out.data(), static_cast<int>(input.size()), static_cast<int>(out.size()));
  EXPECT_GE(n, 8);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Splits a chunked stream into its chunks (each a zlib-readable raw deflate stream).
std::vector<Bytes> SplitChunks(const Bytes& stream) {
  // Starts behind the 4-byte total and stops at the zero length, after which nothing may follow.
  // The lengths must lie within the stream, as those written by Chunked do.
  std::vector<Bytes> chunks;
  size_t pos = 4;
  while (pos + 4 <= stream.size()) {
    const uint32_t n = ReadU32(stream.data() + pos);
    pos += 4;
    if (n == 0) break;
    chunks.emplace_back(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  EXPECT_EQ(pos, stream.size());
  return chunks;
}

TEST(DeflateCodec, ChunkedPieceBoundaries) {
  // Empty input has no chunks: a total of 0 followed directly by the zero terminator.
  EXPECT_EQ(Chunked({}), Bytes(8, 0));
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  } cases[] = {{1, {1}}, {65535, {65535}}, {65536, {65536}}, {65537, {65536, 1}}, {200000, {65536, 65536, 65536, 3392}}};
  // Sizes around 65536 show where a piece ends: 65537 leaves a chunk for a single byte, and 200000
  // leaves 200000 - 3 * 65536 = 3392. Inflating each chunk with a fresh zlib state also proves
  // that none refers back into the one before.
  for (const auto& c : cases) {
    const Bytes input = TextData(c.size, 3);
    const Bytes stream = Chunked(input);
    EXPECT_EQ(ReadU32(stream.data()), c.size);
    const auto chunks = SplitChunks(stream);
    ASSERT_EQ(chunks.size(), c.pieces.size()) << c.size;
    size_t offset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const auto piece = ZlibRawInflate(chunks[i], c.pieces[i]);
      ASSERT_TRUE(piece) << c.size << " chunk " << i;
      EXPECT_EQ(*piece, Bytes(input.begin() + static_cast<long>(offset), input.begin() + static_cast<long>(offset + c.pieces[i])));
      offset += c.pieces[i];
    }
    // DecompressChunked allocates the result, which the caller releases with MemFree. The end
    // pointer must lie just past the terminator, so a caller can find data that follows the
    // stream.
    uint8_t* result = nullptr;
    const uint8_t* end = nullptr;
    ASSERT_EQ(DecompressChunked(stream.data(), static_cast<int>(stream.size()), &result, &end), 0) << c.size;
    EXPECT_EQ(end, stream.data() + stream.size());
    EXPECT_EQ(std::memcmp(result, input.data(), input.size()), 0);
    MemFree(result);
  }
}

TEST(DeflateCodec, ChunkedStaysStandardAfterAVariantCall) {
  const Bytes text = TextData(70000, 8);
  // The output is dropped; the call matters for what it might leave behind. If the variant stayed
  // set on this thread, the chunks made next would carry the block codes of variant 1 and zlib
  // would reject or misread them.
  OurDeflate(text, 1);
  const Bytes stream = Chunked(text);
  for (const auto& chunk : SplitChunks(stream)) EXPECT_TRUE(ZlibRawInflate(chunk, 65536));
  Bytes out(text.size());
  // DecompressChunks begins at the first chunk length, so the 4-byte total is skipped. It returns
  // the number of bytes written over both chunks, 65536 + 4464.
  EXPECT_EQ(DecompressChunks(stream.data() + 4, static_cast<int>(stream.size() - 4), out.data(),
                             static_cast<int>(out.size()), nullptr),
            static_cast<int>(text.size()));
  EXPECT_EQ(out, text);
}

TEST(DeflateCodec, ChunkedStreamsThatLieFail) {
  const Bytes text = TextData(100000, 8);
  const Bytes stream = Chunked(text);
  auto expectFailure = [](Bytes bad, const char* why) {
    // A non-null start value shows that the failing call itself clears the pointer, so a caller
    // does not free or read a stale one.
    uint8_t* result = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(DecompressChunked(bad.data(), static_cast<int>(bad.size()), &result, nullptr), -1) << why;
    EXPECT_EQ(result, nullptr) << why;
  };
  Bytes wrongTotal = stream;
  // 100000 is 0x000186A0, so flipping the lowest bit claims 100001 bytes, one more than the chunks
  // deliver.
  wrongTotal[0] ^= 1;
  expectFailure(wrongTotal, "total one off");
  Bytes hugeTotal = stream;
  // Raises the total to 0x7F0186A0, over 2 billion, while two chunks can hold at most 2 * 65536
  // bytes.
  hugeTotal[3] = 0x7F;
  expectFailure(hugeTotal, "total beyond what the chunks can hold");
  // Many one-byte chunks could each claim 65,536 bytes, but no deflate data expands that much:
  // 170 KB of stream claiming nearly 2 GB is refused before anything is allocated.
  Bytes manyChunks = {0xF0, 0xFF, 0xFF, 0x7F};
  // 34000 chunks of 65536 bytes could hold 2,228,224,000, more than the claimed 0x7FFFFFF0, so a
  // limit per chunk alone would let this total pass. Only the ratio to the 170000 input bytes
  // gives it away.
  for (int i = 0; i < 34000; ++i) manyChunks.insert(manyChunks.end(), {0x01, 0x00, 0x00, 0x00, 0x03});
  manyChunks.insert(manyChunks.end(), {0, 0, 0, 0});
  expectFailure(manyChunks, "total beyond what deflate can expand to");
  Bytes longChunk = stream;
  // Byte 7 is the top byte of the first chunk length, which thereby exceeds 1 GB.
  longChunk[7] = 0x40;
  expectFailure(longChunk, "chunk length past the end");
  Bytes zeroChunk = stream;
  std::memset(zeroChunk.data() + 4, 0, 4);
  expectFailure(zeroChunk, "terminator first");
  expectFailure(Bytes(stream.begin(), stream.end() - 4), "terminator missing");
  // Six bytes are the total and half of the first length.
  expectFailure(Bytes(stream.begin(), stream.begin() + 6), "cut in a length");

  // The output room of DecompressChunks is respected.
  Bytes small(text.size() - 1);
  EXPECT_EQ(DecompressChunks(stream.data() + 4, static_cast<int>(stream.size() - 4), small.data(),
                             static_cast<int>(small.size()), nullptr),
            -1);
}

// ---- encoder rules ----

// Walks a stream made only of stored blocks; returns the block lengths (empty when another
// block type appears).
std::vector<uint32_t> StoredBlockLengths(const Bytes& stream) {
  // Can step in whole bytes because a stored block pads its 3 header bits to a byte boundary and
  // holds whole bytes, so the next header again starts at bit 0. That makes 5 bytes of overhead:
  // header, LEN and its complement NLEN.
  std::vector<uint32_t> lengths;
  size_t pos = 0;
  while (pos + 5 <= stream.size()) {
    const uint8_t header = stream[pos];
    if (((header >> 1) & 3) != 0) return {};
    const uint32_t len = stream[pos + 1] | (stream[pos + 2] << 8);
    const uint32_t nlen = stream[pos + 3] | (stream[pos + 4] << 8);
    if ((len ^ 0xFFFF) != nlen) return {};
    lengths.push_back(len);
    pos += 5 + len;
    if (header & 1) break;
  }
  EXPECT_EQ(pos, stream.size());
  return lengths;
}

// A block ends at 32,767 symbols; the odd chance match in random data lets a block cover a few
// more bytes than that.
TEST(DeflateCodec, IncompressibleInputIsStoredInBlocksOfAbout32767) {
  const Bytes random = RandomData(100000, 11);
  const Bytes compressed = OurDeflate(random, 0);
  const auto lengths = StoredBlockLengths(compressed);
  ASSERT_FALSE(lengths.empty());
  size_t total = 0;
  for (uint32_t len : lengths) {
    EXPECT_LE(len, 32767u + 100u);
    EXPECT_GE(len, 1u);
    total += len;
  }
  EXPECT_EQ(total, random.size());
  // 100000 / 32767 is a little over 3, hence four blocks with a short last one, and 100000 + 4 * 5
  // = 100020 bytes in all.
  EXPECT_EQ(lengths.size(), 4u);
  EXPECT_EQ(compressed.size(), random.size() + 5 * lengths.size());
}

TEST(DeflateCodec, EncoderRefusesTooSmallOutput) {
  const Bytes random = RandomData(5000, 12);
  Bytes out(4000);
  EXPECT_EQ(DeflateWithVariant(random.data(), out.data(), 5000, 0, 4000), -1);
  EXPECT_EQ(DeflateBuffer(random.data(), out.data(), 5000, 4000), -1);
  EXPECT_EQ(CompressChunked(random.data(), out.data(), 5000, 4000), -1);
  // 65537 zeros would deflate to far less than 4000 bytes, so it is the input length that is
  // refused here and not the output room.
  Bytes big(70000);
  EXPECT_EQ(DeflateBuffer(big.data(), out.data(), 65537, 4000), -1);  // beyond direct mode
}

TEST(DeflateCodec, CompressionsOnSeveralThreadsDoNotMix) {
  const Bytes text = TextData(300000, 21);
  // The expected bytes are made before any thread starts. Odd threads then run a variant and even
  // ones the chunked form at the same time, so encoder state shared between threads would show up
  // as different output.
  const Bytes expectedVariant = OurDeflate(text, 1);
  const Bytes expectedChunked = Chunked(text);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        if (t % 2 ? OurDeflate(text, 1) != expectedVariant : Chunked(text) != expectedChunked) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- decoder limits and hostile input ----

TEST(DeflateCodec, LargeOutputWithBackReferencesAcrossWindows) {
  // 4 MB is far beyond both the 32 KB window and the 65536-byte default capacity, so the window
  // wraps many times and OurInflate must honour the capacity it is given.
  const Bytes data = RepeatingData(4 * 1024 * 1024);
  const Bytes compressed = ZlibRawDeflate(data, 6);
  const auto back = OurInflate(compressed, 0, data.size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == data);
  const auto ours = OurInflate(OurDeflate(data, 3), 3, data.size());
  ASSERT_TRUE(ours);
  EXPECT_TRUE(*ours == data);
}

TEST(DeflateCodec, DefaultCapacityAndOutputLimit) {
  const Bytes zeros = ZeroData(65537);
  const Bytes compressed = ZlibRawDeflate(zeros, 9);
  Bytes out(65536);
  // Without a capacity in the context the limit is 65536 bytes, the size of one chunk. The same
  // context is used again after the failure, so a failed call must not spoil the next one.
  InflateContext context{};
  EXPECT_EQ(InflateChunk(&context, compressed.data(), out.data(), static_cast<int>(compressed.size())), -1);
  const Bytes fits = ZlibRawDeflate(ZeroData(65536), 9);
  EXPECT_EQ(InflateChunk(&context, fits.data(), out.data(), static_cast<int>(fits.size())), 65536);
  // One byte short of room, for each block kind.
  for (const Bytes& stream : {ZlibRawDeflate(TextData(1000), 0), ZlibRawDeflate(TextData(1000), 9, Z_FIXED),
                              ZlibRawDeflate(TextData(1000), 9)}) {
    EXPECT_FALSE(OurInflate(stream, 0, 999));
    EXPECT_TRUE(OurInflate(stream, 0, 1000));
  }
}

TEST(DeflateCodec, TruncatedStreamsFail) {
  for (const Bytes& stream : {OurDeflate(TextData(5000), 0), OurDeflate(RandomData(3000), 0),
                              ZlibRawDeflate(TextData(5000), 9, Z_FIXED), OurDeflate(ZeroData(5000), 0)}) {
    // Runs from one byte missing down to empty input. One byte is enough to fail, since the last
    // byte holds part of the end-of-block code or, in a stored block, data. The capacity of 65536
    // exceeds the outputs, so lack of room cannot be the cause.
    for (size_t cut = 1; cut <= stream.size(); ++cut) {
      const Bytes shorter(stream.begin(), stream.end() - static_cast<long>(cut));
      EXPECT_FALSE(OurInflate(shorter, 0, 65536)) << "cut " << cut << " of " << stream.size();
    }
  }
  InflateContext context{};
  uint8_t out[16];
  EXPECT_EQ(InflateChunk(&context, out, out, 0), -1);
}

TEST(DeflateCodec, CorruptedStreamsFailOrStayInBounds) {
  std::mt19937 random(99);
  const Bytes sources[] = {OurDeflate(TextData(20000), 0), ZlibRawDeflate(TextData(20000), 9, Z_FIXED),
                           OurDeflate(RepeatingData(40000), 0), ZlibRawDeflate(RandomData(2000), 0)};
  int failures = 0;
  for (const Bytes& source : sources) {
    for (int trial = 0; trial < 400; ++trial) {
      Bytes bad = source;
      // One to four single-bit flips; two may hit the same bit and cancel out. The fixed seed
      // makes a failing trial repeatable.
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f) bad[random() % bad.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      // Output buffers of exactly the capacity: any write past it is reported by the sanitizer.
      const auto back = OurInflate(bad, 0, 1 + random() % 50000);
      // Raw deflate has no checksum, so a damaged stream may still decode to something. Success is
      // therefore no error here; the test asks only that some trials fail and that no access
      // leaves the buffers.
      if (!back) ++failures;
    }
  }
  EXPECT_GT(failures, 0);
}

TEST(DeflateCodec, HandMadeHostileStreamsFail) {
  // Writes the final flag and type 1 (fixed Huffman), then lets the caller add symbols. The body
  // must write symbol 256 itself to end the block.
  auto fixedStream = [](auto&& body) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    body(w);
    return w.Finish();
  };
  // A back-reference to before the start of the output.
  EXPECT_FALSE(OurInflate(fixedStream([](BitWriter& w) {
                            w.FixedSymbol('a');
                            w.FixedSymbol(257);  // length 3
                            w.Code(1, 5);        // distance 2: only 1 byte exists
                            w.FixedSymbol(256);
                          }),
                          0, 100));
  // The same with distance 1 is fine.
  EXPECT_EQ(OurInflate(fixedStream([](BitWriter& w) {
                         w.FixedSymbol('a');
                         w.FixedSymbol(257);
                         // Distance code 0 means distance 1, so the copy overlaps its own output
                         // and repeats the one byte: 1 literal + 3 copied = 4 times 'a'.
                         w.Code(0, 5);
                         w.FixedSymbol(256);
                       }),
                       0, 100),
            std::optional<Bytes>(Bytes(4, 'a')));
  // Fixed distance codes 30 and 31 do not exist.
  for (int code : {30, 31})
    EXPECT_FALSE(OurInflate(fixedStream([code](BitWriter& w) {
                              w.FixedSymbol('a');
                              w.FixedSymbol(257);
                              // Fixed distance codes are 5 bits wide, so 30 and 31 can be written
                              // although deflate defines distances for 0 to 29 only.
                              w.Code(static_cast<uint32_t>(code), 5);
                              w.FixedSymbol(256);
                            }),
                            0, 100000))
        << code;
  // Length codes 286 and 287 do not exist.
  for (int symbol : {286, 287})
    EXPECT_FALSE(OurInflate(fixedStream([symbol](BitWriter& w) {
                              w.FixedSymbol('a');
                              w.FixedSymbol(symbol);
                              w.Code(0, 5);
                              w.FixedSymbol(256);
                            }),
                            0, 1000))
        << symbol;
  // Stored block with a wrong NLEN.
  EXPECT_FALSE(OurInflate(Bytes{0x01, 0x02, 0x00, 0xFD, 0xFE, 'h', 'i'}, 0, 10));
  // Stored block longer than the input.
  EXPECT_FALSE(OurInflate(Bytes{0x01, 0x10, 0x00, 0xEF, 0xFF, 'h', 'i'}, 0, 100));
  // Dynamic header with HLIT 287 and 288, HDIST 31 and 32.
  for (uint32_t hlit : {30u, 31u}) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    // The HLIT field counts from 257: 30 announces 287 codes and 31 announces 288, above the 286
    // allowed.
    w.Bits(hlit, 5);
    w.Bits(0, 5);
    w.Bits(0, 4);
    w.Bits(0, 32);
    EXPECT_FALSE(OurInflate(w.Finish(), 0, 100)) << hlit;
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);
    // The HDIST field counts from 1, so 30 announces 31 distance codes where 30 is the limit.
    w.Bits(30, 5);
    w.Bits(0, 4);
    w.Bits(0, 32);
    EXPECT_FALSE(OurInflate(w.Finish(), 0, 100));
  }
  // Dynamic block whose code-length code is all zeros (empty).
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    // The HCLEN field counts from 4, so 15 announces all 19 code lengths of 3 bits, the 57 zero
    // bits that follow. No symbol then has a code, and the last 16 bits cannot be decoded.
    w.Bits(15, 4);
    w.Bits(0, 19 * 3);
    w.Bits(0, 16);
    EXPECT_FALSE(OurInflate(w.Finish(), 0, 100));
  }
  // Non-final block followed by nothing: runs out of input.
  EXPECT_FALSE(OurInflate(Bytes{0x00, 0x00, 0x00, 0xFF, 0xFF}, 0, 100));
}

TEST(DeflateCodec, ReportsTheInputItUsed) {
  const Bytes text = TextData(10000);
  Bytes compressed = OurDeflate(text, 0);
  const size_t length = compressed.size();
  // A decoder that fetches input ahead of need may already hold some of these bytes. It must give
  // them back, so that the position is the length of the stream alone and a caller can go on
  // reading there.
  compressed.insert(compressed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  int used = 0;
  const auto back = OurInflate(compressed, 0, text.size(), &used);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
  EXPECT_EQ(used, static_cast<int>(length));
}

}  // namespace
