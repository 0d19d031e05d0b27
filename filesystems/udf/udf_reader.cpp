// Reads the UDF file system (ECMA-167 3rd edition part 4, OSTA UDF 1.02 to 2.60) into the
// document's tree: the file set descriptor names the root directory's file entry; a directory's
// data is a run of file identifier descriptors, each naming a child's file entry (ICB) and its
// name in OSTA compressed Unicode (8-bit names are ISO-8859-1, 16-bit ones UCS-2 big-endian).
// The volume layer (descriptors, partition maps, allocation descriptors) is
// udf_partition_maps.cpp.
//
// Strategy: directories are loaded from a work list, never by recursion; every directory's file
// entry (partition and block) is recorded, and a directory met again (a child naming one of its
// ancestors, or two folders naming the same one) fails the load with "Directory structure
// contains loop"; so does nesting beyond kMaxUdfDirectoryDepth. A directory is read whole (at
// most kMaxUdfDirectoryBytes) and each descriptor is checked to lie inside it before use.
#include "filesystems/udf/udf_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/diagnostic_log.h"
#include "core/entry_data.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/left_out_entries.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "filesystems/udf/udf_descriptors.h"
#include "filesystems/udf/udf_partition_maps.h"

namespace {

constexpr size_t kSector = 2048;
constexpr uint8_t kCharacteristicHidden = 1;
constexpr uint8_t kCharacteristicDirectory = 2;
constexpr uint8_t kCharacteristicParent = 8;

void ReleaseUdfVolume(ImageDocument* doc) {
  FreeUdfVolume(doc->udfVolume);
  doc->udfVolume = nullptr;
  doc->udfPartitionMaps = nullptr;
  doc->udfPartitionMapCount = 0;
}

void FreeExtentsHook(TreeEntry* entry) { FreeUdfExtentList(entry); }

// A range of an entry's data: each extent's part of the range is read through its partition
// map (block by block where the map translates), and a last extent that ends inside a sector
// gives only its own bytes: the rest of that sector belongs to no file.
EntryRead ReadUdfEntryRange(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  if (entry->udfExtents == nullptr) return ReadSectorRunEntry(doc, entry, offset, out);
  const UdfVolume* volume = doc->udfVolume;
  if (volume == nullptr) return EntryRead::kNoReader;
  std::size_t done = 0;
  uint64_t extentStart = 0;
  for (const UdfExtent& extent : entry->udfExtents->extents) {
    if (done == out.size()) break;
    const uint64_t extentEnd = extentStart + extent.length;
    const uint64_t at = offset + done;
    if (extent.length == 0 || at >= extentEnd) {
      extentStart = extentEnd;
      continue;
    }
    if (extent.partition >= volume->mapCount) return EntryRead::kDamaged;
    const UdfPartitionMap& map = volume->maps[extent.partition];
    const bool perBlock = map.translates || map.kind == UDF_MAP_METADATA;
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(out.size() - done, extentEnd - at));
    const EntryRead read = ReadThroughDataSectors(
        [&](uint64_t first, std::size_t count, uint8_t* buffer) {
          for (std::size_t i = 0; i < count;) {
            const std::size_t now = perBlock ? 1 : count - i;
            const uint64_t block = uint64_t{extent.block} + first + i;
            if (block > UINT32_MAX || now > static_cast<std::size_t>(INT32_MAX)) return false;
            const int64_t sector = MapUdfBlock(volume, static_cast<uint32_t>(block), extent.partition, 0);
            if (sector < 0 || sector > INT32_MAX ||
                ReadImageSectors(doc, sector, buffer + i * kSector, static_cast<int>(now)) != static_cast<int>(now)) {
              return false;
            }
            i += now;
          }
          return true;
        },
        at - extentStart, out.subspan(done, take));
    if (read != EntryRead::kOk) return read;
    done += take;
    extentStart = extentEnd;
  }
  // Extents that end before the entry's size leave the rest unrecorded: it reads as zeros.
  std::memset(out.data() + done, 0, out.size() - done);
  return EntryRead::kOk;
}

void RegisterUdfHooks() {
  static const bool registered = [] {
    RegisterDocumentStateRelease(DocumentStateSlot::UdfVolume, ReleaseUdfVolume);
    g_treeHooks.freeUdfExtents = FreeExtentsHook;
    g_treeHooks.copyUdfExtents = CopyUdfExtentList;
    return true;
  }();
  (void)registered;
}

void DropVolume(ImageDocument* doc) {
  ReleaseUdfVolume(doc);
  doc->udfEnabled = 0;
}

struct PendingDirectory {
  TreeFolder* folder;
  uint16_t partition;
  uint32_t block;
};

class UdfTreeLoader {
 public:
  UdfTreeLoader(ImageDocument* doc, UdfVolume* volume) : doc_(doc), volume_(volume) {}

  int Load(TreeFolder* root, uint16_t partition, uint32_t block) {
    std::vector<PendingDirectory> pending{{root, partition, block}};
    visited_.insert({partition, block});
    bool first = true;
    while (!pending.empty()) {
      const PendingDirectory next = pending.back();
      pending.pop_back();
      const int result = LoadUdfDirectory(next, &pending);
      if (result < 0 && (first || loop_)) return -1;
      if (result < 0) {
        NoteLeftOutFolder(doc_, next.folder, LeftOutReason::kUnreadable);
        doc_->readWarnings |= READ_WARNING_DIRECTORY;
      }
      first = false;
    }
    return 0;
  }

 private:
  // 0 listed (damage inside it named, the rest listed), -1 unreadable or looping.
  int LoadUdfDirectory(const PendingDirectory& directory, std::vector<PendingDirectory>* pending) {
    UdfAllocation allocation;
    if (!ReadUdfAllocation(doc_, volume_, directory.partition, directory.block, &allocation)) return -1;
    std::vector<uint8_t> data;
    bool damaged = false;
    if (!ReadDirectoryBytes(allocation, &data, &damaged)) return -1;
    size_t at = 0;
    while (at < data.size()) {
      const size_t size = FileIdentifierSize(data, at);
      if (size == 0) {
        // A descriptor that fails its tag (a zeroed or overwritten sector): what it named is
        // lost, the folder is named as damaged, and the walk goes on at the next descriptor
        // that passes its tag and CRC (descriptors are 4-byte aligned).
        damaged = true;
        at = (at + 4) & ~size_t{3};
        continue;
      }
      const uint8_t* fid = data.data() + at;
      at += size;
      const size_t implementationUse = GetLe16(fid + 36);
      const size_t nameLength = fid[19];
      const uint8_t characteristics = fid[18];
      if (characteristics & kCharacteristicParent) continue;
      const uint32_t childBlock = GetLe32(fid + 24);
      const uint16_t childPartition = GetLe16(fid + 28);
      const std::u16string name =
          nameLength == 0 ? std::u16string() : DecodeCs0({fid + 38 + implementationUse, nameLength});
      if (name.empty()) {
        // No name to show it by (genisoimage writes an empty one for a name beginning with a
        // character beyond the BMP): the entry stays out, and the user is told so.
        NoteLeftOutFolder(doc_, directory.folder, LeftOutReason::kUnnamed);
        doc_->readWarnings |= READ_WARNING_DIRECTORY;
        continue;
      }
      if (name == u"." || name == u"..") {
        // A name no file can have (the parent is the FID flagged as such): noted, not entered.
        NoteLeftOutEntry(doc_, directory.folder, name, LeftOutReason::kNameNotAllowed);
        continue;
      }
      const ChildResult added = AddChild(directory, name, characteristics, childPartition, childBlock, pending);
      if (added == ChildResult::kLoop) return -1;
      if (added == ChildResult::kNoMemory) break;
      if (added == ChildResult::kDamaged) {
        NoteLeftOutEntry(doc_, directory.folder, name, LeftOutReason::kRecordDamaged);
        doc_->readWarnings |= READ_WARNING_DIRECTORY;
      }
    }
    if (damaged) {
      NoteLeftOutFolder(doc_, directory.folder, LeftOutReason::kEntriesUnreadable);
      doc_->readWarnings |= READ_WARNING_DIRECTORY;
    }
    return 0;
  }

  // The directory's descriptors as recorded: each extent gives its own length (the rest of its
  // last sector belongs to no descriptor), all of it cut at the information length. `damaged`
  // is set when less than the information length is recorded.
  bool ReadDirectoryBytes(UdfAllocation& allocation, std::vector<uint8_t>* data, bool* damaged) {
    if (allocation.hasEmbedded) {
      *data = std::move(allocation.embedded);
    } else if (!allocation.extents.empty()) {
      std::vector<uint8_t> rounded;
      if (!ReadUdfExtents(doc_, volume_, allocation.extents, kMaxUdfDirectoryBytes, &rounded)) return false;
      size_t from = 0;
      for (const UdfExtent& extent : allocation.extents) {
        data->insert(data->end(), rounded.begin() + static_cast<std::ptrdiff_t>(from),
                     rounded.begin() + static_cast<std::ptrdiff_t>(from + extent.length));
        from += (size_t{extent.length} + kSector - 1) / kSector * kSector;
      }
    }
    if (allocation.informationLength < data->size()) {
      data->resize(static_cast<size_t>(allocation.informationLength));
    } else if (allocation.informationLength > data->size()) {
      *damaged = true;
    }
    return true;
  }

  // The size of the file identifier descriptor at `at` when its tag, CRC and lengths check
  // and it ends inside the data; else 0.
  static size_t FileIdentifierSize(const std::vector<uint8_t>& data, size_t at) {
    if (at >= data.size() || data.size() - at < 38) return 0;
    const uint8_t* fid = data.data() + at;
    if (UdfTagIdentifier(fid) != UDF_TAG_FILE_IDENTIFIER) return 0;
    const std::span<const uint8_t> rest(fid, data.size() - at);
    if (CheckUdfTag(rest, -1, true) != UdfTagCheck::kOk) return 0;
    const size_t size = (38 + size_t{GetLe16(fid + 36)} + fid[19] + 3) & ~size_t{3};
    return size > rest.size() ? 0 : size;
  }

  enum class ChildResult { kAdded, kDamaged, kLoop, kNoMemory };

  ChildResult AddChild(const PendingDirectory& directory, const std::u16string& name, uint8_t characteristics,
                       uint16_t partition, uint32_t block, std::vector<PendingDirectory>* pending) {
    UdfAllocation child;
    // A file entry that fails its tag (a zeroed sector) names nothing to read.
    if (!ReadUdfAllocation(doc_, volume_, partition, block, &child)) return ChildResult::kDamaged;
    // Data embedded in the entry must hold the whole information length: an entry that claims
    // more than it carries contradicts itself, and no read may go past what it carries.
    if (child.hasEmbedded && child.informationLength > child.embedded.size()) return ChildResult::kDamaged;
    // So must recorded extents, unless the file goes on in unrecorded (sparse) extents.
    uint64_t recorded = 0;
    for (const UdfExtent& extent : child.extents) recorded += extent.length;
    if (!child.hasEmbedded && !child.sparse && recorded < child.informationLength) return ChildResult::kDamaged;
    const bool isDirectory = (characteristics & kCharacteristicDirectory) != 0;
    if (isDirectory) {
      if (directory.folder->depth + 1 > kMaxUdfDirectoryDepth || !visited_.insert({partition, block}).second) {
        LogPrintf(true, true, "UDF: Directory structure contains loop\n");
        loop_ = true;
        return ChildResult::kLoop;
      }
    }
    TreeEntry* entry = NewTreeNode();
    if (entry == nullptr) return ChildResult::kNoMemory;
    entry->name = name;
    entry->size = child.informationLength;
    PutBothEndian32(entry->isoRecord.data() + ISO_REC_DATA_LENGTH,
                    static_cast<uint32_t>(std::min<uint64_t>(child.informationLength, UINT32_MAX)));
    PutBothEndian16(entry->isoRecord.data() + ISO_REC_VOLUME_SEQ, 1);
    UdfTimestampToFileTime(entry->isoRecord.data() + ISO_REC_DATE, child.modificationTime.data());
    if (characteristics & kCharacteristicHidden) entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagHidden;
    if (doc_->discDocument) entry->fromPreviousSession = 1;
    if (child.hasEmbedded) {
      const size_t bytes = static_cast<size_t>(child.informationLength);
      if (bytes > 0) {
        entry->memoryData.reset(new (std::nothrow) uint8_t[bytes]);
        if (!entry->memoryData) {
          FreeTreeNode(doc_, entry);
          return ChildResult::kNoMemory;
        }
        std::memcpy(entry->memoryData.get(), child.embedded.data(), bytes);
      }
      const int64_t sector = MapUdfBlock(volume_, block, partition, 0);
      entry->lba = sector > 0 ? static_cast<uint32_t>(sector) : 0;
    } else if (!child.extents.empty()) {
      auto* list = new (std::nothrow) UdfExtentList{std::move(child.extents)};
      if (list == nullptr) {
        FreeTreeNode(doc_, entry);
        return ChildResult::kNoMemory;
      }
      entry->udfExtents = list;
      const int64_t sector = MapUdfBlock(volume_, list->extents[0].block, list->extents[0].partition, 0);
      entry->lba = sector > 0 ? static_cast<uint32_t>(sector) : 0;
    }
    PushEntry(directory.folder, entry);
    if (!isDirectory) return ChildResult::kAdded;
    entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
    auto* folder = new (std::nothrow) TreeFolder();
    if (folder == nullptr) return ChildResult::kNoMemory;
    folder->ownEntry = entry;
    folder->parentFolder = directory.folder;
    folder->depth = directory.folder->depth + 1;
    entry->folder = folder;
    AppendSubfolder(directory.folder, folder);
    pending->push_back({folder, partition, block});
    return ChildResult::kAdded;
  }

  ImageDocument* doc_;
  UdfVolume* volume_;
  std::set<std::pair<uint16_t, uint32_t>> visited_;
  bool loop_ = false;
};

int ProbeUdf(ImageDocument* doc) { return OpenUdfVolume(doc, FirstProbeSector(doc)); }

}  // namespace

int OpenUdfVolume(ImageDocument* doc, int64_t sessionStart) {
  if (doc == nullptr) return 0;
  RegisterUdfHooks();
  doc->udfEnabled = 0;
  if (CheckUdfRecognitionSequence(doc, sessionStart) != 0) return 0;
  if (doc->ownsTree == 0) {
    doc->udfEnabled = 1;
    return 1;
  }
  const bool treeLoaded = doc->udfVolume != nullptr && doc->udfVolume->treeLoaded;
  ReleaseUdfVolume(doc);
  auto* volume = new (std::nothrow) UdfVolume();
  if (volume == nullptr) return 0;
  doc->udfVolume = volume;
  doc->udfPartitionMaps = volume->maps.data();
  volume->treeLoaded = treeLoaded;
  volume->labelWanted = doc->hasPrimaryDescriptor == 0;
  const int quiet = doc->quietReads;
  doc->quietReads = 1;
  bool ok = CheckUdfAnchor(doc, volume, sessionStart) == 0 && ReadUdfAnchorSequence(doc, volume, sessionStart) == 0;
  if (ok) {
    for (int i = 0; i < volume->mapCount; ++i) {
      if (volume->maps[i].kind == UDF_MAP_METADATA) ReadUdfMetadataFiles(doc, volume, i);
    }
    ok = ReadUdfFileSetDescriptor(doc, volume) == 0;
  }
  doc->quietReads = quiet;
  if (!ok) {
    DropVolume(doc);
    return 0;
  }
  doc->udfPartitionMapCount = volume->mapCount;
  doc->udfEnabled = 1;
  return 1;
}

int LoadUdfTree(ImageDocument* doc) {
  UdfVolume* volume = doc != nullptr ? doc->udfVolume : nullptr;
  if (volume == nullptr || doc->rootFolder == nullptr) return -1;
  if (volume->treeLoaded) return 0;
  volume->treeLoaded = true;
  // The file set's root ICB is a long_ad: its partition reference follows the block.
  return UdfTreeLoader(doc, volume).Load(doc->rootFolder, volume->rootPartition, volume->rootBlock);
}

UdfExtentList* CopyUdfExtentList(const UdfExtentList* list) {
  if (list == nullptr) return nullptr;
  return new (std::nothrow) UdfExtentList(*list);
}

void FreeUdfExtentList(TreeEntry* entry) {
  if (entry == nullptr) return;
  delete entry->udfExtents;
  entry->udfExtents = nullptr;
}

void UdfTimestampToFileTime(uint8_t* isoDate, const uint8_t* timestamp) {
  MakeIsoDirDate(isoDate, UdfTimestampToTime(std::span<const uint8_t>(timestamp, kUdfTimestampSize)));
}

const FileSystemLoader& UdfFileSystemLoader() {
  RegisterUdfHooks();
  static const FileSystemLoader loader{"udf", ProbeUdf, LoadUdfTree, nullptr, FS_LOADER_FIRST, ReadUdfEntryRange};
  return loader;
}
