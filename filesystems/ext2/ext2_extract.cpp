// Reads a range of an ext2/ext3 file's data for the entry reader: a regular file through its
// block map (holes as zeros, runs of adjacent blocks read in one go), a symbolic link as its
// target text.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "filesystems/ext2/ext2_reader.h"

namespace {

// Inode flags of ext4 that change how the block array is read.
constexpr uint32_t kInodeExtents = 0x00080000;
constexpr uint32_t kInodeInlineData = 0x10000000;

EntryRead ReadLinkTarget(Ext2Volume* volume, const Ext2Inode& inode, uint64_t offset, std::span<uint8_t> out) {
  const std::optional<std::string> target = ReadExt2LinkTarget(volume, inode);
  if (!target) return EntryRead::kReadFailed;
  if (offset > target->size() || out.size() > target->size() - offset) return EntryRead::kDamaged;
  std::memcpy(out.data(), target->data() + offset, out.size());
  return EntryRead::kOk;
}

// A block number past the volume is damage in the file's block map, and is said as such rather
// than as a read that failed.
bool PastTheVolume(const Ext2Volume* volume, uint32_t block, uint64_t count) {
  if (block < volume->blocksCount && count <= volume->blocksCount - block) return false;
  SetLastErrorText(GetLangString(0, u"A block of the file lies past the end of the volume: the image is damaged."));
  return true;
}

EntryRead ReadMappedBlocks(Ext2Volume* volume, const Ext2Inode& inode, uint64_t offset, std::span<uint8_t> out) {
  const uint64_t blockSize = volume->blockSize;
  const uint64_t perBlock = uint64_t{1} << volume->addressBits;
  const uint64_t lastBlock = (offset + out.size() - 1) / blockSize;
  if (lastBlock >= 12 + perBlock + perBlock * perBlock + perBlock * perBlock * perBlock) return EntryRead::kDamaged;
  std::vector<uint8_t> bounce;
  std::size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const uint64_t index = at / blockSize;
    const std::size_t inBlock = static_cast<std::size_t>(at % blockSize);
    const std::optional<uint32_t> physical = MapExt2Block(volume, inode, index);
    if (!physical) return EntryRead::kDamaged;
    const std::size_t left = out.size() - done;
    if (inBlock == 0 && left >= blockSize) {
      // Whole blocks: extend the run while the next logical block follows on disk.
      uint64_t count = 1;
      const uint64_t wanted = left / blockSize;
      while (count < wanted) {
        const std::optional<uint32_t> next = MapExt2Block(volume, inode, index + count);
        if (!next) return EntryRead::kDamaged;
        const bool follows = *physical == 0 ? *next == 0 : *next == *physical + count;
        if (!follows) break;
        ++count;
      }
      uint8_t* target = out.data() + done;
      if (*physical != 0 && PastTheVolume(volume, *physical, count)) return EntryRead::kDamaged;
      if (*physical == 0) {
        std::memset(target, 0, static_cast<std::size_t>(count * blockSize));
      } else if (!ReadExt2Blocks(volume, *physical, target, static_cast<uint32_t>(count))) {
        return EntryRead::kReadFailed;
      }
      done += static_cast<std::size_t>(count * blockSize);
      continue;
    }
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(blockSize) - inBlock, left);
    if (*physical == 0) {
      std::memset(out.data() + done, 0, take);
    } else {
      if (PastTheVolume(volume, *physical, 1)) return EntryRead::kDamaged;
      bounce.resize(static_cast<std::size_t>(blockSize));
      if (!ReadExt2Blocks(volume, *physical, bounce.data(), 1)) return EntryRead::kReadFailed;
      std::memcpy(out.data() + done, bounce.data() + inBlock, take);
    }
    done += take;
  }
  return EntryRead::kOk;
}

}  // namespace

EntryRead ReadExt2Entry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  Ext2Volume* volume = doc->ext2Volume;
  if (volume == nullptr) return EntryRead::kNoReader;
  const std::lock_guard<std::mutex> lock(volume->readLock);
  const std::optional<Ext2Inode> inode = ReadExt2Inode(volume, entry->lba);
  if (!inode || (inode->flags & (kInodeExtents | kInodeInlineData)) != 0) return EntryRead::kDamaged;
  if ((inode->mode & kExt2TypeMask) == kExt2TypeSymlink) return ReadLinkTarget(volume, *inode, offset, out);
  if (offset > inode->size || out.size() > inode->size - offset) return EntryRead::kDamaged;
  return ReadMappedBlocks(volume, *inode, offset, out);
}
