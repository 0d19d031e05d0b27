// Reads VHD virtual disks (the published Virtual Hard Disk Image Format Specification): a 512-byte
// big-endian footer at the end of the file ("conectix", disk type, current size) and, for
// dynamic disks, a dynamic header ("cxsparse") pointing at the block allocation table. Each
// allocated block starts with a sector bitmap (bit k, most significant first, says whether
// sector k of the block is stored) followed by the data. Fixed disks are the raw data followed
// by the footer.
//
// Strategy: a request is served piece by piece, one piece never crossing a block nor a change
// in the bitmap; unallocated blocks and clear bitmap bits read as zeros. The header is checked
// before use: the block size must be a power of two of at least one sector (0 would divide by
// zero), the table must cover the whole disk and lie inside the file; a block index is checked
// against the table on every read. Differencing disks are refused: read without their parent
// they would give wrong data.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "containers/vdisk/vdisk.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"

struct VhdState {
  int32_t diskKind = 0;        // 2 fixed, 1 dynamic
  uint64_t diskSize = 0;
  std::vector<uint32_t> table; // block allocation table, host order
  uint32_t blockSize = 0;
  uint32_t sectorsPerBlock = 0;
  uint32_t bitmapBytes = 0;
  uint32_t bitmapSectors = 0;
  uint64_t footerPosition = 0;
  uint64_t tableOffset = 0;
  uint64_t dynamicHeaderOffset = 0;
  std::vector<uint8_t> bitmap;
};

namespace {

constexpr uint32_t kVhdFixed = 2;
constexpr uint32_t kVhdDynamic = 3;
constexpr uint32_t kVhdDifferencing = 4;
constexpr uint32_t kUnallocated = 0xFFFFFFFF;
constexpr uint32_t kMaxBlockSize = 1u << 28;

bool ReadVhdFooter(ImageDocument* doc, VhdState* state, uint32_t* diskType) {
  const uint64_t fileSize = DiskFileSize(doc);
  if (fileSize < 512) return false;
  uint8_t footer[512];
  state->footerPosition = fileSize - 512;
  if (!ReadDiskFileBytes(doc, footer, state->footerPosition, sizeof footer)) return false;
  if (std::memcmp(footer, "conectix", 8) != 0) return false;
  *diskType = GetBe32(footer + 60);
  state->diskSize = GetBe64(footer + 48);
  state->dynamicHeaderOffset = GetBe64(footer + 16);
  return true;
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool ReadVhdDynamicHeader(ImageDocument* doc, VhdState* state) {
  const uint64_t fileSize = DiskFileSize(doc);
  uint8_t header[1024];
  if (state->dynamicHeaderOffset > fileSize || fileSize - state->dynamicHeaderOffset < sizeof header) return false;
  if (!ReadDiskFileBytes(doc, header, state->dynamicHeaderOffset, sizeof header)) return false;
  if (std::memcmp(header, "cxsparse", 8) != 0) return false;
  state->tableOffset = GetBe64(header + 16);
  const uint32_t entries = GetBe32(header + 28);
  state->blockSize = GetBe32(header + 32);
  if (!IsPowerOfTwo(state->blockSize) || state->blockSize < 512 || state->blockSize > kMaxBlockSize) return false;
  state->sectorsPerBlock = state->blockSize / 512;
  state->bitmapBytes = (state->sectorsPerBlock + 7) / 8;
  state->bitmapSectors = (state->bitmapBytes + 511) / 512;
  // The table must cover every block of the disk and lie inside the file.
  const uint64_t blocksNeeded = (state->diskSize + state->blockSize - 1) / state->blockSize;
  if (entries < blocksNeeded) return false;
  const uint64_t tableBytes = uint64_t{entries} * 4;
  if (state->tableOffset > fileSize || fileSize - state->tableOffset < tableBytes) return false;
  std::vector<uint8_t> raw;
  state->table.resize(entries);
  state->bitmap.resize(size_t{state->bitmapSectors} * 512);
  raw.resize(tableBytes);
  if (!raw.empty() && !ReadDiskFileBytes(doc, raw.data(), state->tableOffset, raw.size())) return false;
  for (uint32_t i = 0; i < entries; ++i) state->table[i] = GetBe32(raw.data() + size_t{i} * 4);
  return true;
}

bool BitSet(const std::vector<uint8_t>& bitmap, uint32_t k) { return (bitmap[k / 8] >> (7 - k % 8)) & 1; }

// One piece: at most up to the end of the block and up to the next change of the bitmap.
int ReadVhdBlockPiece(ImageDocument* doc, VhdState* state, uint64_t sector, uint8_t* buffer, uint32_t count) {
  const uint64_t block = sector / state->sectorsPerBlock;
  if (block >= state->table.size()) return 0;
  const uint32_t k = static_cast<uint32_t>(sector % state->sectorsPerBlock);
  const uint32_t limit = std::min(count, state->sectorsPerBlock - k);
  const uint32_t entry = state->table[block];
  if (entry == kUnallocated) {
    std::memset(buffer, 0, size_t{limit} * 512);
    return static_cast<int>(limit);
  }
  const uint64_t blockStart = uint64_t{entry} * 512;
  if (!ReadDiskFileBytes(doc, state->bitmap.data(), blockStart, state->bitmapBytes)) return 0;
  const bool stored = BitSet(state->bitmap, k);
  uint32_t run = 1;
  while (run < limit && BitSet(state->bitmap, k + run) == stored) ++run;
  if (!stored) {
    std::memset(buffer, 0, size_t{run} * 512);
    return static_cast<int>(run);
  }
  const uint64_t at = (uint64_t{entry} + state->bitmapSectors + k) * 512;
  return ReadDiskFileBytes(doc, buffer, at, size_t{run} * 512) ? static_cast<int>(run) : 0;
}

}  // namespace

int OpenVhd(ImageDocument* doc) {
  auto state = std::make_unique<VhdState>();
  uint32_t diskType = 0;
  if (!ReadVhdFooter(doc, state.get(), &diskType)) return 0;
  if (diskType == kVhdDifferencing) {
    ShowParentDiskRefused(doc);
    return -1;
  }
  if (diskType == kVhdFixed) {
    state->diskKind = 2;
    // The data precedes the footer; a disk size beyond it is not trusted.
    if (state->diskSize > state->footerPosition) return 0;
  } else if (diskType == kVhdDynamic) {
    state->diskKind = 1;
    if (!ReadVhdDynamicHeader(doc, state.get())) return 0;
  } else {
    return 0;
  }
  doc->vhdState = state.release();
  return 1;
}

int ReadVhdSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count) {
  VhdState* state = doc->vhdState;
  if (state == nullptr || first < 0 || count <= 0) return 0;
  const uint64_t sectors = state->diskSize / 512;
  if (static_cast<uint64_t>(first) > sectors || sectors - static_cast<uint64_t>(first) < static_cast<uint64_t>(count))
    return 0;
  if (state->diskKind == 2) {
    return ReadDiskFileBytes(doc, buffer, static_cast<uint64_t>(first) * 512, size_t(count) * 512) ? count : 0;
  }
  int done = 0;
  while (done < count) {
    const int piece = ReadVhdBlockPiece(doc, state, static_cast<uint64_t>(first) + done, buffer + size_t(done) * 512,
                                        static_cast<uint32_t>(count - done));
    if (piece <= 0) break;
    done += piece;
  }
  return done;
}

uint64_t VhdDiskSize(const ImageDocument* doc) { return doc->vhdState != nullptr ? doc->vhdState->diskSize : 0; }

void FreeVhdState(ImageDocument* doc) {
  delete doc->vhdState;
  doc->vhdState = nullptr;
}
