// What makes the boot sector of a damaged FAT volume unreadable. A boot sector that declares
// FAT (a FAT type text with its extended boot signature) whose geometry cannot stand is a damaged
// FAT volume, not a disk of another kind and not an empty volume: the reader refuses it and says
// which field failed, with the value found there.
#pragma once

#include <cstdint>
#include <string>

enum class FatBootField : uint8_t {
  kNone,
  kBytesPerSector,      // not a power of two from 512 on
  kSectorsPerCluster,   // 0 or not a power of two
  kReservedSectors,     // 0: the boot sector itself is reserved
  kFatCount,            // 0, or more than a reader takes
  kRootEntries,         // 0 on a volume with a fixed root directory (FAT12, FAT16)
  kFatSize,             // 0
  kTotalSectors,        // 0
  kAreasPastVolume,     // reserved sectors, FATs and root directory leave no data area (value: their end)
  kVolumePastPartition, // the volume is longer than its partition (limit: the partition's length)
  kClusterCount,        // too many clusters for a fixed root directory (FAT12/16)
  kRootCluster,         // the FAT32 root directory's first cluster is no cluster of the volume
  kFatTooLarge,         // a FAT larger than the reader holds in memory (sectors)
};

struct FatBootFault {
  FatBootField field = FatBootField::kNone;
  uint64_t value = 0;  // what the field holds
  uint64_t limit = 0;  // what it is measured against (the volume's or partition's sectors, the last cluster)
};

// The sentence that names the failed field, for the message of a refused volume.
std::u16string DescribeFatBootFault(const FatBootFault& fault);
