// Registers the FAT reader with the partition layer (as the first file system tried on a
// partition), the tree's editing hooks, the cached view of the disk and the release of the
// volume with its document.
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/fat/fat_volume.h"

namespace {

void ReleaseFatVolume(ImageDocument* doc) {
  FreeFatSectorCache(doc);
  FreeFatVolume(doc);
}

void FreeFatRecord(TreeEntry* entry) {
  delete entry->fatRecord;
  entry->fatRecord = nullptr;
}

int DeleteFileHook(ImageDocument* doc, TreeEntry* entry) { return FatDeleteFile(doc, entry) == 0 ? 1 : 0; }

int DeleteFolderHook(ImageDocument* doc, TreeFolder* folder) {
  return folder == nullptr || FatDeleteFolder(doc, folder->ownEntry) == 0 ? 1 : 0;
}

int CopyEntryHook(ImageDocument* doc, TreeFolder* /*target*/, TreeEntry* source, TreeEntry* copy) {
  return FatCopyEntry(doc, source, copy) == 0 ? 1 : 0;
}

int CreateFolderHook(ImageDocument* doc, TreeFolder* /*parent*/, TreeEntry* entry) {
  return FatCreateFolder(doc, entry) == 0 ? 1 : 0;
}

int AddEntryHook(ImageDocument* doc, TreeEntry* entry) { return FatAddEntry(doc, nullptr, entry) == 0 ? 1 : 0; }

int MoveEntryHook(ImageDocument* doc, TreeEntry* entry, TreeFolder* target, std::u16string_view newName) {
  return FatMoveEntry(doc, entry, target, newName) == 0 ? 1 : 0;
}

int SetLabelHook(ImageDocument* doc, std::u16string_view label, std::u16string* shown) {
  return FatSetVolumeLabel(doc, label, shown) == 0 ? 1 : 0;
}

// A FAT entry's lba is its first cluster, not a sector: the volume follows the chain.
EntryRead ReadFatEntry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  if (doc->fatVolume == nullptr || entry->fatRecord == nullptr) return EntryRead::kNoReader;
  if (out.size() > UINT32_MAX) return EntryRead::kOutOfRange;
  const auto count = static_cast<uint32_t>(out.size());
  return ReadFatFileBytes(doc, entry, offset, out.data(), count) == count ? EntryRead::kOk : EntryRead::kReadFailed;
}

}  // namespace

void RegisterFatFileSystem() {
  RegisterPartitionFileSystem({"FAT", OpenFatVolume, ReadFatEntry});
  RegisterDocumentStateRelease(DocumentStateSlot::FatVolume, ReleaseFatVolume);
  g_readFatCachedSectors = ReadFatCachedSectors;
  g_treeHooks.freeFatRecord = FreeFatRecord;
  g_treeHooks.fatDeleteFile = DeleteFileHook;
  g_treeHooks.fatDeleteFolder = DeleteFolderHook;
  g_treeHooks.fatCopyEntry = CopyEntryHook;
  g_treeHooks.fatCreateFolder = CreateFolderHook;
  g_treeHooks.fatAddEntry = AddEntryHook;
  g_treeHooks.fatMoveEntry = MoveEntryHook;
  g_treeHooks.fatSetLabel = SetLabelHook;
}
