// Canonical Huffman codes of the LZX and XPRESS decoders: a table built from code lengths and
// the decoding of one symbol from a WimBitReader.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "containers/wim/wim_bits.h"

inline constexpr int kWimMaxCodeLength = 16;
inline constexpr int kWimMaxSymbols = 656;
inline constexpr int kWimShortcutBits = 9;

struct WimHuffmanTable {
  int symbolCount = 0;
  int longestCode = 0;  // longest length in use; 0 for an empty code
  // limits[n]: the first left-aligned 16-bit code value beyond the codes of length n.
  std::array<uint32_t, kWimMaxCodeLength + 1> limits{};
  // bases[n]: index in `sorted` of the first symbol of length n.
  std::array<uint32_t, kWimMaxCodeLength + 1> bases{};
  std::array<uint16_t, kWimMaxSymbols> sorted{};  // by length, then by symbol number
  std::array<uint8_t, 1 << kWimShortcutBits> shortcut{};  // length of codes up to 9 bits; 0 = longer
};

// 1, or 0 when a length exceeds 16, there are too many symbols, or the lengths over-fill the
// code space. An incomplete code is accepted; values beyond it decode as -1.
[[nodiscard]] int BuildWimHuffmanTable(WimHuffmanTable* table, std::span<const uint8_t> lengths);
// The next symbol, or -1 for a code beyond the table.
[[nodiscard]] int DecodeWimHuffmanSymbol(const WimHuffmanTable& table, WimBitReader* reader);
