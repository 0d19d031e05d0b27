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
#include <unordered_set>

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
  const auto full = [&] { return lost.names.size() >= kMaxUnshownNames && lost.links.size() >= kMaxUnshownNames; };
  while (!pending.empty() && !full()) {
    const Pending dir = pending.back();
    pending.pop_back();
    if (dir.depth > kMaxIsoDirectoryDepth || !visited.insert(dir.extent).second) continue;
    (void)ForEachDirectoryRecord(doc, dir.extent, dir.length, [&](const ParsedRecord& record) {
      if (IsSelfOrParentRecord(record) || !record.bothEndianConsistent || full()) return;
      const RockRidgeEntry rockRidge = ReadRockRidgeEntry(doc, record, protocol);
      if (rockRidge.name.empty() || rockRidge.relocated) return;
      const std::u16string path = dir.path + platform::Utf8ToUtf16(rockRidge.name);
      const TreeEntry* same = dir.shown != nullptr ? EntryCalled(dir.shown, path.substr(dir.path.size())) : nullptr;
      if (same == nullptr && dir.shown != nullptr && lost.names.size() < kMaxUnshownNames) lost.names.push_back(path);
      if (rockRidge.link && lost.links.size() < kMaxUnshownNames) lost.links.push_back(path);
      if ((record.flags & kFlagDirectory) != 0) {
        pending.push_back({record.extent, record.dataLength, dir.depth + 1, same != nullptr ? same->folder : nullptr,
                           path + u"/"});
      }
    });
  }
  return lost;
}

}  // namespace iso9660
