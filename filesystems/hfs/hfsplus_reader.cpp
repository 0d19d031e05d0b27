// Reads HFS+ and HFSX volumes (Mac OS Extended), after Apple's Technical Note TN1150 "HFS Plus
// Volume Format": a volume header at byte 1024 of the volume ("H+" or "HX") names the
// allocation block size and the forks of the special files; the catalog file is a B-tree of
// folder, file and thread records keyed by {parent id, UTF-16 name}; the extents overflow file
// holds the extents of forks past their first eight. Numbers are big-endian; dates are seconds
// since 1904-01-01 UTC. Names are UTF-16 in decomposed form and are kept as stored.
//
// Strategy: the volume is searched from the image start through at most kMaxHfsPlusNesting HFS
// wrappers and partition maps, each step moving strictly forward. The tree is loaded from a work
// list of folders: for each folder its thread record is searched, then the records that follow
// it in key order are its children. A folder id met twice (a folder inside itself or two parents
// naming the same folder) or a leaf chain that comes back to a node is a loop and fails the load
// with "Directory structure contains loop"; so do folders nested beyond
// kMaxHfsPlusDirectoryDepth. Fork blocks past the first eight extents, the catalog's own
// included, are found through the extents overflow file, so a fragmented catalog gives the whole
// tree rather than a part of it.
#include "filesystems/hfs/hfsplus_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <string>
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

namespace {

constexpr uint16_t kSignatureHfsPlus = 0x482B;  // "H+"
constexpr uint16_t kSignatureHfsx = 0x4858;     // "HX"
constexpr uint16_t kSignatureHfs = 0x4244;      // "BD"
constexpr uint64_t kHeaderOffset = 1024;
constexpr int64_t kMacEpochToUnix = 2082844800;
constexpr uint8_t kBinaryCompare = 0xBC;
// Volumes use 4 KiB to 64 KiB; far larger sizes only come from damage and would let block
// offsets overflow.
constexpr uint32_t kMaxBlockSize = 1u << 28;

constexpr uint32_t kRootFolderId = 2;
constexpr uint32_t kExtentsFileId = 3;
constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kFirstUserId = 16;

constexpr uint16_t kFolderRecord = 1;
constexpr uint16_t kFileRecord = 2;
constexpr uint16_t kFolderThreadRecord = 3;
constexpr uint16_t kFileThreadRecord = 4;
constexpr size_t kMaxThreadRecord = 520;
constexpr size_t kMaxNameLength = 255;

// Offsets of the special files' fork data in the volume header.
constexpr size_t kAllocationForkOffset = 112;
constexpr size_t kExtentsForkOffset = 192;
constexpr size_t kCatalogForkOffset = 272;
constexpr size_t kAttributesForkOffset = 352;
constexpr size_t kStartupForkOffset = 432;

int64_t MacDateToUnix(uint32_t date) { return int64_t{date} - kMacEpochToUnix; }

HfsPlusExtentRecord ParseExtentRecord(const uint8_t* p) {
  HfsPlusExtentRecord record{};
  for (size_t i = 0; i < record.size(); ++i) {
    record[i].startBlock = GetBe32(p + 8 * i);
    record[i].blockCount = GetBe32(p + 8 * i + 4);
  }
  return record;
}

void FillFork(HfsPlusVolume* volume, const uint8_t* forkData, uint32_t id, HfsPlusForkInfo* fork) {
  fork->volume = volume;
  fork->catalogNodeId = id;
  fork->logicalSize = GetBe64(forkData);
  fork->blockCount = (fork->logicalSize >> volume->blockSizeLog2) +
                     ((fork->logicalSize & (volume->blockSize - 1)) != 0 ? 1 : 0);
  fork->extents = ParseExtentRecord(forkData + 16);
  fork->blocksInExtents = 0;
  for (const HfsPlusExtent& extent : fork->extents) fork->blocksInExtents += extent.blockCount;
  fork->overflowCount = 0;
}

// A name of a catalog key, bounded by the key's own length and by the span.
std::u16string_view KeyName(std::span<const uint8_t> key, std::u16string* storage) {
  storage->clear();
  if (key.size() < 8) return {};
  const size_t keyLength = GetBe16(key.data());
  const size_t inKey = keyLength >= 6 ? (keyLength - 6) / 2 : 0;
  const size_t inSpan = (key.size() - 8) / 2;
  const size_t length = std::min<size_t>({GetBe16(key.data() + 6), inKey, inSpan});
  storage->resize(length);
  for (size_t i = 0; i < length; ++i) (*storage)[i] = static_cast<char16_t>(GetBe16(key.data() + 8 + 2 * i));
  return *storage;
}

uint32_t KeyParent(std::span<const uint8_t> key) { return key.size() >= 6 ? GetBe32(key.data() + 2) : 0; }

int CompareCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b, bool binary) {
  const uint32_t parentA = KeyParent(a);
  const uint32_t parentB = KeyParent(b);
  if (parentA != parentB) return parentA < parentB ? -1 : 1;
  std::u16string nameA;
  std::u16string nameB;
  const std::u16string_view viewA = KeyName(a, &nameA);
  const std::u16string_view viewB = KeyName(b, &nameB);
  return binary ? CompareHfsxNames(viewA, viewB) : CompareHfsPlusNames(viewA, viewB);
}

// Key bytes {key length, parent id, name}.
std::vector<uint8_t> CatalogKey(uint32_t parent, std::u16string_view name) {
  std::vector<uint8_t> key(8 + 2 * name.size());
  PutBe16(key.data(), static_cast<uint16_t>(6 + 2 * name.size()));
  PutBe32(key.data() + 2, parent);
  PutBe16(key.data() + 6, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) PutBe16(key.data() + 8 + 2 * i, name[i]);
  return key;
}

// ---- fork reading ----

bool OpenExtentsTree(HfsPlusVolume* volume);

// The allocation block of fork block n and how many blocks follow it contiguously in its extent.
bool MapForkBlock(HfsPlusForkInfo* fork, uint64_t n, uint64_t* allocationBlock, uint64_t* run) {
  if (n >= fork->blockCount) return false;
  if (n < fork->blocksInExtents) return MapThroughExtents(fork->extents, n, allocationBlock, run);
  if (n - fork->overflowFirst >= fork->overflowCount || n < fork->overflowFirst) {
    // Search the extents overflow file for the record that covers n.
    fork->overflowCount = 0;
    HfsPlusVolume* volume = fork->volume;
    if (fork->catalogNodeId == kExtentsFileId || !OpenExtentsTree(volume)) return false;
    uint8_t key[12];
    PutBe16(key, 10);
    key[2] = fork->forkSelector == 1 ? 0xFF : 0;
    key[3] = 0;
    PutBe32(key + 4, fork->catalogNodeId);
    PutBe32(key + 8, static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)));
    BTreeIterator it;
    const BTreeSearch found = SearchBTree(&volume->extents, key, &it);
    if (found != BTreeSearch::kFound && found != BTreeSearch::kBelow) return false;
    if (it.key.size() < 12 || it.data.size() < 64) return false;
    if (it.key[2] != key[2] || GetBe32(it.key.data() + 4) != fork->catalogNodeId) return false;
    fork->overflow = ParseExtentRecord(it.data.data());
    fork->overflowFirst = GetBe32(it.key.data() + 8);
    uint64_t covered = 0;
    for (const HfsPlusExtent& extent : fork->overflow) covered += extent.blockCount;
    fork->overflowCount = covered;
    if (n < fork->overflowFirst || n - fork->overflowFirst >= covered) {
      fork->overflowCount = 0;
      return false;
    }
  }
  return MapThroughExtents(fork->overflow, n - fork->overflowFirst, allocationBlock, run);
}

}  // namespace

EntryRead ReadHfsPlusForkBytes(HfsPlusForkInfo* fork, uint64_t offset, uint8_t* out, size_t length) {
  HfsPlusVolume* volume = fork->volume;
  if (volume == nullptr) return EntryRead::kReadFailed;
  const uint64_t volumeBlocks = GetBe32(volume->header.data() + 44);
  // The bitmap is a file of the volume itself: its own blocks are not looked up in it.
  const bool isBitmap = fork == &volume->allocationFork;
  auto inUse = [volume, isBitmap](uint64_t first, uint64_t count) {
    return isBitmap || AllocatedInBitmap(first, count, [volume](uint64_t byteOffset, uint8_t* bits, size_t bytes) {
             return byteOffset <= volume->allocationFork.logicalSize &&
                    bytes <= volume->allocationFork.logicalSize - byteOffset &&
                    ReadHfsPlusForkBytes(&volume->allocationFork, byteOffset, bits, bytes) == EntryRead::kOk;
           });
  };
  // Allocation block numbers are 32-bit and block sizes at most kMaxBlockSize.
  return ReadForkRuns(volume->doc, volume->volumeStart, volume->blockSize, fork->blockCount, offset, out, length,
                      [fork](uint64_t n, uint64_t* block, uint64_t* run) { return MapForkBlock(fork, n, block, run); },
                      ForkBounds<decltype(inUse)>{volumeBlocks, inUse});
}

namespace {

bool OpenForkTree(BTree* tree, HfsPlusForkInfo* fork, BTreeKeyCompare compare) {
  tree->flavor = BTreeFlavor::kHfsPlus;
  tree->fileId = fork->catalogNodeId;
  tree->fileSize = fork->logicalSize;
  tree->compare = compare;
  tree->readFile = [fork](uint64_t offset, uint8_t* out, size_t length) {
    return ReadHfsPlusForkBytes(fork, offset, out, length) == EntryRead::kOk;
  };
  return OpenBTree(tree);
}

bool OpenExtentsTree(HfsPlusVolume* volume) {
  if (volume->extentsState == 0) {
    volume->extentsState = OpenForkTree(&volume->extents, &volume->extentsFork, CompareHfsPlusExtentKeys) ? 1 : -1;
  }
  return volume->extentsState == 1;
}

// ---- finding the volume ----

bool ReadHeaderAt(ImageDocument* doc, uint64_t start, uint8_t* header) {
  return ReadImageBytes(doc, start + kHeaderOffset, header, 512) == 512;
}

bool IsPlusSignature(uint16_t signature) { return signature == kSignatureHfsPlus || signature == kSignatureHfsx; }

// An HFS wrapper that embeds an HFS+ volume: the offset of the embedded volume from the
// wrapper's start, or nullopt.
std::optional<uint64_t> EmbeddedVolumeOffset(const uint8_t* mdb) {
  if (!IsPlusSignature(GetBe16(mdb + 124))) return std::nullopt;
  const uint16_t attributes = GetBe16(mdb + 10);
  if ((attributes & (1u << 15)) == 0 || (attributes & (1u << 9)) == 0) return std::nullopt;
  const uint32_t allocationBlockSize = GetBe32(mdb + 20);
  if (allocationBlockSize < 512 || allocationBlockSize % 512 != 0) return std::nullopt;
  const uint64_t firstAllocationBlock = GetBe16(mdb + 28);
  const uint64_t embeddedStart = GetBe16(mdb + 126);
  return (firstAllocationBlock + (allocationBlockSize / 512) * embeddedStart) * 512;
}

// The byte offset of the volume and its header, or nullopt.
std::optional<uint64_t> FindHfsPlusVolume(ImageDocument* doc, int units, uint8_t* header) {
  uint64_t start = 0;
  for (int step = 0; step < kMaxHfsPlusNesting; ++step) {
    if (!ReadHeaderAt(doc, start, header)) return std::nullopt;
    const uint16_t signature = GetBe16(header);
    if (IsPlusSignature(signature)) return start;
    if (signature == kSignatureHfs) {
      const std::optional<uint64_t> embedded = EmbeddedVolumeOffset(header);
      if (!embedded || *embedded == 0) return std::nullopt;
      start += *embedded;
      if (!ReadHeaderAt(doc, start, header) || !IsPlusSignature(GetBe16(header))) return std::nullopt;
      return start;
    }
    const std::optional<uint64_t> partition = FindApplePartition(doc, start, static_cast<uint32_t>(units) * 512);
    if (!partition || *partition == 0) return std::nullopt;
    start += *partition;
  }
  return std::nullopt;
}

// ---- catalog lookups ----

struct CatalogRecord {
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
};

// The folder or file record of a catalog node id, through its thread record.
bool FindHfsPlusCatalogNode(HfsPlusVolume* volume, uint32_t id, CatalogRecord* record, std::u16string* threadName,
                            uint32_t* threadParent) {
  BTreeIterator it;
  const std::vector<uint8_t> threadKey = CatalogKey(id, {});
  if (SearchBTree(&volume->catalog, threadKey, &it) != BTreeSearch::kFound) return false;
  if (it.data.size() < 10 || it.data.size() > kMaxThreadRecord) return false;
  const uint16_t type = GetBe16(it.data.data());
  if (type != kFolderThreadRecord && type != kFileThreadRecord) return false;
  const uint32_t parent = GetBe32(it.data.data() + 4);
  const size_t length = GetBe16(it.data.data() + 8);
  if (length > kMaxNameLength || 10 + 2 * length > it.data.size()) return false;
  std::u16string name(length, u'\0');
  for (size_t i = 0; i < length; ++i) name[i] = static_cast<char16_t>(GetBe16(it.data.data() + 10 + 2 * i));
  const std::vector<uint8_t> key = CatalogKey(parent, name);
  if (SearchBTree(&volume->catalog, key, &it) != BTreeSearch::kFound) return false;
  record->key.assign(it.key.begin(), it.key.end());
  record->data.assign(it.data.begin(), it.data.end());
  if (threadName) *threadName = std::move(name);
  if (threadParent) *threadParent = parent;
  return true;
}

void TakeDates(const uint8_t* record, HfsPlusForkInfo* info) {
  info->contentModDate = MacDateToUnix(GetBe32(record + 16));
  info->attributeModDate = MacDateToUnix(GetBe32(record + 20));
  info->accessDate = MacDateToUnix(GetBe32(record + 24));
}

// Fills info from a folder or file record; false for any other record or a short one.
bool ReadHfsPlusCatalogInfo(HfsPlusVolume* volume, std::span<const uint8_t> data, HfsPlusForkInfo* info) {
  if (data.size() < 2) return false;
  const uint16_t type = GetBe16(data.data());
  *info = HfsPlusForkInfo{};
  info->volume = volume;
  if (type == kFolderRecord && data.size() >= kHfsPlusFolderRecordSize) {
    info->catalogNodeId = GetBe32(data.data() + 8);
    info->entryCount = uint64_t{GetBe32(data.data() + 4)} + 2;
    TakeDates(data.data(), info);
    return true;
  }
  if (type == kFileRecord && data.size() >= kHfsPlusFileRecordSize) {
    FillFork(volume, data.data() + 88, GetBe32(data.data() + 8), info);
    TakeDates(data.data(), info);
    return true;
  }
  return false;
}

bool GetHfsPlusFileInfo(HfsPlusVolume* volume, uint32_t id, HfsPlusForkInfo* info) {
  size_t forkOffset = 0;
  switch (id) {
    case kExtentsFileId: forkOffset = kExtentsForkOffset; break;
    case kCatalogFileId: forkOffset = kCatalogForkOffset; break;
    case 6: forkOffset = kAllocationForkOffset; break;
    case 7: forkOffset = kStartupForkOffset; break;
    case 8: forkOffset = kAttributesForkOffset; break;
    default: break;
  }
  if (forkOffset != 0) {
    *info = HfsPlusForkInfo{};
    FillFork(volume, volume->header.data() + forkOffset, id, info);
    return true;
  }
  if (id < kFirstUserId && id != kRootFolderId) return false;
  CatalogRecord record;
  if (!FindHfsPlusCatalogNode(volume, id, &record, nullptr, nullptr)) return false;
  return ReadHfsPlusCatalogInfo(volume, record.data, info);
}

// ---- loading the tree ----

std::u16string DecodeHfsPlusName(std::span<const uint8_t> key) {
  std::u16string name;
  KeyName(key, &name);
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  // The catalog keeps the Finder's ":" as "/"; a "/" inside a name would read as a separator.
  std::replace(name.begin(), name.end(), u'/', u':');
  return name;
}

struct HfsPlusCatalogTraits {
  using Volume = HfsPlusVolume;
  using Info = HfsPlusForkInfo;
  static constexpr int kMaxDepth = kMaxHfsPlusDirectoryDepth;
  static std::vector<uint8_t> ThreadKey(uint32_t id) { return CatalogKey(id, {}); }
  static bool IsFolderThread(std::span<const uint8_t> data) {
    return data.size() > 9 && GetBe16(data.data()) == kFolderThreadRecord;
  }
  static uint32_t KeyParent(std::span<const uint8_t> key) { return ::KeyParent(key); }
  static std::u16string Name(std::span<const uint8_t> key) { return DecodeHfsPlusName(key); }
  static bool ReadInfo(HfsPlusVolume* volume, std::span<const uint8_t> data, HfsPlusForkInfo* info) {
    return ReadHfsPlusCatalogInfo(volume, data, info);
  }
  static bool IsFolderRecord(std::span<const uint8_t> data) { return GetBe16(data.data()) == kFolderRecord; }
  static void LogLoop() { LogPrintf(true, true, "HFS+: Directory structure contains loop\n"); }
};

int ProbeUnits1(ImageDocument* doc) { return OpenHfsPlusVolume(doc, 1); }
int ProbeUnits4(ImageDocument* doc) { return OpenHfsPlusVolume(doc, 4); }

}  // namespace

int CompareHfsPlusNames(std::u16string_view a, std::u16string_view b) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    uint16_t ca = 0;
    uint16_t cb = 0;
    while (ca == 0 && i < a.size()) ca = FoldHfsPlusChar(a[i++]);
    while (cb == 0 && j < b.size()) cb = FoldHfsPlusChar(b[j++]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;  // both ended
  }
}

int CompareHfsxNames(std::u16string_view a, std::u16string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareHfsPlusCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return CompareCatalogKeys(a, b, false);
}

int CompareHfsxCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return CompareCatalogKeys(a, b, true);
}

int CompareHfsPlusExtentKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() < 12 || b.size() < 12) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  const uint32_t idA = GetBe32(a.data() + 4);
  const uint32_t idB = GetBe32(b.data() + 4);
  if (idA != idB) return idA < idB ? -1 : 1;
  if (a[2] != b[2]) return a[2] < b[2] ? -1 : 1;
  const uint32_t startA = GetBe32(a.data() + 8);
  const uint32_t startB = GetBe32(b.data() + 8);
  if (startA != startB) return startA < startB ? -1 : 1;
  return 0;
}

int OpenHfsPlusVolume(ImageDocument* doc, int deviceBlockUnits) {
  if (doc == nullptr || (deviceBlockUnits != 1 && deviceBlockUnits != 4)) return 0;
  RegisterHfsVolumeRelease();
  UnscrambleCaseTables();
  if (doc->hfsPlusVolume != nullptr) {  // a probe of an earlier layout attempt
    FreeHfsPlusVolume(doc->hfsPlusVolume);
    doc->hfsPlusVolume = nullptr;
  }
  const int quiet = doc->quietReads;
  doc->quietReads = 1;
  // The volume (two B-trees' node tables) is made only once a volume header is found: most
  // documents are probed for HFS+ and are not.
  std::array<uint8_t, 512> header{};
  const auto start = FindHfsPlusVolume(doc, deviceBlockUnits, header.data());
  if (!start) {
    doc->quietReads = quiet;
    return 0;
  }
  auto volume = std::make_unique<HfsPlusVolume>();
  volume->doc = doc;
  volume->deviceBlockUnits = deviceBlockUnits;
  volume->header = header;
  bool ok = false;
  {
    volume->volumeStart = *start;
    volume->isHfsx = GetBe16(volume->header.data()) == kSignatureHfsx;
    volume->blockSize = GetBe32(volume->header.data() + 40);
    if (volume->blockSize >= 512 && volume->blockSize <= kMaxBlockSize && std::has_single_bit(volume->blockSize)) {
      volume->blockSizeLog2 = static_cast<uint32_t>(std::countr_zero(volume->blockSize));
      FillFork(volume.get(), volume->header.data() + kCatalogForkOffset, kCatalogFileId, &volume->catalogFork);
      FillFork(volume.get(), volume->header.data() + kExtentsForkOffset, kExtentsFileId, &volume->extentsFork);
      FillFork(volume.get(), volume->header.data() + kAllocationForkOffset, 6, &volume->allocationFork);
      ok = OpenForkTree(&volume->catalog, &volume->catalogFork, CompareHfsPlusCatalogKeys);
      if (ok && volume->isHfsx && volume->catalog.keyCompareType == kBinaryCompare) {
        volume->catalog.compare = CompareHfsxCatalogKeys;
      }
    }
  }
  if (ok) {
    // The root folder's thread names the volume.
    CatalogRecord record;
    std::u16string name;
    if (FindHfsPlusCatalogNode(volume.get(), kRootFolderId, &record, &name, nullptr) &&
        doc->volumeTexts[VOLUME_TEXT_LABEL].empty()) {
      doc->volumeTexts[VOLUME_TEXT_LABEL] = name.substr(0, kVolumeTextMaxChars);
    }
  }
  doc->quietReads = quiet;
  if (!ok) return 0;
  doc->hfsPlusVolume = volume.release();
  return 1;
}

int LoadHfsPlusTree(ImageDocument* doc) {
  HfsPlusVolume* volume = doc != nullptr ? doc->hfsPlusVolume : nullptr;
  if (volume == nullptr || doc->rootFolder == nullptr) return -1;
  if (!GetHfsPlusFileInfo(volume, kRootFolderId, &volume->rootInfo)) return -1;
  if (volume->rootInfo.catalogNodeId != kRootFolderId) return -1;
  return HfsCatalogLoader<HfsPlusCatalogTraits>(volume).Load(doc->rootFolder, volume->rootInfo);
}

const HfsPlusForkInfo* HfsPlusEntryFork(const ImageDocument* doc, const TreeEntry* entry) {
  if (doc == nullptr || entry == nullptr || doc->hfsPlusVolume == nullptr || entry->readerRef == nullptr) return nullptr;
  const auto* fork = static_cast<const HfsPlusForkInfo*>(entry->readerRef);
  return fork->volume == doc->hfsPlusVolume ? fork : nullptr;
}

int ExtractHfsPlusFile(ImageDocument* doc, const TreeEntry* entry, uint8_t* buffer, uint32_t firstSector,
                       uint32_t count) {
  const HfsPlusForkInfo* known = HfsPlusEntryFork(doc, entry);
  if (known == nullptr || buffer == nullptr || count == 0) return 0;
  auto* fork = const_cast<HfsPlusForkInfo*>(known);  // the overflow cache is updated
  return ExtractForkSectors(fork, buffer, firstSector, count, ReadHfsPlusForkBytes);
}

namespace {

EntryRead ReadHfsPlusEntry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  return ReadForkEntry(doc, entry, HfsPlusEntryFork(doc, entry), offset, out, ReadHfsPlusForkBytes);
}

}  // namespace

void FreeHfsPlusVolume(HfsPlusVolume* volume) { delete volume; }

const FileSystemLoader& HfsPlusFileSystemLoader() {
  RegisterHfsVolumeRelease();
  static const FileSystemLoader loader{"hfsplus", ProbeUnits1, LoadHfsPlusTree, nullptr,
                                       FS_LOADER_READ_ONLY | FS_LOADER_MAC, ReadHfsPlusEntry};
  return loader;
}

const FileSystemLoader& HfsPlusCdFileSystemLoader() {
  RegisterHfsVolumeRelease();
  static const FileSystemLoader loader{"hfsplus-cd", ProbeUnits4, LoadHfsPlusTree, nullptr,
                                       FS_LOADER_READ_ONLY | FS_LOADER_MAC, ReadHfsPlusEntry};
  return loader;
}
