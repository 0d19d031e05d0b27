// Loads the directory tree of an ext2/ext3 file system: linear directories (a chain of records
// {inode, record length, name length, file type, name}) read whole, entries walked with every
// record checked to lie inside the directory.
//
// Strategy: each directory inode is loaded at most once (a hard-linked directory, which only a
// damaged file system holds, would otherwise make the walk endless: a second link is named as
// left out) and no deeper than
// kMaxExt2DirectoryDepth; the walk keeps its own stack instead of recursing. The kind of an
// entry comes from its inode's mode, which every revision has, rather than from the directory
// entry's type byte, which revision 0 does not. Names are raw bytes on disk; they are taken as
// UTF-8, as Linux writes them, each stray byte carried through as its own escape, so that an
// extraction or a drive gives back the very bytes the volume holds.
#include <algorithm>
#include <new>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/left_out_entries.h"
#include "core/tree_loading.h"
#include "filesystems/ext2/ext2_reader.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t kRootInode = 2;
constexpr size_t kEntryHeader = 8;

std::u16string DecodeName(std::string_view bytes) { return platform::Utf8ToUtf16(bytes); }

int EntryType(uint16_t mode) {
  switch (mode & kExt2TypeMask) {
    case kExt2TypeRegular: return kExt2EntryRegular;
    case kExt2TypeDirectory: return kExt2EntryDirectory;
    case kExt2TypeSymlink: return kExt2EntrySymlink;
    case 0x2000: return 3;  // character device
    case 0x6000: return 4;  // block device
    case 0x1000: return 5;  // FIFO
    case 0xC000: return 6;  // socket
    default: return 0;
  }
}

// Directories wait on a stack until they are walked, so that the depth of the tree never becomes
// the depth of the call stack; only the inode of a waiting directory is kept, not its data.
class TreeLoader {
 public:
  explicit TreeLoader(Ext2Volume* volume) : volume_(volume) {}

  bool LoadRoot(const Ext2Inode& root) {
    loaded_.insert(kRootInode);
    const std::optional<std::vector<uint8_t>> data = ReadDirectory(root);
    if (!data) return false;
    WalkDirectory(volume_->doc->rootFolder, *data);
    while (!pending_.empty()) {
      const Pending next = pending_.back();
      pending_.pop_back();
      const std::optional<std::vector<uint8_t>> bytes = ReadDirectory(next.inode);
      if (!bytes) {
        NoteLeftOutFolder(volume_->doc, next.folder, LeftOutReason::kFolderUnreadable);
        DeleteFolder(volume_->doc, next.folder);  // an unreadable directory drops its entry
        volume_->doc->readWarnings |= READ_WARNING_DIRECTORY;
        continue;
      }
      WalkDirectory(next.folder, *bytes);
    }
    return true;
  }

 private:
  struct Pending {
    TreeFolder* folder;
    Ext2Inode inode;
  };

  // The directory's bytes; nothing when it cannot be read or is too large.
  std::optional<std::vector<uint8_t>> ReadDirectory(const Ext2Inode& inode) {
    const uint64_t size = inode.size & 0xFFFFFFFFu;
    if (size > kMaxExt2DirectoryBytes) return std::nullopt;
    return ReadExt2Data(volume_, inode, size);
  }

  // Walks a directory block by block: records never cross a block, so a damaged block (zeroed,
  // or a record whose length does not fit) loses only its own entries; the folder is named as
  // missing them, and so is one whose first record is not its "." entry.
  void WalkDirectory(TreeFolder* folder, const std::vector<uint8_t>& data) {
    const size_t blockSize = volume_->blockSize;
    bool damaged = data.size() <= kEntryHeader || !StartsWithDot(data);
    for (size_t block = 0; block < data.size(); block += blockSize) {
      const size_t end = std::min(data.size(), block + blockSize);
      size_t pos = block;
      while (pos < end) {
        const uint8_t* e = data.data() + pos;
        if (end - pos < kEntryHeader) {
          damaged = true;
          break;
        }
        size_t recordLength = GetLe16(e + 4);
        if (recordLength == 0xFFFF || (recordLength == 0 && blockSize == 65536)) recordLength = 65536;
        const size_t nameLength = e[6];
        if (recordLength < kEntryHeader || recordLength % 4 != 0 || recordLength > end - pos ||
            nameLength > recordLength - kEntryHeader) {
          damaged = true;
          break;
        }
        const uint32_t child = GetLe32(e);
        const std::string_view name(reinterpret_cast<const char*>(e + kEntryHeader), nameLength);
        // An entry with no inode is an unused record (a deleted name).
        if (child != 0 && nameLength != 0 && name != "." && name != "..") AddEntry(folder, child, DecodeName(name));
        pos += recordLength;
      }
    }
    if (damaged) {
      NoteLeftOutFolder(volume_->doc, folder, LeftOutReason::kEntriesUnreadable);
      volume_->doc->readWarnings |= READ_WARNING_DIRECTORY;
    }
  }

  static bool StartsWithDot(const std::vector<uint8_t>& data) {
    return GetLe32(data.data()) != 0 && data[6] == 1 && data[kEntryHeader] == '.';
  }

  void AddEntry(TreeFolder* folder, uint32_t number, std::u16string name) {
    if (name.empty()) return;
    const std::optional<Ext2Inode> inode = ReadExt2Inode(volume_, number);
    // A name whose inode cannot be read, or is not in use (no type, no link: cleared or freed
    // while a folder still names it), stands for nothing that can be read: it is named.
    if (!inode || (inode->mode & kExt2TypeMask) == 0 || inode->linksCount == 0) {
      LeaveOut(folder, name, LeftOutReason::kRecordDamaged);
      return;
    }
    const int type = EntryType(inode->mode);
    const bool isDirectory = type == kExt2EntryDirectory;
    // A directory reached a second time (a hard link, which only damage makes) would loop; it
    // is named as left out, as one too deep is, and the rest is read.
    if (isDirectory && folder->depth + 1 > kMaxExt2DirectoryDepth) {
      LeaveOut(folder, name, LeftOutReason::kTooDeep);
      return;
    }
    if (isDirectory && !loaded_.insert(number).second) {
      LeaveOut(folder, name, LeftOutReason::kFolderLinkedAgain);
      return;
    }
    TreeEntry* entry = NewTreeNode();
    if (entry == nullptr) return;
    entry->name = std::move(name);
    entry->lba = number;
    entry->readerValue = type;
    MakeIsoDirDate(entry->isoRecord.data() + ISO_REC_DATE, inode->modificationTime);
    if (!isDirectory) {
      SetEntryFileSize(entry, inode->size);
      PushEntry(folder, entry);
      return;
    }
    TreeFolder* sub = AddFolderEntry(folder, entry);
    if (sub == nullptr) return;
    pending_.push_back({sub, *inode});
  }

  void LeaveOut(TreeFolder* folder, std::u16string_view name, LeftOutReason reason) {
    NoteLeftOutEntry(volume_->doc, folder, name, reason);
    volume_->doc->readWarnings |= READ_WARNING_DIRECTORY;
  }

  Ext2Volume* volume_;
  std::unordered_set<uint32_t> loaded_;
  std::vector<Pending> pending_;
};

}  // namespace

bool LoadExt2Tree(Ext2Volume* volume) {
  const std::optional<Ext2Inode> root = ReadExt2Inode(volume, kRootInode);
  if (!root || (root->mode & kExt2TypeMask) != kExt2TypeDirectory) return false;
  TreeLoader loader(volume);
  return loader.LoadRoot(*root);
}
