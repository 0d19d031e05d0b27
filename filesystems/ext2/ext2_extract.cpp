// Writes the data of an ext2/ext3 file to the extractor's output: a regular file block by block
// through its block map (holes as zeros), a symbolic link as a file holding its target text.
// Writes go out in batches of up to 1 MiB; every write is checked, so a full disk fails the
// extraction instead of leaving a short file reported as done.
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "filesystems/ext2/ext2_reader.h"
#include "platform/last_error.h"

namespace {

constexpr size_t kBatchBytes = size_t{1} << 20;
// Inode flags of ext4 that change how the block array is read.
constexpr uint32_t kInodeExtents = 0x00080000;
constexpr uint32_t kInodeInlineData = 0x10000000;

bool WriteOut(platform::FileHandle output, const uint8_t* bytes, size_t count) {
  if (count == 0) return true;
  if (WriteAt(output, bytes, kCurrentFilePosition, count) == static_cast<int64_t>(count)) return true;
  if (platform::GetLastSystemError() == 0) platform::SetLastSystemError(ENOSPC);
  return false;
}

int Fail(int code) {
  g_lastErrorCode = code;
  return -1;
}

}  // namespace

int ExtractExt2File(ProgressCallbacks* callbacks, ImageDocument* doc, const TreeEntry* entry,
                    platform::FileHandle output) {
  Ext2Volume* volume = doc != nullptr ? doc->ext2Volume : nullptr;
  if (volume == nullptr || entry == nullptr) return Fail(ERR_IMAGE_READ_FAILED);
  const std::optional<Ext2Inode> inode = ReadExt2Inode(volume, entry->lba);
  if (!inode || (inode->flags & (kInodeExtents | kInodeInlineData)) != 0) return Fail(ERR_IMAGE_READ_FAILED);

  if ((inode->mode & kExt2TypeMask) == kExt2TypeSymlink) {
    const std::optional<std::string> target = ReadExt2LinkTarget(volume, *inode);
    if (!target) return Fail(ERR_IMAGE_READ_FAILED);
    if (!WriteOut(output, reinterpret_cast<const uint8_t*>(target->data()), target->size())) {
      return Fail(ERR_WRITE_FAILED);
    }
    CallAddDone(callbacks, target->size());
    return 1;
  }

  const uint64_t size = inode->size;
  const uint64_t blocks = (size + volume->blockSize - 1) / volume->blockSize;
  const uint64_t perBlock = uint64_t{1} << volume->addressBits;
  if (blocks > 12 + perBlock + perBlock * perBlock + perBlock * perBlock * perBlock) {
    return Fail(ERR_IMAGE_READ_FAILED);  // more than the block map can address
  }
  const size_t batchBlocks = std::max<size_t>(1, kBatchBytes / volume->blockSize);
  std::vector<uint8_t> batch(batchBlocks * volume->blockSize);
  uint64_t done = 0;
  for (uint64_t first = 0; first < blocks; first += batchBlocks) {
    if (CheckJobCancelled(callbacks) == 0) return 0;
    const uint64_t count = std::min<uint64_t>(batchBlocks, blocks - first);
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t* at = batch.data() + i * volume->blockSize;
      const std::optional<uint32_t> physical = MapExt2Block(volume, *inode, first + i);
      if (!physical) return Fail(ERR_IMAGE_READ_FAILED);
      if (*physical == 0) {
        std::memset(at, 0, volume->blockSize);
      } else if (!ReadExt2Blocks(volume, *physical, at, 1)) {
        return Fail(ERR_IMAGE_READ_FAILED);
      }
    }
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(count * volume->blockSize, size - done));
    if (!WriteOut(output, batch.data(), bytes)) return Fail(ERR_WRITE_FAILED);
    done += bytes;
    CallAddDone(callbacks, bytes);
  }
  return 1;
}
