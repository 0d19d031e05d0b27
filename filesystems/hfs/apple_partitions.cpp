// Apple partition map ("Inside Macintosh: Devices", the driver descriptor in block 0 and one
// 512-byte entry per block from block 1, each starting with "PM") and the "TS" partition table
// of older Macintosh disks (a table of 12-byte entries in block 1, tagged "TFS1").
//
// Strategy: the map is walked with the entry count of its first entry, bounded by
// kMaxApplePartitionEntries, and stops at the first block that is not an entry. The "TS" table
// is read by one rule for HFS and HFS+ alike: the first matching entry wins (the two readers of
// the original program disagreed, one taking the first, one the last).
#include "filesystems/hfs/apple_partitions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_order.h"
#include "filesystems/hfs/read_image_bytes.h"

namespace {

constexpr size_t kEntryBytes = 512;
constexpr size_t kTsEntries = 42;
constexpr size_t kTsEntryBytes = 12;

bool ReadBlock(ImageDocument* doc, uint64_t diskStart, uint32_t blockBytes, uint64_t block, uint8_t* out) {
  if (block > (std::numeric_limits<uint64_t>::max() - diskStart) / blockBytes) return false;
  return ReadImageBytes(doc, diskStart + block * blockBytes, out, kEntryBytes) == kEntryBytes;
}

std::optional<uint64_t> TsPartition(const uint8_t* block, uint32_t blockBytes) {
  for (size_t i = 0; i < kTsEntries; ++i) {
    const uint8_t* entry = block + 2 + i * kTsEntryBytes;
    const uint32_t start = GetBe32(entry);
    const uint32_t length = GetBe32(entry + 4);
    if (start != 0 && length != 0 && std::memcmp(entry + 8, "TFS1", 4) == 0) return uint64_t{start} * blockBytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> FindApplePartition(ImageDocument* doc, uint64_t diskStart, uint32_t blockBytes) {
  if (blockBytes < kEntryBytes) return std::nullopt;
  uint8_t block[kEntryBytes];
  if (!ReadBlock(doc, diskStart, blockBytes, 1, block)) return std::nullopt;
  if (block[0] == 'T' && block[1] == 'S') return TsPartition(block, blockBytes);
  if (block[0] != 'P' || block[1] != 'M') return std::nullopt;
  const uint32_t entries = std::min(GetBe32(block + 4), kMaxApplePartitionEntries);
  for (uint32_t i = 0; i < entries; ++i) {
    if (i > 0 && !ReadBlock(doc, diskStart, blockBytes, uint64_t{i} + 1, block)) return std::nullopt;
    if (block[0] != 'P' || block[1] != 'M') return std::nullopt;
    if (std::memcmp(block + 48, "Apple_HFS", 9) != 0) continue;
    const uint32_t first = GetBe32(block + 8);
    if (first == 0) continue;
    return uint64_t{first} * blockBytes;
  }
  return std::nullopt;
}
