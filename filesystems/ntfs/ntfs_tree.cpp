// Builds the document's tree of an NTFS volume from its master file table in memory, without
// reading the directory indexes: every in-use base record from number 16 on is a file or folder
// whose $FILE_NAME attributes name its parent records.
//
// Strategy: one pass collects each record's names, dates and kind and groups records by parent;
// the tree is then grown from the root directory (the record among 0 to 15 named ".") with an
// explicit stack, so that the order of records in the MFT does not matter, records under the
// metadata folders ($Extend) and orphans are never reached, and a parent-reference cycle simply
// stays unreachable. Depth is bounded by kMaxNtfsDirectoryDepth.
//
// A file with hard links carries one $FILE_NAME per link, each naming its own parent: it is
// placed under every one of them, one entry per name, all reading the same record's data. The
// names a record has no room for are kept in other records that its attribute list names. A
// long name's 8.3 alias (the DOS namespace) is no link of its own. A folder is placed under one
// name only: NTFS links no folders, and a second place would let a damaged volume bring a folder
// into its own subtree.
//
// A record whose attribute walk stops early, or whose name does not hold together, is damaged:
// what it holds cannot be told from what it lost. It is left out of the tree and named where its
// folder lists it (by the names read before the damage, and by the folder's index), as is a file
// whose data stream cannot be followed. Nothing of it shows as an intact file of another size.
#include <algorithm>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/left_out_entries.h"
#include "core/tree_loading.h"
#include "filesystems/ntfs/ntfs_reader.h"

namespace {

constexpr uint64_t kFirstUserRecord = 16;
constexpr uint32_t kFileNameIsDirectory = 0x10000000;
constexpr uint32_t kAttributeCompressed = 0x800;
constexpr uint8_t kNamespaceDos = 2;

struct FileName {
  uint64_t parent = 0;
  uint16_t parentSequence = 0;
  bool dos = false;  // the 8.3 alias of a long name
  bool directory = false;
  std::u16string name;
};

struct RecordFacts {
  bool inUse = false;
  bool isBase = false;
  bool isDirectory = false;
  bool damaged = false;  // its walk (or an extension record's) stopped early, or a name does not fit
  bool hasAttributeList = false;
  bool hasUnnamedData = false;
  uint16_t sequence = 0;
  std::vector<FileName> names;  // in the order the records hold them
  uint64_t modificationTime = 0;
  uint32_t attributes = 0;
  std::u16string volumeName;
  bool hasVolumeName = false;
};

std::optional<FileName> ParseFileName(std::span<const uint8_t> v) {
  if (v.size() < 66) return std::nullopt;
  const size_t length = v[64];
  if ((v.size() - 66) / 2 < length) return std::nullopt;
  FileName name;
  const uint64_t parent = GetLe64(v.data());
  name.parent = parent & 0xFFFFFFFFFFFFull;
  name.parentSequence = static_cast<uint16_t>(parent >> 48);
  name.directory = (GetLe32(v.data() + 56) & kFileNameIsDirectory) != 0;
  name.dos = v[65] == kNamespaceDos;
  for (size_t i = 0; i < length; ++i) name.name.push_back(static_cast<char16_t>(GetLe16(v.data() + 66 + 2 * i)));
  return name;
}

void AddFileNames(const NtfsAttributeWalk& walk, RecordFacts& facts) {
  facts.damaged |= !walk.complete;
  for (const NtfsAttribute& a : walk.attributes) {
    if (a.type != kNtfsAttrFileName) continue;
    std::optional<FileName> name = a.nonResident ? std::nullopt : ParseFileName(a.value);
    if (!name) {
      facts.damaged = true;
      continue;
    }
    facts.isDirectory |= name->directory;
    facts.names.push_back(std::move(*name));
  }
}

RecordFacts ReadFacts(std::span<const uint8_t> record) {
  RecordFacts facts;
  const std::optional<NtfsRecordHeader> header = ReadNtfsRecordHeader(record);
  if (!header) return facts;
  facts.inUse = (header->flags & kNtfsRecordInUse) != 0;
  facts.isBase = header->baseRecord == 0;
  facts.isDirectory = (header->flags & kNtfsRecordIsDirectory) != 0;
  facts.sequence = header->sequence;
  const NtfsAttributeWalk walk = WalkNtfsAttributes(record);
  for (const NtfsAttribute& a : walk.attributes) {
    const std::span<const uint8_t> v = a.value;
    if (a.type == kNtfsAttrList) facts.hasAttributeList = true;
    if (a.type == kNtfsAttrData && a.name.empty()) facts.hasUnnamedData = true;
    if (a.nonResident) continue;
    if (a.type == kNtfsAttrStandardInfo && v.size() >= 36) {
      facts.modificationTime = GetLe64(v.data() + 8);
      facts.attributes = GetLe32(v.data() + 32);
    } else if (a.type == kNtfsAttrVolumeName) {
      facts.hasVolumeName = true;
      facts.volumeName.clear();
      for (size_t i = 0; i + 1 < v.size(); i += 2) facts.volumeName.push_back(static_cast<char16_t>(GetLe16(v.data() + i)));
    }
  }
  AddFileNames(walk, facts);
  return facts;
}

// Adds the names that the attribute list of base record `number` keeps in other records (a file
// with many hard links). Only records that name `number` as their base count.
void AddListedFileNames(NtfsVolume* volume, uint64_t number, RecordFacts& facts) {
  const std::span<const uint8_t> base = NtfsRecordAt(volume, number);
  for (const NtfsAttribute& a : ListNtfsAttributes(base)) {
    if (a.type != kNtfsAttrList) continue;
    std::vector<uint8_t> list;
    if (!ReadNtfsAttributeList(volume, a, &list)) return;
    std::set<uint64_t> visited{number};
    for (const NtfsAttributeListEntry& entry : ListNtfsAttributeListEntries(list)) {
      if (entry.type != kNtfsAttrFileName || !visited.insert(entry.record).second) continue;
      const std::span<const uint8_t> other = NtfsRecordAt(volume, entry.record);
      const std::optional<NtfsRecordHeader> header = ReadNtfsRecordHeader(other);
      if (!header || header->baseRecord != number || (header->flags & kNtfsRecordInUse) == 0) continue;
      AddFileNames(WalkNtfsAttributes(other), facts);
    }
    return;
  }
}

// The one name of a folder (and of the records below 16): the last outside the DOS namespace,
// else the last alias; null when the record has no name.
const FileName* PrimaryName(const RecordFacts& facts) {
  const FileName* chosen = nullptr;
  for (const FileName& name : facts.names) {
    if (chosen == nullptr || !name.dos || chosen->dos) chosen = &name;
  }
  return chosen;
}

// The names a record is shown under: a folder's one name; for a file every name outside the DOS
// namespace (its hard links), or its aliases when it has no other name. A name given twice
// under the same parent is one name.
std::vector<const FileName*> PlacedNames(const RecordFacts& facts) {
  std::vector<const FileName*> placed;
  if (facts.isDirectory) {
    if (const FileName* name = PrimaryName(facts)) placed.push_back(name);
    return placed;
  }
  const bool onlyAliases = std::all_of(facts.names.begin(), facts.names.end(), [](const FileName& n) { return n.dos; });
  std::set<std::pair<uint64_t, std::u16string_view>> seen;
  for (const FileName& name : facts.names) {
    if (name.dos && !onlyAliases) continue;
    if (seen.emplace(name.parent, name.name).second) placed.push_back(&name);
  }
  return placed;
}

// The size of a file's data stream; nothing when the stream cannot be followed (a runlist or an
// extension record that does not hold). A record with no data stream at all is an empty file.
std::optional<uint64_t> DataSizeOf(NtfsVolume* volume, uint64_t number, const RecordFacts& facts) {
  const std::optional<NtfsStream> stream =
      ResolveNtfsDataStream(volume, number, [volume](uint64_t n) { return NtfsRecordAt(volume, n); });
  if (stream) return stream->dataSize;
  if (!facts.hasUnnamedData && !facts.hasAttributeList) return 0;
  return std::nullopt;
}

// The data size of a file, learned once however many names it is placed under.
class FileSizes {
 public:
  explicit FileSizes(NtfsVolume* volume) : volume_(volume) {}
  std::optional<uint64_t> Of(uint64_t number, const RecordFacts& facts) {
    if (facts.names.size() < 2) return DataSizeOf(volume_, number, facts);
    const auto [at, added] = linked_.try_emplace(number, std::nullopt);
    if (added) at->second = DataSizeOf(volume_, number, facts);
    return at->second;
  }

 private:
  NtfsVolume* volume_;
  std::unordered_map<uint64_t, std::optional<uint64_t>> linked_;
};

TreeEntry* MakeEntry(uint64_t size, uint64_t number, const RecordFacts& facts, const FileName& name) {
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  entry->name = name.name;
  entry->lba = static_cast<uint32_t>(number);
  entry->readerValue = (facts.attributes & kAttributeCompressed) != 0 ? 1 : 0;
  FileTimeToIsoDirDate(facts.modificationTime, entry->isoRecord.data() + ISO_REC_DATE);
  if (facts.isDirectory) {
    entry->isoRecord[ISO_REC_FLAGS] |= kIsoFlagDirectory;
    return entry;
  }
  SetEntryFileSize(entry, size);
  return entry;
}

void NoteDamagedRecord(NtfsVolume* volume, const TreeFolder* folder, std::u16string_view name) {
  NoteLeftOutEntry(volume->doc, folder, name, LeftOutReason::kRecordDamaged);
  volume->doc->readWarnings |= READ_WARNING_DIRECTORY;
}

// The names the directory's index holds whose MFT record is not the file it was: no "FILE"
// record (zeroed, or blanked because its fixups failed), not in use, an extension record, or
// reused for another file (another sequence number). The tree, built from the MFT, would lose
// them silently; they are named instead. Metadata files (records below 16) are never listed.
void NameDamagedRecords(NtfsVolume* volume, uint64_t directory, TreeFolder* folder,
                        const std::vector<RecordFacts>& facts) {
  for (const NtfsIndexedName& indexed : ReadNtfsDirectoryIndex(volume, directory)) {
    if (indexed.record < kFirstUserRecord || indexed.name.empty()) continue;
    const bool sound = indexed.record < facts.size() && facts[indexed.record].inUse && facts[indexed.record].isBase &&
                       !facts[indexed.record].damaged &&
                       (indexed.sequence == 0 || facts[indexed.record].sequence == indexed.sequence);
    if (!sound) NoteDamagedRecord(volume, folder, indexed.name);
  }
}

}  // namespace

bool LoadNtfsTree(NtfsVolume* volume) {
  ImageDocument* doc = volume->doc;
  const uint64_t count = volume->mftRecords.size() / volume->recordSize;
  std::vector<RecordFacts> facts(static_cast<size_t>(count));
  for (uint64_t n = 0; n < count; ++n) {
    facts[n] = ReadFacts(NtfsRecordAt(volume, n));
    if (facts[n].hasAttributeList && facts[n].isBase && facts[n].inUse) AddListedFileNames(volume, n, facts[n]);
  }

  uint64_t root = UINT64_MAX;
  for (uint64_t n = 0; n < std::min(count, kFirstUserRecord); ++n) {
    const RecordFacts& f = facts[n];
    if (f.hasVolumeName) {
      SetVolumeText(doc, VOLUME_TEXT_LABEL, std::u16string_view(f.volumeName).substr(0, kVolumeTextMaxChars));
    }
    const FileName* name = PrimaryName(f);
    if (root == UINT64_MAX && f.inUse && name != nullptr && name->name == u".") root = n;
  }
  if (root == UINT64_MAX) return false;

  struct Child {
    uint64_t record;
    const FileName* name;  // the name it is placed under, or named as damaged under
  };
  std::vector<std::vector<Child>> children(static_cast<size_t>(count));
  for (uint64_t n = kFirstUserRecord; n < count; ++n) {
    const RecordFacts& f = facts[n];
    if (!f.inUse || !f.isBase) continue;
    for (const FileName* name : PlacedNames(f)) {
      if (name->name.empty() || name->name == u"." || name->name == u"..") continue;
      if (name->parent >= count || name->parent == n) continue;
      const RecordFacts& parent = facts[name->parent];
      if (name->parentSequence != 0 && parent.sequence != 0 && name->parentSequence != parent.sequence) continue;
      children[name->parent].push_back({n, name});
    }
  }

  struct Pending {
    uint64_t record;
    TreeFolder* folder;
  };
  FileSizes sizes(volume);
  std::vector<Pending> stack{{root, doc->rootFolder}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    NameDamagedRecords(volume, at.record, at.folder, facts);
    for (const Child& child : children[at.record]) {
      const RecordFacts& f = facts[child.record];
      if (f.isDirectory && at.folder->depth + 1 > kMaxNtfsDirectoryDepth) continue;
      std::optional<uint64_t> size = 0;
      if (!f.damaged && !f.isDirectory) size = sizes.Of(child.record, f);
      if (f.damaged || !size) {
        NoteDamagedRecord(volume, at.folder, child.name->name);
        continue;
      }
      TreeEntry* entry = MakeEntry(*size, child.record, f, *child.name);
      if (entry == nullptr) return false;
      if (!f.isDirectory) {
        PushEntry(at.folder, entry);
        continue;
      }
      TreeFolder* sub = AddFolderEntry(at.folder, entry);
      if (sub == nullptr) return false;
      stack.push_back({child.record, sub});
    }
  }
  return true;
}
