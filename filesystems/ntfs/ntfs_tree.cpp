// Builds the document's tree of an NTFS volume from its master file table in memory, without
// reading the directory indexes: every in-use base record from number 16 on is a file or folder
// whose $FILE_NAME names its parent record.
//
// Strategy: one pass collects each record's name, parent, dates and kind and groups records by
// parent; the tree is then grown from the root directory (the record among 0 to 15 named ".")
// with an explicit stack, so that the order of records in the MFT does not matter, records under
// the metadata folders ($Extend) and orphans are never reached, and a parent-reference cycle
// simply stays unreachable. Depth is bounded by kMaxNtfsDirectoryDepth.
#include <algorithm>
#include <new>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/tree_loading.h"
#include "filesystems/ntfs/ntfs_reader.h"

namespace {

constexpr uint64_t kFirstUserRecord = 16;
constexpr uint32_t kFileNameIsDirectory = 0x10000000;
constexpr uint32_t kAttributeCompressed = 0x800;
constexpr uint8_t kNamespaceDos = 2;

struct RecordFacts {
  bool inUse = false;
  bool isBase = false;
  bool isDirectory = false;
  uint16_t sequence = 0;
  uint64_t parent = 0;
  uint16_t parentSequence = 0;
  std::u16string name;
  bool hasName = false;
  uint64_t modificationTime = 0;
  uint32_t attributes = 0;
  std::u16string volumeName;
  bool hasVolumeName = false;
};

RecordFacts ReadFacts(std::span<const uint8_t> record) {
  RecordFacts facts;
  const std::optional<NtfsRecordHeader> header = ReadNtfsRecordHeader(record);
  if (!header) return facts;
  facts.inUse = (header->flags & kNtfsRecordInUse) != 0;
  facts.isBase = header->baseRecord == 0;
  facts.isDirectory = (header->flags & kNtfsRecordIsDirectory) != 0;
  facts.sequence = header->sequence;
  bool keptIsDos = false;
  for (const NtfsAttribute& a : ListNtfsAttributes(record)) {
    const std::span<const uint8_t> v = a.value;
    if (a.nonResident) continue;
    if (a.type == kNtfsAttrStandardInfo && v.size() >= 36) {
      facts.modificationTime = GetLe64(v.data() + 8);
      facts.attributes = GetLe32(v.data() + 32);
    } else if (a.type == kNtfsAttrFileName && v.size() >= 66) {
      const size_t length = v[64];
      const uint8_t nameSpace = v[65];
      if ((v.size() - 66) / 2 < length) continue;
      if (facts.hasName && nameSpace == kNamespaceDos && !keptIsDos) continue;
      facts.hasName = true;
      keptIsDos = nameSpace == kNamespaceDos;
      const uint64_t parent = GetLe64(v.data());
      facts.parent = parent & 0xFFFFFFFFFFFFull;
      facts.parentSequence = static_cast<uint16_t>(parent >> 48);
      facts.isDirectory |= (GetLe32(v.data() + 56) & kFileNameIsDirectory) != 0;
      facts.name.clear();
      for (size_t i = 0; i < length; ++i) facts.name.push_back(static_cast<char16_t>(GetLe16(v.data() + 66 + 2 * i)));
    } else if (a.type == kNtfsAttrVolumeName) {
      facts.hasVolumeName = true;
      facts.volumeName.clear();
      for (size_t i = 0; i + 1 < v.size(); i += 2) facts.volumeName.push_back(static_cast<char16_t>(GetLe16(v.data() + i)));
    }
  }
  return facts;
}

TreeEntry* MakeEntry(NtfsVolume* volume, uint64_t number, const RecordFacts& facts) {
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  entry->name = facts.name;
  entry->lba = static_cast<uint32_t>(number);
  entry->readerValue = (facts.attributes & kAttributeCompressed) != 0 ? 1 : 0;
  FileTimeToIsoDirDate(facts.modificationTime, entry->isoRecord.data() + ISO_REC_DATE);
  if (facts.isDirectory) {
    entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
    return entry;
  }
  const std::optional<NtfsStream> stream =
      ResolveNtfsDataStream(volume, number, [volume](uint64_t n) { return NtfsRecordAt(volume, n); });
  SetEntryFileSize(entry, stream ? stream->dataSize : 0);
  return entry;
}

}  // namespace

bool LoadNtfsTree(NtfsVolume* volume) {
  ImageDocument* doc = volume->doc;
  const uint64_t count = volume->mftRecords.size() / volume->recordSize;
  std::vector<RecordFacts> facts(static_cast<size_t>(count));
  for (uint64_t n = 0; n < count; ++n) facts[n] = ReadFacts(NtfsRecordAt(volume, n));

  uint64_t root = UINT64_MAX;
  for (uint64_t n = 0; n < std::min(count, kFirstUserRecord); ++n) {
    const RecordFacts& f = facts[n];
    if (f.hasVolumeName) {
      SetVolumeText(doc, VOLUME_TEXT_LABEL, std::u16string_view(f.volumeName).substr(0, kVolumeTextMaxChars));
    }
    if (root == UINT64_MAX && f.inUse && f.hasName && f.name == u".") root = n;
  }
  if (root == UINT64_MAX) return false;

  std::vector<std::vector<uint64_t>> children(static_cast<size_t>(count));
  for (uint64_t n = kFirstUserRecord; n < count; ++n) {
    const RecordFacts& f = facts[n];
    if (!f.inUse || !f.isBase || !f.hasName || f.name.empty() || f.name == u"." || f.name == u"..") continue;
    if (f.parent >= count || f.parent == n) continue;
    const RecordFacts& parent = facts[f.parent];
    if (f.parentSequence != 0 && parent.sequence != 0 && f.parentSequence != parent.sequence) continue;
    children[f.parent].push_back(n);
  }

  struct Pending {
    uint64_t record;
    TreeFolder* folder;
  };
  std::vector<Pending> stack{{root, doc->rootFolder}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    for (uint64_t child : children[at.record]) {
      const RecordFacts& f = facts[child];
      if (f.isDirectory && at.folder->depth + 1 > kMaxNtfsDirectoryDepth) continue;
      TreeEntry* entry = MakeEntry(volume, child, f);
      if (entry == nullptr) return false;
      if (!f.isDirectory) {
        PushEntry(at.folder, entry);
        continue;
      }
      TreeFolder* sub = AddFolderEntry(at.folder, entry);
      if (sub == nullptr) return false;
      stack.push_back({child, sub});
    }
  }
  return true;
}
