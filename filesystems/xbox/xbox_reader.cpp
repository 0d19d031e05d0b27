// Reads the XBOX DVD file system (XDVDFS, the layout of XBOX game discs): a volume descriptor
// in sector 32 names the root directory table; each table is a binary search tree of records
// (xbox_records.h) whose left and right offsets point at other records of the same table.
//
// Strategy: a table is read whole (at most kMaxXboxDirectoryBytes) and its tree is walked from
// the record at offset 0 with an explicit stack, following both subtrees, so every record of a
// well-formed table is taken whatever order a tool wrote them in. Every offset is checked
// against the table before the record is touched, and a record reached twice (an offset that
// points back into the walk) fails the load: a crafted table cannot loop. Subfolders are read
// from a work list, each table at most once (a table met again is a loop too) and at most
// kMaxXboxDirectoryDepth levels deep, so a damaged image ends with an open error, never a hang.
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/byte_order.h"
#include "core/diagnostic_log.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "filesystems/xbox/xbox_reader.h"
#include "filesystems/xbox/xbox_records.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kSectorSize = 2048;

void SetRecordDataLength(TreeEntry* entry, uint32_t size) {
  PutBothEndian32(entry->isoRecord.data() + ISO_REC_DATA_LENGTH, size);
}

class TableWalker {
 public:
  TableWalker(TreeFolder* folder, std::span<const uint8_t> table) : folder_(folder), table_(table) {}

  int Walk() {
    if (table_.size() < 2 || GetLe16(table_.data()) == xbox::kPaddingOffset) return 0;  // empty
    std::vector<size_t> stack{0};
    std::unordered_set<size_t> taken;
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      if (!taken.insert(at).second) {  // an offset leads back to a record already taken
        LogPrintf(true, true, "XBOX: Directory structure contains loop\n");
        return -1;
      }
      uint16_t left = 0;
      uint16_t right = 0;
      if (!TakeRecord(at, &left, &right)) return -1;
      if (right != 0) stack.push_back(size_t{right} * 4);
      if (left != 0) stack.push_back(size_t{left} * 4);
    }
    return 0;
  }

 private:
  bool TakeRecord(size_t at, uint16_t* left, uint16_t* right) {
    // The fixed part must fit before the name length can be read, then the name.
    if (at >= table_.size() || table_.size() - at < xbox::kRecordFixedSize) return false;
    const auto* record = reinterpret_cast<const xbox::DirectoryRecord*>(table_.data() + at);
    *left = GetLe16(record->leftOffset);
    *right = GetLe16(record->rightOffset);
    if (*left == xbox::kPaddingOffset || *right == xbox::kPaddingOffset) return false;
    const size_t nameLength = record->nameLength;
    if (nameLength == 0 || table_.size() - at - xbox::kRecordFixedSize < nameLength) return false;
    const std::string_view rawName(reinterpret_cast<const char*>(table_.data() + at + xbox::kRecordFixedSize),
                                   nameLength);
    if (rawName == "." || rawName == "..") return false;

    TreeEntry* entry = NewTreeNode();
    if (!entry) return false;
    const uint32_t size = GetLe32(record->fileSize);
    entry->size = size;
    SetRecordDataLength(entry, size);
    entry->lba = GetLe32(record->startSector);
    entry->name = platform::MultiByteToUtf16(rawName, platform::kCodePageAnsi).value_or(std::u16string());
    if (record->attributes & xbox::kAttributeDirectory) entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
    PushEntry(folder_, entry);
    return true;
  }

  TreeFolder* folder_;
  std::span<const uint8_t> table_;
};

struct PendingTable {
  TreeFolder* folder;
  uint32_t sector;
  uint32_t size;
  int depth;
};

}  // namespace

int CheckXboxSignature(ImageDocument* doc) {
  uint8_t sector[kSectorSize];
  const int quiet = doc->quietReads;
  doc->quietReads = 1;
  const int read = ReadImageSectors(doc, kXboxDescriptorSector, sector, 1);
  doc->quietReads = quiet;
  if (read != 1) {
    ClearStatusTextKeepingError();
    return 0;
  }
  const auto* vd = reinterpret_cast<const xbox::VolumeDescriptor*>(sector);
  if (std::memcmp(vd->signature, xbox::kMediaSignature, xbox::kSignatureSize) != 0) return 0;
  doc->xboxRootSector = static_cast<int32_t>(GetLe32(vd->rootTableSector));
  doc->xboxRootSize = static_cast<int32_t>(GetLe32(vd->rootTableSize));
  if (doc->xboxRootSector == 0 || doc->xboxRootSize == 0) return 0;
  if (std::memcmp(vd->signatureAgain, xbox::kMediaSignature, xbox::kSignatureSize) != 0) return 0;
  doc->isXbox = 1;
  return 1;
}

int ReadXboxDirectory(ImageDocument* doc, TreeFolder* folder, uint32_t sector, uint32_t size) {
  if (size > kMaxXboxDirectoryBytes || sector > INT32_MAX) return -1;
  if (size == 0) return 0;
  const int sectors = static_cast<int>((size + kSectorSize - 1) / kSectorSize);
  std::vector<uint8_t> table(static_cast<size_t>(sectors) * kSectorSize, 0);
  if (ReadImageSectors(doc, sector, table.data(), sectors) != sectors) return -1;
  return TableWalker(folder, std::span<const uint8_t>(table.data(), size)).Walk();
}

int LoadXboxTree(ImageDocument* doc, TreeFolder* folder, uint32_t sector, uint32_t size) {
  std::unordered_set<uint32_t> visitedTables;
  std::vector<PendingTable> pending{{folder, sector, size, folder->depth}};
  while (!pending.empty()) {
    const PendingTable next = pending.back();
    pending.pop_back();
    if (next.size != 0 && !visitedTables.insert(next.sector).second) {  // a table met twice
      LogPrintf(true, true, "XBOX: Directory structure contains loop\n");
      return -1;
    }
    if (ReadXboxDirectory(doc, next.folder, next.sector, next.size) != 0) return -1;
    for (TreeEntry* entry = next.folder->firstEntry; entry; entry = entry->nextEntry) {
      if (!entry->IsDirectory() || entry->folder) continue;
      if (next.depth + 1 > kMaxXboxDirectoryDepth) return -1;
      auto* sub = new (std::nothrow) TreeFolder();
      if (!sub) return -1;
      sub->ownEntry = entry;
      sub->parentFolder = next.folder;
      sub->depth = next.depth + 1;
      AppendSubfolder(next.folder, sub);
      entry->folder = sub;
      pending.push_back({sub, entry->lba, static_cast<uint32_t>(entry->size), sub->depth});
    }
  }
  return 0;
}

namespace {
int LoadXboxRoot(ImageDocument* doc) {
  return LoadXboxTree(doc, doc->rootFolder, static_cast<uint32_t>(doc->xboxRootSector),
                      static_cast<uint32_t>(doc->xboxRootSize));
}
}  // namespace

const FileSystemLoader& XboxFileSystemLoader() {
  static const FileSystemLoader loader{"xbox", CheckXboxSignature, LoadXboxRoot, nullptr, FS_LOADER_READ_ONLY,
                                       ReadSectorRunEntry};
  return loader;
}
