// Reads VDI virtual disks, versions 1.x and 0.2, as the open-source virtualizer that defines the
// format writes them: a 72-byte pre-header (text, signature 0xBEDA107F, version), a
// little-endian header, a block map of one u32 per block (the block's index in the data area,
// 0xFFFFFFFF free, 0xFFFFFFFE zeros) and the data area of blocks of (extra + block size) bytes.
//
// Strategy: the header is validated before use (block sizes of exactly one bit, sizes that
// agree, the map and the data inside the header's promises); a map that names a data block
// twice is refused with a message, a map entry beyond the block count when it is read; a request
// is served piece by piece, one piece never crossing a block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "containers/vdisk/vdisk.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "core/sector_io.h"

struct VdiState {
  uint32_t version = 0;
  uint64_t diskSize = 0;
  uint32_t blockSize = 0;
  uint32_t blockCount = 0;
  std::vector<uint32_t> blockMap;
  uint32_t flags = 0;
  uint64_t blockMapOffset = 0;
  uint64_t dataOffset = 0;
  uint32_t blockMask = 0;
  uint32_t blockShift = 0;
  uint32_t extraBlockSize = 0;
  uint64_t totalBlockSize = 0;
};

namespace {

constexpr uint32_t kVdiSignature = 0xBEDA107F;
constexpr uint32_t kVdiFree = 0xFFFFFFFF;
constexpr uint32_t kVdiZero = 0xFFFFFFFE;

bool OneBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

struct VdiHeader {
  uint32_t imageType = 0;
  uint32_t flags = 0;
  uint32_t headerSize = 0;
  uint64_t blockMapOffset = 0;
  uint64_t dataOffset = 0;
  uint64_t diskSize = 0;
  uint32_t blockSize = 0;
  uint32_t extraBlockSize = 0;
  uint32_t blockCount = 0;
  uint32_t allocatedBlocks = 0;
};

bool ReadVdiHeader(ImageDocument* doc, uint32_t* version, VdiHeader* h) {
  uint8_t bytes[72 + 400] = {};
  const int64_t got = ReadImageFileBytes(doc, bytes, 0, sizeof bytes);
  if (got < 72 || GetLe32(bytes + 64) != kVdiSignature) return false;
  *version = GetLe32(bytes + 68);
  if (*version == 0x00000002) {
    if (got < 72 + 348) return false;
    h->imageType = GetLe32(bytes + 72);
    h->flags = GetLe32(bytes + 76);
    h->diskSize = GetLe64(bytes + 352);
    h->blockSize = GetLe32(bytes + 360);
    h->blockCount = GetLe32(bytes + 364);
    h->allocatedBlocks = GetLe32(bytes + 368);
    h->blockMapOffset = 420;
    h->dataOffset = 420 + uint64_t{h->blockCount} * 4;
    return true;
  }
  if (*version < 0x00010000 || *version > 0x0001FFFF) return false;
  if (got < 72 + 384) return false;
  h->headerSize = GetLe32(bytes + 72);
  h->imageType = GetLe32(bytes + 76);
  h->flags = GetLe32(bytes + 80);
  h->blockMapOffset = GetLe32(bytes + 340);
  h->dataOffset = GetLe32(bytes + 344);
  h->diskSize = GetLe64(bytes + 368);
  h->blockSize = GetLe32(bytes + 376);
  h->extraBlockSize = GetLe32(bytes + 380);
  h->blockCount = GetLe32(bytes + 384);
  h->allocatedBlocks = GetLe32(bytes + 388);
  if (h->headerSize < 384 || h->blockMapOffset < 456 || h->dataOffset < h->blockMapOffset + uint64_t{h->blockCount} * 4)
    return false;
  return true;
}

bool ValidateVdiHeader(const VdiHeader& h) {
  if (h.imageType < 1 || h.imageType > 4) return false;
  if ((uint64_t{h.flags} * 256 & ~uint64_t{0x100}) != 0) return false;
  if (h.diskSize == 0 || h.blockSize == 0 || h.blockCount == 0) return false;
  if (!OneBit(h.blockSize) || h.blockSize < 512) return false;
  if (h.extraBlockSize != 0 && !OneBit(h.extraBlockSize)) return false;
  if (h.allocatedBlocks > h.blockCount) return false;
  return uint64_t{h.blockCount} * h.blockSize >= h.diskSize;
}

// A data block serves one disk block: a map that names one twice (a zeroed map names block 0
// for every block) is damaged, and would serve one block's bytes as another's.
bool EachDataBlockMappedOnce(const std::vector<uint32_t>& blockMap) {
  std::vector<bool> used(blockMap.size());
  for (const uint32_t entry : blockMap) {
    if (entry == kVdiFree || entry == kVdiZero || entry >= used.size()) continue;  // beyond: refused when read
    if (used[entry]) return false;
    used[entry] = true;
  }
  return true;
}

int ReadVdiBlockPiece(ImageDocument* doc, VdiState* s, uint64_t sector, uint8_t* buffer, uint32_t count) {
  const uint64_t offset = sector * 512;
  const uint64_t block = offset >> s->blockShift;
  if (block >= s->blockMap.size()) return 0;
  const uint32_t inBlock = static_cast<uint32_t>(offset & s->blockMask);
  const uint64_t length = std::min<uint64_t>(uint64_t{count} * 512, s->blockSize - inBlock);
  const uint32_t entry = s->blockMap[block];
  if (entry == kVdiFree || entry == kVdiZero) {
    std::memset(buffer, 0, length);
    return static_cast<int>(length / 512);
  }
  if (entry >= s->blockCount) return 0;
  const uint64_t at = s->dataOffset + uint64_t{entry} * s->totalBlockSize + s->extraBlockSize + inBlock;
  return ReadDiskFileBytes(doc, buffer, at, length) ? static_cast<int>(length / 512) : 0;
}

}  // namespace

int OpenVdi(ImageDocument* doc) {
  uint32_t version = 0;
  VdiHeader h;
  if (!ReadVdiHeader(doc, &version, &h) || !ValidateVdiHeader(h)) return 0;
  auto s = std::make_unique<VdiState>();
  s->version = version;
  s->diskSize = h.diskSize;
  s->blockSize = h.blockSize;
  s->blockCount = h.blockCount;
  s->flags = h.flags * 256;
  s->blockMapOffset = h.blockMapOffset;
  s->dataOffset = h.dataOffset;
  s->blockMask = h.blockSize - 1;
  while ((1u << s->blockShift) != h.blockSize) ++s->blockShift;
  s->extraBlockSize = h.extraBlockSize;
  s->totalBlockSize = uint64_t{h.blockSize} + h.extraBlockSize;
  const uint64_t mapBytes = uint64_t{h.blockCount} * 4;
  const uint64_t fileSize = DiskFileSize(doc);
  if (s->blockMapOffset > fileSize || fileSize - s->blockMapOffset < mapBytes) return 0;
  std::vector<uint8_t> raw(mapBytes);
  if (!ReadDiskFileBytes(doc, raw.data(), s->blockMapOffset, raw.size())) return 0;
  s->blockMap.resize(h.blockCount);
  for (uint32_t i = 0; i < h.blockCount; ++i) s->blockMap[i] = GetLe32(raw.data() + size_t{i} * 4);
  if (!EachDataBlockMappedOnce(s->blockMap)) {
    // Refused here with a message: a reader of laxer checks must not take the file instead.
    ShowDamagedBlockTableRefused(doc);
    return -1;
  }
  doc->vdiState = s.release();
  return 1;
}

int ReadVdiSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count) {
  VdiState* s = doc->vdiState;
  if (s == nullptr || first < 0 || count <= 0) return 0;
  const uint64_t sectors = s->diskSize / 512;
  if (static_cast<uint64_t>(first) > sectors || sectors - static_cast<uint64_t>(first) < static_cast<uint64_t>(count))
    return 0;
  int done = 0;
  while (done < count) {
    const int piece = ReadVdiBlockPiece(doc, s, static_cast<uint64_t>(first) + done, buffer + size_t(done) * 512,
                                        static_cast<uint32_t>(count - done));
    if (piece <= 0) break;
    done += piece;
  }
  return done;
}

uint64_t VdiDiskSize(const ImageDocument* doc) { return doc->vdiState != nullptr ? doc->vdiState->diskSize : 0; }

void FreeVdiState(ImageDocument* doc) {
  delete doc->vdiState;
  doc->vdiState = nullptr;
}
