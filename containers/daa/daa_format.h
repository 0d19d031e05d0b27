// The on-disk records of DAA and KSI images (all little-endian; a u40 is a u32 low part and one
// high byte). Offsets of the 76-byte main header, the descriptors of the header area and the
// 40-byte header of later volume files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int kDaaMainHeaderSize = 76;
inline constexpr int kDaaVolumeHeaderSize = 40;
inline constexpr int kDaaVolumeInfoSize = 60;
inline constexpr int kDaaLaterVolumeHeaderArea = kDaaVolumeHeaderSize + kDaaVolumeInfoSize;  // 100
inline constexpr int kDaaPasswordCheckSize = 144;
inline constexpr int kDaaSfxTrailerSize = 28;
inline constexpr int kDaaHostTrailerSize = 20;
inline constexpr int kDaaResourceHeaderSize = 20;
inline constexpr uint32_t kDaaMaxComment = 65536;
inline constexpr uint64_t kDaaMinSfxFileSize = 65536;

// Main header fields.
enum DaaHeaderOffset : int {
  DAA_HDR_MAGIC = 0,            // 16 bytes: "DAA\0" or "KSI\0", then zeros
  DAA_HDR_AREA_SIZE = 16,       // H
  DAA_HDR_TABLE_FORMAT = 20,
  DAA_HDR_CHUNK_WORD = 24,      // bits 0-23 offset of chunk 0; 28 all deflate; 31 table at end
  DAA_HDR_ONE = 28,
  DAA_HDR_ZERO = 32,
  DAA_HDR_BITS = 36,            // chunk size (0x100) or size / 16 KB and flags (0x110)
  DAA_HDR_IMAGE_SIZE = 40,      // u40
  DAA_HDR_END_OFFSET = 48,      // u40
  DAA_HDR_LEVEL = 56,
  DAA_HDR_PACKED_LENGTH = 57,
  DAA_HDR_ENTRY_BITS = 61,
  DAA_HDR_LZMA_HEADER = 62,     // 6 bytes
  DAA_HDR_CRC = 72,
};

inline constexpr uint32_t DAA_TABLE_FORMAT_BYTES = 0x100;
inline constexpr uint32_t DAA_TABLE_FORMAT_BITS = 0x110;

// Bits of the word at 24.
inline constexpr uint32_t kDaaChunkOffsetMask = 0xFFFFFF;
inline constexpr uint32_t kDaaAllDeflate = 0x10000000;
inline constexpr uint32_t kDaaTableAtEnd = 0x80000000;

// Flags of the word at 36 (format 0x110).
inline constexpr uint32_t kDaaChunkUnitsMask = 0xFFF;
inline constexpr uint32_t kDaaChunkUnit = 16384;
inline constexpr uint32_t kDaaFlagPrefixDigest = 0x2000;
inline constexpr uint32_t kDaaFlagPackedTable = 0x4000;
inline constexpr uint32_t kDaaFlagMixedEntries = 0x20000;
inline constexpr uint32_t kDaaFlagKeyed = 0x80000;
inline constexpr uint32_t kDaaFlagSharedLzmaHeader = 0x100000;
inline constexpr int kDaaVariantShift = 23;
inline constexpr uint32_t kDaaFlagRollingTable = 0x8000000;

// Descriptor types.
enum DaaDescriptorType : uint32_t {
  DAA_DESC_VOLUME_INFO = 1,
  DAA_DESC_VOLUME_TABLE = 2,
  DAA_DESC_PASSWORD_CHECK = 3,
  DAA_DESC_COMMENT = 4,
  DAA_DESC_SFX_TRAILER = 5,
  DAA_DESC_HOST_TRAILER = 6,
  DAA_DESC_SFX_RESOURCES = 7,
};

// Descriptor 1 (volume info).
enum DaaVolumeInfoOffset : int {
  DAA_VOL_COUNT = 8,
  DAA_VOL_INDEX = 12,
  DAA_VOL_START = 32,   // u40
  DAA_VOL_SIZE = 40,    // u40
  DAA_VOL_SCHEME = 48,
};
// Descriptor 5 (self-extractor trailer).
enum DaaSfxTrailerOffset : int {
  DAA_SFX_STUB_SIZE = 12,
  DAA_SFX_RESOURCE_SIZE = 16,
  DAA_SFX_HEADER_OFFSET = 20,
};
// Descriptor 6 (host trailer): u32 0 at 8, header offset at 12, u32 0 at 16.
inline constexpr int kDaaHostHeaderOffset = 12;

inline uint64_t GetLe40(const uint8_t* p) {
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
         static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32;
}
inline void PutLe40(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Magic kinds; 0 unknown.
enum DaaMagic : int { DAA_MAGIC_NONE = 0, DAA_MAGIC_DAA = 1, DAA_MAGIC_KSI = 2 };
DaaMagic ClassifyDaaMagic(const uint8_t* header);
// A main header with a known magic whose CRC of bytes 0-71 matches.
bool IsValidDaaMainHeader(const uint8_t* header);

// Finds the first descriptor of `type` in a header area (`area` starts at the first
// descriptor); its offset inside `area`, or -1. Stops at a descriptor whose length is below 8
// or runs past the area.
int FindDaaDescriptor(std::span<const uint8_t> area, uint32_t type);

// Deflate variant of the header bits (low bit inverted under the product flag).
int DaaVariantOfBits(uint32_t bits, bool product);

// Chunk-index mixing of table entries (flag 0x20000): the value entry i is XORed with.
uint32_t DaaEntryMix(uint32_t index, bool product);

// The rolling sum added to byte 0 of a table (flag 0x8000000).
uint8_t DaaRollingSum(uint64_t sectorCount, uint32_t tableSize);
