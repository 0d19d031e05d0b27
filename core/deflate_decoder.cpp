// Decoder of raw deflate streams (RFC 1951) with the program's block-type variants.
//
// Strategy: the whole output lives in the caller's buffer, so back-references read the output
// directly; every one goes through CopyMatch, which refuses distances beyond the bytes produced and
// lengths beyond the capacity. Bits are fetched on demand; a peek past the end of the input reads
// zero bits, but consuming one of them fails the stream, so nothing is read past the input and a
// truncated stream fails at once. Huffman codes resolve through a 9-bit first-level table, longer
// codes through the canonical counts. Every loop is bounded by the input or the output capacity.
#include <cstring>

#include "core/deflate_codec.h"
#include "core/deflate_variant.h"

namespace {

constexpr int kMaxBits = 15;
constexpr int kFastBits = 9;
constexpr int kMaxLiteralCodes = 288;
constexpr int kMaxDistanceCodes = 30;
constexpr int kDefaultCapacity = 65536;
constexpr int kWindowSize = 32768;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385,
                                        24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman decoder. fast[] holds (length << 9 | symbol) for codes of up to 9 bits, 0
// for longer codes (and for bit patterns no code uses).
struct Huffman {
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[kMaxLiteralCodes];
  uint16_t fast[1 << kFastBits];
  bool empty;
};

enum class Completeness { kComplete, kSingleShortCode, kIncomplete, kOverSubscribed, kEmpty };

uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t result = 0;
  for (int i = 0; i < length; ++i, code >>= 1) result = (result << 1) | (code & 1);
  return result;
}

Completeness BuildHuffman(Huffman& h, const uint8_t* lengths, int n) {
  std::memset(&h, 0, sizeof h);
  for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
  if (h.count[0] == n) {
    h.empty = true;
    return Completeness::kEmpty;
  }
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - h.count[len];
    if (left < 0) return Completeness::kOverSubscribed;
  }
  uint16_t offsets[kMaxBits + 2] = {};
  for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = offsets[len] + h.count[len];
  for (int i = 0; i < n; ++i)
    if (lengths[i]) h.symbol[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
  // Fast table: canonical codes in order of (length, symbol), stored bit-reversed.
  uint32_t code = 0;
  int index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    for (int k = 0; k < h.count[len]; ++k, ++index, ++code) {
      if (len > kFastBits) continue;
      const uint32_t reversed = ReverseBits(code, len);
      for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
        h.fast[fill] = static_cast<uint16_t>((len << kFastBits) | h.symbol[index]);
    }
    code <<= 1;
  }
  if (left == 0) return Completeness::kComplete;
  if (h.count[1] == 1 && n - h.count[0] == 1) return Completeness::kSingleShortCode;
  return Completeness::kIncomplete;
}

struct Inflater {
  const uint8_t* input;
  int inputLength;
  int inputPosition = 0;  // next byte to load
  uint64_t bits = 0;
  int bitCount = 0;
  int padBits = 0;        // zero bits loaded past the end of the input (top of the buffer)
  bool overrun = false;
  uint8_t* output;
  int capacity;
  int outputCount = 0;
  DeflateBlockCodes codes;

  void Fill(int needed) {
    while (bitCount < needed) {
      if (inputPosition < inputLength) {
        bits |= uint64_t{input[inputPosition++]} << bitCount;
      } else {
        padBits += 8;
      }
      bitCount += 8;
    }
  }
  void Drop(int n) {
    bits >>= n;
    bitCount -= n;
    if (bitCount < padBits) overrun = true;
  }
  uint32_t Take(int n) {
    if (n == 0) return 0;
    Fill(n);
    const uint32_t value = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
    Drop(n);
    return value;
  }

  // Next symbol, or -1 when no code matches (or the code set is empty).
  int Decode(const Huffman& h) {
    if (h.empty) return -1;
    Fill(kMaxBits);
    const uint16_t entry = h.fast[bits & ((1u << kFastBits) - 1)];
    if (entry) {
      Drop(entry >> kFastBits);
      return entry & ((1 << kFastBits) - 1);
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      const int count = h.count[len];
      if (code - first < count) {
        Drop(len);
        return h.symbol[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  // The one place that writes a back-reference: the source must lie within the bytes produced
  // and the copy within the capacity. Overlapping copies repeat data, so it goes byte by byte.
  bool CopyMatch(int distance, int length) {
    if (distance <= 0 || distance > outputCount || length > capacity - outputCount) return false;
    uint8_t* to = output + outputCount;
    const uint8_t* from = to - distance;
    for (int i = 0; i < length; ++i) to[i] = from[i];
    outputCount += length;
    return true;
  }

  bool PutLiteral(int value) {
    if (outputCount >= capacity) return false;
    output[outputCount++] = static_cast<uint8_t>(value);
    return true;
  }

  bool StoredBlock() {
    Drop(bitCount & 7);
    const uint32_t length = Take(16);
    const uint32_t complement = Take(16);
    if (overrun || (length ^ 0xFFFFu) != complement) return false;
    if (static_cast<int>(length) > capacity - outputCount) return false;
    // Whole bytes still pending in the bit buffer come first, then the input itself.
    uint32_t copied = 0;
    while (copied < length && bitCount >= 8) {
      output[outputCount++] = static_cast<uint8_t>(Take(8));
      ++copied;
    }
    if (overrun) return false;
    const uint32_t rest = length - copied;
    if (rest > static_cast<uint32_t>(inputLength - inputPosition)) return false;
    std::memcpy(output + outputCount, input + inputPosition, rest);
    inputPosition += static_cast<int>(rest);
    outputCount += static_cast<int>(rest);
    return true;
  }

  bool Codes(const Huffman& literals, const Huffman& distances) {
    for (;;) {
      const int symbol = Decode(literals);
      if (symbol < 0 || overrun) return false;
      if (symbol < 256) {
        if (!PutLiteral(symbol)) return false;
        continue;
      }
      if (symbol == 256) return true;
      const int lengthCode = symbol - 257;
      if (lengthCode >= 29) return false;
      const int length = kLengthBase[lengthCode] + static_cast<int>(Take(kLengthExtra[lengthCode]));
      const int distanceCode = Decode(distances);
      if (distanceCode < 0 || distanceCode >= kMaxDistanceCodes) return false;
      const int distance =
          kDistanceBase[distanceCode] + static_cast<int>(Take(kDistanceExtra[distanceCode]));
      if (overrun || !CopyMatch(distance, length)) return false;
    }
  }

  bool FixedBlock() {
    struct FixedTables {
      Huffman literals, distances;
      FixedTables() {
        uint8_t lengths[kMaxLiteralCodes];
        for (int i = 0; i < 144; ++i) lengths[i] = 8;
        for (int i = 144; i < 256; ++i) lengths[i] = 9;
        for (int i = 256; i < 280; ++i) lengths[i] = 7;
        for (int i = 280; i < 288; ++i) lengths[i] = 8;
        BuildHuffman(literals, lengths, kMaxLiteralCodes);
        // 32 codes of 5 bits keep the set complete; codes 30 and 31 are refused when decoded.
        uint8_t distanceLengths[32];
        std::memset(distanceLengths, 5, sizeof distanceLengths);
        BuildHuffman(distances, distanceLengths, 32);
      }
    };
    static const FixedTables tables;
    return Codes(tables.literals, tables.distances);
  }

  static bool Acceptable(Completeness c) {
    return c == Completeness::kComplete || c == Completeness::kSingleShortCode ||
           c == Completeness::kEmpty;
  }

  bool DynamicBlock() {
    const int literalCount = static_cast<int>(Take(5)) + 257;
    const int distanceCount = static_cast<int>(Take(5)) + 1;
    const int codeLengthCount = static_cast<int>(Take(4)) + 4;
    if (literalCount > 286 || distanceCount > kMaxDistanceCodes) return false;
    uint8_t lengths[kMaxLiteralCodes + kMaxDistanceCodes] = {};
    for (int i = 0; i < codeLengthCount; ++i) lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Take(3));
    if (overrun) return false;
    Huffman codeLengths;
    const Completeness c = BuildHuffman(codeLengths, lengths, 19);
    if (c != Completeness::kComplete && c != Completeness::kSingleShortCode) return false;

    const int total = literalCount + distanceCount;
    std::memset(lengths, 0, sizeof lengths);
    int index = 0;
    while (index < total) {
      const int symbol = Decode(codeLengths);
      if (symbol < 0 || overrun) return false;
      if (symbol < 16) {
        lengths[index++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      int repeat;
      if (symbol == 16) {
        if (index == 0) return false;
        value = lengths[index - 1];
        repeat = 3 + static_cast<int>(Take(2));
      } else if (symbol == 17) {
        repeat = 3 + static_cast<int>(Take(3));
      } else {
        repeat = 11 + static_cast<int>(Take(7));
      }
      if (overrun || repeat > total - index) return false;
      std::memset(lengths + index, value, static_cast<size_t>(repeat));
      index += repeat;
    }
    // Without an end-of-block code the block could never end.
    if (lengths[256] == 0) return false;
    Huffman literals, distances;
    if (!Acceptable(BuildHuffman(literals, lengths, literalCount))) return false;
    if (!Acceptable(BuildHuffman(distances, lengths + literalCount, distanceCount))) return false;
    return Codes(literals, distances);
  }

  // Returns false on a corrupt stream.
  bool Run() {
    for (;;) {
      const uint32_t header = Take(3);
      if (overrun) return false;
      const bool final = header & 1;
      const int type = static_cast<int>(header >> 1);
      bool ok;
      if (type == codes.dynamic)
        ok = DynamicBlock();
      else if (type == codes.stored)
        ok = StoredBlock();
      else if (type == codes.fixed)
        ok = FixedBlock();
      else
        ok = false;
      if (!ok || overrun) return false;
      if (final) return true;
    }
  }
};

}  // namespace

int InflateChunk(InflateContext* context, const uint8_t* input, uint8_t* output, int inputLength) {
  if (!context) return -1;
  if (context->outputCapacity <= 0) context->outputCapacity = kDefaultCapacity;
  const DeflateBlockCodes codes = DeflateCodesOfVariant(context->variant);
  context->storedCode = codes.stored;
  context->fixedCode = codes.fixed;
  context->dynamicCode = codes.dynamic;
  context->input = input;
  context->inputLength = inputLength;
  context->output = output;
  context->inputPosition = 0;
  context->outputCount = 0;
  context->windowPosition = 0;
  context->bitBuffer = 0;
  context->bitCount = 0;
  if (!input || !output || inputLength <= 0) return -1;

  Inflater inflater{.input = input,
                    .inputLength = inputLength,
                    .output = output,
                    .capacity = context->outputCapacity,
                    .codes = codes};
  const bool ok = inflater.Run();
  // Whole bytes left in the bit buffer were not part of the stream: give them back.
  const int unusedBytes = (inflater.bitCount - inflater.padBits) / 8;
  context->inputPosition = inflater.inputPosition - unusedBytes;
  context->bitBuffer = 0;
  context->bitCount = 0;
  context->outputCount = inflater.outputCount;
  context->windowPosition = inflater.outputCount % kWindowSize;
  if (!ok || context->inputPosition > inputLength) return -1;
  return inflater.outputCount;
}

int InflateChunkTo(InflateContext* context, const uint8_t* input, uint8_t* output, int inputLength,
                   int capacity) {
  if (!context) return -1;
  if (capacity <= 0) {
    context->outputCapacity = 0;
    return -1;
  }
  context->outputCapacity = capacity;
  const int result = InflateChunk(context, input, output, inputLength);
  context->outputCapacity = 0;
  return result;
}
