// Builds the document's tree of an NTFS volume from its master file table in memory: every
// in-use base record from number 16 on is a file or folder whose $FILE_NAME attributes name its
// parent records; each folder's directory index ($I30) then says which names the folder holds.
//
// Strategy: one pass collects each record's names, dates and kind and groups records by parent;
// the tree is then grown from the root directory (the record among 0 to 15 named ".") with an
// explicit stack, so that the order of records in the MFT does not matter and records under the
// metadata folders ($Extend) are never reached. Each folder is placed once (a parent-reference
// cycle places nothing twice) and at most kMaxNtfsDirectoryDepth deep.
//
// A file with hard links carries one $FILE_NAME per link, each naming its own parent: it is
// placed under every one of them, one entry per name, all reading the same record's data. The
// names a record has no room for are kept in other records that its attribute list names. A
// long name's 8.3 alias (the DOS namespace) is no link of its own. A folder is placed under one
// name only: NTFS links no folders, and a second place would let a damaged volume bring a folder
// into its own subtree.
//
// Completeness is judged against the folders' indexes, which is where NTFS keeps what a folder
// holds (ntfs-3g and ntfsls list from them): a name the index holds whose record the parent
// references did not place under that folder is not dropped. When the record is sound but its
// parent reference leads nowhere in the tree (no record, a stale sequence number, a file, its
// own subtree), the index is the one structure that still says where it lives, and the record
// is placed there with all it holds, as ntfs-3g shows it; it is still named as damaged. When
// the record is damaged, or its parent reference places it in another folder, the name is left
// out and named.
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
#include <unordered_set>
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

TreeEntry* MakeEntry(uint64_t size, uint64_t number, const RecordFacts& facts, std::u16string_view name) {
  TreeEntry* entry = NewTreeNode();
  if (entry == nullptr) return nullptr;
  entry->name = name;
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

void NoteLeftOut(NtfsVolume* volume, const TreeFolder* folder, std::u16string_view name, LeftOutReason reason) {
  NoteLeftOutEntry(volume->doc, folder, name, reason);
  volume->doc->readWarnings |= READ_WARNING_DIRECTORY;
}

// Whether the record a directory's index names is the file it was: a "FILE" record (not zeroed,
// nor blanked because its fixups failed), in use, a base record, its walk whole, and not reused
// for another file (the same sequence number).
bool IndexedRecordSound(const NtfsIndexedName& indexed, const std::vector<RecordFacts>& facts) {
  if (indexed.record >= facts.size()) return false;
  const RecordFacts& f = facts[indexed.record];
  return f.inUse && f.isBase && !f.damaged && (indexed.sequence == 0 || f.sequence == indexed.sequence);
}

struct Child {
  uint64_t record;
  const FileName* name;  // the name it is placed under
};

// The records each record's names place under it: a name counts when its parent is a record of
// the MFT other than itself whose sequence number matches the reference's.
std::vector<std::vector<Child>> ChildrenByParent(const std::vector<RecordFacts>& facts) {
  const uint64_t count = facts.size();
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
  return children;
}

// The records that parent references alone lead to from the root, each folder followed once.
std::vector<bool> ReachedFromRoot(uint64_t root, const std::vector<std::vector<Child>>& children,
                                  const std::vector<RecordFacts>& facts) {
  std::vector<bool> reached(children.size(), false);
  reached[root] = true;
  std::vector<uint64_t> pending{root};
  while (!pending.empty()) {
    const uint64_t folder = pending.back();
    pending.pop_back();
    for (const Child& child : children[folder]) {
      if (reached[child.record]) continue;
      reached[child.record] = true;
      if (facts[child.record].isDirectory) pending.push_back(child.record);
    }
  }
  return reached;
}

class TreeBuilder {
 public:
  TreeBuilder(NtfsVolume* volume, const std::vector<RecordFacts>& facts)
      : volume_(volume), facts_(facts), sizes_(volume), children_(ChildrenByParent(facts)),
        placedFolder_(facts.size(), false) {}

  bool Build(uint64_t root) {
    reached_ = ReachedFromRoot(root, children_, facts_);
    placedFolder_[root] = true;
    pending_.push_back({root, volume_->doc->rootFolder});
    while (!pending_.empty()) {
      const Pending at = pending_.back();
      pending_.pop_back();
      if (!Fill(at)) return false;
    }
    return true;
  }

 private:
  struct Pending {
    uint64_t record;
    TreeFolder* folder;
  };

  // The folder's entries: the records whose parent references place them there, then the names
  // of its index that those did not bring.
  bool Fill(const Pending& at) {
    std::unordered_set<uint64_t> placedHere;
    for (const Child& child : children_[at.record]) {
      placedHere.insert(child.record);
      // A folder already placed is in the tree once: a cycle of references brought it back.
      if (facts_[child.record].isDirectory && placedFolder_[child.record]) continue;
      if (!Place(at.folder, child.record, child.name->name)) return false;
    }
    for (const NtfsIndexedName& indexed : ReadNtfsDirectoryIndex(volume_, at.record)) {
      if (indexed.record < kFirstUserRecord || indexed.name.empty() || placedHere.contains(indexed.record)) continue;
      if (!IndexedRecordSound(indexed, facts_)) {
        NoteLeftOut(volume_, at.folder, indexed.name, LeftOutReason::kRecordDamaged);
        continue;
      }
      const bool isFolder = facts_[indexed.record].isDirectory;
      if (isFolder && (reached_[indexed.record] || placedFolder_[indexed.record])) {
        NoteLeftOut(volume_, at.folder, indexed.name, LeftOutReason::kPlacedElsewhere);
        continue;
      }
      // A sound record whose parent reference leads nowhere in the tree lives where the index says;
      // the reference is still damage, named at the entry's path (a note Place made comes first).
      placedHere.insert(indexed.record);
      if (!Place(at.folder, indexed.record, indexed.name)) return false;
      NoteLeftOut(volume_, at.folder, indexed.name, LeftOutReason::kParentDamaged);
    }
    return true;
  }

  // Places record `number` under `folder` by `name`; false when memory runs out.
  bool Place(TreeFolder* folder, uint64_t number, std::u16string_view name) {
    const RecordFacts& f = facts_[number];
    if (f.isDirectory && folder->depth + 1 > kMaxNtfsDirectoryDepth) {
      NoteLeftOut(volume_, folder, name, LeftOutReason::kTooDeep);
      return true;
    }
    std::optional<uint64_t> size = 0;
    if (!f.damaged && !f.isDirectory) size = sizes_.Of(number, f);
    if (f.damaged || !size) {
      NoteLeftOut(volume_, folder, name, LeftOutReason::kRecordDamaged);
      return true;
    }
    TreeEntry* entry = MakeEntry(*size, number, f, name);
    if (entry == nullptr) return false;
    if (!f.isDirectory) {
      PushEntry(folder, entry);
      return true;
    }
    TreeFolder* sub = AddFolderEntry(folder, entry);
    if (sub == nullptr) return false;
    placedFolder_[number] = true;
    pending_.push_back({number, sub});
    return true;
  }

  NtfsVolume* volume_;
  const std::vector<RecordFacts>& facts_;
  FileSizes sizes_;
  std::vector<std::vector<Child>> children_;
  std::vector<bool> reached_;
  std::vector<bool> placedFolder_;
  std::vector<Pending> pending_;
};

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
  return TreeBuilder(volume, facts).Build(root);
}
