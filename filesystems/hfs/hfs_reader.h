// The HFS (Mac OS Standard) reader: finds the volume at the image start or in a partition of an
// Apple partition map, loads its catalog into the document's tree and serves file data to the
// extractor. It never writes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "core/entry_data.h"
#include "filesystems/hfs/hfs_btree.h"

struct ImageDocument;
struct TreeEntry;
struct FileSystemLoader;
struct HfsVolume;

struct HfsExtent {
  uint16_t startBlock = 0;
  uint16_t blockCount = 0;
};
using HfsExtentRecord = std::array<HfsExtent, 3>;

// One fork of a file, or a folder's catalog facts. The entry of a file points at its copy
// (TreeEntry::readerRef); the copies live in the volume.
struct HfsForkInfo {
  HfsVolume* volume = nullptr;
  uint8_t forkFlags = 0;             // bit 0: resource fork
  HfsExtentRecord extents{};         // the first three extents
  uint32_t blocksInExtents = 0;
  HfsExtentRecord overflow{};        // the extents overflow record last used
  uint32_t overflowFirst = 0;        // its first fork block
  uint32_t overflowCount = 0;        // and the blocks it covers
  uint32_t blockCount = 0;           // ceil(logical size / allocation block size)
  uint32_t catalogNodeId = 0;
  uint32_t logicalSize = 0;
  uint32_t entryCount = 0;           // folders: valence + 2
  int64_t accessDate = 0;            // all three: the modification date, as Unix times
  int64_t contentModDate = 0;
  int64_t attributeModDate = 0;
};

struct HfsVolume {
  ImageDocument* doc = nullptr;
  std::array<uint8_t, 2048> masterDirectoryBlock{};
  BTree extents;
  BTree catalog;
  uint64_t allocationStart = 0;      // byte offset of allocation block 0
  uint64_t volumeStart = 0;          // 512-byte sector of the volume's start
  uint32_t allocationBlockSize = 0;
  uint32_t allocationBlockLog2 = 0;  // log2 when a power of two, else 0
  HfsForkInfo extentsFork;
  HfsForkInfo catalogFork;
  HfsForkInfo rootInfo;
  std::string volumeName;            // Mac Roman bytes, "/" replaced by ":"
  std::deque<HfsForkInfo> entryForks;
};

inline constexpr int kMaxHfsDirectoryDepth = 1000;
inline constexpr size_t kHfsDirectoryRecordSize = 70;
inline constexpr size_t kHfsFileRecordSize = 102;

// 1 when an HFS volume was found and both B-trees opened: the document then holds the volume.
int OpenHfsVolume(ImageDocument* doc);
// Loads the catalog under the document's root folder and sets the volume label; 0, or -1 when
// the catalog is damaged.
int LoadHfsTree(ImageDocument* doc);
// As ExtractHfsPlusFile, for entries of an HFS volume.
int ExtractHfsFile(ImageDocument* doc, const TreeEntry* entry, uint8_t* buffer, uint32_t firstSector, uint32_t count);
const HfsForkInfo* HfsEntryFork(const ImageDocument* doc, const TreeEntry* entry);
void FreeHfsVolume(HfsVolume* volume);

EntryRead ReadHfsForkBytes(HfsForkInfo* fork, uint64_t offset, uint8_t* out, size_t length);

// Unix time of an HFS date (seconds since 1904-01-01 in local time).
int64_t HfsDateToUnix(uint32_t date);
// The name as text: Mac Roman, with every "/" shown as ":".
std::u16string HfsNameToText(std::string_view macRoman);

int CompareHfsCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);
int CompareHfsExtentKeys(std::span<const uint8_t> a, std::span<const uint8_t> b);
int CompareHfsNames(std::string_view a, std::string_view b);

const FileSystemLoader& HfsFileSystemLoader();
