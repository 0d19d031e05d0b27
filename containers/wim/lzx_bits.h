// The LZX decoder's bit reader: 16-bit little-endian words read most significant bit first,
// kept in a 64-bit buffer that is refilled several words at a time, so a whole match (symbol,
// length, offset bits) usually needs one refill.
//
// LZX places the raw bytes of an uncompressed block behind the words a reader that loads one
// word at a time, only when a read needs more bits than it holds, would have loaded. This reader
// loads ahead, so it counts the bits consumed instead: at the alignment the lazy reader holds the
// words covering one bit past them. (A symbol peek of the block before reaches at most 15 bits
// past what it consumes, and the header of an uncompressed block that fits in a chunk takes 20
// bits, so no earlier peek reaches further.) Past the end of the chunk zero bits are supplied,
// as the lazy reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "containers/wim/wim_bits.h"

class LzxBitReader {
 public:
  explicit LzxBitReader(std::span<const uint8_t> input) : input_(input) {}

  // Makes at least `bits` (at most 16) bits available.
  void Ensure(unsigned bits) {
    if (count_ < bits) Refill();
  }
  // The next `bits` (0 to 16) bits without consuming them; Ensure first.
  uint32_t Peek(unsigned bits) const { return bits == 0 ? 0 : static_cast<uint32_t>(buffer_ >> (64 - bits)); }
  // Drops `bits` (at most the buffered count) bits.
  void Skip(unsigned bits) {
    buffer_ <<= bits;
    count_ -= bits;
  }
  uint32_t Read(unsigned bits) {
    Ensure(bits);
    const uint32_t value = Peek(bits);
    Skip(bits);
    return value;
  }
  // The alignment before raw bytes: 1 to 16 bits are dropped with every bit of the words a lazy
  // reader would have loaded; the raw bytes start behind those words.
  void AlignForRawBytes() {
    const std::size_t words = (loaded_ - count_ + 1 + 15) / 16;
    const std::size_t rest = input_.size() - start_;
    start_ = 2 * words <= rest ? start_ + 2 * words : input_.size();
    Restart();
  }
  // Raw bytes at the aligned position (only after AlignForRawBytes or other raw bytes); false,
  // nothing consumed, when the chunk has too few.
  bool ReadRawBytes(uint8_t* out, std::size_t length) {
    if (input_.size() - start_ < length) return false;
    if (length != 0) std::memcpy(out, input_.data() + start_, length);
    start_ += length;
    Restart();
    return true;
  }
  bool ReadRawU8(uint32_t* value) { return ReadRawLittleEndian(this, 1, value); }
  bool ReadRawLe32(uint32_t* value) { return ReadRawLittleEndian(this, 4, value); }

 private:
  // Words go in until more than 48 bits are buffered.
  void Refill() {
    while (count_ <= 48) {
      uint64_t word = 0;
      if (input_.size() - next_ >= 2) {
        word = uint64_t{input_[next_]} | (uint64_t{input_[next_ + 1]} << 8);
        next_ += 2;
      }
      buffer_ |= word << (48 - count_);
      count_ += 16;
      loaded_ += 16;
    }
  }
  // The bit stream starts again at `start_` with nothing buffered.
  void Restart() {
    next_ = start_;
    buffer_ = 0;
    count_ = 0;
    loaded_ = 0;
  }

  std::span<const uint8_t> input_;
  std::size_t start_ = 0;   // where the current run of words began
  std::size_t next_ = 0;    // the next word to load
  uint64_t buffer_ = 0;     // the buffered bits, left-aligned
  unsigned count_ = 0;      // buffered bits (0 to 64)
  std::size_t loaded_ = 0;  // bits loaded since start_, zero words past the end included
};
