// Fork reading shared by the HFS and HFS+ readers. Their forks differ in the width and number of
// extents and in where allocation block 0 lies, not in how a fork block is found in an extent
// record, how a byte range is read run by run, or how sectors of a fork reach the extractor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/entry_data.h"
#include "core/language.h"
#include "core/messages.h"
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

// Whether allocation blocks [first, first + count) are all marked in use in a volume bitmap
// (most significant bit first) that `readBitmap(byteOffset, out, length)` reads; false also
// when the bitmap cannot be read.
template <typename ReadBitmap>
bool AllocatedInBitmap(uint64_t first, uint64_t count, ReadBitmap readBitmap) {
  uint8_t bits[512];
  for (uint64_t block = first; block < first + count;) {
    const uint64_t byteOffset = block / 8;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(sizeof bits, (first + count + 7) / 8 - byteOffset));
    if (!readBitmap(byteOffset, bits, length)) return false;
    for (; block < first + count && block / 8 < byteOffset + length; ++block) {
      if ((bits[block / 8 - byteOffset] & (0x80 >> (block % 8))) == 0) return false;
    }
  }
  return true;
}

// What a fork may lie on: the volume's allocation blocks, and whether a run of them is marked
// in use (`inUse(first, count)`; fork blocks the bitmap itself is read through are not asked).
template <typename InUse>
struct ForkBounds {
  uint64_t volumeBlocks = 0;
  InUse inUse;
};

// Reads length bytes of a fork of blockCount blocks from byte offset. `map(n, &block, &run)`
// gives the allocation block of fork block n (false past the fork or when it cannot be found)
// and the blocks contiguous with it; allocation block b starts at image byte
// base + b × blockSize. Allocation block numbers are at most 32-bit and the readers bound the
// block size, so no product overflows. A fork block that cannot be mapped, lies past the volume
// or on a block the bitmap calls free is damage, said with its reason; only the image's own
// bytes failing to come is a failed read.
template <typename MapBlock, typename InUse>
EntryRead ReadForkRuns(ImageDocument* doc, uint64_t base, uint64_t blockSize, uint64_t blockCount, uint64_t offset,
                       uint8_t* out, size_t length, MapBlock map, const ForkBounds<InUse>& bounds) {
  while (length > 0) {
    const uint64_t n = offset / blockSize;
    const uint64_t within = offset % blockSize;
    uint64_t block = 0;
    uint64_t run = 0;
    if (!map(n, &block, &run)) {
      SetLastErrorText(GetLangString(0, u"The extents of the file do not cover its size: the image is damaged."));
      return EntryRead::kDamaged;
    }
    run = std::min<uint64_t>(run, blockCount - n);
    const uint64_t available = run * blockSize - within;
    const size_t now = static_cast<size_t>(std::min<uint64_t>(available, length));
    const uint64_t touched = (within + now + blockSize - 1) / blockSize;
    // The whole extent is judged, not only the part read now: one that runs off the volume is
    // said so even where its first blocks happen to lie inside.
    if (block >= bounds.volumeBlocks || run > bounds.volumeBlocks - block) {
      SetLastErrorText(GetLangString(0, u"A block of the file lies past the end of the volume: the image is damaged."));
      return EntryRead::kDamaged;
    }
    if (!bounds.inUse(block, touched)) {
      SetLastErrorText(GetLangString(0, u"A block of the file is marked free in the volume's allocation bitmap: the image is damaged."));
      return EntryRead::kDamaged;
    }
    if (ReadImageBytes(doc, base + block * blockSize + within, out, now) != now) return EntryRead::kReadFailed;
    out += now;
    offset += now;
    length -= now;
  }
  return EntryRead::kOk;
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
  if (inFork > 0 && read(fork, offset, buffer, static_cast<size_t>(inFork)) != EntryRead::kOk) return 0;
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
  return read(fork, offset, out.data(), out.size());
}
