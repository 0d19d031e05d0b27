// Canonical Huffman decoding as LZX and XPRESS define their codes: codes are assigned in order
// of length and then symbol number. The table keeps, per length, the first left-aligned code
// value beyond that length, and a direct table indexed by the next bits that gives symbol and
// length of every code short enough for it at once; the few longer codes are found by comparing
// a 16-bit peek against the limits.
#include "containers/wim/wim_huffman.h"

#include <algorithm>

namespace {

// Fills the direct table with every code of at most `tableBits` bits.
void FillDirectTable(WimHuffmanTable* table) {
  const int bits = table->tableBits;
  for (int length = 1; length <= bits; ++length) {
    const uint32_t first = table->limits[length - 1];
    const uint32_t count = table->bases[length + 1] - table->bases[length];  // length < 16 here
    const uint32_t span = uint32_t{1} << (bits - length);  // entries per code
    uint32_t at = first >> (kWimMaxCodeLength - bits);
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t entry = static_cast<uint16_t>((uint32_t{table->sorted[table->bases[length] + i]} << 4) |
                                                   static_cast<uint32_t>(length));
      std::fill_n(table->direct.begin() + at, span, entry);
      at += span;
    }
  }
}

}  // namespace

int BuildWimHuffmanTable(WimHuffmanTable* table, std::span<const uint8_t> lengths) {
  if (lengths.size() > kWimMaxSymbols) return 0;
  std::array<uint32_t, kWimMaxCodeLength + 1> counts{};
  for (uint8_t length : lengths) {
    if (length > kWimMaxCodeLength) return 0;
    ++counts[length];
  }
  table->symbolCount = static_cast<int>(lengths.size());
  table->longestCode = 0;
  table->limits.fill(0);
  table->bases.fill(0);
  uint32_t code = 0;   // left-aligned to 16 bits
  uint32_t index = 0;
  for (int length = 1; length <= kWimMaxCodeLength; ++length) {
    table->bases[length] = index;
    code += counts[length] << (kWimMaxCodeLength - length);
    if (code > (uint32_t{1} << kWimMaxCodeLength)) return 0;  // over-full
    table->limits[length] = code;
    index += counts[length];
    if (counts[length] != 0) table->longestCode = length;
  }
  std::array<uint32_t, kWimMaxCodeLength + 1> next = table->bases;
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) table->sorted[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  }
  table->tableBits = std::min(table->longestCode, kWimTableBits);
  std::fill_n(table->direct.begin(), std::size_t{1} << table->tableBits, uint16_t{0});
  FillDirectTable(table);
  return 1;
}

int FindLongWimCode(const WimHuffmanTable& table, uint32_t value, int* symbol) {
  int length = table.tableBits + 1;
  while (length <= table.longestCode && value >= table.limits[length]) ++length;
  if (length > table.longestCode) return 0;
  const uint32_t first = table.limits[length - 1];
  const uint32_t index = ((value - first) >> (kWimMaxCodeLength - length)) + table.bases[length];
  if (index >= static_cast<uint32_t>(table.symbolCount)) return 0;
  *symbol = table.sorted[index];
  return length;
}
