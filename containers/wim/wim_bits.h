// The primitives both WIM chunk decoders share: a bit reader over one chunk held in memory and
// the one routine through which every back-reference is copied.
//
// Bit reader: the LZX and XPRESS bit streams are 16-bit little-endian words read most
// significant bit first, with raw bytes (LZX uncompressed blocks, XPRESS long match lengths)
// taken from the input behind the words already loaded. Words are loaded lazily, one at a time,
// only when a read needs more bits than are buffered, so that the position of raw bytes is the
// one the published formats (and the compressors that follow them) assume. Past the end of the
// chunk the reader supplies zero bits, so a decoder may peek a full code width at the end of a
// well-formed stream; every decode loop still ends because each step produces output bounded
// by the chunk's length. Each decode call owns its reader: nothing here is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// A little-endian integer of `bytes` (1 to 4) raw bytes from a reader offering ReadRawBytes;
// false, nothing consumed, when the chunk has too few.
template <typename Reader>
bool ReadRawLittleEndian(Reader* reader, unsigned bytes, uint32_t* value) {
  uint8_t raw[4] = {};
  if (bytes > 4 || !reader->ReadRawBytes(raw, bytes)) return false;
  *value = 0;
  for (unsigned i = 0; i < bytes; ++i) *value |= uint32_t{raw[i]} << (8 * i);
  return true;
}

class WimBitReader {
 public:
  explicit WimBitReader(std::span<const uint8_t> input) : input_(input) {}

  // Makes at least `bits` (at most 16) bits available.
  void Ensure(unsigned bits) {
    if (count_ >= bits) return;
    uint32_t word = 0;
    if (input_.size() - next_ >= 2) {
      word = uint32_t{input_[next_]} | (uint32_t{input_[next_ + 1]} << 8);
      next_ += 2;
    } else {
      next_ = input_.size();
    }
    buffer_ |= word << (16 - count_);
    count_ += 16;
  }
  // The next `bits` (0 to 16) bits without consuming them; Ensure first.
  uint32_t Peek(unsigned bits) const { return bits == 0 ? 0 : buffer_ >> (32 - bits); }
  // Drops `bits` (at most the buffered count) bits.
  void Skip(unsigned bits) {
    buffer_ = bits >= 32 ? 0 : buffer_ << bits;
    count_ -= bits;
  }
  uint32_t Read(unsigned bits) {
    Ensure(bits);
    const uint32_t value = Peek(bits);
    Skip(bits);
    return value;
  }
  // LZX's alignment before raw bytes: 1 to 16 bits are dropped together with every buffered
  // bit, so that the raw bytes start behind the loaded words.
  void AlignForRawBytes() {
    Ensure(1);
    buffer_ = 0;
    count_ = 0;
  }
  // Raw bytes behind the loaded words; false (nothing consumed) when the chunk has too few.
  bool ReadRawBytes(uint8_t* out, std::size_t length) {
    if (input_.size() - next_ < length) return false;
    for (std::size_t i = 0; i < length; ++i) out[i] = input_[next_ + i];
    next_ += length;
    return true;
  }
  bool ReadRawU8(uint32_t* value) { return ReadRawLittleEndian(this, 1, value); }
  bool ReadRawLe16(uint32_t* value) { return ReadRawLittleEndian(this, 2, value); }
  bool ReadRawLe32(uint32_t* value) { return ReadRawLittleEndian(this, 4, value); }

 private:
  std::span<const uint8_t> input_;
  std::size_t next_ = 0;
  uint32_t buffer_ = 0;   // the buffered bits, left-aligned
  unsigned count_ = 0;    // buffered bits (0 to 32)
};

// Copies a match of `length` bytes from `offset` bytes back to `*position` of `out`; an
// overlapping match repeats its pattern. Refuses an offset of 0, one that reaches before the
// first byte produced, and a match that would pass the end of `out`. Once checked, a match at
// least 8 bytes back moves 8 bytes at a time (each piece reads only bytes already written).
[[nodiscard]] inline bool CopyHistoryMatch(std::span<uint8_t> out, std::size_t* position, uint32_t offset,
                                           uint32_t length) {
  const std::size_t at = *position;
  if (offset == 0 || offset > at || length > out.size() - at) return false;
  uint8_t* to = out.data() + at;
  const uint8_t* from = to - offset;
  uint32_t i = 0;
  if (offset >= 8) {
    for (; i + 8 <= length; i += 8) std::memcpy(to + i, from + i, 8);
  } else if (offset == 1) {
    std::memset(to, *from, length);
    i = length;
  }
  for (; i < length; ++i) to[i] = from[i];
  *position = at + length;
  return true;
}
