// Reads the boot sector of a FAT12, FAT16 or FAT32 volume (Microsoft's FAT documentation,
// "FAT: General Overview of On-Disk Format" 1.03) and holds the first FAT in memory.
//
// The FAT type follows the cluster count as that document says (below 4,085 FAT12, below
// 65,525 FAT16), whatever the type text of the boot sector claims; a boot sector laid out as
// FAT32 (no fixed root directory, 16-bit FAT size 0) stays FAT32 also with fewer clusters, as
// formatters make such volumes and every reader accepts them. Every field is checked before it
// is used: the FATs, the root directory and the data area must fit in the volume and the volume
// on the disk, and the in-memory FAT must hold entries 0 to N + 1 (else N is lowered). FAT32
// entries keep their reserved top four bits when written. The FSInfo free count is only a hint
// to other systems: the free clusters are counted from the FAT itself.
#include "filesystems/fat/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/image_document.h"
#include "core/partitions.h"

namespace {

constexpr FatTypeConstants kConstants[3] = {
    {0xFF8, 0xFFF, 0, 0xFFF, 0xFF7, "FAT12   "},
    {0xFFF8, 0xFFFF, 0, 0xFFFF, 0xFFF7, "FAT16   "},
    {0xFFFFFFF8, 0xFFFFFFFF, 0, 0x0FFFFFFF, 0x0FFFFFF7, "FAT32   "},
};
constexpr uint32_t kFsInfoSector = 1;
constexpr uint32_t kFsInfoBackupSector = 7;
// A FAT larger than this (a FAT32 volume of several TiB) is not held in memory.
constexpr uint64_t kMaxFatBytes = uint64_t{512} << 20;

bool OneBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool ReadPartitionSectors(ImageDocument* doc, uint64_t relative, uint8_t* buffer, uint64_t count) {
  uint64_t first = doc->fatVolume->partitionStart + relative;
  while (count > 0) {
    const int n = static_cast<int>(std::min<uint64_t>(count, 1024));
    if (ReadDiskSectors(doc, static_cast<int64_t>(first), buffer, n) != n) return false;
    buffer += static_cast<size_t>(n) * 512;
    count -= static_cast<uint64_t>(n);
    first += static_cast<uint64_t>(n);
  }
  return true;
}

// The largest cluster count N whose entries 0 to N + 1 fit in `fatBytes`.
uint64_t ClustersFitting(int type, uint64_t fatBytes) {
  uint64_t entries = 0;
  if (type == FAT_TYPE_12) entries = fatBytes >= 1 ? (2 * fatBytes - 2) / 3 : 0;  // two 12-bit entries in 3 bytes
  else entries = fatBytes / (type == FAT_TYPE_16 ? 2 : 4);
  return entries > 2 ? entries - 2 : 0;
}

uint32_t CountFree(ImageDocument* doc, uint32_t* firstFree) {
  const FatVolume& v = *doc->fatVolume;
  uint32_t count = 0;
  *firstFree = 0;
  for (uint32_t c = 2; c <= v.clusterCount + 1; ++c) {
    if (GetFatEntry(doc, c) == 0) {
      ++count;
      if (*firstFree == 0) *firstFree = c;
    }
  }
  return count;
}

void WriteFatFsInfo(ImageDocument* doc) {
  FatVolume& v = *doc->fatVolume;
  uint8_t sector[512];
  if (ReadDiskSectors(doc, static_cast<int64_t>(v.partitionStart + kFsInfoSector), sector, 1) != 1) return;
  if (GetLe32(sector) != 0x41615252) return;  // not an FSInfo sector: leave it alone
  PutLe32(sector + 488, FatFreeClusters(doc));
  PutLe32(sector + 492, v.nextFree);
  WriteFatCachedSectors(doc, static_cast<int64_t>(v.partitionStart + kFsInfoSector), sector, 1);
  if (kFsInfoBackupSector < v.fatStart)
    WriteFatCachedSectors(doc, static_cast<int64_t>(v.partitionStart + kFsInfoBackupSector), sector, 1);
}

// What a boot sector says it is: a FAT type text and the extended boot signature that precedes
// it (mkfs.fat and every formatter write both), at the places of FAT12/16 or of FAT32. Only a
// sector that says so is taken for a damaged FAT volume when its geometry cannot stand;
// without them it may be anything else.
enum class DeclaredFat { kNone, kFat12Or16, kFat32 };

DeclaredFat DeclaredFatOf(const uint8_t* b) {
  if ((b[66] == 0x28 || b[66] == 0x29) && std::memcmp(b + 82, "FAT32", 5) == 0) return DeclaredFat::kFat32;
  if ((b[38] == 0x28 || b[38] == 0x29) && std::memcmp(b + 54, "FAT", 3) == 0) return DeclaredFat::kFat12Or16;
  return DeclaredFat::kNone;
}

}  // namespace

uint32_t FatSectorSizeOf(const ImageDocument* doc) {
  return doc->fatVolume != nullptr ? GetLe16(doc->fatVolume->bootSector.data() + 11) : 0;
}

int ReadFatBootSector(ImageDocument* doc) {
  FatVolume& v = *doc->fatVolume;
  v.partitionStart = PartitionStartSector(doc);
  uint8_t* b = v.bootSector.data();
  const int wasQuiet = doc->quietReads;
  doc->quietReads = 1;
  const bool read = ReadDiskSectors(doc, static_cast<int64_t>(v.partitionStart), b, 1) == 1;
  doc->quietReads = wasQuiet;
  if (!read || b[510] != 0x55 || b[511] != 0xAA) return -1;
  const DeclaredFat declaredType = DeclaredFatOf(b);
  const bool declared = declaredType != DeclaredFat::kNone;
  // A field that cannot stand: a declared FAT volume is damaged; any other sector is not FAT.
  const auto refuse = [&](FatBootField field, uint64_t value, uint64_t limit = 0) {
    if (!declared) return -1;
    v.bootFault = {field, value, limit};
    return kFatBootSectorDamaged;
  };
  const uint32_t sectorSize = GetLe16(b + 11);
  const uint32_t spc = b[13];
  const uint32_t reserved = GetLe16(b + 14);
  const uint32_t fats = b[16];
  const uint32_t rootEntries = GetLe16(b + 17);
  const uint32_t total16 = GetLe16(b + 19);
  const uint32_t fatSize16 = GetLe16(b + 22);
  const uint32_t total32 = GetLe32(b + 32);
  const uint32_t fatSize32 = GetLe32(b + 36);
  if (!OneBit(spc)) return refuse(FatBootField::kSectorsPerCluster, spc);
  if (reserved == 0) return refuse(FatBootField::kReservedSectors, 0);
  if (fats == 0 || fats > 4) return refuse(FatBootField::kFatCount, fats);
  // A FAT12/16 boot sector keeps its drive number and extended boot signature where FAT32 keeps
  // the 32-bit FAT size: a 16-bit size of 0 there is no FAT32 size.
  const uint32_t fatSize = fatSize16 != 0 || declaredType == DeclaredFat::kFat12Or16 ? fatSize16 : fatSize32;
  if (sectorSize != 512) {
    // Read as 512-byte sectors such a volume would show nothing, or garbage, as if it were
    // whole: a FAT boot sector of another sector size is refused, never taken for no volume.
    if (!OneBit(sectorSize) || sectorSize < 512) return refuse(FatBootField::kBytesPerSector, sectorSize);
    if (fatSize == 0) return refuse(FatBootField::kFatSize, 0);
    return declared ? kFatSectorSizeUnsupported : -1;
  }
  if (fatSize == 0) return refuse(FatBootField::kFatSize, 0);
  const uint64_t total = total16 != 0 ? total16 : total32;
  if (total == 0) return refuse(FatBootField::kTotalSectors, 0);
  const uint32_t rootSectors = (rootEntries * 32 + 511) / 512;
  const uint64_t dataStart = reserved + uint64_t{fats} * fatSize + rootSectors;
  if (dataStart + spc > total) return refuse(FatBootField::kAreasPastVolume, dataStart, total);
  // The volume must lie on the disk (the partition length is the disk's when there is no table).
  const uint64_t available = PartitionLengthSectors(doc);
  if (available != 0 && total > available) {
    const uint64_t diskSectors = DiskSizeBytes(doc) / 512;
    if (v.partitionStart + total > diskSectors && v.partitionStart < diskSectors) return kFatVolumeCutShort;
    return refuse(FatBootField::kVolumePastPartition, total, available);
  }

  uint64_t clusters = (total - dataStart) / spc;
  const bool fat32Layout = rootEntries == 0 && fatSize16 == 0;
  int type = clusters < kFat12ClusterLimit ? FAT_TYPE_12 : clusters < kFat16ClusterLimit ? FAT_TYPE_16 : FAT_TYPE_32;
  if (fat32Layout) type = FAT_TYPE_32;
  if (!fat32Layout && rootEntries == 0) return refuse(FatBootField::kRootEntries, 0);
  if (type == FAT_TYPE_32 && !fat32Layout) return refuse(FatBootField::kClusterCount, clusters);
  const uint64_t fatBytes = uint64_t{fatSize} * 512;
  if (fatBytes > kMaxFatBytes) return refuse(FatBootField::kFatTooLarge, fatSize);
  // The in-memory FAT must hold entries 0 to N + 1.
  clusters = std::min(clusters, ClustersFitting(type, fatBytes));
  if (clusters == 0 || clusters > 0x0FFFFFF0) return -1;

  v.fatType = type;
  v.constants = kConstants[type - 1];
  v.constants.entry0 = (v.constants.entry0 & ~0xFFu) | b[21];
  v.sectorsPerCluster = spc;
  v.clusterSize = spc * 512;
  v.slotsPerCluster = v.clusterSize / 32;
  v.fatStart = reserved;
  v.fatSectors = fatSize;
  v.fatCount = fats;
  v.totalSectors = static_cast<uint32_t>(total);
  v.rootDirSector = reserved + fats * fatSize;
  v.rootDirSectors = type == FAT_TYPE_32 ? 0 : rootSectors;
  v.firstDataSector = static_cast<uint32_t>(dataStart);
  v.clusterCount = static_cast<uint32_t>(clusters);
  if (type == FAT_TYPE_32) {
    v.rootCluster = GetLe32(b + 44) & 0x0FFFFFFF;
    if (v.rootCluster < 2 || v.rootCluster > v.clusterCount + 1) {
      return refuse(FatBootField::kRootCluster, v.rootCluster, uint64_t{v.clusterCount} + 1);
    }
  }

  v.fat.assign(fatBytes, 0);
  if (!ReadPartitionSectors(doc, v.fatStart, v.fat.data(), fatSize)) return -1;
  if (type != FAT_TYPE_32) {
    v.rootDir.assign(size_t{rootEntries} * 32, 0);
    std::vector<uint8_t> sectors(size_t{rootSectors} * 512);
    if (!ReadPartitionSectors(doc, v.rootDirSector, sectors.data(), rootSectors)) return -1;
    std::memcpy(v.rootDir.data(), sectors.data(), v.rootDir.size());
  }
  // Counted when first needed: browsing and extracting never need it, and a large FAT32 volume
  // holds millions of entries.
  v.freeCounted = false;
  v.nextFree = 0;
  if (type == FAT_TYPE_32) {
    uint8_t info[512];
    if (ReadDiskSectors(doc, static_cast<int64_t>(v.partitionStart + kFsInfoSector), info, 1) != 1) return -1;
    const uint32_t hint = GetLe32(info + 492);
    if (hint >= 2 && hint <= v.clusterCount + 1) v.nextFree = hint;
  }
  v.fatChanged = 0;
  return 0;
}

uint32_t FatFreeClusters(ImageDocument* doc) {
  FatVolume& v = *doc->fatVolume;
  if (!v.freeCounted) {
    uint32_t firstFree = 0;
    v.freeCount = CountFree(doc, &firstFree);
    v.freeCounted = true;
    if (v.nextFree == 0) v.nextFree = firstFree != 0 ? firstFree : 2;
  }
  return v.freeCount;
}

uint32_t GetFatEntry(ImageDocument* doc, uint32_t n) {
  const FatVolume& v = *doc->fatVolume;
  if (n >= uint64_t{v.clusterCount} + 2) return v.constants.endOfChain;
  const uint8_t* fat = v.fat.data();
  switch (v.fatType) {
    case FAT_TYPE_12: {
      const size_t at = size_t{n} * 3 / 2;
      const uint16_t pair = GetLe16(fat + at);
      return (n & 1) ? pair >> 4 : pair & 0xFFF;
    }
    case FAT_TYPE_16:
      return GetLe16(fat + size_t{n} * 2);
    default:
      return GetLe32(fat + size_t{n} * 4) & 0x0FFFFFFF;
  }
}

void SetFatEntry(ImageDocument* doc, uint32_t n, uint32_t value) {
  FatVolume& v = *doc->fatVolume;
  if (n >= uint64_t{v.clusterCount} + 2) return;
  uint8_t* fat = v.fat.data();
  switch (v.fatType) {
    case FAT_TYPE_12: {
      const size_t at = size_t{n} * 3 / 2;
      uint16_t pair = GetLe16(fat + at);
      if (n & 1) pair = static_cast<uint16_t>((pair & 0x000F) | ((value & 0xFFF) << 4));
      else pair = static_cast<uint16_t>((pair & 0xF000) | (value & 0xFFF));
      PutLe16(fat + at, pair);
      break;
    }
    case FAT_TYPE_16:
      PutLe16(fat + size_t{n} * 2, static_cast<uint16_t>(value));
      break;
    default: {
      const uint32_t old = GetLe32(fat + size_t{n} * 4);
      PutLe32(fat + size_t{n} * 4, (old & 0xF0000000) | (value & 0x0FFFFFFF));
      break;
    }
  }
  v.fatChanged = 1;
  ++v.fatGeneration;
}

bool IsFatChainEnd(const FatVolume& volume, uint32_t value) {
  return value < 2 || value > volume.clusterCount + 1;
}

uint32_t AllocateFatCluster(ImageDocument* doc) {
  FatVolume& v = *doc->fatVolume;
  const uint32_t last = v.clusterCount + 1;
  uint32_t start = v.nextFree >= 2 && v.nextFree <= last ? v.nextFree : 2;
  uint32_t found = 0;
  for (uint32_t c = start; c <= last && found == 0; ++c) {
    if (GetFatEntry(doc, c) == 0) found = c;
  }
  for (uint32_t c = 2; c < start && found == 0; ++c) {
    if (GetFatEntry(doc, c) == 0) found = c;
  }
  if (found == 0) return 0;
  SetFatEntry(doc, found, v.constants.endOfChain);
  v.nextFree = found;
  // Not counted yet: the count, when made, reads the FAT as it is then.
  if (v.freeCounted && v.freeCount > 0) --v.freeCount;
  return found;
}

void FreeFatCluster(ImageDocument* doc, uint32_t cluster) {
  FatVolume& v = *doc->fatVolume;
  if (cluster < 2 || cluster > v.clusterCount + 1 || GetFatEntry(doc, cluster) == 0) return;
  SetFatEntry(doc, cluster, 0);
  if (v.freeCounted) ++v.freeCount;
}

uint32_t FatClusterToSector(ImageDocument* doc, uint32_t cluster) {
  const FatVolume& v = *doc->fatVolume;
  return v.firstDataSector + v.sectorsPerCluster * (cluster - 2);
}

void FlushFat(ImageDocument* doc) {
  FatVolume& v = *doc->fatVolume;
  if (v.fatChanged) {
    for (uint32_t copy = 0; copy < v.fatCount; ++copy) {
      const uint64_t first = v.partitionStart + v.fatStart + uint64_t{copy} * v.fatSectors;
      WriteFatCachedSectors(doc, static_cast<int64_t>(first), v.fat.data(), static_cast<int>(v.fatSectors));
    }
    v.fatChanged = 0;
    if (v.fatType == FAT_TYPE_32) WriteFatFsInfo(doc);
  }
  if (v.fatType != FAT_TYPE_32 && v.rootChanged) {
    std::vector<uint8_t> sectors(size_t{v.rootDirSectors} * 512, 0);
    std::memcpy(sectors.data(), v.rootDir.data(), v.rootDir.size());
    WriteFatCachedSectors(doc, static_cast<int64_t>(v.partitionStart + v.rootDirSector), sectors.data(),
                          static_cast<int>(v.rootDirSectors));
    v.rootChanged = 0;
  }
}

void FreeFatVolume(ImageDocument* doc) {
  delete doc->fatVolume;
  doc->fatVolume = nullptr;
}
