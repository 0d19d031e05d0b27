// The HFS+ and HFSX reader: finds the volume (at the image start, inside an HFS wrapper, or in a
// partition of an Apple partition map), loads its catalog into the document's tree and serves
// file data to the extractor. It never writes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/entry_data.h"
#include "filesystems/hfs/hfs_btree.h"

struct ImageDocument;
struct TreeEntry;
struct FileSystemLoader;
struct HfsPlusVolume;

struct HfsPlusExtent {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
};
using HfsPlusExtentRecord = std::array<HfsPlusExtent, 8>;

// One fork of a file, or a folder's catalog facts. The entry of a file points at its copy
// (TreeEntry::readerRef); the copies live in the volume.
struct HfsPlusForkInfo {
  HfsPlusVolume* volume = nullptr;
  uint64_t blockCount = 0;            // ceil(logical size / block size)
  HfsPlusExtentRecord extents{};      // the first eight extents
  uint64_t blocksInExtents = 0;       // blocks they cover
  uint64_t logicalSize = 0;
  uint8_t forkSelector = 0;           // 0 data fork, 1 resource fork (always 0 here)
  uint64_t entryCount = 0;            // folders: valence + 2
  uint32_t catalogNodeId = 0;
  int64_t accessDate = 0;             // Unix times
  int64_t contentModDate = 0;
  int64_t attributeModDate = 0;
  // The extents overflow record last used: fork blocks [overflowFirst, overflowFirst +
  // overflowCount) map through overflow.
  HfsPlusExtentRecord overflow{};
  uint64_t overflowFirst = 0;
  uint64_t overflowCount = 0;
};

struct HfsPlusVolume {
  ImageDocument* doc = nullptr;
  std::array<uint8_t, 512> header{};  // the volume header
  BTree catalog;
  BTree extents;                      // extents overflow file, opened on first need
  int extentsState = 0;               // 0 not tried, 1 open, -1 unusable
  uint32_t blockSize = 0;
  uint32_t blockSizeLog2 = 0;
  uint64_t volumeStart = 0;           // bytes from the start of the image
  int deviceBlockUnits = 1;           // 1 (512-byte blocks) or 4 (2048-byte blocks)
  bool isHfsx = false;
  HfsPlusForkInfo rootInfo;
  HfsPlusForkInfo catalogFork;
  HfsPlusForkInfo extentsFork;
  HfsPlusForkInfo allocationFork;     // the allocation bitmap
  std::deque<HfsPlusForkInfo> entryForks;  // what the tree's file entries point at
};

// Folder levels below the root; deeper is a damaged catalog.
inline constexpr int kMaxHfsPlusDirectoryDepth = 1000;
// Wrappers and partition maps nested inside each other before the volume header is reached.
inline constexpr int kMaxHfsPlusNesting = 4;
// A catalog folder record and a file record, in bytes.
inline constexpr size_t kHfsPlusFolderRecordSize = 88;
inline constexpr size_t kHfsPlusFileRecordSize = 248;

// 1 when an HFS+ or HFSX volume was found with 512-byte (units 1) or 2048-byte (units 4)
// device blocks and its catalog opened: the document then holds the volume. Else 0.
int OpenHfsPlusVolume(ImageDocument* doc, int deviceBlockUnits);
// Loads the catalog under the document's root folder; 0, or -1 when the catalog is damaged
// (unreadable or invalid nodes, folder loops, records out of place).
int LoadHfsPlusTree(ImageDocument* doc);
// Copies count × 2048 bytes of the entry's data fork from byte firstSector × 2048 (bytes past
// the end of the fork read as zeros); count, or 0 when a block cannot be read or the entry has
// no fork of this document's volume.
int ExtractHfsPlusFile(ImageDocument* doc, const TreeEntry* entry, uint8_t* buffer, uint32_t firstSector,
                       uint32_t count);
// The fork of an entry loaded by this reader, or null.
const HfsPlusForkInfo* HfsPlusEntryFork(const ImageDocument* doc, const TreeEntry* entry);
void FreeHfsPlusVolume(HfsPlusVolume* volume);

// Reads length bytes of a fork from byte offset (through the extents overflow file past the
// first eight extents); kDamaged, with the reason as the last error text, when a block is
// outside the fork, the volume or the blocks the allocation bitmap gives out, kReadFailed when
// the image's bytes cannot be read.
EntryRead ReadHfsPlusForkBytes(HfsPlusForkInfo* fork, uint64_t offset, uint8_t* out, size_t length);

// Catalog key orders.
int CompareHfsPlusCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);
int CompareHfsxCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);
int CompareHfsPlusExtentKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);
int CompareHfsPlusNames(std::u16string_view a, std::u16string_view b);
int CompareHfsxNames(std::u16string_view a, std::u16string_view b);

// The probes of the prober: 512-byte device blocks, and 2048-byte ones (CDs).
const FileSystemLoader& HfsPlusFileSystemLoader();
const FileSystemLoader& HfsPlusCdFileSystemLoader();
