// Directories of a FAT volume as the reader and the writer share them: read whole, changed in
// memory, written back cluster by cluster (or as the FAT12/16 root copy).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

inline constexpr uint8_t kFatAttrReadOnly = 0x01;
inline constexpr uint8_t kFatAttrVolumeLabel = 0x08;
inline constexpr uint8_t kFatAttrDirectory = 0x10;
inline constexpr uint8_t kFatAttrLongName = 0x0F;
inline constexpr uint8_t kFatSlotDeleted = 0xE5;
inline constexpr int kFatMaxLongNameSlots = 20;
inline constexpr int kFatMaxLongName = 255;
// Deeper folder nesting than this is not loaded (paths of 260 characters reach at most ~130).
inline constexpr int kMaxFatDirectoryDepth = 256;
// A directory holds at most 65,536 slots of 32 bytes; a longer chain is not read further.
inline constexpr uint64_t kFatMaxDirectoryBytes = 65536 * 32;

struct FatDirectory {
  std::vector<uint32_t> clusters;  // in chain order; empty for the FAT12/16 root
  std::vector<uint8_t> bytes;
  uint32_t slotCount = 0;
  uint32_t slotsPerCluster = 0;
  uint32_t firstCluster = 0;       // 0 for the FAT12/16 root
  // Entries were found after the end marker (a zeroed entry or cluster ends the directory
  // early): they are not read, the directory is damaged and must not be written.
  bool entriesAfterEnd = false;
  uint8_t* Slot(uint32_t i) { return bytes.data() + size_t{i} * 32; }
};

// The clusters of a chain from `first`, at most N of them (a loop ends the walk; fat_chain.h).
std::vector<uint32_t> FatChain(ImageDocument* doc, uint32_t first);
// 0, or -1 when the chain could not be followed at all.
int ReadFatDirectory(ImageDocument* doc, uint32_t cluster, FatDirectory* dir);
int WriteFatDirectory(ImageDocument* doc, FatDirectory* dir);
// Why FindFatDirectorySlots found no place.
inline constexpr int64_t kFatNoSlotsLeft = -1;    // the directory is at its most slots, or a root that cannot grow
inline constexpr int64_t kFatNoClusterLeft = -2;  // the volume has no free cluster to grow it by
inline constexpr int64_t kFatGrowthUnwritten = -3;  // the cluster it grew by could not be written
// The first of n consecutive free slots, marked taken, growing the directory by a cluster when
// needed (the FAT12/16 root cannot grow); the index of the last one (a short entry's slot), or
// one of the reasons above.
int64_t FindFatDirectorySlots(ImageDocument* doc, FatDirectory* dir, uint32_t n);
// The directory cluster of a folder: its own first cluster, or for the root the FAT32 root
// cluster or 0.
uint32_t FatFolderCluster(ImageDocument* doc, const TreeFolder* folder);
// A folder's path as messages show it ("/" for the root).
std::u16string FatFolderShownPath(ImageDocument* doc, const TreeFolder* folder);
// Why nothing may be written into the damaged folder at `folderPath`.
std::u16string FatDamagedFolderText(std::u16string_view folderPath);
uint8_t FatShortNameChecksum(const uint8_t* name11);
// The 8.3 text of a short entry: "NAME.EXT", or "NAME" for a blank extension.
std::string FormatFatShortName(const uint8_t* name11);
// DOS date and time of a time_t (local time, 1980 at the earliest).
void MakeFatDateTime(int64_t t, uint16_t* date, uint16_t* time);
