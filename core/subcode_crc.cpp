/*
 * Computes a CRC-16 one byte at a time from a table built at compile time, and stores its
 * complement in a pack's last two bytes.
 */
#include "core/subcode_crc.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    // Bits pushed past bit 15 linger until the cast below drops them: entry 1 ends as 0x11021 and
    // is stored as 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t CdTextCrc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

void StoreCdTextPackCrc(uint8_t* pack, size_t length) {
  if (length < 2) return;
  const uint16_t crc = static_cast<uint16_t>(~CdTextCrc16(pack, length - 2));
  pack[length - 2] = static_cast<uint8_t>(crc >> 8);
  pack[length - 1] = static_cast<uint8_t>(crc);
}
