// The state of the deflate encoder, shared by its matcher (deflate_encoder.cpp) and its block
// writer (deflate_trees.cpp). Each thread that compresses has its own instance.
#pragma once

#include <cstdint>

#include "core/deflate_variant.h"

namespace deflate_internal {

inline constexpr int kWindowSize = 32768;
inline constexpr int kWindowMask = kWindowSize - 1;
inline constexpr int kWindowBuffer = 2 * kWindowSize;
inline constexpr int kHashBits = 15;
inline constexpr int kHashSize = 1 << kHashBits;
inline constexpr int kHashMask = kHashSize - 1;
inline constexpr int kHashShift = 5;
inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 258;
inline constexpr int kMinLookahead = kMaxMatch + kMinMatch + 1;
inline constexpr int kMaxDistance = kWindowSize - kMinLookahead;
inline constexpr int kGoodMatch = 8;
inline constexpr int kLazyLimit = 16;
inline constexpr int kNiceMatch = 128;
inline constexpr int kChainLimit = 128;
inline constexpr int kTooFar = 4096;
inline constexpr int kSymbolBuffer = 32768;
inline constexpr int kBlockTestInterval = 4096;

inline constexpr int kLiterals = 256;
inline constexpr int kLengthCodes = 29;
inline constexpr int kLiteralCodes = kLiterals + 1 + kLengthCodes;  // 286
inline constexpr int kDistanceCodes = 30;
inline constexpr int kBitLengthCodes = 19;
inline constexpr int kMaxBits = 15;
inline constexpr int kMaxBitLengthBits = 7;
inline constexpr int kEndBlock = 256;
inline constexpr int kRepeat3To6 = 16;
inline constexpr int kZeros3To10 = 17;
inline constexpr int kZeros11To138 = 18;
inline constexpr int kHeapSize = 2 * kLiteralCodes + 1;

inline constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr uint8_t kBitLengthExtra[kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};
inline constexpr uint8_t kBitLengthOrder[kBitLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

struct TreeNode {
  uint32_t freq;  // frequency of a leaf, sum of a subtree
  uint16_t code;  // bit-reversed canonical code
  uint16_t dad;   // parent while the tree is built
  uint16_t len;   // code length
};

struct TreeDesc {
  TreeNode* tree;
  const TreeNode* staticTree;  // null for the bit-length tree
  const uint8_t* extraBits;
  int extraBase;
  int elements;
  int maxLength;
  int maxCode;
};

struct DeflateEncoderState {
  // Window: the caller's input (direct mode) or a private 64 KB buffer (sliding mode).
  uint8_t* window = nullptr;
  const uint8_t* directWindow = nullptr;
  bool sliding = false;
  int dataEnd = 0;  // bytes of the window that may be read
  // Sliding-mode input.
  const uint8_t* input = nullptr;
  int inputOffset = 0;
  int inputRemaining = 0;

  uint16_t head[kHashSize];
  uint16_t prev[kWindowSize];

  int position = 0;     // window position being matched
  int lookahead = 0;
  int matchStart = 0;
  int prevLength = 0;
  int prevMatch = 0;
  int matchLength = 0;
  long blockStart = 0;
  unsigned hash = 0;
  bool endOfInput = false;

  // Symbols of the current block: a literal or (match length - 3), and distance (0 for literal).
  uint8_t symbolLiteral[kSymbolBuffer];
  uint16_t symbolDistance[kSymbolBuffer];
  int symbolCount = 0;
  int distanceCount = 0;

  TreeNode literalTree[kHeapSize];
  TreeNode distanceTree[2 * kDistanceCodes + 1];
  TreeNode bitLengthTree[2 * kBitLengthCodes + 1];
  TreeDesc literalDesc{};
  TreeDesc distanceDesc{};
  TreeDesc bitLengthDesc{};
  uint16_t lengthCount[kMaxBits + 1];
  int heap[kHeapSize];
  int heapLength = 0;
  int heapMax = 0;
  uint8_t depth[kHeapSize];

  long optimalLength = 0;
  long staticLength = 0;
  long compressedLength = 0;

  // Bit writer.
  uint32_t bitBuffer = 0;
  int bitCount = 0;
  uint8_t* output = nullptr;
  long outputCount = 0;
  long outputCapacity = 0;
  bool outputFull = false;

  DeflateBlockCodes codes{0, 1, 2};

  const uint8_t* Window() const { return sliding ? window : directWindow; }
};

// Builds the static trees and code tables once; clears the block and the running length.
void InitEncoderTrees(DeflateEncoderState& s);
void ResetEncoderBitWriter(DeflateEncoderState& s);
void InitBlock(DeflateEncoderState& s);
// Records a literal (distance 0) or a match; true when the block should end now.
bool TallySymbol(DeflateEncoderState& s, int distance, int lengthOrLiteral);
// Ends the current block: stored when cheapest and its bytes are given, else fixed or dynamic.
void FlushDeflateBlock(DeflateEncoderState& s, const uint8_t* storedBytes, long storedLength, bool final);

}  // namespace deflate_internal
