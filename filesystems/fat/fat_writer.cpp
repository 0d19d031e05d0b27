// Edits a FAT volume in place while the user changes the tree: adding files and folders, copying
// entries, deleting files and folders change the FAT, the directories and the data clusters at
// once (all held in the volume's sector cache). Every operation ends with FlushFat so that the
// tree, the directories and the FAT agree after each one; a failed add undoes its allocations.
//
// Where the usual description is unsafe this writer differs: a ".." entry of a folder in the
// root points to cluster 0 also on FAT32 (as the FAT documentation and fsck require); emptying
// the FAT32 root keeps its first cluster; directory walks are bounded in depth and never visit a
// directory twice.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/messages.h"
#include "filesystems/fat/fat_directory.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/fat/fat_names.h"
#include "filesystems/fat/fat_volume.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t kCopyChunk = 0x80000;
constexpr uint32_t kNoCluster = UINT32_MAX;

}  // namespace

std::u16string FatFolderShownPath(ImageDocument* doc, const TreeFolder* folder) {
  return u"/" + LeftOutFolderPath(doc, folder);
}

std::u16string FatDamagedFolderText(std::u16string_view folderPath) {
  return GetLangString(0, u"The folder \"") + std::u16string(folderPath) +
         GetLangString(0, u"\" is damaged: entries of it could not be read, and writing into it would erase them.");
}

int64_t FindFatDirectorySlots(ImageDocument* doc, FatDirectory* dir, uint32_t n) {
  FatVolume& v = *doc->fatVolume;
  for (;;) {
    uint32_t run = 0;
    for (uint32_t i = 0; i < dir->slotCount; ++i) {
      const uint8_t first = dir->Slot(i)[0];
      if (first == 0) {
        if (dir->slotCount - i + run >= n) {
          const uint32_t start = i - run;
          for (uint32_t k = start; k < start + n; ++k) dir->Slot(k)[0] = kFatSlotDeleted;
          return start + n - 1;
        }
        break;
      }
      run = first == kFatSlotDeleted ? run + 1 : 0;
      if (run == n) {
        const uint32_t start = i + 1 - n;
        for (uint32_t k = start; k <= i; ++k) dir->Slot(k)[0] = kFatSlotDeleted;
        return i;
      }
    }
    if (dir->clusters.empty()) return kFatNoSlotsLeft;  // the FAT12/16 root cannot grow
    if (dir->slotCount >= 65536) return kFatNoSlotsLeft;  // a directory holds at most 65,536 slots
    const uint32_t added = AllocateFatCluster(doc);
    if (added == 0) return kFatNoClusterLeft;
    SetFatEntry(doc, dir->clusters.back(), added);
    dir->clusters.push_back(added);
    dir->bytes.resize(dir->bytes.size() + v.clusterSize, 0);
    // Written at once: the FAT already chains it to the directory.
    if (WriteFatCluster(doc, dir->bytes.data() + dir->bytes.size() - v.clusterSize, added) != 0) return kFatGrowthUnwritten;
    dir->slotCount = static_cast<uint32_t>(dir->bytes.size() / 32);
  }
}

namespace {

// The root of a FAT32 volume must keep its cluster allocated.
void RepairFat32Root(ImageDocument* doc) {
  FatVolume& v = *doc->fatVolume;
  if (v.fatType == FAT_TYPE_32 && GetFatEntry(doc, v.rootCluster) == 0) {
    SetFatEntry(doc, v.rootCluster, v.constants.endOfChain);
    if (v.freeCounted && v.freeCount > 0) --v.freeCount;
  }
}

void SetShortEntryDates(uint8_t* slot, int64_t t) {
  uint16_t date = 0, time = 0;
  MakeFatDateTime(t, &date, &time);
  PutLe16(slot + 14, time);
  PutLe16(slot + 16, date);
  PutLe16(slot + 18, date);
  PutLe16(slot + 22, time);
  PutLe16(slot + 24, date);
}

void SetFirstCluster(uint8_t* slot, uint32_t cluster) {
  PutLe16(slot + 20, static_cast<uint16_t>(cluster >> 16));
  PutLe16(slot + 26, static_cast<uint16_t>(cluster & 0xFFFF));
}

int64_t EntryTime(const ImageDocument* doc, const TreeEntry* entry) {
  const uint8_t* date = entry->isoRecord.data() + ISO_REC_DATE;
  if (date[1] != 0 && date[2] != 0) return ParseIsoDirDate(date);
  return doc->fixedRootDate != 0 ? doc->fixedRootDate : CurrentImageTime();
}

// Reserves the slots of a new entry in its parent directory and writes its names there.
struct NamedSlots {
  FatDirectory dir;
  uint32_t directoryCluster = 0;
  uint32_t shortSlot = 0;
  uint32_t slotCount = 0;
  FatShortName shortName;
  // Why no slots were placed, for the message an add shows.
  enum class Failure { kNone, kFolderUnreadable, kName, kNoSlots, kNoSpace, kUnwritten } failure = Failure::kNone;
  std::u16string damagedFolder;  // for kFolderUnreadable: the folder whose directory is damaged
};

// The names go into `parent` under `name` (the entry's own folder and name for a new entry).
bool PlaceNames(ImageDocument* doc, TreeEntry* entry, TreeFolder* parent, std::u16string_view name, NamedSlots* out) {
  using Failure = NamedSlots::Failure;
  out->failure = Failure::kFolderUnreadable;
  out->directoryCluster = FatFolderCluster(doc, parent);
  if (out->directoryCluster == kNoCluster || ReadFatDirectory(doc, out->directoryCluster, &out->dir) != 0) return false;
  if (out->dir.entriesAfterEnd) {
    out->damagedFolder = FatFolderShownPath(doc, parent);
    return false;
  }
  out->failure = Failure::kName;
  // A long name is text for every other system: a lone surrogate (a stray byte of a disk name)
  // never reaches the volume. The editing side gives such names their "_" first.
  if (platform::ReplaceUnpairedSurrogates(name) != name) return false;
  std::u16string padded;
  if (!PadFatLongName(name, &padded)) return false;
  if (parent->narrowIndex == nullptr) parent->narrowIndex = NewNameIndex();
  if (parent->narrowIndex == nullptr || !MakeFatShortName(parent, name, &out->shortName)) return false;
  out->slotCount = static_cast<uint32_t>(padded.size() / 13) + 1;
  const int64_t last = FindFatDirectorySlots(doc, &out->dir, out->slotCount);
  if (last < 0) {
    out->failure = last == kFatNoClusterLeft ? Failure::kNoSpace
                   : last == kFatNoSlotsLeft ? Failure::kNoSlots
                                             : Failure::kUnwritten;
    return false;
  }
  out->failure = Failure::kNone;
  out->shortSlot = static_cast<uint32_t>(last);
  uint8_t* shortEntry = out->dir.Slot(out->shortSlot);
  std::memset(shortEntry, 0, 32);
  std::memcpy(shortEntry, out->shortName.field.data(), 11);
  WriteFatLongNameSlots(out->dir.Slot(out->shortSlot - (out->slotCount - 1)), padded,
                        FatShortNameChecksum(shortEntry));
  entry->isoName = out->shortName.text;
  NameHashInsertNarrow(parent->narrowIndex, entry);
  return true;
}

void SetLocation(TreeEntry* entry, const NamedSlots& slots, uint32_t firstCluster, uint32_t size, uint32_t attributes) {
  if (entry->fatRecord == nullptr) entry->fatRecord = new (std::nothrow) FatDirectoryRecord();
  if (entry->fatRecord == nullptr) return;
  *entry->fatRecord = {slots.directoryCluster, slots.shortSlot, slots.slotCount, firstCluster, size, attributes};
}

class FatFileWriter {
 public:
  FatFileWriter(ImageDocument* doc, TreeEntry* entry) : doc_(doc), v_(*doc->fatVolume), entry_(entry) {}

  // Chains as many clusters as `size` bytes need; false when the volume lacks them.
  bool Reserve(uint64_t size) {
    const uint64_t needed = (size + v_.clusterSize - 1) / v_.clusterSize;
    if (needed == 0) return true;
    if (needed >= FatFreeClusters(doc_)) return false;
    uint32_t previous = 0;
    for (uint64_t i = 0; i < needed; ++i) {
      const uint32_t c = AllocateFatCluster(doc_);
      if (c == 0) return false;
      if (previous == 0) {
        first_ = c;
        entry_->fatRecord->firstCluster = c;
      } else {
        SetFatEntry(doc_, previous, c);
      }
      previous = c;
    }
    current_ = first_;
    return true;
  }

  // Writes whole clusters and a zero-padded remainder; the bytes written.
  uint32_t Write(const uint8_t* data, uint32_t length) {
    uint32_t done = 0;
    while (length - done >= v_.clusterSize) {
      if (IsFatChainEnd(v_, current_) || WriteFatCluster(doc_, data + done, current_) != 0) return done;
      done += v_.clusterSize;
      current_ = GetFatEntry(doc_, current_);
    }
    if (done < length) {
      std::vector<uint8_t> last(v_.clusterSize, 0);
      std::memcpy(last.data(), data + done, length - done);
      if (IsFatChainEnd(v_, current_) || WriteFatCluster(doc_, last.data(), current_) != 0) return done;
      done = length;
    }
    return done;
  }

  uint32_t First() const { return first_; }

 private:
  ImageDocument* doc_;
  FatVolume& v_;
  TreeEntry* entry_;
  uint32_t first_ = 0;
  uint32_t current_ = 0;
};

void ShowNoSpace(std::u16string_view path) {
  std::u16string text(path);
  text += u"\r\n\r\n";
  text += GetLangString(1450, u"There is no enough space to hold the file.");
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}

// The message for an add whose name found no place in its folder.
void ShowPlaceFailure(std::u16string_view path, const NamedSlots& slots) {
  using Failure = NamedSlots::Failure;
  const Failure failure = slots.failure;
  if (failure == Failure::kNoSpace) {
    ShowNoSpace(path);
    return;
  }
  std::u16string text(path);
  text += u"\r\n\r\n";
  switch (failure) {
    case Failure::kNoSlots:
      text += GetLangString(0, u"The folder is full: it has no directory slots left for this name.");
      break;
    case Failure::kName:
      text += GetLangString(0, u"This name cannot be written on the FAT volume.");
      break;
    case Failure::kUnwritten:
      text += GetLangString(0, u"The folder it goes into could not be written on the volume.");
      break;
    default:
      text += slots.damagedFolder.empty() ? GetLangString(0, u"The folder it goes into cannot be read from the volume.")
                                          : FatDamagedFolderText(slots.damagedFolder);
      break;
  }
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}

int CopyFileData(ImageDocument* doc, TreeEntry* source, TreeEntry* entry, FileHandle file, uint64_t size,
                 NamedSlots* slots) {
  FatFileWriter writer(doc, entry);
  if (!writer.Reserve(size)) {
    ShowNoSpace(source != nullptr ? source->name : entry->sourcePath);
    g_lastErrorCode = ERR_CANCELLED;
    return -1;
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(size, kCopyChunk)));
  uint64_t written = 0;
  while (written < size) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - written, kCopyChunk));
    const bool read = source != nullptr ? ReadFatFileBytes(doc, source, written, chunk.data(), n) == n
                                        : ReadAt(file, chunk.data(), written, n);
    if (!read) {
      g_lastErrorCode = ERR_SOURCE_READ_FAILED;
      ShowFileError(source != nullptr ? doc->imagePath : entry->sourcePath);
      return -1;
    }
    if (writer.Write(chunk.data(), n) != n) return -1;
    written += n;
  }
  // FinishFatFileEntry: the short entry gets its cluster, dates and size.
  uint8_t* shortEntry = slots->dir.Slot(slots->shortSlot);
  SetFirstCluster(shortEntry, writer.First());
  SetShortEntryDates(shortEntry, EntryTime(doc, entry));
  PutLe32(shortEntry + 28, static_cast<uint32_t>(size));
  shortEntry[11] = 0;
  if (WriteFatDirectory(doc, &slots->dir) != 0) return -1;
  entry->fatRecord->size = static_cast<uint32_t>(size);
  entry->fatRecord->firstCluster = writer.First();
  entry->lba = writer.First();
  entry->size = size;
  FlushFat(doc);
  return 0;
}

void FreeChain(ImageDocument* doc, uint32_t first) {
  for (uint32_t c : FatChain(doc, first)) FreeFatCluster(doc, c);
}

// Frees everything inside a directory and the directory's own clusters.
void FreeFatDirectoryClusters(ImageDocument* doc, uint32_t first, std::unordered_set<uint32_t>* seen, int depth) {
  FatVolume& v = *doc->fatVolume;
  if (depth > kMaxFatDirectoryDepth || first < 2 || !seen->insert(first).second) return;
  const std::vector<uint32_t> chain = FatChain(doc, first);
  std::vector<uint8_t> data(v.clusterSize);
  for (size_t k = 0; k < chain.size(); ++k) {
    if (ReadFatCluster(doc, data.data(), chain[k]) != 0) continue;
    for (uint32_t i = 0; i < v.slotsPerCluster; ++i) {
      const uint8_t* slot = data.data() + size_t{i} * 32;
      if (slot[0] == 0) break;
      if (slot[0] == kFatSlotDeleted || slot[11] == kFatAttrLongName || (slot[11] & kFatAttrVolumeLabel) != 0) continue;
      if (k == 0 && slot[0] == '.') continue;
      const uint32_t cluster = (uint32_t{GetLe16(slot + 20)} << 16 | GetLe16(slot + 26)) & 0x0FFFFFFF;
      if (slot[11] & kFatAttrDirectory) FreeFatDirectoryClusters(doc, cluster, seen, depth + 1);
      else FreeChain(doc, cluster);
    }
  }
  for (uint32_t c : chain) FreeFatCluster(doc, c);
}

// Marks the entry's slots deleted in its read directory and writes the directory back, trimmed
// of clusters left empty at its end. The FAT lets go of those clusters only once the directory
// is written, so a failed write leaves the volume as it was. False when the write failed.
bool ClearDirectorySlots(ImageDocument* doc, FatDirectory* dir, const FatDirectoryRecord& location) {
  FatVolume& v = *doc->fatVolume;
  const uint32_t count = std::max<uint32_t>(1, std::min(location.slotCount, location.shortSlot + 1));
  for (uint32_t i = location.shortSlot + 1 - count; i <= location.shortSlot; ++i) dir->Slot(i)[0] = kFatSlotDeleted;
  int64_t lastUsed = -1;
  for (int64_t i = static_cast<int64_t>(dir->slotCount) - 1; i >= 0; --i) {
    uint8_t* slot = dir->Slot(static_cast<uint32_t>(i));
    if (slot[0] != 0 && slot[0] != kFatSlotDeleted) {
      lastUsed = i;
      break;
    }
    std::memset(slot, 0, 32);
  }
  std::vector<uint32_t> emptied;
  if (!dir->clusters.empty()) {
    // The first cluster always stays: it holds "." and "..", or it is the FAT32 root.
    const size_t keep = lastUsed < 0 ? 1 : static_cast<size_t>(lastUsed) / dir->slotsPerCluster + 1;
    if (keep < dir->clusters.size()) {
      emptied.assign(dir->clusters.begin() + static_cast<std::ptrdiff_t>(keep), dir->clusters.end());
      dir->clusters.resize(keep);
      dir->bytes.resize(keep * v.clusterSize);
      dir->slotCount = static_cast<uint32_t>(dir->bytes.size() / 32);
    }
  }
  if (WriteFatDirectory(doc, dir) != 0) return false;
  if (!emptied.empty()) {
    SetFatEntry(doc, dir->clusters.back(), v.constants.endOfChain);
    for (uint32_t c : emptied) FreeFatCluster(doc, c);
  }
  return true;
}

// False when the entry's directory could not be read or written again: the entry may still be there.
bool RemoveFatDirectoryEntry(ImageDocument* doc, const FatDirectoryRecord& location) {
  FatDirectory dir;
  if (ReadFatDirectory(doc, location.directoryCluster, &dir) != 0 || location.shortSlot >= dir.slotCount) return false;
  return ClearDirectorySlots(doc, &dir, location);
}

// A refused edit of an existing entry: its name, then why.
void ShowEntryRefusal(std::u16string_view name, std::u16string_view reason) {
  std::u16string text(name);
  text += u"\r\n\r\n";
  text += reason;
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}

// The slots of an entry the user deletes leave its directory, unless that directory cannot be
// read, is damaged (written, it could lose the entries read past its early end) or cannot be
// written again: then the user is told why and the volume is unchanged.
bool TakeOutOfDirectory(ImageDocument* doc, TreeEntry* entry) {
  const FatDirectoryRecord location = *entry->fatRecord;
  FatDirectory dir;
  std::u16string reason;
  if (ReadFatDirectory(doc, location.directoryCluster, &dir) != 0 || location.shortSlot >= dir.slotCount) {
    reason = GetLangString(0, u"The folder it is in cannot be read from the volume.");
  } else if (dir.entriesAfterEnd) {
    reason = FatDamagedFolderText(FatFolderShownPath(doc, entry->parentFolder));
  } else if (!ClearDirectorySlots(doc, &dir, location)) {
    reason = GetLangString(0, u"The folder it is in could not be written on the volume.");
  }
  if (reason.empty()) return true;
  ShowEntryRefusal(entry->name.view(), reason);
  return false;
}

// Points the ".." slot of a moved folder's first cluster at its new parent directory.
int RelinkFatDotDot(ImageDocument* doc, uint32_t folderCluster, uint32_t parentCluster) {
  FatVolume& v = *doc->fatVolume;
  if (folderCluster < 2) return -1;
  std::vector<uint8_t> data(v.clusterSize);
  if (ReadFatCluster(doc, data.data(), folderCluster) != 0) return -1;
  uint8_t* dotDot = data.data() + 32;
  if (v.slotsPerCluster < 2 || std::memcmp(dotDot, "..         ", 11) != 0) return 0;  // nothing to relink
  // ".." of a folder in the root is 0, on FAT32 too.
  SetFirstCluster(dotDot, v.fatType == FAT_TYPE_32 && parentCluster == v.rootCluster ? 0 : parentCluster);
  return WriteFatCluster(doc, data.data(), folderCluster);
}

void ClearLocation(TreeEntry* entry) {
  delete entry->fatRecord;
  entry->fatRecord = nullptr;
}

}  // namespace

int FatAddEntry(ImageDocument* doc, TreeEntry* source, TreeEntry* entry) {
  if (doc->fatVolume == nullptr || entry == nullptr || entry->parentFolder == nullptr) return -1;
  CreateFatSectorCache(doc);
  uint64_t size = 0;
  platform::UniqueFile file;
  if (source != nullptr) {
    if (source->fatRecord == nullptr) return -1;
    size = source->fatRecord->size;
  } else {
    file.reset(OpenFileRead(entry->sourcePath));
    if (!file) {
      ShowFileError(entry->sourcePath);
      g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
      return -1;
    }
    size = GetFileSize64(file.get());
    if (size >= (uint64_t{1} << 32)) {
      ShowFileTooLargeMessage(entry->sourcePath);
      g_lastErrorCode = ERR_CANCELLED;
      return -1;
    }
  }
  NamedSlots slots;
  bool placed = PlaceNames(doc, entry, entry->parentFolder, entry->name, &slots);
  if (!placed) ShowPlaceFailure(source != nullptr ? source->name : entry->sourcePath, slots);
  int result = -1;
  if (placed) {
    // BeginFatFileWrite: the entry exists on the volume from here on, without data yet.
    SetFirstCluster(slots.dir.Slot(slots.shortSlot), 0);
    RepairFat32Root(doc);
    SetLocation(entry, slots, 0, 0, 0);
    if (entry->fatRecord != nullptr && WriteFatDirectory(doc, &slots.dir) == 0)
      result = CopyFileData(doc, source, entry, file.get(), size, &slots);
  }
  if (result != 0) {
    TreeFolder* parent = entry->parentFolder;
    if (placed && parent->narrowIndex != nullptr) NameHashRemoveNarrow(parent->narrowIndex, entry);
    FatDeleteFile(doc, entry);
    FlushFat(doc);
    if (g_lastErrorCode == ERR_NONE) g_lastErrorCode = ERR_FAT_ADD_FAILED;
  }
  return result;
}

int FatCopyEntry(ImageDocument* doc, TreeEntry* source, TreeEntry* entry) { return FatAddEntry(doc, source, entry); }

int FatCreateFolder(ImageDocument* doc, TreeEntry* folderEntry) {
  if (doc->fatVolume == nullptr || folderEntry == nullptr || folderEntry->parentFolder == nullptr) return -1;
  FatVolume& v = *doc->fatVolume;
  // The new folder's first cluster starts with its "." and ".." entries, 32 bytes each.
  const uint32_t clusterBytes = v.clusterSize;
  if (clusterBytes < 64) return -1;
  CreateFatSectorCache(doc);
  NamedSlots slots;
  if (!PlaceNames(doc, folderEntry, folderEntry->parentFolder, folderEntry->name, &slots)) {
    ShowPlaceFailure(folderEntry->sourcePath.empty() ? folderEntry->name.view() : folderEntry->sourcePath.view(),
                     slots);
    g_lastErrorCode = ERR_FAT_ADD_FAILED;
    FlushFat(doc);  // a grown directory keeps its new cluster: the FAT must say so
    return -1;
  }
  const uint32_t cluster = AllocateFatCluster(doc);
  const int64_t now = doc->fixedRootDate != 0 ? doc->fixedRootDate : CurrentImageTime();
  uint8_t* shortEntry = slots.dir.Slot(slots.shortSlot);
  shortEntry[11] = kFatAttrDirectory;
  SetFirstCluster(shortEntry, cluster);
  SetShortEntryDates(shortEntry, now);
  std::vector<uint8_t> data(clusterBytes, 0);
  std::memcpy(data.data(), ".          ", 11);
  std::memcpy(data.data() + 32, "..         ", 11);
  data[11] = data[32 + 11] = kFatAttrDirectory;
  SetFirstCluster(data.data(), cluster);
  // ".." of a folder in the root is 0, on FAT32 too.
  SetFirstCluster(data.data() + 32, slots.directoryCluster == v.rootCluster && v.fatType == FAT_TYPE_32
                                        ? 0
                                        : slots.directoryCluster);
  SetShortEntryDates(data.data(), now);
  SetShortEntryDates(data.data() + 32, now);
  if (cluster == 0 || WriteFatCluster(doc, data.data(), cluster) != 0 || WriteFatDirectory(doc, &slots.dir) != 0) {
    if (cluster != 0) FreeFatCluster(doc, cluster);
    // A volume with no cluster left for the folder's own directory is full, and says so.
    if (cluster == 0) ShowNoSpace(folderEntry->sourcePath.empty() ? folderEntry->name.view() : folderEntry->sourcePath.view());
    NameHashRemoveNarrow(folderEntry->parentFolder->narrowIndex, folderEntry);
    g_lastErrorCode = ERR_FAT_ADD_FAILED;
    FlushFat(doc);
    return -1;
  }
  RepairFat32Root(doc);
  SetLocation(folderEntry, slots, cluster, 0, kFatAttrDirectory);
  folderEntry->lba = cluster;
  FlushFat(doc);
  return 0;
}

int FatDeleteFile(ImageDocument* doc, TreeEntry* entry) {
  if (doc->fatVolume == nullptr || entry == nullptr || entry->fatRecord == nullptr) return 0;
  const uint32_t firstCluster = entry->fatRecord->firstCluster;
  // The entry goes first: clusters freed under an entry that stays would be handed to the next file.
  if (!TakeOutOfDirectory(doc, entry)) return -1;
  FreeChain(doc, firstCluster);
  FlushFat(doc);
  ClearLocation(entry);
  return 0;
}

int FatDeleteFolder(ImageDocument* doc, TreeEntry* folderEntry) {
  if (doc->fatVolume == nullptr || folderEntry == nullptr || folderEntry->fatRecord == nullptr) return 0;
  const uint32_t firstCluster = folderEntry->fatRecord->firstCluster;
  // As for a file: nothing is freed while the folder's entry may still point at it.
  if (!TakeOutOfDirectory(doc, folderEntry)) return -1;
  std::unordered_set<uint32_t> seen;
  FreeFatDirectoryClusters(doc, firstCluster, &seen, 0);
  FlushFat(doc);
  // The tree deletes the folder's own entry next: it must find nothing left to free.
  ClearLocation(folderEntry);
  return 0;
}

int FatMoveEntry(ImageDocument* doc, TreeEntry* entry, TreeFolder* target, std::u16string_view newName) {
  if (doc->fatVolume == nullptr || entry == nullptr || entry->fatRecord == nullptr || target == nullptr) return -1;
  const FatDirectoryRecord old = *entry->fatRecord;
  TreeFolder* oldParent = entry->parentFolder;
  CreateFatSectorCache(doc);

  // The old short entry carries everything but the name over: attributes, dates, cluster, size.
  uint8_t kept[32];
  {
    FatDirectory dir;
    if (ReadFatDirectory(doc, old.directoryCluster, &dir) != 0 || old.shortSlot >= dir.slotCount) {
      ShowEntryRefusal(entry->name.view(), GetLangString(0, u"The folder it is in cannot be read from the volume."));
      return -1;
    }
    std::memcpy(kept, dir.Slot(old.shortSlot), 32);
  }
  const std::string oldIsoName = entry->isoName.str();
  NamedSlots slots;
  // The old alias stays taken while the new one is chosen: both sets of slots exist for a moment.
  if (!PlaceNames(doc, entry, target, newName, &slots)) {
    ShowPlaceFailure(newName, slots);
    FlushFat(doc);  // a grown directory keeps its new cluster: the FAT must say so
    return -1;
  }
  uint8_t* shortEntry = slots.dir.Slot(slots.shortSlot);
  std::memcpy(shortEntry + 11, kept + 11, 21);
  const bool isFolder = (kept[11] & kFatAttrDirectory) != 0;
  if (WriteFatDirectory(doc, &slots.dir) != 0 ||
      (isFolder && slots.directoryCluster != old.directoryCluster &&
       RelinkFatDotDot(doc, old.firstCluster, slots.directoryCluster) != 0)) {
    // Undo the new slots; the old ones were never touched.
    RemoveFatDirectoryEntry(doc, {slots.directoryCluster, slots.shortSlot, slots.slotCount, 0, 0, 0});
    NameHashRemoveNarrow(target->narrowIndex, entry);
    entry->isoName = oldIsoName;
    FlushFat(doc);
    slots.failure = NamedSlots::Failure::kUnwritten;
    ShowPlaceFailure(newName, slots);
    return -1;
  }
  // Drop the old alias from its folder's index (the new one is already in the target's).
  const std::string newIsoName = entry->isoName.str();
  entry->isoName = oldIsoName;
  if (oldParent != nullptr && oldParent->narrowIndex != nullptr) NameHashRemoveNarrow(oldParent->narrowIndex, entry);
  entry->isoName = newIsoName;
  if (oldParent == target && target->narrowIndex != nullptr && NameHashFindNarrow(target->narrowIndex, newIsoName) != entry)
    NameHashInsertNarrow(target->narrowIndex, entry);  // the removal above met the new cell

  RemoveFatDirectoryEntry(doc, old);
  *entry->fatRecord = {slots.directoryCluster, slots.shortSlot, slots.slotCount, old.firstCluster, old.size,
                       old.attributes};
  FlushFat(doc);
  return 0;
}
