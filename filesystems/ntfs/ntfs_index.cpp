// Reads the file names a directory's $I30 index holds, following the index layout of the
// Linux-NTFS project's "NTFS Documentation": an $INDEX_ROOT value (index block size at 8, an
// index node header at 16) and, for a large directory, INDX blocks of the $INDEX_ALLOCATION
// stream whose use the $BITMAP attribute of the same name marks. Each node header gives the
// offset of its first entry and the end of its used entries; each entry a file reference, its
// own length, the length of its key (a $FILE_NAME value) and flags (2: the last entry, no key).
//
// The tree is built from the MFT's parent references; the index tells which names the directory
// holds, so that a name whose record those references did not place there is not lost.
// Strategy: only what checks is used. An INDX block is taken when the bitmap marks it in use,
// it starts with "INDX" and its fixups apply; an entry when it fits its node. A damaged block
// gives no names (its files still show from the MFT).
#include <algorithm>
#include <cstring>
#include <optional>

#include "core/byte_order.h"
#include "filesystems/ntfs/ntfs_reader.h"

namespace {

constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint16_t kEntryLast = 0x0002;
constexpr uint8_t kNamespaceDos = 2;
constexpr size_t kEntryHeader = 16;
constexpr size_t kFileNameHeader = 66;
// A directory index larger than this is not checked.
constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;

bool IsI30(const NtfsAttribute& a, uint32_t type) { return a.type == type && a.name == u"$I30"; }

// The entries of one index node whose header starts at `header` inside `node`.
void ReadNodeEntries(std::span<const uint8_t> node, size_t header, std::vector<NtfsIndexedName>* out) {
  if (node.size() < header || node.size() - header < 16) return;
  const uint64_t first = uint64_t{header} + GetLe32(node.data() + header);
  const uint64_t end = std::min<uint64_t>(node.size(), uint64_t{header} + GetLe32(node.data() + header + 4));
  uint64_t pos = first;
  while (pos < end && end - pos >= kEntryHeader) {
    const uint8_t* e = node.data() + pos;
    const size_t length = GetLe16(e + 8);
    const size_t keyLength = GetLe16(e + 10);
    const uint16_t flags = GetLe16(e + 12);
    if (length < kEntryHeader || length % 8 != 0 || length > end - pos) return;
    if ((flags & kEntryLast) != 0) return;
    if (keyLength >= kFileNameHeader && keyLength <= length - kEntryHeader) {
      const uint8_t* key = e + kEntryHeader;
      const size_t nameLength = key[64];
      if ((keyLength - kFileNameHeader) / 2 >= nameLength && key[65] != kNamespaceDos) {
        NtfsIndexedName name;
        const uint64_t reference = GetLe64(e);
        name.record = reference & 0xFFFFFFFFFFFFull;
        name.sequence = static_cast<uint16_t>(reference >> 48);
        for (size_t i = 0; i < nameLength; ++i) name.name.push_back(static_cast<char16_t>(GetLe16(key + 66 + 2 * i)));
        out->push_back(std::move(name));
      }
    }
    pos += length;
  }
}

// The in-use INDX blocks of the allocation stream, whose extents may lie in several records.
void ReadAllocationEntries(NtfsVolume* volume, std::vector<const NtfsAttribute*> extents,
                           std::span<const uint8_t> bitmap, uint32_t blockSize, std::vector<NtfsIndexedName>* out) {
  std::sort(extents.begin(), extents.end(),
            [](const NtfsAttribute* a, const NtfsAttribute* b) { return a->lowestVcn < b->lowestVcn; });
  const NtfsAttribute& first = *extents.front();
  if (first.lowestVcn != 0 || first.dataSize > kMaxIndexBytes || first.dataSize > first.allocatedSize) return;
  NtfsStream stream;
  stream.dataSize = first.dataSize;
  stream.allocatedSize = first.allocatedSize;
  uint64_t nextVcn = 0;
  for (const NtfsAttribute* extent : extents) {
    if (extent->lowestVcn != nextVcn || !DecodeNtfsRunlist(*extent, &stream.runs)) return;
    nextVcn = extent->highestVcn + 1;
  }
  std::vector<uint8_t> bytes;
  if (!ReadNtfsStream(volume, stream, [&bytes](std::span<const uint8_t> b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return true;
      })) {
    return;
  }
  for (size_t block = 0; (block + 1) * blockSize <= bytes.size(); ++block) {
    if (block / 8 >= bitmap.size() || (bitmap[block / 8] & (1u << (block % 8))) == 0) continue;
    const std::span<uint8_t> node(bytes.data() + block * blockSize, blockSize);
    if (std::memcmp(node.data(), "INDX", 4) != 0 || !ApplyNtfsFixups(node)) continue;
    ReadNodeEntries(node, 24, out);
  }
}

// The records that hold the directory's attributes: its own and, through its attribute list,
// the extension records that name it as their base.
std::vector<uint64_t> AttributeRecords(NtfsVolume* volume, uint64_t directory) {
  std::vector<uint64_t> records{directory};
  for (const NtfsAttribute& a : ListNtfsAttributes(NtfsRecordAt(volume, directory))) {
    if (a.type != kNtfsAttrList) continue;
    std::vector<uint8_t> list;
    if (!ReadNtfsAttributeList(volume, a, &list)) break;
    for (const NtfsAttributeListEntry& entry : ListNtfsAttributeListEntries(list)) {
      if (std::find(records.begin(), records.end(), entry.record) != records.end()) continue;
      const std::optional<NtfsRecordHeader> header = ReadNtfsRecordHeader(NtfsRecordAt(volume, entry.record));
      if (header && header->baseRecord == directory) records.push_back(entry.record);
    }
    break;
  }
  return records;
}

}  // namespace

std::vector<NtfsIndexedName> ReadNtfsDirectoryIndex(NtfsVolume* volume, uint64_t directory) {
  std::vector<NtfsIndexedName> names;
  // Attributes point into the records' bytes, which the volume keeps.
  std::vector<NtfsAttribute> attributes;
  for (uint64_t record : AttributeRecords(volume, directory)) {
    for (NtfsAttribute& a : ListNtfsAttributes(NtfsRecordAt(volume, record))) attributes.push_back(std::move(a));
  }
  const NtfsAttribute* root = nullptr;
  const NtfsAttribute* bitmap = nullptr;
  std::vector<const NtfsAttribute*> allocation;
  for (const NtfsAttribute& a : attributes) {
    if (IsI30(a, kAttrIndexRoot) && !a.nonResident) root = &a;
    if (IsI30(a, kAttrIndexAllocation) && a.nonResident) allocation.push_back(&a);
    if (IsI30(a, kAttrBitmap) && !a.nonResident) bitmap = &a;
  }
  if (root == nullptr || root->value.size() < 32) return names;
  ReadNodeEntries(root->value, 16, &names);
  const uint32_t blockSize = GetLe32(root->value.data() + 8);
  const bool sound = blockSize >= 512 && blockSize <= 65536 && (blockSize & (blockSize - 1)) == 0;
  if (!allocation.empty() && bitmap != nullptr && sound) {
    ReadAllocationEntries(volume, allocation, bitmap->value, blockSize, &names);
  }
  return names;
}
