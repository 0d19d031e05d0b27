// The volume layer of the FAT reader and writer: the boot sector and geometry of a FAT12, FAT16
// or FAT32 volume on a partition, the first FAT held in memory with entry access and cluster
// allocation, the FAT32 FSInfo values, and the FatSectorCache in which every change made inside
// the volume is held (the image file is never written). Sector numbers given to the cache are
// absolute 512-byte disk sectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesystems/fat/fat_boot_fault.h"
#include "platform/file_io.h"

struct ImageDocument;
struct FatFileChain;

enum FatType : int { FAT_TYPE_12 = 1, FAT_TYPE_16 = 2, FAT_TYPE_32 = 3 };

struct FatTypeConstants {
  uint32_t entry0;
  uint32_t entry1;
  uint32_t freeValue;
  uint32_t endOfChain;
  uint32_t bad;
  const char* name;
};

// Below these cluster counts a volume is FAT12, then FAT16 (the rule of Microsoft's FAT documentation).
inline constexpr uint32_t kFat12ClusterLimit = 4085;
inline constexpr uint32_t kFat16ClusterLimit = 65525;
// Volumes larger than this keep changed clusters in a temporary file.
inline constexpr uint64_t kFatMemoryCacheSectors = 65536;

struct FatVolume {
  int32_t fatType = 0;
  uint32_t firstDataSector = 0;  // partition-relative
  uint32_t rootDirSector = 0;    // partition-relative (FAT12/16)
  uint32_t rootDirSectors = 0;   // FAT12/16 root size in sectors; 0 for FAT32
  uint32_t clusterCount = 0;     // N: valid clusters are 2 .. N + 1
  uint32_t slotsPerCluster = 0;
  uint32_t clusterSize = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t totalSectors = 0;
  uint32_t nextFree = 2;          // where the search for a free cluster starts; 0 not yet known
  uint32_t freeCount = 0;         // good while freeCounted (FatFreeClusters)
  bool freeCounted = false;
  int32_t fatChanged = 0;
  int32_t rootChanged = 0;
  uint32_t fatStart = 0;         // reserved sectors
  uint32_t fatSectors = 0;       // sectors of one FAT
  uint32_t fatCount = 0;
  uint32_t rootCluster = 0;      // FAT32
  uint64_t partitionStart = 0;   // absolute
  std::array<uint8_t, 512> bootSector{};
  std::vector<uint8_t> fat;      // the first FAT
  std::vector<uint8_t> rootDir;  // FAT12/16 root directory copy
  FatTypeConstants constants{};
  // Set by the reader when the tree load met a volume label entry.
  bool labelFound = false;
  // Counts changes of the FAT: a kept file chain is good while its generation matches.
  uint64_t fatGeneration = 0;
  // The chain of the file read last (fat_chain.h); extraction reads one file at a time.
  std::mutex chainLock;
  std::shared_ptr<const FatFileChain> lastChain;
  // Why ReadFatBootSector gave kFatBootSectorDamaged.
  FatBootFault bootFault;
};

struct FatSectorCache {
  uint64_t coveredSectors = 0;   // absolute: partition start + first data sector
  uint64_t firstCovered = 0;     // absolute: the partition start
  std::vector<std::unique_ptr<std::array<uint8_t, 512>>> sectors;  // index: sector - firstCovered
  std::vector<std::unique_ptr<uint8_t[]>> clusters;                // memory mode, index cluster - 2
  std::vector<uint32_t> clusterSlots;                              // file mode: 1-based slot, 0 none
  FileHandle tempFile = kNoFile;
  std::u16string tempPath;
  uint32_t nextSlot = 1;
};

// Where an entry's short slot lies and what it points to (TreeEntry::fatRecord).
struct FatDirectoryRecord {
  uint32_t directoryCluster = 0;  // 0 for the FAT12/16 root
  uint32_t shortSlot = 0;
  uint32_t slotCount = 0;         // long-name slots + 1
  uint32_t firstCluster = 0;
  uint32_t size = 0;
  uint32_t attributes = 0;
};
using FatEntryLocation = FatDirectoryRecord;

// 0, or -1 when the partition holds no FAT volume this reader accepts, or
// kFatVolumeCutShort when a sound boot sector describes a volume that runs past the end of the
// image file (a truncated image).
inline constexpr int kFatVolumeCutShort = -2;
// A boot sector laid out as FAT's whose sectors are not 512 bytes (mkfs.fat -S 4096): the
// reader takes 512-byte sectors only. FatSectorSizeOf gives the size it declares.
inline constexpr int kFatSectorSizeUnsupported = -3;
uint32_t FatSectorSizeOf(const ImageDocument* doc);
// A boot sector that declares FAT whose geometry cannot stand (FatVolume::bootFault says which
// field): a damaged FAT volume, which no other reader is to take for its own.
inline constexpr int kFatBootSectorDamaged = -4;
int ReadFatBootSector(ImageDocument* doc);
uint32_t GetFatEntry(ImageDocument* doc, uint32_t n);
// The free clusters, counted from the FAT at the first call and kept up to date from then on.
uint32_t FatFreeClusters(ImageDocument* doc);
void SetFatEntry(ImageDocument* doc, uint32_t n, uint32_t value);
// True when a FAT value ends a chain (end of chain, bad, free, or no valid cluster).
bool IsFatChainEnd(const FatVolume& volume, uint32_t value);
// A cluster now marked end of chain, or 0 when none is free.
uint32_t AllocateFatCluster(ImageDocument* doc);
// Marks a cluster free and counts it.
void FreeFatCluster(ImageDocument* doc, uint32_t cluster);
uint32_t FatClusterToSector(ImageDocument* doc, uint32_t cluster);
void FlushFat(ImageDocument* doc);

void CreateFatSectorCache(ImageDocument* doc);
int WriteFatCachedSectors(ImageDocument* doc, int64_t firstSector, const uint8_t* data, int count);
// Cached system-area sectors and cached clusters are served from the cache; the rest from the
// disk (through its container).
int ReadFatCachedSectors(ImageDocument* doc, int64_t firstSector, uint8_t* buffer, int count);
int WriteFatCluster(ImageDocument* doc, const uint8_t* data, uint32_t cluster);
int ReadFatCluster(ImageDocument* doc, uint8_t* buffer, uint32_t cluster);
// `count` clusters that follow each other on the disk, from `cluster` on, in one read; 0 or -1.
int ReadFatClusterRun(ImageDocument* doc, uint8_t* buffer, uint32_t cluster, uint32_t count);
void FreeFatVolume(ImageDocument* doc);
void FreeFatSectorCache(ImageDocument* doc);
