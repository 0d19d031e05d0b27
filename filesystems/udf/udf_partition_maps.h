// The volume layer of the UDF reader: recognition, anchor, volume descriptor sequence,
// partition descriptors and maps (physical, sparable, virtual with a VAT, metadata), the file
// set descriptor, block mapping and the allocation descriptors of file entries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

struct ImageDocument;

enum UdfMapKind : uint16_t {
  UDF_MAP_OTHER = 0,
  UDF_MAP_PHYSICAL = 1,
  UDF_MAP_VIRTUAL_150 = 2,
  UDF_MAP_VIRTUAL_200 = 3,
  UDF_MAP_SPARABLE = 4,
  UDF_MAP_METADATA = 5,
};

inline constexpr int kMaxUdfPartitionMaps = 16;

struct UdfPartitionMap {
  uint32_t start = 0;            // first image sector of the partition
  uint32_t length = 0;           // sectors
  uint16_t kind = UDF_MAP_OTHER;
  bool translates = false;       // virtual: blocks go through the VAT
  uint16_t partitionNumber = 0;
  uint16_t volumeSequenceNumber = 0;
  uint32_t vatEntryCount = 0;
  uint16_t vatHeaderLength = 0;
  std::vector<uint8_t> vatData;
};

// One recorded extent of a file: {partition reference, logical block, byte length}.
struct UdfExtent {
  uint16_t partition = 0;
  uint32_t block = 0;
  uint32_t length = 0;
};

// Owned by a TreeEntry (udfExtents).
struct UdfExtentList {
  std::vector<UdfExtent> extents;
};

// The document's UDF state beside its map table.
struct UdfVolume {
  std::array<UdfPartitionMap, kMaxUdfPartitionMaps> maps{};  // the table of udfPartitionMaps
  int mapCount = 0;
  // Metadata partition.
  uint32_t metadataFileLocation = 0;
  uint32_t metadataMirrorLocation = 0;
  uint32_t metadataBitmapLocation = 0;
  uint32_t allocationUnitSize = 0;
  uint16_t alignmentUnitSize = 0;
  uint8_t duplicateMetadata = 0;
  std::vector<UdfExtent> metadataExtents;
  std::vector<UdfExtent> mirrorExtents;
  bool hasMetadataPartition = false;
  // Where things are.
  uint32_t vatSector = 0;
  uint32_t fileSetBlock = 0;
  uint16_t fileSetPartition = 0;
  uint32_t rootBlock = 0;
  uint16_t rootPartition = 0;
  bool labelWanted = false;
  bool treeLoaded = false;
};

// What a file entry's allocation descriptors gave.
struct UdfAllocation {
  std::vector<UdfExtent> extents;     // the leading recorded extents
  std::vector<uint8_t> embedded;      // data embedded in the entry
  bool hasEmbedded = false;
  bool sparse = false;                // an unrecorded extent follows the recorded ones
  uint64_t informationLength = 0;
  std::span<const uint8_t> modificationTime;  // into `entry`
  std::vector<uint8_t> entry;          // the file entry's sectors
  bool extended = false;
};

// Bounds against crafted volumes.
inline constexpr int kMaxUdfSequenceSectors = 4096;       // descriptors scanned in all extents
inline constexpr int kMaxUdfSequenceExtents = 16;         // extents reached through pointers
inline constexpr int kMaxUdfAllocationExtents = 4096;     // allocation extent descriptors per entry
inline constexpr size_t kMaxUdfAllocationDescriptors = 1u << 20;
inline constexpr int kMaxUdfMapNesting = 4;               // virtual/metadata maps over each other
inline constexpr uint32_t kMaxUdfVatSearchSectors = 1024; // sectors searched back for the VAT
inline constexpr uint32_t kMaxUdfVatBytes = 64u << 20;
inline constexpr uint32_t kMaxUdfEntrySectors = 64;       // a file entry's own sectors

// The last sector of a session (0-based; -1 none chosen) where a virtual allocation table is
// searched back from: for a disc layout the start of the session's first track plus its sector
// count, minus 1 (no session chosen: the first session, or its first data track when it mixes
// audio and data); otherwise the last sector of the image (a container's own count).
uint64_t GetUdfSessionLastSector(const ImageDocument* doc, int session);
int CheckUdfRecognitionSequence(ImageDocument* doc, int64_t sessionStart);
int CheckUdfAnchor(ImageDocument* doc, UdfVolume* volume, int64_t sessionStart);
int ReadUdfAnchorSequence(ImageDocument* doc, UdfVolume* volume, int64_t sessionStart);
void ReadUdfMetadataFiles(ImageDocument* doc, UdfVolume* volume, int mapIndex);
int ReadUdfFileSetDescriptor(ImageDocument* doc, UdfVolume* volume);

// Image sector of block + offset of a partition, or -1.
int64_t MapUdfBlock(const UdfVolume* volume, uint32_t block, uint16_t partition, uint32_t offset);
// Reads one descriptor sector of a partition, checking its tag (location block + offset);
// the tag identifier, or -1.
int ReadUdfPartitionBlock(ImageDocument* doc, const UdfVolume* volume, uint8_t* buffer, uint16_t partition,
                          uint32_t block, uint32_t offset);
// Reads a file entry and its allocation descriptors (continuations followed, bounded); false
// when the entry cannot be read or its descriptors are damaged (a continuation met twice,
// too many descriptors).
bool ReadUdfAllocation(ImageDocument* doc, const UdfVolume* volume, uint16_t partition, uint32_t block,
                       UdfAllocation* out);
// All extents one after the other, each rounded up to whole sectors; empty on failure or when
// the total would pass maxBytes.
bool ReadUdfExtents(ImageDocument* doc, const UdfVolume* volume, std::span<const UdfExtent> extents,
                    uint64_t maxBytes, std::vector<uint8_t>* out);

// Frees the document's UDF state (the registered release routine).
void FreeUdfVolume(UdfVolume* volume);
