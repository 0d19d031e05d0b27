// Reads UIF compressed disc images into a BlockMap.
//
// Format (little-endian): the last 64 bytes of the file are the trailer, magic "bbis", with the
// image's sector size at offset 20 and the offset of the block table at 28 (u64). The table
// starts with a 16-byte header, magic "blhr", a size (the zlib stream after the header is size
// - 8 bytes long) and the entry count at offset 12; the stream inflates to 24-byte entries:
// stored offset (u64), stored length (u32), first sector (u32, not used: runs are placed in
// order), sector count (u32) and type (1 or 2 raw, 3 zeros, 5 or 7 zlib; other types are
// skipped). Encrypted images are not supported.
//
// Strategy: the trailer does not say whether the image holds 2048-byte sectors or raw 2352-byte
// sectors (and where the user data sits in them), so the opener builds the map for each layout
// in turn and keeps the first whose file system is found. Entry count, table size and every run
// are checked against the file before use; sector count x sector size is computed in 64 bits.
#include "containers/blockmap/uif.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "containers/blockmap/block_map.h"
#include "containers/compression_libraries.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"

namespace {

constexpr size_t kTrailerSize = 64;
constexpr size_t kTableHeaderSize = 16;
constexpr size_t kEntrySize = 24;
constexpr size_t kLargeRunThreshold = 262144;

struct Layout {
  int32_t sectorSize;
  int32_t userDataOffset;
};
constexpr std::array<Layout, 3> kLayouts = {{{2048, 0}, {2352, 16}, {2352, 24}}};

uint32_t RunKindOfType(uint32_t type, bool* skip) {
  *skip = false;
  switch (type) {
    case 1:
    case 2: return BLOCK_RUN_RAW;
    case 3: return BLOCK_RUN_ZERO;
    case 5:
    case 7: return BLOCK_RUN_ZLIB;
    default: *skip = true; return 0;
  }
}

// The inflated block table; empty on any failure.
std::vector<uint8_t> ReadBlockTable(const ImageDocument* doc, uint64_t tableOffset) {
  std::array<uint8_t, kTableHeaderSize> head{};
  if (tableOffset > doc->fileSize || doc->fileSize - tableOffset < head.size()) return {};
  if (!ReadAt(doc->imageFile, head.data(), tableOffset, head.size())) return {};
  if (std::memcmp(head.data(), "blhr", 4) != 0) return {};
  const uint32_t size = GetLe32(head.data() + 4);
  const uint32_t entryCount = GetLe32(head.data() + 12);
  if (size < 8 || entryCount == 0 || entryCount > kMaxBlockMapRuns) return {};
  const uint64_t streamLength = size - 8;
  if (streamLength > doc->fileSize - tableOffset - kTableHeaderSize) return {};
  // Deflate cannot expand more than about 1032 times, so a short stream cannot hold a huge table.
  const uint64_t tableBytes = uint64_t{entryCount} * kEntrySize;
  if (tableBytes > streamLength * 1032 + 64) return {};
  std::vector<uint8_t> stream(static_cast<size_t>(streamLength));
  if (!ReadAt(doc->imageFile, stream.data(), tableOffset + kTableHeaderSize, stream.size())) return {};
  std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
  z_stream z{};
  if (compression::InflateInit(&z) != Z_OK) return {};
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = table.data();
  z.avail_out = static_cast<uInt>(table.size());
  const int result = compression::Inflate(&z, Z_SYNC_FLUSH);
  const bool complete = (result == Z_OK || result == Z_STREAM_END) && z.avail_out == 0;
  compression::InflateEnd(&z);
  if (!complete) return {};
  return table;
}

int FillUifMap(ImageDocument* doc, BlockMap* map) {
  if (doc->fileSize <= kTrailerSize) return -1;
  std::array<uint8_t, kTrailerSize> trailer{};
  if (!ReadAt(doc->imageFile, trailer.data(), doc->fileSize - kTrailerSize, trailer.size())) return -1;
  if (std::memcmp(trailer.data(), "bbis", 4) != 0) return -1;
  const uint32_t imageSectorSize = GetLe32(trailer.data() + 20);
  const uint64_t tableOffset = GetLe64(trailer.data() + 28);
  if (imageSectorSize == 0) return -1;
  const std::vector<uint8_t> table = ReadBlockTable(doc, tableOffset);
  if (table.empty()) return -1;
  uint64_t largest = 0;
  for (size_t at = 0; at < table.size(); at += kEntrySize) {
    const uint8_t* entry = table.data() + at;
    bool skip = false;
    const uint32_t kind = RunKindOfType(GetLe32(entry + 20), &skip);
    if (skip) continue;
    const uint64_t storedLength = GetLe32(entry + 8);
    const uint64_t outputLength = uint64_t{GetLe32(entry + 16)} * imageSectorSize;
    if (AddBlockMapRun(map, kind, GetLe64(entry), storedLength, outputLength) != 0) return -1;
    if (kind == BLOCK_RUN_ZLIB) largest = std::max({largest, storedLength, outputLength});
  }
  if (map->runs.empty()) return -1;
  if (largest > kLargeRunThreshold) {
    // Sized once for the largest stored run, so reads never have to grow it.
    constexpr size_t kSlack = 23520;
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[static_cast<size_t>(largest) + kSlack]);
    if (!work) return -1;
    map->work = std::move(work);
    map->workCapacity = static_cast<size_t>(largest);
  }
  return 0;
}

}  // namespace

int BuildUifBlockMap(ImageDocument* doc, int32_t sectorSize, int32_t userDataOffset) {
  BlockMap* map = NewDocumentBlockMap(doc);
  if (map == nullptr) return -1;
  map->storedLimit = doc->fileSize;
  if (!SetBlockMapGeometry(map, sectorSize, userDataOffset) || FillUifMap(doc, map) != 0) {
    FreeBlockMap(map);
    return -1;
  }
  doc->blockMap = map;
  doc->kind = DOC_KIND_UIF;
  return 0;
}

int OpenUif(ImageDocument* doc) {
  for (const Layout& layout : kLayouts) {
    if (BuildUifBlockMap(doc, layout.sectorSize, layout.userDataOffset) != 0) break;
    if (ProbeFileSystem(doc, DOC_KIND_UIF) == 0) {
      doc->sectorCount = doc->blockMap->sectorTotal;
      SetContainerGeometry(doc);
      return 0;
    }
    FreeDocumentBlockMap(doc);
  }
  FreeDocumentBlockMap(doc);
  doc->kind = DOC_KIND_UNKNOWN;
  return -1;
}
