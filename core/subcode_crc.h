// The CRC-16 of the CD sub-channel: it guards each CD-TEXT pack (R-W channels) and each Q
// sub-channel frame alike (ECMA-130 and the MMC CD-TEXT format).
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16 (polynomial 0x1021, start 0, most significant bit first, no final inversion) of the
// bytes. A pack or a Q frame stores this value inverted, high byte first.
uint16_t CdTextCrc16(const uint8_t* data, size_t length);
// Writes the inverted CRC of the first length - 2 bytes into the last two, high byte first.
void StoreCdTextPackCrc(uint8_t* pack, size_t length);
