// Finds zisofs-compressed files of an ISO 9660 volume (see iso_zisofs.h).
//
// The "ZF" entry is the zisofs extension that Rock Ridge writers (mkisofs -z, xorriso -zisofs,
// bsdtar --options zisofs) add to a compressed file's record; its presence alone is what counts
// here. The entries are read by the protocol walk of iso_system_use, with its bounds.
#include "filesystems/iso9660/iso_zisofs.h"

#include <vector>

#include "core/image_document.h"
#include "filesystems/iso9660/iso_reader.h"

namespace iso9660 {

bool RecordIsZisofs(ImageDocument* doc, const ParsedRecord& record, const SystemUseProtocol& protocol) {
  bool zisofs = false;
  ForEachSystemUseEntry(doc, record, protocol, [&](std::span<const uint8_t> entry) {
    zisofs = entry[0] == 'Z' && entry[1] == 'F';
    return !zisofs;
  });
  return zisofs;
}

std::unordered_set<uint32_t> CollectZisofsExtents(ImageDocument* doc, const SystemUseProtocol& protocol) {
  std::unordered_set<uint32_t> extents;
  if (!protocol.used) return extents;
  struct Pending {
    uint32_t extent;
    uint32_t length;
    int depth;
  };
  const uint8_t* root = doc->primaryDescriptor.data() + 156;
  std::vector<Pending> pending{{Le32(root + 2), Le32(root + 10), 0}};
  std::unordered_set<uint32_t> visited;
  while (!pending.empty()) {
    const Pending dir = pending.back();
    pending.pop_back();
    if (dir.depth > kMaxIsoDirectoryDepth || !visited.insert(dir.extent).second) continue;
    (void)ForEachDirectoryRecord(doc, dir.extent, dir.length, [&](const ParsedRecord& record) {
      if (IsSelfOrParentRecord(record) || !record.bothEndianConsistent) return;
      if (record.flags & kFlagDirectory) {
        pending.push_back({record.extent, record.dataLength, dir.depth + 1});
      } else if (record.dataLength != 0 && RecordIsZisofs(doc, record, protocol)) {
        extents.insert(record.extent);
      }
    });
  }
  return extents;
}

}  // namespace iso9660
