// Fork reading shared by the HFS and HFS+ readers. Their forks differ in the width and number of
// extents and in where allocation block 0 lies, not in how a fork block is found in an extent
// record, how a byte range is read run by run, or how sectors of a fork reach the extractor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/entry_data.h"
#include "filesystems/hfs/read_image_bytes.h"

struct ImageDocument;

// The allocation block of block `at` of the extents of `record`, and how many blocks follow it
// contiguously in its extent; false when the record covers fewer blocks.
template <typename ExtentRecord>
bool MapThroughExtents(const ExtentRecord& record, uint64_t at, uint64_t* allocationBlock, uint64_t* run) {
  for (const auto& extent : record) {
    if (at < extent.blockCount) {
      *allocationBlock = uint64_t{extent.startBlock} + at;
      *run = extent.blockCount - at;
      return true;
    }
    at -= extent.blockCount;
  }
  return false;
}

// Reads length bytes of a fork of blockCount blocks from byte offset. `map(n, &block, &run)`
// gives the allocation block of fork block n (false past the fork or when it cannot be found)
// and the blocks contiguous with it; allocation block b starts at image byte
// base + b × blockSize. Allocation block numbers are at most 32-bit and the readers bound the
// block size, so no product overflows.
template <typename MapBlock>
bool ReadForkRuns(ImageDocument* doc, uint64_t base, uint64_t blockSize, uint64_t blockCount, uint64_t offset,
                  uint8_t* out, size_t length, MapBlock map) {
  while (length > 0) {
    const uint64_t n = offset / blockSize;
    const uint64_t within = offset % blockSize;
    uint64_t block = 0;
    uint64_t run = 0;
    if (!map(n, &block, &run)) return false;
    run = std::min<uint64_t>(run, blockCount - n);
    const uint64_t available = run * blockSize - within;
    const size_t now = static_cast<size_t>(std::min<uint64_t>(available, length));
    if (ReadImageBytes(doc, base + block * blockSize + within, out, now) != now) return false;
    out += now;
    offset += now;
    length -= now;
  }
  return true;
}

// Copies count × 2048 bytes of the fork from byte firstSector × 2048 through `read` (the
// reader's fork-bytes function); bytes past the end of the fork read as zeros. count, or 0 when
// the range starts past the fork or a block cannot be read.
template <typename Fork, typename ReadBytes>
int ExtractForkSectors(Fork* fork, uint8_t* buffer, uint32_t firstSector, uint32_t count, ReadBytes read) {
  const uint64_t offset = uint64_t{firstSector} * 2048;
  const uint64_t length = uint64_t{count} * 2048;
  if (offset >= fork->logicalSize && !(offset == 0 && fork->logicalSize == 0)) return 0;
  const uint64_t inFork = std::min<uint64_t>(length, fork->logicalSize - offset);
  if (inFork > 0 && !read(fork, offset, buffer, static_cast<size_t>(inFork))) return 0;
  std::memset(buffer + inFork, 0, static_cast<size_t>(length - inFork));
  return static_cast<int>(count);
}

// The entry reader's part of both HFS readers: a range of the entry's data fork through `read`;
// an entry without a fork of this volume is a sector run (the ISO 9660 side of a hybrid).
template <typename Fork, typename ReadBytes>
EntryRead ReadForkEntry(ImageDocument* doc, TreeEntry* entry, const Fork* known, uint64_t offset,
                        std::span<uint8_t> out, ReadBytes read) {
  if (known == nullptr) return ReadSectorRunEntry(doc, entry, offset, out);
  auto* fork = const_cast<Fork*>(known);  // the overflow cache is updated
  if (offset > fork->logicalSize || out.size() > fork->logicalSize - offset) return EntryRead::kDamaged;
  return read(fork, offset, out.data(), out.size()) ? EntryRead::kOk : EntryRead::kReadFailed;
}
