// Reads HFS volumes (Mac OS Standard), after Apple's "Inside Macintosh: Files", chapter 2 (Data
// Organization on Volumes): a master directory block at byte 1024 ("BD") gives the allocation
// block size (any multiple of 512), where allocation block 0 starts, and the first three
// extents of the extents overflow and catalog files. The catalog is a B-tree of directory, file
// and thread records keyed by {parent id, Mac Roman name of at most 31 bytes}, ordered by the
// Macintosh Roman sort weights. Numbers are big-endian; dates are seconds since 1904-01-01 in
// local time.
//
// Strategy: as the HFS+ reader (hfsplus_reader.cpp), through the catalog walk both share
// (hfs_catalog_loader.h): a work list of folders, each listed from its thread record on; folder
// ids met twice and leaf chains that come back to a node fail the load as loops; fork blocks
// past the first three extents come from the extents overflow file.
// Names are converted from Mac Roman, the character set HFS names are written in.
#include "filesystems/hfs/hfs_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/diagnostic_log.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/tree_loading.h"
#include "filesystems/hfs/apple_partitions.h"
#include "filesystems/hfs/hfs_catalog_loader.h"
#include "filesystems/hfs/hfs_case_tables.h"
#include "filesystems/hfs/hfs_forks.h"
#include "filesystems/hfs/hfs_volumes.h"
#include "filesystems/hfs/read_image_bytes.h"
#include "platform/codepage.h"

namespace {

// Finds an HFS volume, opens its two B-trees, walks the catalog into the document's folder tree
// and reads file contents. Opening fills an HfsVolume from the master directory block and hands it
// to the document; loading and extraction then work on that volume. Reads of tree nodes and of
// files take the same path, from fork block through MapForkBlock to allocation block to image
// bytes. A fork whose own three extents run out needs a search in the extents tree, so that tree
// must be open before the catalog is read. Each fork caches the last overflow record it used, so
// reading changes it.
constexpr uint16_t kSignatureHfs = 0x4244;  // "BD"
constexpr uint64_t kMdbOffset = 1024;
// Seconds from 1904-01-01 to 1970-01-01: 66 years with 17 leap days are 24,107 days, times 86,400.
constexpr int64_t kMacEpochToUnix = 2082844800;

constexpr uint32_t kRootFolderId = 2;
// This id also stops recursion: MapForkBlock refuses to look up overflow extents for the extents
// file itself.
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;

// The first byte of a catalog record tells its type, and with it which offsets in the record are
// valid.
constexpr uint8_t kDirectoryRecord = 1;
constexpr uint8_t kFileRecord = 2;
constexpr uint8_t kDirectoryThreadRecord = 3;
constexpr uint8_t kFileThreadRecord = 4;
constexpr size_t kMaxNameLength = 31;
constexpr size_t kVolumeIdentifierOffset = 40;  // in the ISO 9660 primary descriptor
constexpr size_t kVolumeIdentifierSize = 32;

// Each extent takes 4 bytes, a 16-bit start block and a 16-bit count, so the caller must provide 4
// bytes for every extent of the record, 12 for three.
HfsExtentRecord ParseExtentRecord(const uint8_t* p) {
  HfsExtentRecord record{};
  for (size_t i = 0; i < record.size(); ++i) {
    record[i].startBlock = GetBe16(p + 4 * i);
    record[i].blockCount = GetBe16(p + 4 * i + 2);
  }
  return record;
}

// The allocation block size must be set and nonzero before this runs, because the block count is
// divided by it.
void FillFork(HfsVolume* volume, uint32_t logicalSize, const uint8_t* extents, uint32_t id, HfsForkInfo* fork) {
  fork->volume = volume;
  fork->catalogNodeId = id;
  fork->logicalSize = logicalSize;
  // Rounds up to whole blocks: 1000 bytes in 512-byte blocks give 1511 / 512 = 2. The sum is taken
  // in 64 bits because a size near 2^32 would wrap in 32.
  fork->blockCount = static_cast<uint32_t>((uint64_t{logicalSize} + volume->allocationBlockSize - 1) /
                                           volume->allocationBlockSize);
  fork->extents = ParseExtentRecord(extents);
  fork->blocksInExtents = 0;
  for (const HfsExtent& extent : fork->extents) fork->blocksInExtents += extent.blockCount;
  // A count of 0 marks the overflow cache as empty, so the first block past the record's extents
  // leads to a search.
  fork->overflowCount = 0;
}

// The Mac Roman name of a catalog key, bounded by the key's length and the span.
std::string_view KeyName(std::span<const uint8_t> key) {
  // Seven bytes come before the name: key length, one unused byte, the 4-byte parent id and the
  // name length. Passing this check also keeps size() - 7 below from wrapping.
  if (key.size() < 7) return {};
  const size_t keyLength = key[0];
  // The key length leaves out its own byte, so 6 of what it counts is not name. A key length of 10
  // allows 4 name bytes, even if the name length byte says 9.
  const size_t inKey = keyLength >= 6 ? keyLength - 6 : 0;
  const size_t length = std::min<size_t>({key[6], inKey, key.size() - 7, kMaxNameLength});
  return {reinterpret_cast<const char*>(key.data() + 7), length};
}

// A key too short to hold a parent id counts as parent 0, which sorts before every real folder.
uint32_t KeyParent(std::span<const uint8_t> key) { return key.size() >= 6 ? GetBe32(key.data() + 2) : 0; }

// Builds a search key in the on-disk layout. Parent 2 with "abc" gives 10 bytes, with 9 in byte 0
// and 3 in byte 6; an empty name gives the 7-byte key of a thread record.
std::vector<uint8_t> CatalogKey(uint32_t parent, std::string_view name) {
  name = name.substr(0, kMaxNameLength);
  std::vector<uint8_t> key(7 + name.size());
  key[0] = static_cast<uint8_t>(6 + name.size());
  PutBe32(key.data() + 2, parent);
  key[6] = static_cast<uint8_t>(name.size());
  if (!name.empty()) std::memcpy(key.data() + 7, name.data(), name.size());
  return key;
}

// Tries the fork's own extents, then the cached overflow record, then the extents tree. Example:
// own extents cover 30 blocks and the cached record starts at fork block 40 with extents of 10 and
// 5 blocks. Block 45 is then 5 blocks into the first extent, with a run of 5, and the cache serves
// blocks 40 to 54.
bool MapForkBlock(HfsForkInfo* fork, uint64_t n, uint64_t* allocationBlock, uint64_t* run) {
  if (n >= fork->blockCount) return false;
  if (n < fork->blocksInExtents) return MapThroughExtents(fork->extents, n, allocationBlock, run);
  if (n < fork->overflowFirst || n - fork->overflowFirst >= fork->overflowCount) {
    // Emptied before the search, so that a failure on any return below cannot leave an old count
    // beside new extents.
    fork->overflowCount = 0;
    HfsVolume* volume = fork->volume;
    // Without this stop, reading a node of the extents tree could start a search of the same tree.
    if (fork->catalogNodeId == kExtentsFileId) return false;  // that file never overflows
    uint8_t key[8];
    key[0] = 7;
    // The fork type byte of an HFS extents key: 0xFF for the resource fork, 0 for the data fork.
    key[1] = (fork->forkFlags & 1) ? 0xFF : 0;
    PutBe32(key + 2, fork->catalogNodeId);
    // The key holds a 16-bit block number. A larger n is capped, which finds the fork's last
    // record, and the coverage check below then uses the uncapped n.
    PutBe16(key + 6, static_cast<uint16_t>(std::min<uint64_t>(n, UINT16_MAX)));
    BTreeIterator it;
    const BTreeSearch found = SearchBTree(&volume->extents, key, &it);
    // Records are keyed by their first fork block, so a block inside a record gives kBelow and
    // only its first block gives kFound.
    if (found != BTreeSearch::kFound && found != BTreeSearch::kBelow) return false;
    if (it.key.size() < 8 || it.data.size() < 12) return false;
    // The last record below the key can belong to another file or to the other fork when this fork
    // has no fitting record.
    if (it.key[1] != key[1] || GetBe32(it.key.data() + 2) != fork->catalogNodeId) return false;
    fork->overflow = ParseExtentRecord(it.data.data());
    fork->overflowFirst = GetBe16(it.key.data() + 6);
    uint32_t covered = 0;
    for (const HfsExtent& extent : fork->overflow) covered += extent.blockCount;
    // The record found may end before n, which means the extents have a gap or stop short of the
    // file's size.
    if (n < fork->overflowFirst || n - fork->overflowFirst >= covered) return false;
    fork->overflowCount = covered;
  }
  return MapThroughExtents(fork->overflow, n - fork->overflowFirst, allocationBlock, run);
}

}  // namespace

EntryRead ReadHfsForkBytes(HfsForkInfo* fork, uint64_t offset, uint8_t* out, size_t length) {
  HfsVolume* volume = fork->volume;
  if (volume == nullptr) return EntryRead::kReadFailed;
  const uint8_t* mdb = volume->masterDirectoryBlock.data();
  // The bitmap lies at its own sector of the volume, before the allocation blocks.
  const uint64_t bitmapStart = (volume->volumeStart + GetBe16(mdb + 14)) * 512;
  // The volume's block count from the master directory block; it bounds both the extents and the
  // part of the bitmap that may be read.
  const uint64_t volumeBlocks = GetBe16(mdb + 18);
  auto inUse = [volume, bitmapStart, volumeBlocks](uint64_t first, uint64_t count) {
    return AllocatedInBitmap(first, count, [&](uint64_t byteOffset, uint8_t* bits, size_t bytes) {
      // One bit per block, rounded up to bytes: 1001 blocks have 126 bitmap bytes. A request past
      // that fails, and the block then counts as not in use.
      return byteOffset + bytes <= (volumeBlocks + 7) / 8 &&
             ReadImageBytes(volume->doc, bitmapStart + byteOffset, bits, bytes) == bytes;
    });
  };
  // Extents count at most 2^16 blocks of at most 2^32 bytes.
  return ReadForkRuns(volume->doc, volume->allocationStart, volume->allocationBlockSize, fork->blockCount, offset, out,
                      length,
                      [fork](uint64_t n, uint64_t* block, uint64_t* run) { return MapForkBlock(fork, n, block, run); },
                      ForkBounds<decltype(inUse)>{volumeBlocks, inUse});
}

namespace {

// The tree keeps a pointer to the fork for its later node reads, so the fork must stay at the same
// address as long as the tree is used. Both are members of the same heap-allocated HfsVolume.
bool OpenForkTree(BTree* tree, HfsForkInfo* fork, BTreeKeyCompare compare) {
  tree->flavor = BTreeFlavor::kHfs;
  tree->fileId = fork->catalogNodeId;
  tree->fileSize = fork->logicalSize;
  tree->compare = compare;
  tree->readFile = [fork](uint64_t offset, uint8_t* out, size_t length) {
    return ReadHfsForkBytes(fork, offset, out, length) == EntryRead::kOk;
  };
  return OpenBTree(tree);
}

// ---- finding the volume ----

bool ReadMdb(ImageDocument* doc, uint64_t startSector, uint8_t* mdb) {
  // The caller's buffer must hold 512 bytes, and it is overwritten even when the signature does
  // not match.
  return ReadImageBytes(doc, startSector * 512 + kMdbOffset, mdb, 512) == 512 && GetBe16(mdb) == kSignatureHfs;
}

// The 512-byte sector where the volume starts, or nullopt.
std::optional<uint64_t> FindHfsVolume(ImageDocument* doc, uint8_t* mdb) {
  if (ReadMdb(doc, 0, mdb)) return 0;
  const std::optional<uint64_t> partition = FindApplePartition(doc, 0, 512);
  // A partition at byte 0 would only repeat the check that has just failed.
  if (!partition || *partition == 0) return std::nullopt;
  // The partition start is in bytes, the result in sectors: 32768 becomes 64.
  const uint64_t start = *partition / 512;
  if (!ReadMdb(doc, start, mdb)) return std::nullopt;
  return start;
}

// ---- catalog lookups ----

struct CatalogRecord {
  std::vector<uint8_t> data;
  std::string threadName;
};

// Finds a record by id alone in two searches. The thread record under {id, empty name} gives the
// parent id and name, and these form the key of the folder's or file's own record.
bool FindHfsCatalogNode(HfsVolume* volume, uint32_t id, CatalogRecord* record) {
  BTreeIterator it;
  if (SearchBTree(&volume->catalog, CatalogKey(id, {}), &it) != BTreeSearch::kFound) return false;
  if (it.data.size() < 15 || it.data.size() > kHfsFileRecordSize) return false;
  if (it.data[0] != kDirectoryThreadRecord && it.data[0] != kFileThreadRecord) return false;
  const uint32_t parent = GetBe32(it.data.data() + 10);
  // The name length byte is limited by the longest legal name and by the bytes that follow it in
  // the record.
  const size_t length = std::min<size_t>({it.data[14], kMaxNameLength, it.data.size() - 15});
  // Copied out here because the second search reuses the iterator.
  std::string name(reinterpret_cast<const char*>(it.data.data() + 15), length);
  if (SearchBTree(&volume->catalog, CatalogKey(parent, name), &it) != BTreeSearch::kFound) return false;
  record->data.assign(it.data.begin(), it.data.end());
  record->threadName = std::move(name);
  return true;
}

// Fills the facts from a directory or file record. Thread records, unknown types and records too
// short for their type return false, with only the volume set.
bool ReadHfsCatalogInfo(HfsVolume* volume, std::span<const uint8_t> data, HfsForkInfo* info) {
  *info = HfsForkInfo{};
  info->volume = volume;
  if (data.empty()) return false;
  if (data[0] == kDirectoryRecord && data.size() >= kHfsDirectoryRecordSize) {
    info->catalogNodeId = GetBe32(data.data() + 6);
    // The loader's walk stops 2 short of this number, so a folder of 5 items is stored as 7 and
    // takes 5 steps.
    info->entryCount = uint32_t{GetBe16(data.data() + 4)} + 2;
    info->contentModDate = HfsDateToUnix(GetBe32(data.data() + 14));
  } else if (data[0] == kFileRecord && data.size() >= kHfsFileRecordSize) {
    // Takes the data fork: its logical size at byte 26, its extents at byte 74 and the file id at
    // byte 20.
    FillFork(volume, GetBe32(data.data() + 26), data.data() + 74, GetBe32(data.data() + 20), info);
    info->contentModDate = HfsDateToUnix(GetBe32(data.data() + 48));
  } else {
    return false;
  }
  // The catalog record has no date of last access, so the modification date stands in for it and
  // for the attribute date.
  info->accessDate = info->contentModDate;
  info->attributeModDate = info->contentModDate;
  return true;
}

// ---- loading the tree ----

struct HfsCatalogTraits {
  using Volume = HfsVolume;
  using Info = HfsForkInfo;
  static constexpr int kMaxDepth = kMaxHfsDirectoryDepth;
  static std::vector<uint8_t> ThreadKey(uint32_t id) { return CatalogKey(id, {}); }
  static bool IsFolderThread(std::span<const uint8_t> data) {
    return !data.empty() && data[0] == kDirectoryThreadRecord;
  }
  static uint32_t KeyParent(std::span<const uint8_t> key) { return ::KeyParent(key); }
  static std::u16string Name(std::span<const uint8_t> key) { return HfsNameToText(KeyName(key)); }
  static bool ReadInfo(HfsVolume* volume, std::span<const uint8_t> data, HfsForkInfo* info) {
    return ReadHfsCatalogInfo(volume, data, info);
  }
  // Reads the first byte unchecked, so it may be called only after ReadInfo has accepted the
  // record.
  static bool IsFolderRecord(std::span<const uint8_t> data) { return data[0] == kDirectoryRecord; }
  static void LogLoop() { LogPrintf(true, true, "HFS: Directory structure contains loop\n"); }
};

void SetHfsVolumeLabel(ImageDocument* doc, const HfsVolume& volume) {
  if (volume.volumeName.empty()) return;
  doc->volumeTexts[VOLUME_TEXT_LABEL] = HfsNameToText(volume.volumeName);
  uint8_t* identifier = doc->primaryDescriptor.data() + kVolumeIdentifierOffset;
  // The identifier is padded with spaces, as ISO 9660 does. The name has at most 31 bytes and so
  // fits in the 32.
  std::memset(identifier, ' ', kVolumeIdentifierSize);
  std::memcpy(identifier, volume.volumeName.data(), std::min(volume.volumeName.size(), kVolumeIdentifierSize));
}

int ProbeHfs(ImageDocument* doc) { return OpenHfsVolume(doc); }

}  // namespace

int64_t HfsDateToUnix(uint32_t date) {
  // The date is a local wall-clock time.
  return LocalWallClockToUnix(platform::UtcFromUnixTime(int64_t{date} - kMacEpochToUnix));
}

std::u16string HfsNameToText(std::string_view macRoman) {
  std::string bytes(macRoman);
  // A Mac name may contain a slash but not a colon, its path separator, so "a/b" becomes "a:b" and
  // stays a single name.
  std::replace(bytes.begin(), bytes.end(), '/', ':');
  // A failed conversion gives an empty name, and the catalog walk skips such a record.
  return platform::MultiByteToUtf16(bytes, platform::kCodePageMacRoman).value_or(std::u16string());
}

// Compares sort weights, not bytes, so names that differ only in case are equal. If one name
// begins the other, the shorter comes first, which puts a thread record's empty name ahead of the
// folder's children.
int CompareHfsNames(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const uint8_t wa = HfsOrderWeight(static_cast<uint8_t>(a[i]));
    const uint8_t wb = HfsOrderWeight(static_cast<uint8_t>(b[i]));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The parent id decides first, which keeps all items of a folder next to each other in the leaves;
// the walk relies on this.
int CompareHfsCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const uint32_t parentA = KeyParent(a);
  const uint32_t parentB = KeyParent(b);
  if (parentA != parentB) return parentA < parentB ? -1 : 1;
  return CompareHfsNames(KeyName(a), KeyName(b));
}

// Orders by file id, then fork type, then first block, so the records of one fork are adjacent and
// ascending. MapForkBlock needs this order for its kBelow result to be the record that may cover
// the block.
int CompareHfsExtentKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() < 8 || b.size() < 8) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const uint32_t idA = GetBe32(a.data() + 2);
  const uint32_t idB = GetBe32(b.data() + 2);
  if (idA != idB) return idA < idB ? -1 : 1;
  if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
  const uint16_t startA = GetBe16(a.data() + 6);
  const uint16_t startB = GetBe16(b.data() + 6);
  if (startA != startB) return startA < startB ? -1 : 1;
  return 0;
}

int OpenHfsVolume(ImageDocument* doc) {
  if (doc == nullptr) return 0;
  RegisterHfsVolumeRelease();
  // The document owns its volume, so the old one is released before the new probe starts.
  if (doc->hfsVolume != nullptr) {  // a probe of an earlier layout attempt
    FreeHfsVolume(doc->hfsVolume);
    doc->hfsVolume = nullptr;
  }
  // The earlier value is put back on both ways out, so a caller that had already set it keeps its
  // setting.
  const int quiet = doc->quietReads;
  doc->quietReads = 1;
  // The volume (two B-trees' node tables) is made only once a master directory block is found:
  // most documents are probed for HFS and are not.
  std::array<uint8_t, 2048> block{};
  const auto start = FindHfsVolume(doc, block.data());
  if (!start) {
    doc->quietReads = quiet;
    return 0;
  }
  auto volume = std::make_unique<HfsVolume>();
  volume->doc = doc;
  volume->masterDirectoryBlock = block;
  bool ok = false;
  const uint8_t* mdb = volume->masterDirectoryBlock.data();
  {
    volume->volumeStart = *start;
    volume->allocationBlockSize = GetBe32(mdb + 20);
    // A size of 0 would divide by zero in FillFork. Sizes that are not powers of two, such as
    // 1536, are accepted, and the log2 is set only for powers of two.
    if (volume->allocationBlockSize != 0 && volume->allocationBlockSize % 512 == 0) {
      if (std::has_single_bit(volume->allocationBlockSize)) {
        volume->allocationBlockLog2 = static_cast<uint32_t>(std::countr_zero(volume->allocationBlockSize));
      }
      // Both numbers count 512-byte sectors. With 16 in the block and a volume at sector 64,
      // allocation block 0 is at byte 80 × 512 = 40960.
      volume->allocationStart = (uint64_t{GetBe16(mdb + 28)} + *start) * 512;
      FillFork(volume.get(), GetBe32(mdb + 130), mdb + 134, kExtentsFileId, &volume->extentsFork);
      FillFork(volume.get(), GetBe32(mdb + 146), mdb + 150, kCatalogFileId, &volume->catalogFork);
      // The order matters: reading the catalog's header and nodes may already need overflow
      // extents from the first tree.
      ok = OpenForkTree(&volume->extents, &volume->extentsFork, CompareHfsExtentKeys) &&
           OpenForkTree(&volume->catalog, &volume->catalogFork, CompareHfsCatalogKeys);
    }
  }
  if (ok) {
    CatalogRecord root;
    // A root that cannot be found does not fail the opening; the volume name stays empty, and
    // LoadHfsTree repeats the lookup and returns -1.
    if (FindHfsCatalogNode(volume.get(), kRootFolderId, &root)) {
      volume->volumeName = root.threadName;
      std::replace(volume->volumeName.begin(), volume->volumeName.end(), '/', ':');
    }
  }
  doc->quietReads = quiet;
  if (!ok) return 0;
  // Ownership passes to the document only on success; on a failed opening the unique_ptr deletes
  // the volume.
  doc->hfsVolume = volume.release();
  return 1;
}

int LoadHfsTree(ImageDocument* doc) {
  HfsVolume* volume = doc != nullptr ? doc->hfsVolume : nullptr;
  if (volume == nullptr || doc->rootFolder == nullptr) return -1;
  CatalogRecord root;
  if (!FindHfsCatalogNode(volume, kRootFolderId, &root)) return -1;
  // The thread led here by parent and name, so the record's own id is checked to be the root's.
  if (!ReadHfsCatalogInfo(volume, root.data, &volume->rootInfo) || volume->rootInfo.catalogNodeId != kRootFolderId) {
    return -1;
  }
  if (HfsCatalogLoader<HfsCatalogTraits>(volume).Load(doc->rootFolder, volume->rootInfo) != 0) return -1;
  // Set only after a complete load, since it overwrites the identifier in the document's primary
  // descriptor.
  SetHfsVolumeLabel(doc, *volume);
  return 0;
}

// Null for an entry without a fork or with one of another volume. ReadHfsEntry then reads the
// entry as a sector run, while ExtractHfsFile returns 0.
const HfsForkInfo* HfsEntryFork(const ImageDocument* doc, const TreeEntry* entry) {
  if (doc == nullptr || entry == nullptr || doc->hfsVolume == nullptr || entry->readerRef == nullptr) return nullptr;
  const auto* fork = static_cast<const HfsForkInfo*>(entry->readerRef);
  return fork->volume == doc->hfsVolume ? fork : nullptr;
}

// Works in 2048-byte sectors and fills the last one with zeros. For a 3000-byte file, sector 1
// gets 952 bytes of data and 1096 zeros.
int ExtractHfsFile(ImageDocument* doc, const TreeEntry* entry, uint8_t* buffer, uint32_t firstSector, uint32_t count) {
  const HfsForkInfo* known = HfsEntryFork(doc, entry);
  if (known == nullptr || buffer == nullptr || count == 0) return 0;
  auto* fork = const_cast<HfsForkInfo*>(known);  // the overflow cache is updated
  return ExtractForkSectors(fork, buffer, firstSector, count, ReadHfsForkBytes);
}

namespace {

EntryRead ReadHfsEntry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  return ReadForkEntry(doc, entry, HfsEntryFork(doc, entry), offset, out, ReadHfsForkBytes);
}

}  // namespace

// File entries loaded from the volume point into its entryForks, so their readerRef must not be
// followed after this.
void FreeHfsVolume(HfsVolume* volume) { delete volume; }

const FileSystemLoader& HfsFileSystemLoader() {
  RegisterHfsVolumeRelease();
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for later callers.
  static const FileSystemLoader loader{"hfs", ProbeHfs, LoadHfsTree, nullptr, FS_LOADER_READ_ONLY | FS_LOADER_MAC,
                                       ReadHfsEntry};
  return loader;
}
