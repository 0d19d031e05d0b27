// Reads VLRFSVOL volumes (the file system inside KVF archives; format in vlrfs_volume.h): the
// probe checks the header sector's magic and its root record, the loader walks the record
// areas from the root.
//
// Strategy: each folder's record area is read whole (bounded by kMaxVlrfsAreaBytes and by the
// image's sector count) and walked record by record; a record that is too short for its name or
// passes the area's end ends that folder's listing, as a damaged directory should. Folders are
// walked from an explicit stack, deeper than kMaxVlrfsDepth is refused, and a record area that
// was already listed is not listed again, so a crafted volume cannot loop.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "core/diagnostic_log.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/udf/udf_reader.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"

namespace {

void ReleaseVlrfsVolume(ImageDocument* doc) {
  delete doc->vlrfsVolume;
  doc->vlrfsVolume = nullptr;
}

struct PendingFolder {
  TreeFolder* folder;
  uint32_t sector;
  uint64_t size;
};

class VlrfsTreeLoader {
 public:
  explicit VlrfsTreeLoader(ImageDocument* doc) : doc_(doc) {}

  void Run(TreeFolder* root, uint32_t sector, uint64_t size) {
    pending_.push_back({root, sector, size});
    while (!pending_.empty()) {
      const PendingFolder next = pending_.back();
      pending_.pop_back();
      LoadDirectory(next);
    }
  }

 private:
  bool ReadArea(uint32_t sector, uint64_t size, std::vector<uint8_t>* area) {
    if (size == 0 || size > kMaxVlrfsAreaBytes || sector == 0) return false;
    const uint64_t sectors = (size + kVlrfsSector - 1) / kVlrfsSector;
    const int32_t imageSectors = doc_->layoutSectorCount > 0 ? doc_->layoutSectorCount : doc_->sectorCount;
    if (imageSectors > 0 && uint64_t{sector} + sectors > static_cast<uint64_t>(imageSectors)) return false;
    area->assign(sectors * kVlrfsSector, 0);
    return ReadImageSectors(doc_, sector, area->data(), static_cast<int>(sectors)) == static_cast<int>(sectors);
  }

  void LoadDirectory(const PendingFolder& item) {
    if (!listed_.insert(item.sector).second) {
      LogText(false, false, u"VLRFSVOL: Directory structure contains loop");
      return;
    }
    std::vector<uint8_t> area;
    if (!ReadArea(item.sector, item.size, &area)) return;
    const uint64_t end = item.size;
    for (uint64_t at = 0; at < end && end - at >= 2;) {
      const uint8_t* record = area.data() + at;
      const uint32_t length = GetLe16(record + VLRFS_REC_LENGTH);
      if (length == 0) break;
      if (length < kVlrfsRecordHead || length > end - at) break;
      const uint32_t nameBytes = GetLe16(record + VLRFS_REC_NAME_LENGTH);
      if (nameBytes > length - kVlrfsRecordHead) break;
      AddEntry(item.folder, record, nameBytes);
      at += length;
    }
  }

  void AddEntry(TreeFolder* folder, const uint8_t* record, uint32_t nameBytes) {
    std::u16string name(nameBytes / 2, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(GetLe16(record + VLRFS_REC_NAME + 2 * i));
    if (name.empty() || name == u"." || name == u"..") return;
    const bool isDirectory = (GetLe16(record + VLRFS_REC_FLAGS) & 1) != 0;
    if (isDirectory && folder->depth + 1 > kMaxVlrfsDepth) return;
    TreeEntry* entry = NewTreeNode();
    if (entry == nullptr) return;
    entry->name = std::move(name);
    entry->lba = GetLe32(record + VLRFS_REC_SECTOR);
    entry->size = GetLe64(record + VLRFS_REC_SIZE);
    UdfTimestampToFileTime(entry->isoRecord.data() + ISO_REC_DATE, record + VLRFS_REC_TIME);
    PutBothEndian32(entry->isoRecord.data() + ISO_REC_DATA_LENGTH,
                    static_cast<uint32_t>(std::min<uint64_t>(entry->size, UINT32_MAX)));
    if (!isDirectory) {
      PushEntry(folder, entry);
      return;
    }
    entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
    auto* sub = new (std::nothrow) TreeFolder();
    if (sub == nullptr) {
      FreeTreeNode(doc_, entry);
      return;
    }
    sub->ownEntry = entry;
    sub->parentFolder = folder;
    sub->depth = folder->depth + 1;
    entry->folder = sub;
    PushEntry(folder, entry);
    AppendSubfolder(folder, sub);
    pending_.push_back({sub, entry->lba, entry->size});
  }

  ImageDocument* doc_;
  std::unordered_set<uint32_t> listed_;
  std::vector<PendingFolder> pending_;
};

}  // namespace

void RegisterVlrfsRelease() {
  RegisterDocumentStateRelease(DocumentStateSlot::VlrfsVolume, &ReleaseVlrfsVolume);
}

uint32_t GetVlrfsRecordLength(std::u16string_view name) {
  return kVlrfsRecordHead + 2 * static_cast<uint32_t>(name.size());
}

int ProbeVlrfsVolume(ImageDocument* doc) {
  RegisterVlrfsRelease();
  std::array<uint8_t, kVlrfsSector> sector{};
  const int32_t quiet = doc->quietReads;
  doc->quietReads = 1;
  const int read = ReadImageSectors(doc, 0, sector.data(), 1);
  doc->quietReads = quiet;
  if (read != 1 || std::memcmp(sector.data(), kVlrfsMagic, kVlrfsMagicLength) != 0) return 0;
  const uint8_t* root = sector.data() + kVlrfsRootRecordOffset;
  // Structure, not just the magic: the root record must name an area behind the header.
  if (GetLe32(root + VLRFS_REC_SECTOR) == 0 || GetLe64(root + VLRFS_REC_SIZE) > kMaxVlrfsAreaBytes) return 0;
  if (doc->vlrfsVolume == nullptr) doc->vlrfsVolume = new (std::nothrow) VlrfsVolume();
  if (doc->vlrfsVolume == nullptr) return 0;
  std::memcpy(doc->vlrfsVolume->rootRecord.data(), root, kVlrfsRootRecordLength);
  std::u16string label;
  for (int i = 0; i < kVlrfsLabelBytes / 2; ++i) {
    const char16_t c = static_cast<char16_t>(GetLe16(sector.data() + kVlrfsLabelOffset + 2 * i));
    if (c == 0) break;
    label.push_back(c);
  }
  SetVolumeText(doc, VOLUME_TEXT_LABEL, label);
  return 1;
}

int LoadVlrfsTree(ImageDocument* doc) {
  if (doc->vlrfsVolume == nullptr || doc->rootFolder == nullptr) return -1;
  const uint8_t* root = doc->vlrfsVolume->rootRecord.data();
  VlrfsTreeLoader loader(doc);
  loader.Run(doc->rootFolder, GetLe32(root + VLRFS_REC_SECTOR), GetLe64(root + VLRFS_REC_SIZE));
  return 0;
}

const FileSystemLoader& VlrfsFileSystemLoader() {
  static const FileSystemLoader loader{"vlrfsvol", &ProbeVlrfsVolume, &LoadVlrfsTree, nullptr, FS_LOADER_NONE,
                                       &ReadSectorRunEntry};
  return loader;
}
