/*
 * Stateless helpers for the on-disk records: they recognise a main header, locate a descriptor and
 * derive the deflate variant and table-mixing values from header fields, so results depend on the
 * arguments alone.
 */
#include "containers/daa/daa_format.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/crc32.h"

DaaMagic ClassifyDaaMagic(const uint8_t* header) {
  // Four bytes are compared, so the literal's terminating zero must match too.
  if (std::memcmp(header, "DAA", 4) == 0) return DAA_MAGIC_DAA;
  if (std::memcmp(header, "KSI", 4) == 0) return DAA_MAGIC_KSI;
  return DAA_MAGIC_NONE;
}

bool IsValidDaaMainHeader(const uint8_t* header) {
  return ClassifyDaaMagic(header) != DAA_MAGIC_NONE && CheckValueMatches(Crc32(header, DAA_HDR_CRC), GetLe32(header + DAA_HDR_CRC));
}

int FindDaaDescriptor(std::span<const uint8_t> area, uint32_t type) {
  size_t at = 0;
  while (area.size() - at >= 8) {
    const uint32_t kind = GetLe32(&area[at]);
    const uint32_t length = GetLe32(&area[at + 4]);
    // A length below 8 could stall the walk at zero; one past the end would make the unsigned
    // subtraction above wrap.
    if (length < 8 || length > area.size() - at) return -1;
    if (kind == type) return static_cast<int>(at);
    at += length;
  }
  return -1;
}

int DaaVariantOfBits(uint32_t bits, bool product) {
  int variant = static_cast<int>((bits >> kDaaVariantShift) & 3);
  // Swaps 0 with 1 and 2 with 3.
  if (product) variant ^= 1;
  return variant;
}

uint32_t DaaEntryMix(uint32_t index, bool product) {
  // Our own values: the format leaves them to each implementation.
  static constexpr uint32_t kDaa[8] = {0x5A3C96E1, 0x2F81D4B7, 0x9E6B0C53, 0x71C4A82D,
                                       0xC3175E9A, 0x0DB2F46C, 0xB84E1A35, 0x6629C7F0};
  static constexpr uint32_t kKsi[7] = {0x3B9E21C7, 0xA45D7E08, 0x1F63B9D4, 0xE80A4C61,
                                       0x57C1F32B, 0x8D2B6A9E, 0x04F5D873};
  // XOR undoes itself, so the same value mixes and unmixes an entry.
  return product ? kKsi[index % 7] ^ (index * 0x9E3779B1u) : kDaa[index % 8] ^ (index * 0x9E3779B1u);
}

uint8_t DaaRollingSum(uint64_t sectorCount, uint32_t tableSize) {
  // Arithmetic is modulo 256: sectorCount 0x0203 and tableSize 3 give 3 + 5 + 7 = 15.
  uint8_t rolling = static_cast<uint8_t>(sectorCount);
  const uint8_t step = static_cast<uint8_t>(sectorCount >> 8);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < tableSize; ++i) {
    sum = static_cast<uint8_t>(sum + rolling);
    rolling = static_cast<uint8_t>(rolling + step);
  }
  return sum;
}
