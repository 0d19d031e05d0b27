// Canonical Huffman decoding as LZX and XPRESS define their codes: codes are assigned in order
// of length and then symbol number. The table keeps, per length, the first left-aligned code
// value beyond that length; a 16-bit peek is compared against those limits, with a 512-entry
// shortcut giving the length of every code of at most 9 bits at once.
#include "containers/wim/wim_huffman.h"

int BuildWimHuffmanTable(WimHuffmanTable* table, std::span<const uint8_t> lengths) {
  if (lengths.size() > kWimMaxSymbols) return 0;
  std::array<uint32_t, kWimMaxCodeLength + 1> counts{};
  for (uint8_t length : lengths) {
    if (length > kWimMaxCodeLength) return 0;
    ++counts[length];
  }
  *table = WimHuffmanTable{};
  table->symbolCount = static_cast<int>(lengths.size());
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
  // Shortcut: every 9-bit prefix that falls inside a code of length <= 9.
  for (uint32_t prefix = 0; prefix < table->shortcut.size(); ++prefix) {
    const uint32_t value = prefix << (kWimMaxCodeLength - kWimShortcutBits);
    for (int length = 1; length <= kWimShortcutBits; ++length) {
      if (value < table->limits[length]) {
        table->shortcut[prefix] = static_cast<uint8_t>(length);
        break;
      }
    }
  }
  return 1;
}

int DecodeWimHuffmanSymbol(const WimHuffmanTable& table, WimBitReader* reader) {
  if (table.longestCode == 0) return -1;
  reader->Ensure(static_cast<unsigned>(table.longestCode));
  const uint32_t value = reader->Peek(kWimMaxCodeLength);
  int length = table.shortcut[value >> (kWimMaxCodeLength - kWimShortcutBits)];
  if (length == 0) {
    length = kWimShortcutBits + 1;
    while (length <= table.longestCode && value >= table.limits[length]) ++length;
    if (length > table.longestCode) return -1;
  }
  const uint32_t first = table.limits[length - 1];
  const uint32_t index = ((value - first) >> (kWimMaxCodeLength - length)) + table.bases[length];
  if (index >= static_cast<uint32_t>(table.symbolCount)) return -1;
  reader->Skip(static_cast<unsigned>(length));
  return table.sorted[index];
}
