// Encoder of raw deflate streams (RFC 1951): the classic lazy-matching hash-chain compressor
// with fixed tuning (that of gzip's level 6), over the caller's input (direct mode) or a private
// 64 KB sliding window. The blocks themselves are written by deflate_trees.cpp with the
// block-type codes of the requested variant.
//
// Every thread has its own encoder state, made on its first compression and freed when the thread
// ends, so container writers can compress their chunks on all cores at once and the diagnostic
// log never waits for them; the tables shared by all states are built once and only read. Output
// goes through a bounded bit writer: a compression that would pass the caller's capacity fails.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/deflate_codec.h"
#include "core/deflate_encoder_internal.h"
#include "core/deflate_encoder_state.h"

namespace deflate_internal {
namespace {

// The calling thread's state; null only when it cannot be allocated.
DeflateEncoderState* State() {
  thread_local std::unique_ptr<DeflateEncoderState> state(new (std::nothrow) DeflateEncoderState());
  return state.get();
}

void FlushBlock(DeflateEncoderState& s, bool final) {
  const uint8_t* bytes = s.blockStart >= 0 ? s.Window() + s.blockStart : nullptr;
  FlushDeflateBlock(s, bytes, s.position - s.blockStart, final);
  s.blockStart = s.position;
}

uint8_t ByteAt(const DeflateEncoderState& s, int index) {
  // In direct mode the window is exactly the caller's input: never read past its end.
  return index < s.dataEnd ? s.Window()[index] : 0;
}

void UpdateHash(DeflateEncoderState& s, uint8_t byte) {
  s.hash = ((s.hash << kHashShift) ^ byte) & kHashMask;
}

// Inserts the 3-byte string at `pos` into its hash chain and returns the previous chain head.
int InsertString(DeflateEncoderState& s, int pos) {
  UpdateHash(s, ByteAt(s, pos + kMinMatch - 1));
  const int head = s.head[s.hash];
  s.prev[pos & kWindowMask] = static_cast<uint16_t>(head);
  s.head[s.hash] = static_cast<uint16_t>(pos);
  return head;
}

int LongestMatch(DeflateEncoderState& s, int candidate) {
  const uint8_t* window = s.Window();
  int chainLength = s.prevLength >= kGoodMatch ? kChainLimit >> 2 : kChainLimit;
  const int scan = s.position;
  int bestLength = s.prevLength;
  const int maxLength = std::min(kMaxMatch, s.lookahead);
  const int limit = s.position > kMaxDistance ? s.position - kMaxDistance : 0;
  if (bestLength >= maxLength) return bestLength;
  do {
    const int match = candidate;
    if (window[match + bestLength] != window[scan + bestLength] ||
        window[match + bestLength - 1] != window[scan + bestLength - 1] ||
        window[match] != window[scan] || window[match + 1] != window[scan + 1])
      continue;
    int length = 2;
    while (length < maxLength && window[scan + length] == window[match + length]) ++length;
    if (length > bestLength) {
      s.matchStart = candidate;
      bestLength = length;
      if (length >= kNiceMatch || length >= maxLength) break;
    }
  } while ((candidate = s.prev[candidate & kWindowMask]) > limit && --chainLength != 0);
  return bestLength;
}

void FillDeflateWindow(DeflateEncoderState& s) {
  int more = kWindowBuffer - s.lookahead - s.position;
  if (s.position >= kWindowSize + kMaxDistance) {
    std::memcpy(s.window, s.window + kWindowSize, kWindowSize);
    s.matchStart -= kWindowSize;
    s.position -= kWindowSize;
    s.blockStart -= kWindowSize;
    for (auto& h : s.head) h = h >= kWindowSize ? static_cast<uint16_t>(h - kWindowSize) : 0;
    for (auto& p : s.prev) p = p >= kWindowSize ? static_cast<uint16_t>(p - kWindowSize) : 0;
    more += kWindowSize;
  }
  if (s.endOfInput) return;
  if (s.inputRemaining <= 0) {
    s.endOfInput = true;
    return;
  }
  const int n = std::min(more, s.inputRemaining);
  if (n <= 0) return;
  std::memcpy(s.window + s.position + s.lookahead, s.input + s.inputOffset, static_cast<size_t>(n));
  s.inputOffset += n;
  s.inputRemaining -= n;
  s.lookahead += n;
}

void StartMatching(DeflateEncoderState& s, int length) {
  std::memset(s.head, 0, sizeof s.head);
  std::memset(s.prev, 0, sizeof s.prev);
  s.position = 0;
  s.blockStart = 0;
  s.matchStart = 0;
  s.endOfInput = false;
  s.lookahead = 0;
  if (s.sliding) {
    FillDeflateWindow(s);
    while (s.lookahead < kMinLookahead && !s.endOfInput) FillDeflateWindow(s);
  } else {
    s.lookahead = length;
    s.endOfInput = true;
  }
  s.hash = 0;
  for (int j = 0; j < kMinMatch - 1; ++j) UpdateHash(s, ByteAt(s, j));
}

void RunDeflate(DeflateEncoderState& s) {
  s.prevLength = kMinMatch - 1;
  s.matchLength = kMinMatch - 1;
  bool literalPending = false;
  while (s.lookahead != 0) {
    const int head = InsertString(s, s.position);
    s.prevLength = s.matchLength;
    s.prevMatch = s.matchStart;
    s.matchLength = kMinMatch - 1;
    if (head != 0 && s.prevLength < kLazyLimit && s.position - head <= kMaxDistance) {
      s.matchLength = std::min(LongestMatch(s, head), s.lookahead);
      if (s.matchLength == kMinMatch && s.position - s.matchStart > kTooFar) s.matchLength--;
    }
    if (s.prevLength >= kMinMatch && s.matchLength <= s.prevLength) {
      const bool flush = TallySymbol(s, s.position - 1 - s.prevMatch, s.prevLength - kMinMatch);
      s.lookahead -= s.prevLength - 1;
      for (int covered = s.prevLength - 2; covered > 0; --covered) {
        ++s.position;
        InsertString(s, s.position);
      }
      literalPending = false;
      s.matchLength = kMinMatch - 1;
      ++s.position;
      if (flush) FlushBlock(s, false);
    } else if (literalPending) {
      if (TallySymbol(s, 0, s.Window()[s.position - 1])) FlushBlock(s, false);
      ++s.position;
      --s.lookahead;
    } else {
      literalPending = true;
      ++s.position;
      --s.lookahead;
    }
    if (s.sliding)
      while (s.lookahead < kMinLookahead && !s.endOfInput) FillDeflateWindow(s);
  }
  if (literalPending) TallySymbol(s, 0, s.Window()[s.position - 1]);
  FlushBlock(s, true);
}

}  // namespace
}  // namespace deflate_internal

using deflate_internal::DeflateEncoderState;
using deflate_internal::State;

void InitDeflateTrees() {
  if (DeflateEncoderState* s = State()) InitEncoderTrees(*s);
}

void ResetBitWriter() {
  if (DeflateEncoderState* s = State()) ResetEncoderBitWriter(*s);
}

namespace deflate_internal {

int Compress(const uint8_t* input, uint8_t* output, int length, int outputCapacity, int variant,
             bool sliding) {
  if (length < 0 || outputCapacity < 0 || !output || (length > 0 && !input)) return -1;
  if (!sliding && length > kWindowBuffer) return -1;
  std::unique_ptr<uint8_t[]> window;
  if (sliding) {
    // Zero-filled: hashing near the end of the data may look at bytes never filled.
    window.reset(new (std::nothrow) uint8_t[kWindowBuffer]());
    if (!window) return -1;
  }
  DeflateEncoderState* state = State();
  if (state == nullptr) return -1;
  DeflateEncoderState& s = *state;
  InitEncoderTrees(s);
  ResetEncoderBitWriter(s);
  s.codes = DeflateCodesOfVariant(variant);
  s.sliding = sliding;
  s.window = window.get();
  s.directWindow = sliding ? nullptr : input;
  s.dataEnd = sliding ? kWindowBuffer : length;
  s.input = input;
  s.inputOffset = 0;
  s.inputRemaining = length;
  s.output = output;
  s.outputCount = 0;
  s.outputCapacity = outputCapacity;
  s.outputFull = false;
  StartMatching(s, length);
  RunDeflate(s);
  // Leave nothing of this call behind for the next one.
  ResetEncoderBitWriter(s);
  InitBlock(s);
  s.window = nullptr;
  s.directWindow = nullptr;
  s.input = nullptr;
  s.output = nullptr;
  return s.outputFull ? -1 : static_cast<int>(s.outputCount);
}

}  // namespace deflate_internal

int DeflateBuffer(const uint8_t* input, uint8_t* output, int length, int outputCapacity) {
  return deflate_internal::Compress(input, output, length, outputCapacity, DEFLATE_VARIANT_STANDARD, false);
}

int DeflateWithVariant(const uint8_t* input, uint8_t* output, int length, int variant, int outputCapacity) {
  return deflate_internal::Compress(input, output, length, outputCapacity, variant, true);
}
