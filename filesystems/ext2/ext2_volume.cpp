// Reads the volume structures of ext2 and ext3 as the Linux kernel's documentation of the ext2
// disk layout and the e2fsprogs headers (ext2_fs.h) describe them: the superblock at byte 1024,
// the group descriptor table (with the meta block group layout), inodes in the groups' inode
// tables, and the classic block map of 12 direct, one indirect, one double and one triple
// indirect block.
//
// Strategy: every number from the superblock is checked before it sizes anything; the
// incompatible-feature word is checked against the features this reader understands, so an
// ext4 file system (extents, 64-bit block numbers, flexible groups ...) is refused with a clear
// message instead of read as garbage. Revision 0 file systems take the fixed inode size of 128
// and first inode 11 of that revision. A block number of 0 in a map is a hole and reads as
// zeros; a block number outside the file system is an error. The last block read at each level
// of each map is cached, so sequential reads fetch each indirect block once.
#include <cstring>

#include "core/byte_order.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/partitions.h"
#include "core/tree_loading.h"
#include "filesystems/ext2/ext2_reader.h"

namespace {

constexpr uint16_t kMagic = 0xEF53;
constexpr uint32_t kDescriptorSize = 32;
constexpr uint32_t kIncompatFiletype = 0x0002;
constexpr uint32_t kIncompatRecover = 0x0004;
constexpr uint32_t kIncompatMetaBg = 0x0010;
// OpenExt2Volume refuses a volume with any incompatible bit outside this mask, and
// DescribeUnsupportedExt2Features names bits against the same mask. Add a bit only together with
// the code that reads the layout it stands for.
constexpr uint32_t kSupportedIncompat = kIncompatFiletype | kIncompatRecover | kIncompatMetaBg;
constexpr uint32_t kRoCompatSparseSuper = 0x0001;
constexpr int kLvmScanSectors = 4096;
// At 32 bytes a descriptor this allows 2,097,152 groups. The limit also keeps the 32-bit rounding
// sum in ReadDescriptors from overflowing.
constexpr uint64_t kMaxDescriptorBytes = uint64_t{64} << 20;

bool HasMagic(const uint8_t* superblock) { return GetLe16(superblock + 56) == kMagic; }

// Divides out the base until it no longer fits: 27 with base 3 goes 9, 3, 1 and passes, while 12
// stops at 4 and fails. 1 counts as a power. Without the check for 0 the loop would never end,
// since 0 divides evenly for ever.
bool IsPowerOf(uint32_t n, uint32_t base) {
  if (n == 0) return false;
  while (n % base == 0) n /= base;
  return n == 1;
}

// Without the sparse-superblock feature each group starts with a superblock copy. With it only
// groups 0 and 1 and the powers of 3, 5 and 7 do, so 9, 25 and 49 have one and 15 has none.
bool GroupHasSuperblock(const Ext2Volume* v, uint32_t group) {
  if ((GetLe32(v->superblock.data() + 100) & kRoCompatSparseSuper) == 0) return true;
  return group <= 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

// Block that holds part i of the descriptor table. Classic parts follow the superblock in a row:
// with 1024-byte blocks the superblock is block 1 and part 0 is block 2; with larger blocks the
// division gives 0 and part 0 is block 1. From the first meta group on, part i lies in the first
// group it describes, one block further in if that group opens with a superblock copy. The result
// is not range-checked here; ReadDescriptors does that.
uint64_t DescriptorBlock(const Ext2Volume* v, uint32_t i) {
  const uint32_t incompat = GetLe32(v->superblock.data() + 96);
  const uint32_t firstMetaBg = GetLe32(v->superblock.data() + 260);
  const uint64_t classic = uint64_t{1024} / v->blockSize + i + 1;
  if ((incompat & kIncompatMetaBg) == 0 || i < firstMetaBg) return classic;
  const uint64_t group = uint64_t{i} * v->descriptorsPerBlock;
  return v->firstDataBlock + group * v->blocksPerGroup + (GroupHasSuperblock(v, static_cast<uint32_t>(group)) ? 1 : 0);
}

// Requires both bitmaps of each group to lie inside that group's own block range, so a damaged or
// misplaced table is caught before any inode is read through it.
bool CheckGroupDescriptors(const Ext2Volume* v) {
  for (uint32_t g = 0; g < v->groupCount; ++g) {
    const uint8_t* d = v->groupDescriptors.data() + uint64_t{g} * kDescriptorSize;
    const uint64_t first = v->firstDataBlock + uint64_t{g} * v->blocksPerGroup;
    // The last group may be shorter than the others, so its end comes from the block count and not
    // from the group size.
    const uint64_t last = g + 1 == v->groupCount ? v->blocksCount - 1 : first + v->blocksPerGroup - 1;
    const uint32_t blockBitmap = GetLe32(d);
    const uint32_t inodeBitmap = GetLe32(d + 4);
    const uint32_t inodeTable = GetLe32(d + 8);
    if (blockBitmap < first || blockBitmap > last || inodeBitmap < first || inodeBitmap > last ||
        inodeTable < first || inodeTable > last + 1) {
      return false;
    }
  }
  return true;
}

// Finds the superblock at the partition start, or for an LVM partition within its first sectors.
bool LocateSuperblock(Ext2Volume* v) {
  uint8_t sectors[1024];
  const uint64_t start = PartitionStartSector(v->doc);
  // Two 512-byte sectors past the start is byte 1024, where the superblock begins; the buffer
  // holds just those two sectors.
  if (ReadDiskSectors(v->doc, static_cast<int64_t>(start + 2), sectors, 2) == 2 && HasMagic(sectors)) {
    v->startSector = start;
  } else {
    if (v->doc->partitionClass != PARTITION_CLASS_LINUX_LVM) return false;
    bool found = false;
    // Tries each later sector as the start of the file system, keeping the same distance of two
    // sectors to the superblock. The sector that matches becomes startSector, from which
    // ReadExt2Blocks counts its blocks. A short read ends the search as a failure.
    for (int i = 1; i < kLvmScanSectors && !found; ++i) {
      if (ReadDiskSectors(v->doc, static_cast<int64_t>(start + i + 2), sectors, 2) != 2) return false;
      found = HasMagic(sectors);
      if (found) v->startSector = start + static_cast<uint64_t>(i);
    }
    if (!found) return false;
  }
  std::memcpy(v->superblock.data(), sectors, sizeof sectors);
  return true;
}

// Fills the geometry fields from the superblock and returns false for values that cannot stand.
// The order matters: each divisor and shift count is checked before it is used, and
// ReadDescriptors, ReadExt2Blocks and the inode and map readers rely on these checks.
bool ReadGeometry(Ext2Volume* v) {
  const uint8_t* sb = v->superblock.data();
  v->inodesCount = GetLe32(sb);
  v->blocksCount = GetLe32(sb + 4);
  v->firstDataBlock = GetLe32(sb + 20);
  const uint32_t logBlockSize = GetLe32(sb + 24);
  v->blocksPerGroup = GetLe32(sb + 32);
  v->inodesPerGroup = GetLe32(sb + 40);
  // Limits blocks to 64 KiB (1024 shifted by 6) and keeps the next shift in range.
  if (logBlockSize > 6) return false;
  v->blockSize = uint32_t{1024} << logBlockSize;
  // Zero group sizes would be divisors below, and a block count not above the first data block
  // would make the subtraction for the group count wrap.
  if (v->blocksPerGroup == 0 || v->inodesPerGroup == 0 || v->blocksCount <= v->firstDataBlock ||
      v->firstDataBlock > 1) {
    return false;
  }
  if (GetLe32(sb + 76) == 0) {
    v->inodeSize = 128;
    v->firstInode = 11;
  } else {
    v->inodeSize = GetLe16(sb + 88);
    v->firstInode = GetLe32(sb + 84);
    // A power of two no larger than a block means a whole number of inodes fills each block, so
    // ReadExt2Inode never meets an inode split over two blocks.
    if (v->inodeSize < 128 || v->inodeSize > v->blockSize || (v->inodeSize & (v->inodeSize - 1)) != 0) return false;
  }
  v->descriptorsPerBlock = v->blockSize / kDescriptorSize;
  // Base-2 logarithm of the number of 4-byte block numbers in a block: 1024-byte blocks hold 256
  // of them, giving 8. MapExt2Block shifts and masks by it.
  v->addressBits = 0;
  while ((uint32_t{1} << v->addressBits) < v->blockSize / 4) ++v->addressBits;
  // Rounds up without a sum that could overflow. With first data block 1 and 8192 blocks per
  // group, 8193 blocks give 8191 / 8192 + 1 = 1 group, and 8194 blocks give 2.
  v->groupCount = (v->blocksCount - v->firstDataBlock - 1) / v->blocksPerGroup + 1;
  if (uint64_t{v->groupCount} * v->inodesPerGroup < v->inodesCount) return false;
  const uint64_t descriptorBlocks = (uint64_t{v->groupCount} + v->descriptorsPerBlock - 1) / v->descriptorsPerBlock;
  return descriptorBlocks * v->blockSize <= kMaxDescriptorBytes;
}

// Needs the geometry from ReadGeometry and the start sector from LocateSuperblock. The table is
// read one block at a time because with meta block groups its parts are not adjacent.
bool ReadDescriptors(Ext2Volume* v) {
  const uint32_t blocks = (v->groupCount + v->descriptorsPerBlock - 1) / v->descriptorsPerBlock;
  v->groupDescriptors.assign(uint64_t{blocks} * v->blockSize, 0);
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint64_t block = DescriptorBlock(v, i);
    if (block >= v->blocksCount) return false;
    if (!ReadExt2Blocks(v, static_cast<uint32_t>(block), v->groupDescriptors.data() + uint64_t{i} * v->blockSize, 1)) {
      return false;
    }
  }
  return CheckGroupDescriptors(v);
}

void RefuseFeatures(uint32_t incompat) {
  AppMessageBox(DescribeUnsupportedExt2Features(incompat), MB_OK | MB_ICONERROR);
}

void ReleaseExt2State(ImageDocument* doc) {
  FreeExt2Volume(doc->ext2Volume);
  doc->ext2Volume = nullptr;
}

}  // namespace

// Returns an empty string when nothing is unsupported. Names come in table order: 0x02C2 loses the
// supported 0x0002 and gives "extents, 64-bit block numbers, flexible block groups". Bits the
// table lacks add a single "unknown features", however many there are.
std::u16string DescribeUnsupportedExt2Features(uint32_t incompatibleFeatures) {
  const uint32_t unsupported = incompatibleFeatures & ~kSupportedIncompat;
  if (unsupported == 0) return {};
  struct Name {
    uint32_t bit;
    const char16_t* text;
  };
  static constexpr Name kNames[] = {
      {0x0001, u"compression"}, {0x0008, u"external journal device"}, {0x0040, u"extents"},
      {0x0080, u"64-bit block numbers"}, {0x0100, u"multiple mount protection"}, {0x0200, u"flexible block groups"},
      {0x0400, u"inodes for extended attributes"}, {0x1000, u"data in directory entries"},
      {0x2000, u"metadata checksum seed"}, {0x4000, u"large directories"}, {0x8000, u"inline data"},
      {0x10000, u"encryption"}, {0x20000, u"case folding"},
  };
  std::u16string list;
  uint32_t named = 0;
  for (const Name& n : kNames) {
    if ((unsupported & n.bit) == 0) continue;
    if (!list.empty()) list += u", ";
    list += n.text;
    named |= n.bit;
  }
  if ((unsupported & ~named) != 0) {
    if (!list.empty()) list += u", ";
    list += u"unknown features";
  }
  std::u16string text = GetLangString(0, u"This Linux file system uses features that only ext4 and later understand, and it cannot be read: ");
  text += list;
  text += u".";
  return text;
}

// Succeeds only if the whole range lies in the file system and every sector arrives. Block 0 gets
// no special treatment here, so callers that follow a block map must handle holes first, as
// ReadExt2Data does.
bool ReadExt2Blocks(Ext2Volume* volume, uint32_t block, uint8_t* buffer, uint32_t count) {
  // Comparing the count with the blocks left, instead of adding it to the block number, avoids a
  // 32-bit overflow.
  if (count == 0 || block >= volume->blocksCount || count > volume->blocksCount - block) return false;
  const uint64_t perBlock = volume->blockSize / kDiskSectorSize;
  const uint64_t first = volume->startSector + uint64_t{block} * perBlock;
  const uint64_t sectors = uint64_t{count} * perBlock;
  if (sectors > INT32_MAX) return false;
  return ReadDiskSectors(volume->doc, static_cast<int64_t>(first), buffer, static_cast<int>(sectors)) ==
         static_cast<int>(sectors);
}

std::optional<Ext2Inode> ReadExt2Inode(Ext2Volume* volume, uint32_t number) {
  // Of the reserved inodes below firstInode only number 2, the root directory, may be read.
  if ((number != 2 && number < volume->firstInode) || number == 0 || number > volume->inodesCount) return std::nullopt;
  const uint32_t group = (number - 1) / volume->inodesPerGroup;
  if (group >= volume->groupCount) return std::nullopt;
  // Inode numbers start at 1, hence the subtraction. With 128-byte inodes and 1024-byte blocks,
  // inode 12 is at byte 11 * 128 = 1408 of its group's table: one block in, at offset 384.
  const uint64_t offset = uint64_t{(number - 1) % volume->inodesPerGroup} * volume->inodeSize;
  const uint64_t table = GetLe32(volume->groupDescriptors.data() + uint64_t{group} * kDescriptorSize + 8);
  const uint64_t block = table + offset / volume->blockSize;
  if (block >= volume->blocksCount) return std::nullopt;
  Ext2CachedBlock& cache = volume->inodeTableBlock;
  if (cache.number != static_cast<int64_t>(block)) {
    cache.bytes.resize(volume->blockSize);
    // Marks the cache empty before its bytes are overwritten, so a failed read cannot later pass
    // for the block cached before.
    cache.number = -1;
    if (!ReadExt2Blocks(volume, static_cast<uint32_t>(block), cache.bytes.data(), 1)) return std::nullopt;
    cache.number = static_cast<int64_t>(block);
  }
  const uint8_t* raw = cache.bytes.data() + offset % volume->blockSize;
  Ext2Inode inode;
  inode.mode = GetLe16(raw);
  inode.size = GetLe32(raw + 4);
  // Only for regular files does the word at byte 108 hold the upper half of the size, so other
  // types keep a 32-bit size.
  if ((inode.mode & kExt2TypeMask) == kExt2TypeRegular) inode.size |= uint64_t{GetLe32(raw + 108)} << 32;
  inode.modificationTime = GetLe32(raw + 16);
  inode.linksCount = GetLe16(raw + 26);
  inode.sectorCount = GetLe32(raw + 28);
  inode.flags = GetLe32(raw + 32);
  inode.fileAcl = GetLe32(raw + 104);
  for (int i = 0; i < 15; ++i) inode.block[i] = GetLe32(raw + 40 + 4 * i);
  std::memcpy(inode.blockBytes.data(), raw + 40, inode.blockBytes.size());
  return inode;
}

// Turns a block index within a file into a block number of the volume: 0 for a hole, nothing for
// an index past the triple indirect range, a bad pointer in an indirect map or a failed read.
// Direct entries are returned as found, leaving their range check to ReadExt2Blocks.
std::optional<uint32_t> MapExt2Block(Ext2Volume* volume, const Ext2Inode& inode, uint64_t index) {
  if (index < 12) return inode.block[index];
  index -= 12;
  const uint32_t bits = volume->addressBits;
  const uint64_t perBlock = uint64_t{1} << bits;
  int levels = 0;
  // Finds how many indirect levels the index needs, subtracting the span of each map it passes.
  // With 256 entries a block, index 300 becomes 288 after the direct blocks; the single map covers
  // 256, so 32 remains and the double map (levels 2, inode entry 13) takes it.
  for (uint64_t span = perBlock; levels < 3; span <<= bits) {
    ++levels;
    if (index < span) break;
    index -= span;
    if (levels == 3) return std::nullopt;
  }
  uint32_t block = inode.block[11 + levels];
  for (int level = 0; level < levels; ++level) {
    // A missing indirect block makes everything below it a hole.
    if (block == 0) return 0u;
    if (block >= volume->blocksCount) return std::nullopt;
    // Each map depth and level has its own cached block, so switching between maps does not evict
    // the others. The key is the block number, so a hit is valid whichever inode led to it.
    Ext2CachedBlock& cache = volume->mapBlocks[levels - 1][level];
    if (cache.number != block) {
      cache.bytes.resize(volume->blockSize);
      cache.number = -1;
      if (!ReadExt2Blocks(volume, block, cache.bytes.data(), 1)) return std::nullopt;
      cache.number = block;
    }
    // Takes the bits of the index that belong to this level, highest first. In the double map with
    // 256 entries, index 32 uses slot 0 at the top level and slot 32 below.
    const uint64_t slot = (index >> (bits * static_cast<uint32_t>(levels - 1 - level))) & (perBlock - 1);
    block = GetLe32(cache.bytes.data() + slot * 4);
  }
  if (block >= volume->blocksCount) return std::nullopt;
  return block;
}

// Allocates the full length before reading, so the length needs a limit beforehand, as
// ReadExt2LinkTarget sets one. One unreadable block discards the whole result.
std::optional<std::vector<uint8_t>> ReadExt2Data(Ext2Volume* volume, const Ext2Inode& inode, uint64_t bytes) {
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  const uint64_t blocks = (bytes + volume->blockSize - 1) / volume->blockSize;
  std::vector<uint8_t> block(volume->blockSize);
  for (uint64_t i = 0; i < blocks; ++i) {
    const std::optional<uint32_t> physical = MapExt2Block(volume, inode, i);
    if (!physical) return std::nullopt;
    const uint64_t at = i * volume->blockSize;
    // The last block may be needed only in part: 2500 bytes in 1024-byte blocks take three reads,
    // and the third copies 452 bytes.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(volume->blockSize, bytes - at));
    if (*physical == 0) continue;  // a hole: already zero
    if (!ReadExt2Blocks(volume, *physical, block.data(), 1)) return std::nullopt;
    std::memcpy(data.data() + at, block.data(), n);
  }
  return data;
}

std::optional<std::string> ReadExt2LinkTarget(Ext2Volume* volume, const Ext2Inode& inode) {
  // A fast link keeps its target in the block array itself (up to 60 bytes) and owns no data
  // block; blocks held for an extended-attribute block do not count.
  const uint32_t attributeSectors = inode.fileAcl != 0 ? volume->blockSize / 512 : 0;
  const bool fast = inode.size < inode.blockBytes.size() && inode.sectorCount <= attributeSectors;
  if (fast) return std::string(reinterpret_cast<const char*>(inode.blockBytes.data()), static_cast<size_t>(inode.size));
  if (inode.size > kMaxExt2LinkTarget) return std::nullopt;
  const std::optional<std::vector<uint8_t>> data = ReadExt2Data(volume, inode, inode.size);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

// Returns 1 when the volume is open, 0 when this reader does not take it, and -1 when it is
// refused for its features. The unique_ptr owns the volume until the tree has loaded; only then
// does the document get it.
int OpenExt2Volume(ImageDocument* doc) {
  if (doc == nullptr || doc->rootFolder == nullptr) return 0;
  auto volume = std::make_unique<Ext2Volume>();
  volume->doc = doc;
  const int quiet = doc->quietReads;
  // Silences read errors while probing, since a disk of another kind is an ordinary outcome here.
  // The old value is restored on each path, before the refusal message and before the tree is
  // loaded.
  doc->quietReads = 1;
  bool ok = LocateSuperblock(volume.get());
  if (ok) {
    const uint32_t incompat = GetLe32(volume->superblock.data() + 96);
    if ((incompat & ~kSupportedIncompat) != 0) {
      doc->quietReads = quiet;
      RefuseFeatures(incompat);
      return -1;  // an ext2 family volume that this reader refuses: nothing else reads it instead
    }
    ok = ReadGeometry(volume.get()) && ReadDescriptors(volume.get());
  }
  doc->quietReads = quiet;
  if (!ok) return 0;
  doc->ownsTree = 1;
  // A failed load may leave part of a tree behind, so it is cleared before 0 is returned.
  if (!LoadExt2Tree(volume.get())) {
    ClearLoadedTree(doc);
    return 0;
  }
  SetVolumeText(doc, VOLUME_TEXT_LABEL, u"/");
  doc->ext2Volume = volume.release();
  return 1;
}

void FreeExt2Volume(Ext2Volume* volume) { delete volume; }

// ReleaseExt2State is the counterpart of volume.release() in OpenExt2Volume: it deletes the volume
// the document holds by raw pointer.
void RegisterExt2Reader() {
  RegisterPartitionFileSystem(PartitionFileSystem{"ext2", OpenExt2Volume, ReadExt2Entry});
  RegisterDocumentStateRelease(DocumentStateSlot::Ext2Volume, ReleaseExt2State);
}
