// On-disk records of NTFS as the reader uses them: the update-sequence fixups of a multi-sector
// record, the walk over the attributes of an MFT record, the runlist (mapping pairs) of a
// non-resident attribute, and LZNT1 decompression. Every function here works on bytes it is
// given and checks every offset and length against them; nothing reads the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Attribute types the reader looks at.
inline constexpr uint32_t kNtfsAttrStandardInfo = 0x10;
inline constexpr uint32_t kNtfsAttrList = 0x20;
inline constexpr uint32_t kNtfsAttrFileName = 0x30;
inline constexpr uint32_t kNtfsAttrVolumeName = 0x60;
inline constexpr uint32_t kNtfsAttrData = 0x80;
inline constexpr uint32_t kNtfsAttrEnd = 0xFFFFFFFF;

// LCN values of a run that are not cluster numbers.
inline constexpr int64_t kNtfsLcnHole = -1;

inline constexpr uint16_t kNtfsAttrFlagCompressed = 0x0001;
inline constexpr uint16_t kNtfsAttrFlagSparse = 0x8000;

struct NtfsRun {
  uint64_t vcn = 0;
  int64_t lcn = kNtfsLcnHole;  // -1 a hole (sparse)
  uint64_t length = 0;         // clusters
};

// One attribute of a record, its header checked to lie inside the record.
struct NtfsAttribute {
  uint32_t type = 0;
  bool nonResident = false;
  std::u16string name;                 // empty: the unnamed stream
  uint16_t flags = 0;                  // 0x0001 compressed, 0x8000 sparse
  std::span<const uint8_t> bytes;      // the whole attribute (header, value or mapping pairs)
  // Resident: the value.
  std::span<const uint8_t> value;
  // Non-resident.
  uint64_t lowestVcn = 0;
  uint64_t highestVcn = 0;
  uint8_t compressionUnit = 0;         // log2 of clusters per compression unit; 0 none
  uint64_t allocatedSize = 0;
  uint64_t dataSize = 0;
  std::span<const uint8_t> mappingPairs;
};

// Header fields of an MFT record.
struct NtfsRecordHeader {
  uint16_t flags = 0;                  // bit 0 in use, bit 1 directory
  uint16_t sequence = 0;
  uint64_t baseRecord = 0;             // 0 for a base record; else the record this one extends
  uint32_t firstAttribute = 0;
  uint32_t usedSize = 0;               // bytes of the record in use, bounded by its size
  // The stated used size fits the record (else usedSize is the record's size) and the first
  // attribute lies on an 8-byte boundary: attributes are laid out so.
  bool layoutSound = false;
};
inline constexpr uint16_t kNtfsRecordInUse = 0x0001;
inline constexpr uint16_t kNtfsRecordIsDirectory = 0x0002;

// Applies the update-sequence fixups of a record in place. Nothing changes and the result is
// false when the record's fixup array does not fit (offset odd, count not size / 512 + 1, array
// beyond the record) or a sector does not end with the sequence number.
bool ApplyNtfsFixups(std::span<uint8_t> record);

// The header of a record that starts with "FILE", with its attribute area bounded; nothing when
// the record is not one.
std::optional<NtfsRecordHeader> ReadNtfsRecordHeader(std::span<const uint8_t> record);

// The attributes of a record in order, up to the end marker or the first malformed one (a
// malformed attribute ends the walk: what follows it cannot be located). The walk is complete
// when it reaches the end marker inside the used size of a record whose header is sound, every
// attribute on the way fitting its place: its length within the used size and a multiple of 8,
// its name between its header and its value or runlist, a resident value within the attribute,
// a runlist that starts inside it. A record whose walk stops early is damaged: an attribute
// may be missing from it, or be read from bytes that are not its own.
struct NtfsAttributeWalk {
  std::vector<NtfsAttribute> attributes;
  bool complete = false;
};
NtfsAttributeWalk WalkNtfsAttributes(std::span<const uint8_t> record);
// The attributes the walk finds, for readers that take what can be read of a damaged record.
std::vector<NtfsAttribute> ListNtfsAttributes(std::span<const uint8_t> record);

// One entry of an attribute list value: the record that holds an attribute, or one extent of
// it, when the base record cannot hold them all.
struct NtfsAttributeListEntry {
  uint32_t type = 0;
  bool named = false;        // the attribute has a name (a named stream, for data)
  uint64_t startingVcn = 0;  // of the extent that record holds
  uint64_t record = 0;       // the record number (the reference's sequence left out)
};

// The entries of an attribute list value in order, up to the first malformed one.
std::vector<NtfsAttributeListEntry> ListNtfsAttributeListEntries(std::span<const uint8_t> list);

// Appends the runs of one non-resident attribute extent to `runs`: its mapping pairs cover
// lowestVcn..highestVcn (none for the extent of an empty stream, whose highest VCN is -1). False
// when a pair runs past the attribute, a length is not positive, an LCN falls below 0 or the runs
// overrun highestVcn.
bool DecodeNtfsRunlist(const NtfsAttribute& attribute, std::vector<NtfsRun>* runs);

// Expands LZNT1 chunks from `input` into `output`. A chunk that expands to less than 4,096
// bytes is completed with zeros as far as `output` still has room. The bytes produced, or -1
// when the output cannot hold a chunk's 4,096 bytes, -2 for a malformed chunk (a back reference
// before the chunk start, a token cut short, a stored chunk that is not 4,096 bytes).
int64_t DecompressLznt1(std::span<const uint8_t> input, std::span<uint8_t> output);
