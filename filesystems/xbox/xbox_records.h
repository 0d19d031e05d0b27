// On-disk records of the XBOX DVD file system (XDVDFS). All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xbox {

inline constexpr char kMediaSignature[] = "MICROSOFT*XBOX*MEDIA";
inline constexpr size_t kSignatureSize = 20;

// Sector 32 of the image (2048 bytes).
struct VolumeDescriptor {
  uint8_t signature[20];        // 0: "MICROSOFT*XBOX*MEDIA"
  uint8_t rootTableSector[4];   // 20: sector of the root directory table
  uint8_t rootTableSize[4];     // 24: bytes of the root directory table
  uint8_t creationTime[8];      // 28: FILETIME
  uint8_t unused[1992];         // 36
  uint8_t signatureAgain[20];   // 2028: the same signature
};
static_assert(sizeof(VolumeDescriptor) == 2048);

// One directory table record; records start at multiples of 4 bytes. The records of a table
// form a binary search tree by name: the record at offset 0 is its root, and each record names
// its left and right subtrees by their offsets.
struct DirectoryRecord {
  uint8_t leftOffset[2];   // 0: left subtree, in 4-byte units from the table start; 0 none;
                           //    0xFFFF in a record's place: padding to the end of the sector
  uint8_t rightOffset[2];  // 2: right subtree, the same units; 0 none
  uint8_t startSector[4];  // 4: first sector of the data (or of the subdirectory's table)
  uint8_t fileSize[4];     // 8: bytes of the data (or of the subdirectory's table)
  uint8_t attributes;      // 12: see kAttribute*
  uint8_t nameLength;      // 13: bytes of the name
  uint8_t name[1];         // 14: 8-bit name
};
static_assert(sizeof(DirectoryRecord) == 15);
inline constexpr size_t kRecordFixedSize = 14;

inline constexpr uint16_t kPaddingOffset = 0xFFFF;
inline constexpr uint8_t kAttributeDirectory = 0x10;

}  // namespace xbox
