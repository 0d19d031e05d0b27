// Compares the Rock Ridge names and links of a volume with the tree read from it (see
// iso_rock_ridge_names.h).
//
// Follows Rock Ridge (IEEE P1282, RRIP 1.12) 4.1.3 for symbolic links (an "SL" entry marks the
// record as one; its components are not needed) and 4.1.4 for the alternate name: "NM", length,
// version 1, flags (bit 0 CONTINUE: the name goes on in the next "NM" entry; bit 1 CURRENT and
// bit 2 PARENT: "." and ".."), then the name's bytes. Names are taken as UTF-8, as the writers
// of this system's platform store them; a stray byte is carried as its escape, as the platform
// layer carries disk names, so it never matches a name it is not. A name is bounded by
// kMaxNameBytes whatever its entries claim, and relocated folders ("RE") are met where their
// "CL" placeholder stands, not twice.
#include "filesystems/iso9660/iso_rock_ridge_names.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "filesystems/iso9660/iso_reader.h"
#include "platform/utf.h"

namespace iso9660 {

namespace {

constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kNameHeader = 5;
constexpr uint8_t kNameContinues = 0x01;
constexpr uint8_t kNameIsSelfOrParent = 0x06;
// Folders of the Joliet hierarchy walked at most: a crafted volume of endless folders costs a
// bounded read (the primary walk is bounded by its depth and by visiting each folder once).
constexpr size_t kMaxJolietFolders = 1u << 20;

struct RockRidgeEntry {
  std::string name;      // empty: the record has no alternate name
  bool relocated = false;  // an "RE" entry: the folder is shown where its "CL" placeholder is
  bool link = false;       // an "SL" entry: the record is a symbolic link
};

RockRidgeEntry ReadRockRidgeEntry(ImageDocument* doc, const ParsedRecord& record, const SystemUseProtocol& protocol) {
  RockRidgeEntry found;
  bool more = true;
  ForEachSystemUseEntry(doc, record, protocol, [&](std::span<const uint8_t> entry) {
    if (entry[0] == 'R' && entry[1] == 'E') found.relocated = true;
    if (entry[0] == 'S' && entry[1] == 'L') found.link = true;
    if (entry[0] != 'N' || entry[1] != 'M' || entry.size() < kNameHeader || !more) return true;
    if (entry[4] & kNameIsSelfOrParent) return true;
    const std::span<const uint8_t> part = entry.subspan(kNameHeader);
    if (found.name.size() + part.size() > kMaxNameBytes) {
      more = false;
      return true;
    }
    found.name.append(part.begin(), part.end());
    more = (entry[4] & kNameContinues) != 0;
    return true;
  });
  return found;
}

const TreeEntry* EntryCalled(const TreeFolder* folder, std::u16string_view name) {
  for (const TreeEntry* entry = folder != nullptr ? folder->firstEntry : nullptr; entry != nullptr;
       entry = entry->nextEntry) {
    if (!entry->IsDotEntry() && entry->name == name) return entry;
  }
  return nullptr;
}

// The data (first sector and size) of a file the tree took from the image.
uint64_t DataKey(uint32_t extent, uint64_t size) { return (uint64_t{extent} << 32) | (size & 0xFFFFFFFFu); }

// The data of every file of the tree that still comes from the image.
std::unordered_set<uint64_t> FilesFromImage(const TreeFolder* shown) {
  std::unordered_set<uint64_t> files;
  std::vector<const TreeFolder*> pending{shown};
  while (!pending.empty()) {
    const TreeFolder* folder = pending.back();
    pending.pop_back();
    for (const TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->folder != nullptr || e->IsDotEntry() || !e->sourcePath.empty() || e->memoryData) continue;
      files.insert(DataKey(e->lba, e->size));
    }
    for (const TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub != folder) pending.push_back(sub);
    }
  }
  return files;
}

// The Joliet names of every file of the volume's Joliet hierarchy, which the tree was read from,
// by their data: a file of the primary hierarchy that is not among them was never shown
// (xorriso leaves symbolic links out of Joliet), while one that is, but is not in the tree any
// more, was removed by the user. Its Joliet name, not the tree's, says whether the image lost its
// Rock Ridge name: the user may have renamed it since, which loses nothing the image held. Files
// sharing their data (empty ones) keep every name. The walk has the bounds of the primary one.
std::unordered_map<uint64_t, std::vector<std::u16string>> FilesOfJoliet(ImageDocument* doc) {
  std::unordered_map<uint64_t, std::vector<std::u16string>> files;
  const uint8_t* root = doc->jolietDescriptor.data() + 156;
  std::vector<std::pair<uint32_t, uint32_t>> pending{{Le32(root + 2), Le32(root + 10)}};
  std::unordered_set<uint32_t> visited;
  std::u16string name;
  while (!pending.empty() && visited.size() <= kMaxJolietFolders) {
    const auto [extent, length] = pending.back();
    pending.pop_back();
    if (!visited.insert(extent).second) continue;
    (void)ForEachDirectoryRecord(doc, extent, length, [&](const ParsedRecord& record) {
      if (IsSelfOrParentRecord(record) || !record.bothEndianConsistent) return;
      if ((record.flags & kFlagDirectory) != 0) {
        pending.emplace_back(record.extent, record.dataLength);
      } else {
        DecodeJolietName(record.identifier, name);
        files[DataKey(record.extent, record.dataLength)].push_back(name);
      }
    });
  }
  return files;
}

bool HasJolietName(const std::unordered_map<uint64_t, std::vector<std::u16string>>& files, uint64_t data,
                   std::u16string_view name) {
  const auto found = files.find(data);
  if (found == files.end()) return false;
  for (const std::u16string& joliet : found->second) {
    if (joliet == name) return true;
  }
  return false;
}

}  // namespace

RockRidgeNotShown FindRockRidgeNotShown(ImageDocument* doc, const TreeFolder* shown, const SystemUseProtocol& protocol) {
  RockRidgeNotShown lost;
  if (doc == nullptr || shown == nullptr || !protocol.used || doc->hasPrimaryDescriptor == 0) return lost;
  struct Pending {
    uint32_t extent;
    uint32_t length;
    int depth;
    const TreeFolder* shown;  // null: the folder's own name is not shown, nor are those below it
    std::u16string path;
  };
  const uint8_t* root = doc->primaryDescriptor.data() + 156;
  std::vector<Pending> pending{{Le32(root + 2), Le32(root + 10), 0, shown, u"/"}};
  std::unordered_set<uint32_t> visited;
  const std::unordered_set<uint64_t> inTree = FilesFromImage(shown);
  const bool joliet = TreeReadThroughJoliet(doc);
  const auto readFrom = joliet ? FilesOfJoliet(doc) : std::unordered_map<uint64_t, std::vector<std::u16string>>{};
  const auto full = [&] { return lost.names.size() >= kMaxUnshownNames && lost.links.size() >= kMaxUnshownNames; };
  while (!pending.empty() && !full()) {
    const Pending dir = pending.back();
    pending.pop_back();
    if (dir.depth > kMaxIsoDirectoryDepth || !visited.insert(dir.extent).second) continue;
    (void)ForEachDirectoryRecord(doc, dir.extent, dir.length, [&](const ParsedRecord& record) {
      if (IsSelfOrParentRecord(record) || !record.bothEndianConsistent || full()) return;
      const RockRidgeEntry rockRidge = ReadRockRidgeEntry(doc, record, protocol);
      if (rockRidge.name.empty() || rockRidge.relocated) return;
      const bool folder = (record.flags & kFlagDirectory) != 0;
      const uint64_t data = DataKey(record.extent, record.dataLength);
      // A file the user removed is not written; one never shown is not either, and only a link
      // among them is named, as what the output loses.
      const bool shownNow = folder || inTree.count(data) != 0;
      const bool neverShown = !folder && joliet && readFrom.count(data) == 0;
      if (!shownNow && !neverShown) return;
      const std::u16string path = dir.path + platform::Utf8ToUtf16(rockRidge.name);
      const std::u16string_view name = std::u16string_view(path).substr(dir.path.size());
      const TreeEntry* same = dir.shown != nullptr ? EntryCalled(dir.shown, name) : nullptr;
      const bool keptByJoliet = !folder && HasJolietName(readFrom, data, name);
      if (shownNow && same == nullptr && !keptByJoliet && dir.shown != nullptr &&
          lost.names.size() < kMaxUnshownNames) {
        lost.names.push_back(path);
      }
      if (rockRidge.link && lost.links.size() < kMaxUnshownNames) lost.links.push_back(path);
      if (folder) {
        pending.push_back({record.extent, record.dataLength, dir.depth + 1, same != nullptr ? same->folder : nullptr,
                           path + u"/"});
      }
    });
  }
  return lost;
}

}  // namespace iso9660
