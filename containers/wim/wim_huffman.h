// Canonical Huffman codes of the LZX and XPRESS decoders: a table built from code lengths and
// the decoding of one symbol from a bit reader (WimBitReader or the LZX decoder's own).
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int kWimMaxCodeLength = 16;
inline constexpr int kWimMaxSymbols = 656;
// Codes up to this length decode with one table look-up; longer ones walk the per-length limits.
inline constexpr int kWimTableBits = 10;

struct WimHuffmanTable {
  int symbolCount = 0;
  int longestCode = 0;  // longest length in use; 0 for an empty code
  int tableBits = 0;    // index width of `direct`: the longest code, at most kWimTableBits
  // limits[n]: the first left-aligned 16-bit code value beyond the codes of length n.
  std::array<uint32_t, kWimMaxCodeLength + 1> limits{};
  // bases[n]: index in `sorted` of the first symbol of length n.
  std::array<uint32_t, kWimMaxCodeLength + 1> bases{};
  std::array<uint16_t, kWimMaxSymbols> sorted{};  // by length, then by symbol number
  // By the next `tableBits` bits: (symbol << 4) | length of a code of at most `tableBits` bits;
  // 0 for a longer code or bits beyond an incomplete code (the slow path sorts them out).
  std::array<uint16_t, 1 << kWimTableBits> direct{};
};

// 1, or 0 when a length exceeds 16, there are too many symbols, or the lengths over-fill the
// code space. An incomplete code is accepted; values beyond it decode as -1.
[[nodiscard]] int BuildWimHuffmanTable(WimHuffmanTable* table, std::span<const uint8_t> lengths);

// A code longer than the direct table (or none at all) for the left-aligned 16-bit `value`:
// its length (0 when `value` lies beyond the code) and symbol.
[[nodiscard]] int FindLongWimCode(const WimHuffmanTable& table, uint32_t value, int* symbol);

// The next symbol, or -1 for a code beyond the table. `Reader` offers Ensure(bits), Peek(bits)
// and Skip(bits) over bits read most significant first.
template <typename Reader>
[[nodiscard]] inline int DecodeWimHuffmanSymbol(const WimHuffmanTable& table, Reader* reader) {
  if (table.longestCode == 0) return -1;
  reader->Ensure(static_cast<unsigned>(table.longestCode));
  const uint32_t value = reader->Peek(kWimMaxCodeLength);
  const uint32_t entry = table.direct[value >> (kWimMaxCodeLength - table.tableBits)];
  if (entry != 0) {
    reader->Skip(entry & 15);
    return static_cast<int>(entry >> 4);
  }
  int symbol = -1;
  const int length = FindLongWimCode(table, value, &symbol);
  if (length == 0) return -1;
  reader->Skip(static_cast<unsigned>(length));
  return symbol;
}
