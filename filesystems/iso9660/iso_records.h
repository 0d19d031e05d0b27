// On-disk records of ISO 9660 (ECMA-119, 2nd edition) as the reader uses them: the volume
// descriptor and the directory record, laid out byte for byte (every multi-byte number is an
// array of bytes, so the types have no padding and no alignment needs), with their field order
// and byte order written on each field. Numbers of ECMA-119's "both-byte orders" kind store the
// little-endian value first and the big-endian value behind it; a reader takes a value only when
// both halves agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace iso9660 {

inline constexpr size_t kSectorSize = 2048;

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// ECMA-119 9.1: one directory record. Records never cross a sector boundary; a length byte of 0
// pads the rest of a sector.
struct DirectoryRecord {
  uint8_t length;              // 0: bytes of the whole record (33 + identifier + padding + system use)
  uint8_t extAttrLength;       // 1: sectors of extended attribute record before the data
  uint8_t extentLe[4];         // 2: first sector of the extent, little-endian
  uint8_t extentBe[4];         // 6: the same, big-endian
  uint8_t dataLengthLe[4];     // 10: bytes of the extent, little-endian
  uint8_t dataLengthBe[4];     // 14: the same, big-endian
  uint8_t date[7];             // 18: years since 1900, month, day, hour, minute, second, GMT offset/15 min
  uint8_t flags;               // 25: see kFlag* below
  uint8_t fileUnitSize;        // 26: interleaved files only
  uint8_t interleaveGap;       // 27: interleaved files only
  uint8_t volumeSequenceLe[2]; // 28: volume of the volume set holding the extent, little-endian
  uint8_t volumeSequenceBe[2]; // 30: the same, big-endian
  uint8_t identifierLength;    // 32: bytes of the identifier that follows
  uint8_t identifier[1];       // 33: d-characters (8-bit) or UCS-2 big-endian (Joliet);
                               //     0x00 = ".", 0x01 = ".."; padded to an even record length
};
static_assert(sizeof(DirectoryRecord) == 34);
inline constexpr size_t kDirectoryRecordFixedSize = 33;  // everything before the identifier

inline constexpr uint8_t kFlagHidden = 0x01;
inline constexpr uint8_t kFlagDirectory = 0x02;
inline constexpr uint8_t kFlagAssociated = 0x04;
inline constexpr uint8_t kFlagMultiExtent = 0x80;  // more extents of the same file follow

// ECMA-119 8.4 (primary) and 8.5 (supplementary, Joliet): one volume descriptor sector.
// Only the fields the reader uses are named; the rest stays as reserved bytes.
struct VolumeDescriptor {
  uint8_t type;                    // 0: 0 boot record, 1 primary, 2 supplementary, 255 terminator
  uint8_t standardId[5];           // 1: "CD001"
  uint8_t version;                 // 6: 1
  uint8_t flags;                   // 7: supplementary: volume flags (primary: unused)
  uint8_t systemId[32];            // 8: a-characters (UCS-2 BE in Joliet)
  uint8_t volumeId[32];            // 40: d-characters (UCS-2 BE in Joliet)
  uint8_t unused1[8];              // 72
  uint8_t volumeSpaceLe[4];        // 80: sectors of the volume, little-endian
  uint8_t volumeSpaceBe[4];        // 84: the same, big-endian
  uint8_t escapeSequences[32];     // 88: Joliet: "%/@", "%/C" or "%/E" for levels 1..3
  uint8_t volumeSetSizeLe[2];      // 120
  uint8_t volumeSetSizeBe[2];      // 122
  uint8_t volumeSequenceLe[2];     // 124
  uint8_t volumeSequenceBe[2];     // 126
  uint8_t logicalBlockSizeLe[2];   // 128: bytes per logical block, little-endian
  uint8_t logicalBlockSizeBe[2];   // 130: the same, big-endian
  uint8_t pathTableSizeLe[4];      // 132
  uint8_t pathTableSizeBe[4];      // 136
  uint8_t pathTableLocations[16];  // 140: L, optional L, M, optional M tables
  uint8_t rootRecord[34];          // 156: directory record of the root directory
  uint8_t volumeSetId[128];        // 190
  uint8_t publisherId[128];        // 318
  uint8_t preparerId[128];         // 446
  uint8_t applicationId[128];      // 574
  uint8_t copyrightFileId[37];     // 702
  uint8_t abstractFileId[37];      // 739
  uint8_t bibliographicFileId[37]; // 776
  uint8_t creationDate[17];        // 813: "YYYYMMDDHHMMSScc" and GMT offset
  uint8_t modificationDate[17];    // 830
  uint8_t expirationDate[17];      // 847
  uint8_t effectiveDate[17];       // 864
  uint8_t fileStructureVersion;    // 881
  uint8_t rest[1166];              // 882: reserved, application use, reserved
};
static_assert(sizeof(VolumeDescriptor) == kSectorSize);
static_assert(offsetof(VolumeDescriptor, rootRecord) == 156);
static_assert(offsetof(VolumeDescriptor, effectiveDate) == 864);

inline constexpr uint8_t kDescriptorPrimary = 1;
inline constexpr uint8_t kDescriptorSupplementary = 2;
inline constexpr uint8_t kDescriptorTerminator = 255;

// A directory record checked against the bytes that hold it.
struct ParsedRecord {
  uint8_t length = 0;                   // the record's own length byte
  uint32_t extent = 0;                  // little-endian half
  uint32_t dataLength = 0;              // little-endian half
  bool bothEndianConsistent = false;    // extent and data length halves agree
  uint8_t flags = 0;
  std::span<const uint8_t> identifier;  // inside the record
  const DirectoryRecord* raw = nullptr; // the record (at least 33 + identifier bytes readable)
};

enum class RecordParse {
  kRecord,      // *out holds a record that lies wholly within the bytes given
  kPadding,     // length byte 0: the rest of the sector is padding
  kMalformed,   // shorter than its fixed part, identifier past its length, or past the bytes
};

// Whether the record is a directory's "." or ".." (identifier byte 0 or 1), not an entry of it.
inline bool IsSelfOrParentRecord(const ParsedRecord& record) {
  return record.identifier.size() == 1 && (record.identifier[0] == 0 || record.identifier[0] == 1);
}

// Parses the record at the start of `bytes` (the rest of its sector). Checks, in order: a length
// byte is there, the fixed 33 bytes fit in the record, the record fits in `bytes`, the
// identifier fits in the record.
RecordParse ParseDirectoryRecord(std::span<const uint8_t> bytes, ParsedRecord* out);

// The number stored twice (little- then big-endian); false when the halves disagree.
bool ReadBothEndian32(const uint8_t* p, uint32_t* value);
bool ReadBothEndian16(const uint8_t* p, uint16_t* value);

}  // namespace iso9660
