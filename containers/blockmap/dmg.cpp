// Reads DMG (UDIF) disc images into a BlockMap.
//
// Format: the image's resource data is an XML property list near the end of the file (the
// "koly" trailer points to it; this reader searches for it instead and uses no other structure).
// Its "blkx" array holds one <data> element per partition: a base64-encoded run table ("mish"
// block, big-endian) whose 40-byte run entries start at byte 204: type (u32), reserved (u32),
// first sector (u64, not used: runs are placed in order), sector count (u64, 512-byte sectors),
// compressed offset and compressed length (u64 each). Types: 1 raw, 2 and 0 zeros, 0x80000005
// zlib, 0x80000006 bzip2, 0x80000004 ADC, 0x80000007 LZFSE, 0x80000008 LZMA, 0x7FFFFFFE a
// comment, 0xFFFFFFFF the end of the table.
//
// Strategy: search the last 6 MB of the image (or of its range inside a xar archive) for the
// property list, decode every run table of the blkx array in order and add its runs. Compressed
// offsets are absolute in the images Apple's tools write; tables whose first run starts at
// offset 0 are taken as relative to the end of the previous relative table, which is what some
// other writers produce. Runs of a compression this reader cannot decode are kept, so that a
// read that reaches one fails with an error naming the compression instead of reading zeros.
// zlib runs are limited to 256 KB stored and decoded.
#include "containers/blockmap/dmg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "containers/blockmap/block_map.h"
#include "containers/blockmap/dmg_text.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"

namespace {

constexpr uint64_t kSearchStretch = 6291456;
// The stretch is searched for the property list's start a piece at a time: every file that is
// not an ISO meets this probe, and a buffer of the whole stretch cost each of them 6 MB of pages.
// A piece this small is one the allocator keeps at hand instead of mapping it anew every time.
constexpr size_t kSearchPiece = 65536;
constexpr std::string_view kPlistOpen = "<plist version=\"1.0\">";
constexpr size_t kRunTableHeader = 204;
constexpr size_t kRunEntrySize = 40;
constexpr uint64_t kMaxZlibRun = 262144;
constexpr uint32_t kRunTerminator = 0xFFFFFFFF;
constexpr uint32_t kRunComment = 0x7FFFFFFE;

// The running base of relative run tables, kept across all tables of the image.
struct RunBase {
  uint64_t base = 0;
  uint64_t lastEnd = 0;
};

// Adds the runs of one decoded run table; false when the whole open must fail.
bool AddRunTable(BlockMap* map, std::span<const uint8_t> table, RunBase* running) {
  bool relative = false;
  for (size_t at = kRunTableHeader; at + kRunEntrySize <= table.size(); at += kRunEntrySize) {
    const uint8_t* entry = table.data() + at;
    const uint32_t type = GetBe32(entry);
    const uint64_t outputLength = uint64_t{static_cast<uint32_t>(GetBe64(entry + 16))} * 512;
    const uint64_t compressedOffset = GetBe64(entry + 24);
    const uint64_t compressedLength = GetBe64(entry + 32);
    if (at == kRunTableHeader) {
      relative = static_cast<uint32_t>(compressedOffset) == 0;
      if (!relative) *running = RunBase{};
    }
    if (type == kRunTerminator) {
      if (running->lastEnd > std::numeric_limits<uint64_t>::max() - running->base) return false;
      running->base += running->lastEnd;
      return true;
    }
    if (compressedOffset > std::numeric_limits<uint64_t>::max() - running->base) return false;
    const uint64_t storedOffset = running->base + compressedOffset;
    uint32_t kind = 0;
    if (type == BLOCK_RUN_RAW || type == BLOCK_RUN_ZLIB || type == BLOCK_RUN_BZIP2) {
      kind = type;
    } else if (type == BLOCK_RUN_ZERO) {
      kind = BLOCK_RUN_ZERO;
    } else if ((type & 0x80000000u) != 0) {
      kind = type;  // a compression this reader does not decode: the read names it
    } else if (type != kRunComment || outputLength != 0) {
      kind = outputLength != 0 ? uint32_t{BLOCK_RUN_ZERO} : 0u;
    }
    if (kind == BLOCK_RUN_ZLIB && (compressedLength > kMaxZlibRun || outputLength > kMaxZlibRun)) return false;
    if (kind != 0 && AddBlockMapRun(map, kind, storedOffset, compressedLength, outputLength) != 0) return false;
    if (relative) {
      if (compressedLength > std::numeric_limits<uint64_t>::max() - compressedOffset) return false;
      running->lastEnd = compressedOffset + compressedLength;
    }
  }
  return true;
}

// The blkx array text of the property list in `stretch`; empty when there is none.
std::span<const uint8_t> FindBlkxArray(std::span<const uint8_t> stretch) {
  const int64_t plist = FindBytes(stretch, kPlistOpen);
  if (plist < 0) return {};
  const std::span<const uint8_t> fromPlist = stretch.subspan(static_cast<size_t>(plist));
  const int64_t plistEnd = FindBytesReverse(fromPlist, "</plist>");
  if (plistEnd < 0) return {};
  const std::span<const uint8_t> list = fromPlist.first(static_cast<size_t>(plistEnd));
  const int64_t key = FindBytes(list, "<key>blkx</key>");
  if (key < 0) return {};
  const std::span<const uint8_t> afterKey = list.subspan(static_cast<size_t>(key) + 15);
  const int64_t array = FindBytes(afterKey, "<array>");
  if (array < 0) return {};
  const std::span<const uint8_t> afterArray = afterKey.subspan(static_cast<size_t>(array) + 7);
  const int64_t arrayEnd = FindBytes(afterArray, "</array>");
  if (arrayEnd <= 0) return {};
  return afterArray.first(static_cast<size_t>(arrayEnd));
}

bool AddBlkxRuns(BlockMap* map, std::span<const uint8_t> array) {
  RunBase running;
  for (;;) {
    const int64_t open = FindBytes(array, "<data>");
    if (open < 0) return true;
    array = array.subspan(static_cast<size_t>(open) + 6);
    const int64_t close = FindBytes(array, "</data>");
    if (close < 0) return true;
    const std::vector<uint8_t> table = DecodeBase64(KeepBase64Chars(array.first(static_cast<size_t>(close))));
    if (!AddRunTable(map, table, &running)) return false;
    array = array.subspan(static_cast<size_t>(close) + 7);
  }
}

// The stretch of the file searched for the property list: [start, end).
bool ChooseSearchStretch(const ImageDocument* doc, const BlockMap* map, uint64_t* start, uint64_t* end) {
  if (map->embeddedOffset == kNoEmbeddedRange) {
    *end = doc->fileSize;
    *start = *end > kSearchStretch ? *end - kSearchStretch : 0;
  } else {
    *end = map->embeddedOffset + map->embeddedLength;
    *start = *end > kSearchStretch ? std::max(map->embeddedOffset, *end - kSearchStretch) : map->embeddedOffset;
  }
  return *end > *start;
}

// Where the first property list of [start, end) of the file starts; false when it holds none
// or cannot be read. Pieces overlap by the marker's length less one, so no marker is cut.
bool FindPlistStart(FileHandle file, uint64_t start, uint64_t end, uint64_t* found) {
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(kSearchPiece + kPlistOpen.size() - 1, end - start));
  const std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[capacity]);
  if (!piece) return false;
  for (uint64_t at = start; at < end; at += kSearchPiece) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(capacity, end - at));
    if (!ReadAt(file, piece.get(), at, length)) return false;
    const int64_t offset = FindBytes(std::span<const uint8_t>(piece.get(), length), kPlistOpen);
    if (offset >= 0) {
      *found = at + static_cast<uint64_t>(offset);
      return true;
    }
    if (length < capacity) break;
  }
  return false;
}

int FillDmgMap(ImageDocument* doc, BlockMap* map) {
  uint64_t start = 0;
  uint64_t end = 0;
  if (!ChooseSearchStretch(doc, map, &start, &end)) return -1;
  uint64_t plist = 0;
  if (!FindPlistStart(doc->imageFile, start, end, &plist)) return -1;
  std::vector<uint8_t> list(static_cast<size_t>(end - plist));
  if (!ReadAt(doc->imageFile, list.data(), plist, list.size())) return -1;
  const std::span<const uint8_t> array = FindBlkxArray(list);
  if (array.empty()) return -1;
  if (!AddBlkxRuns(map, array)) return -1;
  return map->runs.empty() ? -1 : 0;
}

}  // namespace

int BuildDmgBlockMap(ImageDocument* doc, uint64_t embeddedOffset, uint64_t embeddedLength) {
  BlockMap* map = NewDocumentBlockMap(doc);
  if (map == nullptr) return -1;
  map->storedLimit = doc->fileSize;
  if (embeddedOffset != kNoEmbeddedRange) {
    // The image ends where the archive says, or at the end of the file when that comes first.
    if (embeddedOffset >= doc->fileSize) {
      FreeBlockMap(map);
      return -1;
    }
    map->embeddedOffset = embeddedOffset;
    map->embeddedLength = std::min(embeddedLength, doc->fileSize - embeddedOffset);
    map->storedLimit = map->embeddedLength;
  }
  if (FillDmgMap(doc, map) != 0) {
    FreeBlockMap(map);
    return -1;
  }
  doc->blockMap = map;
  doc->kind = DOC_KIND_DMG;
  return 0;
}

int OpenDmg(ImageDocument* doc) {
  uint64_t offset = kNoEmbeddedRange;
  uint64_t length = kNoEmbeddedRange;
  if (FindDmgInXar(doc, &offset, &length) < 0) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  if (BuildDmgBlockMap(doc, offset, length) == 0 && ProbeFileSystem(doc, DOC_KIND_DMG) == 0) {
    doc->sectorCount = doc->blockMap->sectorTotal;
    SetContainerGeometry(doc);
    return 0;
  }
  FreeDocumentBlockMap(doc);
  doc->kind = DOC_KIND_UNKNOWN;
  return -1;
}
