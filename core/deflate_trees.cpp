// The block writer of the deflate encoder (RFC 1951): symbol tallies, Huffman trees limited to
// 15 bits (7 for the code-length code) by the classic overflow repair, the choice between
// stored, fixed-code and dynamic-code blocks by their cost, and the bounded bit writer.
#include <algorithm>
#include <mutex>

#include "core/deflate_encoder_state.h"

namespace deflate_internal {
namespace {

// Holds the fixed codes and lookup tables that every encoder state points at or reads.
// BuildStaticTables fills it once under g_staticOnce, and nothing writes to it afterwards, so
// threads need no lock to use it.
struct StaticTables {
  TreeNode literalTree[kLiteralCodes + 2];
  TreeNode distanceTree[kDistanceCodes];
  uint8_t lengthCode[256];     // match length - 3 -> length code
  uint8_t distanceCode[512];   // distance - 1 -> code, see DistanceCode
  int baseLength[kLengthCodes];
  int baseDistance[kDistanceCodes];
};

StaticTables g_static;
std::once_flag g_staticOnce;

// Deflate sends Huffman codes starting from their highest bit, but SendBits fills bytes from the
// lowest. Codes are therefore stored reversed: 110 of length 3 becomes 011.
uint16_t ReverseBits(unsigned code, int length) {
  unsigned result = 0;
  for (int i = 0; i < length; ++i, code >>= 1) result = (result << 1) | (code & 1);
  return static_cast<uint16_t>(result);
}

// Assigns canonical codes: shorter codes come first, and equal lengths run in symbol order.
// lengthCount must match the lengths in the tree, with lengthCount[0] zero. With one code of 1 bit
// and two of 2 bits, the first codes are 0 and (0 + 1) << 1 = 2, giving 0, 10 and 11.
void GenerateCodes(TreeNode* tree, int maxCode, const uint16_t* lengthCount) {
  uint16_t nextCode[kMaxBits + 1];
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + lengthCount[bits - 1]) << 1;
    nextCode[bits] = static_cast<uint16_t>(code);
  }
  for (int n = 0; n <= maxCode; ++n) {
    const int len = tree[n].len;
    if (len) tree[n].code = ReverseBits(nextCode[len]++, len);
  }
}

void BuildStaticTables() {
  StaticTables& s = g_static;
  int length = 0;
  int code = 0;
  for (code = 0; code < kLengthCodes - 1; ++code) {
    s.baseLength[code] = length;
    for (int n = 0; n < (1 << kLengthExtra[code]); ++n) s.lengthCode[length++] = static_cast<uint8_t>(code);
  }
  // Length 258 (255 after the bias) has its own code 285 instead of the longest of code 284.
  s.lengthCode[length - 1] = static_cast<uint8_t>(code);
  s.baseLength[code] = length - 1;
  int distance = 0;
  // These 16 codes cover distance - 1 from 0 to 255, one table entry per value. From code 16 on,
  // each range starts at a multiple of 128, so the upper half of the table needs only one entry
  // per 128 distances.
  for (code = 0; code < 16; ++code) {
    s.baseDistance[code] = distance;
    for (int n = 0; n < (1 << kDistanceExtra[code]); ++n) s.distanceCode[distance++] = static_cast<uint8_t>(code);
  }
  distance >>= 7;
  for (; code < kDistanceCodes; ++code) {
    s.baseDistance[code] = distance << 7;
    for (int n = 0; n < (1 << (kDistanceExtra[code] - 7)); ++n)
      s.distanceCode[256 + distance++] = static_cast<uint8_t>(code);
  }
  uint16_t lengthCount[kMaxBits + 1] = {};
  int n = 0;
  for (; n <= 143; ++n) s.literalTree[n].len = 8, lengthCount[8]++;
  for (; n <= 255; ++n) s.literalTree[n].len = 9, lengthCount[9]++;
  for (; n <= 279; ++n) s.literalTree[n].len = 7, lengthCount[7]++;
  for (; n <= 287; ++n) s.literalTree[n].len = 8, lengthCount[8]++;
  // All 288 symbols take part, although 286 and 287 are never sent. Leaving them out would lower
  // the count of 8-bit codes and shift every 9-bit code, which must start at (48 + 152) << 1 =
  // 400.
  GenerateCodes(s.literalTree, kLiteralCodes + 1, lengthCount);
  for (n = 0; n < kDistanceCodes; ++n) {
    s.distanceTree[n].len = 5;
    s.distanceTree[n].code = ReverseBits(static_cast<unsigned>(n), 5);
  }
}

// Distance 1000 arrives as 999 and reads entry 256 + (999 >> 7) = 263, which holds code 19. Its
// base is 768, so the caller sends 231 in 8 extra bits.
int DistanceCode(int distanceMinusOne) {
  return distanceMinusOne < 256 ? g_static.distanceCode[distanceMinusOne]
                                : g_static.distanceCode[256 + (distanceMinusOne >> 7)];
}

// When the output is full the byte is dropped and only the flag is set. Callers carry on without
// checking, and Compress turns the flag into -1 at the end.
void PutByte(DeflateEncoderState& s, uint8_t value) {
  if (s.outputCount >= s.outputCapacity) {
    s.outputFull = true;
    return;
  }
  s.output[s.outputCount++] = value;
}

// At most 15 bits wait between calls, so up to 16 more fit the 32-bit buffer. With 14 waiting, 5
// more make 19: two bytes go out and 3 bits stay.
void SendBits(DeflateEncoderState& s, unsigned value, int length) {
  s.bitBuffer |= (value & ((1u << length) - 1)) << s.bitCount;
  s.bitCount += length;
  while (s.bitCount >= 16) {
    PutByte(s, static_cast<uint8_t>(s.bitBuffer));
    PutByte(s, static_cast<uint8_t>(s.bitBuffer >> 8));
    s.bitBuffer >>= 16;
    s.bitCount -= 16;
  }
}

// Pads the last partial byte with zero bits. Fewer than 16 bits can be waiting, so two bytes are
// enough.
void FlushToByte(DeflateEncoderState& s) {
  if (s.bitCount > 8) {
    PutByte(s, static_cast<uint8_t>(s.bitBuffer));
    PutByte(s, static_cast<uint8_t>(s.bitBuffer >> 8));
  } else if (s.bitCount > 0) {
    PutByte(s, static_cast<uint8_t>(s.bitBuffer));
  }
  s.bitBuffer = 0;
  s.bitCount = 0;
}

void SendCode(DeflateEncoderState& s, int symbol, const TreeNode* tree) {
  SendBits(s, tree[symbol].code, tree[symbol].len);
}

// ---- trees ----


bool Smaller(const DeflateEncoderState& s, const TreeNode* tree, int n, int m) {
  // Equal frequencies are decided by the shallower subtree, which keeps the tree flat and makes
  // overlong codes rarer.
  return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && s.depth[n] <= s.depth[m]);
}

// Sifts the entry at k down a 1-based heap whose children sit at 2k and 2k + 1. Both subtrees
// below k must already be heaps.
void HeapDown(DeflateEncoderState& s, const TreeNode* tree, int k) {
  const int v = s.heap[k];
  int j = k << 1;
  while (j <= s.heapLength) {
    if (j < s.heapLength && Smaller(s, tree, s.heap[j + 1], s.heap[j])) ++j;
    if (Smaller(s, tree, v, s.heap[j])) break;
    s.heap[k] = s.heap[j];
    k = j;
    j <<= 1;
  }
  s.heap[k] = v;
}

// Code lengths from the tree, limited to the descriptor's maximum by the classic overflow repair
// (moving leaves down), and the block costs that follow from them.
void GenerateBitLengths(DeflateEncoderState& s, TreeDesc& desc) {
  TreeNode* tree = desc.tree;
  for (int bits = 0; bits <= kMaxBits; ++bits) s.lengthCount[bits] = 0;
  // From heapMax upwards the heap array lists the nodes with the root first and each parent before
  // its children, so a parent's length is known when its child is reached.
  tree[s.heap[s.heapMax]].len = 0;
  int overflow = 0;
  int h;
  for (h = s.heapMax + 1; h < kHeapSize; ++h) {
    const int n = s.heap[h];
    int bits = tree[tree[n].dad].len + 1;
    if (bits > desc.maxLength) bits = desc.maxLength, ++overflow;
    tree[n].len = static_cast<uint16_t>(bits);
    if (n > desc.maxCode) continue;  // not a leaf
    s.lengthCount[bits]++;
    const int extra = n >= desc.extraBase ? desc.extraBits[n - desc.extraBase] : 0;
    const long f = tree[n].freq;
    s.optimalLength += f * (bits + extra);
    if (desc.staticTree) s.staticLength += f * (desc.staticTree[n].len + extra);
  }
  if (overflow == 0) return;
  // Each round turns a leaf at a shorter level into an inner node that holds itself and one leaf
  // taken from the maximum level. That lowers the code space in use by one maximum-length code and
  // settles two of the clamped nodes counted in overflow.
  do {
    int bits = desc.maxLength - 1;
    while (s.lengthCount[bits] == 0) --bits;
    s.lengthCount[bits]--;
    s.lengthCount[bits + 1] += 2;
    s.lengthCount[desc.maxLength]--;
    overflow -= 2;
  } while (overflow > 0);
  // Hands out the repaired counts from the end of the array, where the rarest leaves are, so these
  // get the longest codes. The cost is corrected by the difference: a leaf of frequency 3 going
  // from 6 to 7 bits adds 3.
  h = kHeapSize;
  for (int bits = desc.maxLength; bits != 0; --bits) {
    int n = s.lengthCount[bits];
    while (n != 0) {
      const int m = s.heap[--h];
      if (m > desc.maxCode) continue;
      if (tree[m].len != bits) {
        s.optimalLength += (static_cast<long>(bits) - tree[m].len) * tree[m].freq;
        tree[m].len = static_cast<uint16_t>(bits);
      }
      --n;
    }
  }
}

// One array serves two purposes: the priority queue grows from index 1, and finished nodes are
// stacked down from the top for GenerateBitLengths. Inner nodes are numbered from `elements` up,
// so any index above maxCode is not a leaf.
void BuildHuffmanTree(DeflateEncoderState& s, TreeDesc& desc) {
  TreeNode* tree = desc.tree;
  const int elements = desc.elements;
  int maxCode = -1;
  s.heapLength = 0;
  s.heapMax = kHeapSize;
  for (int n = 0; n < elements; ++n) {
    if (tree[n].freq != 0) {
      s.heap[++s.heapLength] = maxCode = n;
      s.depth[n] = 0;
    } else {
      tree[n].len = 0;
    }
  }
  // Every tree gets at least two codes, so that each is a complete prefix code.
  while (s.heapLength < 2) {
    // A block without matches gets distance codes 0 and 1 this way. The invented symbol is never
    // sent, so its cost is subtracted here in advance, because GenerateBitLengths will add it.
    const int node = s.heap[++s.heapLength] = (maxCode < 2 ? ++maxCode : 0);
    tree[node].freq = 1;
    s.depth[node] = 0;
    s.optimalLength--;
    if (desc.staticTree) s.staticLength -= desc.staticTree[node].len;
  }
  desc.maxCode = maxCode;
  for (int n = s.heapLength / 2; n >= 1; --n) HeapDown(s, tree, n);
  int node = elements;
  do {
    const int n = s.heap[1];
    s.heap[1] = s.heap[s.heapLength--];
    HeapDown(s, tree, 1);
    const int m = s.heap[1];
    s.heap[--s.heapMax] = n;
    s.heap[--s.heapMax] = m;
    tree[node].freq = tree[n].freq + tree[m].freq;
    s.depth[node] = static_cast<uint8_t>(std::max(s.depth[n], s.depth[m]) + 1);
    tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
    s.heap[1] = node++;
    HeapDown(s, tree, 1);
  } while (s.heapLength >= 2);
  s.heap[--s.heapMax] = s.heap[1];
  GenerateBitLengths(s, desc);
  GenerateCodes(tree, maxCode, s.lengthCount);
}

// Counts (or, with send, writes) the run-length coding of a tree's code lengths.
void ScanOrSendTree(DeflateEncoderState& s, TreeNode* tree, int maxCode, bool send) {
  // Both passes must split the runs identically, or a code could be sent that was never counted
  // and has no length. Five 8s after another length go out as one 8 and a repeat of 4 (extra bits
  // 1); twelve zeros use code 18 with extra bits 1.
  int prevLength = -1;
  int nextLength = tree[0].len;
  int count = 0;
  int maxCount = 7, minCount = 4;
  if (nextLength == 0) maxCount = 138, minCount = 3;
  TreeNode* bl = s.bitLengthTree;
  for (int n = 0; n <= maxCode; ++n) {
    const int current = nextLength;
    // No code length equals 0xFFFF, so the last run always ends here.
    nextLength = n + 1 <= maxCode ? tree[n + 1].len : 0xFFFF;
    if (++count < maxCount && current == nextLength) continue;
    if (count < minCount) {
      if (send) {
        do SendCode(s, current, bl);
        while (--count != 0);
      } else {
        bl[current].freq += count;
      }
    } else if (current != 0) {
      if (current != prevLength) {
        if (send) SendCode(s, current, bl), --count;
        else bl[current].freq++;
      }
      if (send) SendCode(s, kRepeat3To6, bl), SendBits(s, count - 3, 2);
      else bl[kRepeat3To6].freq++;
    } else if (count <= 10) {
      if (send) SendCode(s, kZeros3To10, bl), SendBits(s, count - 3, 3);
      else bl[kZeros3To10].freq++;
    } else {
      if (send) SendCode(s, kZeros11To138, bl), SendBits(s, count - 11, 7);
      else bl[kZeros11To138].freq++;
    }
    count = 0;
    prevLength = current;
    // After a nonzero run that continues, the length is already known to the decoder, so a repeat
    // code alone can cover 3 to 6 more. A new length must first be sent itself, hence the limits 4
    // and 7.
    if (nextLength == 0) maxCount = 138, minCount = 3;
    else if (current == nextLength) maxCount = 6, minCount = 3;
    else maxCount = 7, minCount = 4;
  }
}

// Needs the finished literal and distance trees, whose lengths it tallies. Afterwards
// optimalLength also includes the cost of sending the trees.
int BuildBitLengthTree(DeflateEncoderState& s) {
  ScanOrSendTree(s, s.literalTree, s.literalDesc.maxCode, false);
  ScanOrSendTree(s, s.distanceTree, s.distanceDesc.maxCode, false);
  BuildHuffmanTree(s, s.bitLengthDesc);
  int maxIndex;
  // Unused lengths at the end of the sending order are left out. With maxIndex 15 the header costs
  // 3 * 16 + 14 = 62 bits.
  for (maxIndex = kBitLengthCodes - 1; maxIndex >= 3; --maxIndex)
    if (s.bitLengthTree[kBitLengthOrder[maxIndex]].len != 0) break;
  s.optimalLength += 3L * (maxIndex + 1) + 5 + 5 + 4;
  return maxIndex;
}

void SendAllTrees(DeflateEncoderState& s, int literalCodes, int distanceCodes, int bitLengthCodes) {
  // The end-of-block symbol is always counted, so there are at least 257 literal codes and this
  // cannot go negative.
  SendBits(s, static_cast<unsigned>(literalCodes - 257), 5);
  SendBits(s, static_cast<unsigned>(distanceCodes - 1), 5);
  SendBits(s, static_cast<unsigned>(bitLengthCodes - 4), 4);
  for (int rank = 0; rank < bitLengthCodes; ++rank)
    SendBits(s, s.bitLengthTree[kBitLengthOrder[rank]].len, 3);
  ScanOrSendTree(s, s.literalTree, literalCodes - 1, true);
  ScanOrSendTree(s, s.distanceTree, distanceCodes - 1, true);
}

// The trees must be the ones whose cost was chosen. A match of length 20 is stored as 17: length
// code 12, symbol 269, then 17 - 16 = 1 in 2 extra bits.
void CompressSymbols(DeflateEncoderState& s, const TreeNode* literalTree, const TreeNode* distanceTree) {
  for (int i = 0; i < s.symbolCount; ++i) {
    int lc = s.symbolLiteral[i];
    int distance = s.symbolDistance[i];
    if (distance == 0) {
      SendCode(s, lc, literalTree);
      continue;
    }
    int code = g_static.lengthCode[lc];
    SendCode(s, code + kLiterals + 1, literalTree);
    if (kLengthExtra[code]) SendBits(s, static_cast<unsigned>(lc - g_static.baseLength[code]), kLengthExtra[code]);
    --distance;
    code = DistanceCode(distance);
    SendCode(s, code, distanceTree);
    if (kDistanceExtra[code])
      SendBits(s, static_cast<unsigned>(distance - g_static.baseDistance[code]), kDistanceExtra[code]);
  }
  SendCode(s, kEndBlock, literalTree);
}

void SendStoredBlock(DeflateEncoderState& s, const uint8_t* bytes, int length, bool final) {
  SendBits(s, static_cast<unsigned>((s.codes.stored << 1) + final), 3);
  FlushToByte(s);
  // The length and its complement follow on a byte boundary, low byte first: 5 becomes 05 00 FA
  // FF.
  PutByte(s, static_cast<uint8_t>(length));
  PutByte(s, static_cast<uint8_t>(length >> 8));
  PutByte(s, static_cast<uint8_t>(~length));
  PutByte(s, static_cast<uint8_t>(~length >> 8));
  for (int i = 0; i < length; ++i) PutByte(s, bytes[i]);
}

// Ends the current block: a stored block when that is cheapest and the bytes are still in the
// window, else fixed or dynamic codes, whichever is smaller.
}  // namespace

void InitBlock(DeflateEncoderState& s) {
  for (int n = 0; n < kLiteralCodes; ++n) s.literalTree[n].freq = 0;
  for (int n = 0; n < kDistanceCodes; ++n) s.distanceTree[n].freq = 0;
  for (int n = 0; n < kBitLengthCodes; ++n) s.bitLengthTree[n].freq = 0;
  // CompressSymbols ends every block with this symbol, so it needs a code even when nothing else
  // was tallied.
  s.literalTree[kEndBlock].freq = 1;
  s.optimalLength = 0;
  s.staticLength = 0;
  s.symbolCount = 0;
  s.distanceCount = 0;
}

void FlushDeflateBlock(DeflateEncoderState& s, const uint8_t* storedBytes, long storedLength, bool final) {
  // The order matters: the bit-length tree is built from the lengths of the other two, and all
  // three add to the costs compared below.
  BuildHuffmanTree(s, s.literalDesc);
  BuildHuffmanTree(s, s.distanceDesc);
  const int maxBitLengthIndex = BuildBitLengthTree(s);
  // Adds the 3 header bits and rounds up to bytes. Empty input costs 7 bits with fixed codes, so
  // (7 + 10) >> 3 = 2 bytes, less than the 4 a stored block needs.
  long best = (s.optimalLength + 3 + 7) >> 3;
  const long staticBytes = (s.staticLength + 3 + 7) >> 3;
  if (staticBytes <= best) best = staticBytes;
  // A stored block's LEN field has 16 bits; a longer block is never cheaper stored anyway.
  if (storedLength + 4 <= best && storedBytes && storedLength <= 0xFFFF) {
    SendStoredBlock(s, storedBytes, static_cast<int>(storedLength), final);
    s.compressedLength = ((s.compressedLength + 3 + 7) & ~7L) + ((storedLength + 4) << 3);
  } else if (staticBytes == best) {
    SendBits(s, static_cast<unsigned>((s.codes.fixed << 1) + final), 3);
    CompressSymbols(s, g_static.literalTree, g_static.distanceTree);
    s.compressedLength += 3 + s.staticLength;
  } else {
    SendBits(s, static_cast<unsigned>((s.codes.dynamic << 1) + final), 3);
    SendAllTrees(s, s.literalDesc.maxCode + 1, s.distanceDesc.maxCode + 1, maxBitLengthIndex + 1);
    CompressSymbols(s, s.literalTree, s.distanceTree);
    s.compressedLength += 3 + s.optimalLength;
  }
  // Only now may the tallies be cleared, since the symbols and trees were read while writing.
  InitBlock(s);
  if (final) FlushToByte(s);
}

// Records a literal (distance 0) or a match; true when the block should end now.
bool TallySymbol(DeflateEncoderState& s, int distance, int lengthOrLiteral) {
  s.symbolLiteral[s.symbolCount] = static_cast<uint8_t>(lengthOrLiteral);
  s.symbolDistance[s.symbolCount] = static_cast<uint16_t>(distance);
  ++s.symbolCount;
  if (distance == 0) {
    s.literalTree[lengthOrLiteral].freq++;
  } else {
    s.literalTree[g_static.lengthCode[lengthOrLiteral] + kLiterals + 1].freq++;
    s.distanceTree[DistanceCode(distance - 1)].freq++;
    ++s.distanceCount;
  }
  // Every 4096 symbols, estimates the output at 8 bits per symbol plus 5 and the extra bits per
  // match. The block ends early if matches are under half the symbols and the estimate is under
  // half the input, so new trees can follow the data.
  if ((s.symbolCount % kBlockTestInterval) == 0) {
    long outLength = static_cast<long>(s.symbolCount) * 8;
    const long inLength = s.position - s.blockStart;
    for (int code = 0; code < kDistanceCodes; ++code)
      outLength += static_cast<long>(s.distanceTree[code].freq) * (5 + kDistanceExtra[code]);
    outLength >>= 3;
    if (s.distanceCount < s.symbolCount / 2 && outLength < inLength / 2) return true;
  }
  // The caller must flush on true before tallying much further, as the symbol arrays are not
  // bounds-checked here.
  return s.symbolCount == kSymbolBuffer - 1 || s.distanceCount == kSymbolBuffer;
}

void InitEncoderTrees(DeflateEncoderState& s) {
  std::call_once(g_staticOnce, BuildStaticTables);
  // The descriptors point into this same state, so a copied state would still refer to the
  // original's trees until this runs on it.
  s.literalDesc = {s.literalTree, g_static.literalTree, kLengthExtra, kLiterals + 1, kLiteralCodes, kMaxBits, 0};
  s.distanceDesc = {s.distanceTree, g_static.distanceTree, kDistanceExtra, 0, kDistanceCodes, kMaxBits, 0};
  s.bitLengthDesc = {s.bitLengthTree, nullptr, kBitLengthExtra, 0, kBitLengthCodes, kMaxBitLengthBits, 0};
  s.compressedLength = 0;
  InitBlock(s);
}

void ResetEncoderBitWriter(DeflateEncoderState& s) {
  s.bitBuffer = 0;
  s.bitCount = 0;
}

}  // namespace deflate_internal
