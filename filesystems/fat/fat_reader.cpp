// Reads the directory tree and file data of a FAT12, FAT16 or FAT32 volume (Microsoft's FAT
// documentation 1.03, with the long names of its VFAT chapter): 32-byte directory slots, long
// names in chains of slots before their short entry, each carrying the checksum of the short
// name, data in cluster chains through the FAT.
//
// Short names follow the case bits of byte 12 that current systems write for lower-case 8.3
// names, so the tree shows what those systems show. Short names and labels are bytes of the OEM
// code page (the documentation's "OEM character set"), not of the ANSI one.
//
// Strategy: each directory is read whole and walked slot by slot; a long name is taken only when
// its whole chain is intact and its checksum matches the short entry, else the entry shows its
// short name. Cluster chains are walked once per file with a mark per cluster (fat_chain.h): a
// looping chain, or one running past the volume, ends the file as damaged. Folders are read
// at most kMaxFatDirectoryDepth deep, at most kFatMaxDirectoryBytes long, and never twice through
// the same directory cluster (a directory that contains itself is skipped).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <new>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/errors.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/messages.h"
#include "core/partitions.h"
#include "core/settings.h"
#include "filesystems/fat/fat_chain.h"
#include "filesystems/fat/fat_directory.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/fat/fat_volume.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

// Short names and labels are in the OEM code page of the system that wrote them: CP437, unless
// the setting "FatCodePage" names another (mtools writes CP850 unless told otherwise).
int ShortNameCodePage() {
  const auto chosen = static_cast<int>(GetSettingInRange(u"FatCodePage", platform::kCodePageOem437, 1, 65535));
  return platform::IsCodePageSupported(chosen) ? chosen : platform::kCodePageOem437;
}

std::u16string OemText(std::string_view bytes, int codePage) {
  auto text = platform::MultiByteToUtf16(bytes, codePage);
  return text ? *text : std::u16string();
}

// Lower case of the letters the OEM code pages of Western systems hold (ASCII and Latin-1).
void LowerLatin(std::u16string& text) {
  for (char16_t& c : text) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
  }
}

void FatDateToIsoDirDate(uint16_t date, uint16_t time, uint8_t* out) {
  out[0] = static_cast<uint8_t>(80 + (date >> 9));
  out[1] = static_cast<uint8_t>(std::clamp((date >> 5) & 15, 1, 12));
  out[2] = static_cast<uint8_t>(std::clamp(date & 31, 1, 31));
  out[3] = static_cast<uint8_t>(std::min(time >> 11, 23));
  out[4] = static_cast<uint8_t>(std::min((time >> 5) & 63, 59));
  out[5] = static_cast<uint8_t>(std::min((time & 31) * 2, 59));
  // The fields are local wall-clock time; the offset is the one in force at that date.
  const platform::CivilTime fields{1900 + int64_t{out[0]}, out[1], out[2], out[3], out[4], out[5]};
  const int64_t instant = LocalWallClockToUnix(fields);
  out[6] = static_cast<uint8_t>(static_cast<int8_t>((platform::UnixTimeFromUtc(fields) - instant) / 900));
}

// The whole long name ending at the short entry a + n, or 0 when the chain at slot a is not
// intact (the caller then passes over slot a alone).
int ReadFatLongName(FatDirectory& dir, uint32_t a, std::u16string* name) {
  const uint8_t* first = dir.Slot(a);
  if (first[11] != kFatAttrLongName || (first[0] & 0x40) == 0) return 0;
  const int n = first[0] & 0x3F;
  if (n < 1 || n > kFatMaxLongNameSlots || a + n >= dir.slotCount) return 0;
  const uint8_t* shortEntry = dir.Slot(a + n);
  if (shortEntry[0] == 0 || shortEntry[0] == kFatSlotDeleted || shortEntry[11] == kFatAttrLongName) return 0;
  const uint8_t checksum = FatShortNameChecksum(shortEntry);
  std::u16string text;
  for (int i = 0; i < n; ++i) {
    const uint8_t* slot = dir.Slot(a + i);
    if (slot[11] != kFatAttrLongName || (slot[0] & 0x3F) != n - i || slot[13] != checksum) return 0;
    if (i > 0 && (slot[0] & 0x40) != 0) return 0;
  }
  for (int i = n - 1; i >= 0; --i) {
    const uint8_t* slot = dir.Slot(a + i);
    for (int offset : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) text += static_cast<char16_t>(GetLe16(slot + offset));
  }
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  if (text.empty()) return 0;
  *name = std::move(text);
  return n + 1;
}

// The two fields of an 8.3 name without their blank padding; a first byte 0x05 stands for 0xE5.
std::string FatShortBase(const uint8_t* name11) {
  std::string base;
  for (int i = 0; i < 8 && name11[i] != 0; ++i) base += static_cast<char>(name11[i]);
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base;
}

std::string FatShortExtension(const uint8_t* name11) {
  std::string ext;
  for (int i = 8; i < 11 && name11[i] != 0; ++i) ext += static_cast<char>(name11[i]);
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext;
}

// The short name as the system that wrote it shows it: bits 3 and 4 of byte 12 mark a base and
// an extension stored in upper case but written by the user in lower case (how current systems
// store names such as "readme.txt" without a long name). The bits apply to the slot's two
// fields, not to the parts of the shown name around a dot: mtools stores a folder "e．ee_" as
// the base "E.EE_" flagged lower case, and reads it back as "e.ee_".
std::u16string CasedShortName(const uint8_t* slot, const std::string& text, int codePage) {
  const size_t baseEnd = std::min(text.size(), FatShortBase(slot).size());
  std::u16string base = OemText(std::string_view(text).substr(0, baseEnd), codePage);
  std::u16string extension = OemText(std::string_view(text).substr(baseEnd), codePage);
  if ((slot[12] & 0x08) != 0) LowerLatin(base);
  if ((slot[12] & 0x10) != 0) LowerLatin(extension);
  return base + extension;
}

// A file whose chain ends before its size (a loop, a chain running past the volume, or an early
// end mark): the read stops there and says why.
void ReportDamagedFatFile(const TreeEntry* entry) {
  SetLastErrorText(GetLangString(0, u"The cluster chain of \"") + entry->name +
                   GetLangString(0, u"\" is damaged: the image is damaged."));
  g_lastErrorCode = ERR_IMAGE_READ_FAILED;
}

class FatTreeLoader {
 public:
  FatTreeLoader(ImageDocument* doc, int codePage) : doc_(doc), volume_(*doc->fatVolume), codePage_(codePage) {}

  void Load(TreeFolder* folder, uint32_t cluster) {
    // A directory too deep, containing itself or without a readable chain stays empty; the
    // user is told once the image is open.
    if (folder->depth > kMaxFatDirectoryDepth || (cluster != 0 && !visited_.insert(cluster).second)) {
      NoteLeftOutFolder(doc_, folder, LeftOutReason::kUnreadable);
      doc_->readWarnings |= READ_WARNING_DIRECTORY;
      return;
    }
    if (folder->narrowIndex == nullptr) folder->narrowIndex = NewNameIndex();
    else NameHashClear(folder->narrowIndex);
    FatDirectory dir;
    if (ReadFatDirectory(doc_, cluster, &dir) != 0) {
      if (folder == doc_->rootFolder) rootUnreadable_ = true;
      NoteLeftOutFolder(doc_, folder, LeftOutReason::kUnreadable);
      doc_->readWarnings |= READ_WARNING_DIRECTORY;
      return;
    }
    const uint32_t directoryCluster = volume_.fatType == FAT_TYPE_32 || cluster != 0 ? cluster : 0;
    // A subfolder's directory starts with its "." and ".." entries; without them its first
    // cluster is not what the folder's entry names (zeroed, overwritten): the entries it held
    // are lost, and the folder is named as missing them. What the rest holds is still read.
    if ((folder != doc_->rootFolder && !StartsWithDotEntries(dir)) || dir.entriesAfterEnd) {
      NoteLeftOutFolder(doc_, folder, LeftOutReason::kEntriesUnreadable);
      doc_->readWarnings |= READ_WARNING_DIRECTORY;
    }
    uint32_t i = 0;
    while (i < dir.slotCount) {
      const uint8_t* slot = dir.Slot(i);
      if (slot[0] == 0) break;
      if (slot[0] == kFatSlotDeleted) {
        ++i;
        continue;
      }
      if (slot[11] == kFatAttrLongName) {
        std::u16string longName;
        const int used = ReadFatLongName(dir, i, &longName);
        if (used <= 1) {
          ++i;
          continue;
        }
        AddEntry(folder, dir, directoryCluster, i + used - 1, static_cast<uint32_t>(used), longName);
        i += static_cast<uint32_t>(used);
        continue;
      }
      if ((slot[11] & kFatAttrVolumeLabel) != 0) {
        std::string label(reinterpret_cast<const char*>(slot), 11);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        doc_->volumeTexts[VOLUME_TEXT_LABEL] = OemText(label, codePage_);
        volume_.labelFound = true;
        ++i;
        continue;
      }
      AddEntry(folder, dir, directoryCluster, i, 1, {});
      ++i;
    }
  }

  bool rootUnreadable() const { return rootUnreadable_; }

 private:
  static bool StartsWithDotEntries(FatDirectory& dir) {
    if (dir.slotCount < 2) return false;
    const uint8_t* dot = dir.Slot(0);
    const uint8_t* dotDot = dir.Slot(1);
    return std::memcmp(dot, ".          ", 11) == 0 && (dot[11] & kFatAttrDirectory) != 0 &&
           std::memcmp(dotDot, "..         ", 11) == 0 && (dotDot[11] & kFatAttrDirectory) != 0;
  }

  void AddEntry(TreeFolder* folder, FatDirectory& dir, uint32_t directoryCluster, uint32_t shortSlot,
                uint32_t slotCount, std::u16string name) {
    const uint8_t* slot = dir.Slot(shortSlot);
    const std::string shortName = FormatFatShortName(slot);
    const bool isDirectory = (slot[11] & kFatAttrDirectory) != 0;
    // A short name's dots are its own: a blank extension adds none, and mtools stores a folder
    // "6．" as the base "6." (and reads it back so), as it keeps "name." of a long name.
    if (name.empty()) name = CasedShortName(slot, shortName, codePage_);
    if (name.empty() || name == u"." || name == u"..") return;
    uint32_t first = GetLe16(slot + 26);
    if (directoryCluster != 0 || volume_.fatType == FAT_TYPE_32) first |= uint32_t{GetLe16(slot + 20)} << 16;
    if (volume_.fatType == FAT_TYPE_32) first &= 0x0FFFFFFF;
    auto* location = new (std::nothrow) FatDirectoryRecord{directoryCluster, shortSlot, slotCount, first,
                                                           GetLe32(slot + 28), slot[11]};
    TreeEntry* entry = location != nullptr ? NewTreeNode() : nullptr;
    if (entry == nullptr) {
      delete location;
      return;
    }
    entry->fatRecord = location;
    entry->isoName = shortName;
    entry->name = std::move(name);
    entry->lba = first;
    FatDateToIsoDirDate(GetLe16(slot + 24), GetLe16(slot + 22), entry->isoRecord.data() + ISO_REC_DATE);
    PushEntry(folder, entry);
    if (folder->narrowIndex != nullptr) NameHashInsertNarrow(folder->narrowIndex, entry);
    if (!isDirectory) {
      entry->size = GetLe32(slot + 28);
      PutBothEndian32(entry->isoRecord.data() + ISO_REC_DATA_LENGTH, static_cast<uint32_t>(entry->size));
      return;
    }
    entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
    auto* sub = new (std::nothrow) TreeFolder();
    if (sub == nullptr) return;
    sub->ownEntry = entry;
    sub->parentFolder = folder;
    sub->depth = folder->depth + 1;
    entry->folder = sub;
    AppendSubfolder(folder, sub);
    if (first >= 2) {
      Load(sub, first);
    } else {
      // A folder without a directory cluster has nothing to show: that is damage, not emptiness.
      NoteLeftOutFolder(doc_, sub, LeftOutReason::kUnreadable);
      doc_->readWarnings |= READ_WARNING_DIRECTORY;
    }
  }

  ImageDocument* doc_;
  FatVolume& volume_;
  int codePage_;
  std::unordered_set<uint32_t> visited_;
  bool rootUnreadable_ = false;
};

}  // namespace

uint8_t FatShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

std::string FormatFatShortName(const uint8_t* name11) {
  const std::string base = FatShortBase(name11);
  const std::string ext = FatShortExtension(name11);
  // A blank extension adds no dot: "README" stays "README", as every FAT system shows it.
  if (ext.empty() || base == "." || base == "..") return base;
  return base + "." + ext;
}

std::vector<uint32_t> FatChain(ImageDocument* doc, uint32_t first) {
  return WalkFatChain(doc, first, doc->fatVolume->clusterCount).clusters;
}

uint32_t FatFolderCluster(ImageDocument* doc, const TreeFolder* folder) {
  const FatVolume& v = *doc->fatVolume;
  if (folder == nullptr || folder == doc->rootFolder || folder->ownEntry == nullptr)
    return v.fatType == FAT_TYPE_32 ? v.rootCluster : 0;
  const FatDirectoryRecord* record = folder->ownEntry->fatRecord;
  return record != nullptr && record->firstCluster >= 2 ? record->firstCluster : UINT32_MAX;
}

int ReadFatDirectory(ImageDocument* doc, uint32_t cluster, FatDirectory* dir) {
  FatVolume& v = *doc->fatVolume;
  *dir = FatDirectory{};
  dir->firstCluster = cluster;
  if (v.fatType != FAT_TYPE_32 && cluster == 0) {
    dir->bytes = v.rootDir;
    dir->slotsPerCluster = static_cast<uint32_t>(v.rootDir.size() / 32);
    dir->slotCount = dir->slotsPerCluster;
  } else {
    // A directory holds at most 65,536 slots, however long its chain claims to be.
    const uint64_t limit = std::max<uint64_t>(1, kFatMaxDirectoryBytes / v.clusterSize);
    dir->clusters = WalkFatChain(doc, cluster, limit).clusters;
    if (dir->clusters.empty()) return -1;
    dir->bytes.assign(dir->clusters.size() * v.clusterSize, 0);
    for (size_t i = 0; i < dir->clusters.size(); ++i) {
      // A cluster that cannot be read (an image cut short) is no empty directory: reading it
      // as zeros would show a tree without its files and, once written back, lose them.
      if (ReadFatCluster(doc, dir->bytes.data() + i * v.clusterSize, dir->clusters[i]) != 0) return -1;
    }
    dir->slotsPerCluster = v.slotsPerCluster;
    dir->slotCount = static_cast<uint32_t>(dir->bytes.size() / 32);
  }
  // Everything after the end marker is unused; an entry in use after it says the marker is
  // damage, not the directory's end. Such a directory keeps its bytes as they are, so that no
  // rewrite of it erases the entries the marker hides.
  for (uint32_t i = 0; i < dir->slotCount; ++i) {
    if (dir->Slot(i)[0] != 0) continue;
    for (uint32_t later = i + 1; later < dir->slotCount && !dir->entriesAfterEnd; ++later) {
      const uint8_t first = dir->Slot(later)[0];
      dir->entriesAfterEnd = first != 0 && first != kFatSlotDeleted;
    }
    if (!dir->entriesAfterEnd) std::fill(dir->bytes.begin() + size_t{i} * 32, dir->bytes.end(), 0);
    break;
  }
  return 0;
}

int WriteFatDirectory(ImageDocument* doc, FatDirectory* dir) {
  FatVolume& v = *doc->fatVolume;
  if (dir->clusters.empty()) {
    if (v.fatType == FAT_TYPE_32 || dir->bytes.size() != v.rootDir.size()) return -1;
    v.rootDir = dir->bytes;
    v.rootChanged = 1;
    return 0;
  }
  for (size_t i = 0; i < dir->clusters.size(); ++i) {
    if (WriteFatCluster(doc, dir->bytes.data() + i * v.clusterSize, dir->clusters[i]) != 0) return -1;
  }
  return 0;
}

void MakeFatDateTime(int64_t t, uint16_t* date, uint16_t* time) {
  const time_t value = static_cast<time_t>(t);
  struct tm local {};
  if (localtime_r(&value, &local) == nullptr || local.tm_year < 80) {
    *date = (0 << 9) | (1 << 5) | 1;
    *time = 0;
    return;
  }
  const int year = std::min(local.tm_year - 80, 127);
  *date = static_cast<uint16_t>(year * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
  *time = static_cast<uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
}

int OpenFatVolume(ImageDocument* doc) {
  doc->fatVolume = new (std::nothrow) FatVolume();
  if (doc->fatVolume == nullptr) return 0;
  const int boot = doc->rootFolder != nullptr ? ReadFatBootSector(doc) : -1;
  if (boot != 0) {
    const uint32_t sectorSize = FatSectorSizeOf(doc);
    const FatBootFault fault = doc->fatVolume->bootFault;
    FreeFatVolume(doc);
    if (boot == kFatBootSectorDamaged) {
      if (!doc->quietReads) ReportFileOpenError(doc->imagePath, DescribeFatBootFault(fault));
      return -1;
    }
    if (boot == kFatSectorSizeUnsupported) {
      if (!doc->quietReads) {
        ReportFileOpenError(doc->imagePath,
                            GetLangString(0, u"The FAT volume has sectors of ") +
                                platform::Utf8ToUtf16(std::to_string(sectorSize)) +
                                GetLangString(0, u" bytes: only FAT volumes with 512-byte sectors can be read."));
      }
      return -1;
    }
    if (boot != kFatVolumeCutShort) return 0;
    if (!doc->quietReads) ReportFileOpenError(doc->imagePath, GetLangString(30590, u"Unexpected end of file found."));
    return -1;
  }
  FatVolume& v = *doc->fatVolume;
  const int codePage = ShortNameCodePage();
  FatTreeLoader loader(doc, codePage);
  loader.Load(doc->rootFolder, v.fatType == FAT_TYPE_32 ? v.rootCluster : 0);
  if (loader.rootUnreadable()) {
    FreeFatVolume(doc);
    if (!doc->quietReads) ReportFileOpenError(doc->imagePath, GetLangString(30580, u"Can not read directory structure."));
    return -1;
  }
  if (!v.labelFound) {
    std::u16string label;
    if (v.fatType != FAT_TYPE_32) {
      std::string bytes(reinterpret_cast<const char*>(v.bootSector.data() + 43), 11);
      while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
      label = OemText(bytes, codePage);
      if (label == u"NO NAME") label.clear();
    }
    doc->volumeTexts[VOLUME_TEXT_LABEL] = label.empty() ? GetLangString(1780, u"<No Label>") : label;
  }
  doc->kind = DOC_KIND_PARTITION;
  doc->isoNameLimit = 12;
  doc->jolietNameLimit = 127;
  return 1;
}

uint32_t ReadFatFileBytes(ImageDocument* doc, const TreeEntry* entry, uint64_t offset, uint8_t* buffer,
                          uint32_t byteCount) {
  if (doc->fatVolume == nullptr || entry == nullptr || entry->fatRecord == nullptr) return 0;
  const FatVolume& v = *doc->fatVolume;
  const uint64_t size = entry->fatRecord->size;
  if (offset >= size) return 0;
  byteCount = static_cast<uint32_t>(std::min<uint64_t>(byteCount, size - offset));
  const std::shared_ptr<const FatFileChain> chain = GetFatFileChain(doc, *entry->fatRecord);
  if (!chain) return 0;
  const std::vector<uint32_t>& clusters = chain->clusters;
  uint64_t index = offset / v.clusterSize;
  uint32_t inCluster = static_cast<uint32_t>(offset % v.clusterSize);
  std::vector<uint8_t> partial;
  uint32_t copied = 0;
  while (copied < byteCount) {
    if (index >= clusters.size()) {
      ReportDamagedFatFile(entry);
      break;
    }
    // Clusters that follow each other on the disk are read together, as far as this read goes.
    const uint64_t wanted = uint64_t{inCluster} + (byteCount - copied);
    uint32_t run = 1;
    while (index + run < clusters.size() && clusters[index + run] == clusters[index] + run &&
           uint64_t{run} * v.clusterSize < wanted)
      ++run;
    const uint64_t runBytes = uint64_t{run} * v.clusterSize;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(byteCount - copied, runBytes - inCluster));
    if (inCluster == 0 && n == runBytes) {
      if (ReadFatClusterRun(doc, buffer + copied, clusters[index], run) != 0) break;
    } else {
      partial.resize(runBytes);
      if (ReadFatClusterRun(doc, partial.data(), clusters[index], run) != 0) break;
      std::memcpy(buffer + copied, partial.data() + inCluster, n);
    }
    copied += n;
    inCluster = 0;
    index += run;
  }
  return copied;
}

uint32_t ExtractFatFile(ImageDocument* doc, TreeEntry* entry, uint8_t* buffer, uint32_t startSector,
                        uint32_t byteCount) {
  return ReadFatFileBytes(doc, entry, uint64_t{startSector & 0xFFFFFF} * 512, buffer, byteCount);
}
