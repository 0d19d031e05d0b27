// Opens an NTFS volume: checks the boot sector (the NTFS BIOS parameter block), reads record 0
// of the master file table, follows its unnamed data stream to load the whole $MFT into memory,
// applies the update-sequence fixups of every record, and builds the tree. Extraction then
// streams a file's unnamed data to the output.
//
// Record 0 is read with its fixups applied before anything in it is trusted: its last bytes per
// sector are update-sequence numbers, and a data runlist that crosses a sector end would be
// decoded from them. A record of the loaded MFT whose fixups fail is torn or damaged: it is
// blanked so that nothing is read from it. When $MFT's own extents are spread over several
// records through an attribute list, those records are read from the disk through the extents
// of record 0 that are known before the MFT is in memory.
#include <algorithm>
#include <cstring>
#include <deque>

#include "core/byte_order.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/tree_loading.h"
#include "filesystems/ntfs/ntfs_reader.h"
#include "platform/last_error.h"

namespace {

constexpr uint32_t kMaxClusterSize = uint32_t{2} << 20;
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 65536;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Geometry of the boot sector; false when it is not an NTFS boot sector we can read.
bool ReadBootSector(NtfsVolume* volume, uint64_t* mftCluster) {
  uint8_t boot[kDiskSectorSize];
  const int64_t start = static_cast<int64_t>(PartitionStartSector(volume->doc));
  if (ReadDiskSectors(volume->doc, start, boot, 1) != 1) return false;
  if (std::memcmp(boot + 3, "NTFS    ", 8) != 0) return false;
  const uint32_t bytesPerSector = GetLe16(boot + 11);
  uint32_t sectorsPerCluster = boot[13];
  if (sectorsPerCluster > 0x80) sectorsPerCluster = 1u << std::min<uint32_t>(256 - sectorsPerCluster, 31);
  if (bytesPerSector < 512 || bytesPerSector > 4096 || !IsPowerOfTwo(bytesPerSector) ||
      !IsPowerOfTwo(sectorsPerCluster)) {
    return false;
  }
  const uint64_t clusterSize = uint64_t{bytesPerSector} * sectorsPerCluster;
  if (clusterSize > kMaxClusterSize) return false;
  volume->clusterSize = static_cast<uint32_t>(clusterSize);
  const int8_t perRecord = static_cast<int8_t>(boot[64]);
  uint64_t recordSize = 0;
  if (perRecord < 0) {
    if (-perRecord > 16) return false;
    recordSize = uint64_t{1} << -perRecord;
  } else {
    recordSize = uint64_t(perRecord) * clusterSize;
  }
  if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || recordSize % kDiskSectorSize != 0) return false;
  volume->recordSize = static_cast<uint32_t>(recordSize);
  volume->partitionOffset = PartitionStartSector(volume->doc) * kDiskSectorSize;
  const uint64_t totalSectors = GetLe64(boot + 40);
  if (totalSectors >= (uint64_t{1} << 48)) return false;
  volume->totalClusters = totalSectors * bytesPerSector / clusterSize;
  *mftCluster = GetLe64(boot + 48);
  return *mftCluster < volume->totalClusters;
}

bool FileNameStartsWithMft(std::span<const uint8_t> record) {
  for (const NtfsAttribute& a : ListNtfsAttributes(record)) {
    if (a.type != kNtfsAttrFileName || a.value.size() < 66 + 8) continue;
    const uint8_t length = a.value[64];
    if (length < 4 || a.value.size() - 66 < size_t{length} * 2) continue;
    const char16_t expected[] = u"$MFT";
    bool same = true;
    for (int i = 0; i < 4; ++i) same &= GetLe16(a.value.data() + 66 + 2 * i) == expected[i];
    if (same) return true;
  }
  return false;
}

// Record 0 and, before the MFT is in memory, the other records $MFT's attribute list may name:
// these are read from the disk through the extents of record 0 itself.
class MftBootstrap {
 public:
  explicit MftBootstrap(NtfsVolume* volume) : volume_(volume), record0_(volume->recordSize) {}

  bool ReadRecordZero(uint64_t mftCluster) {
    const int sectors = static_cast<int>(volume_->recordSize / kDiskSectorSize);
    const uint64_t firstByte = volume_->partitionOffset + mftCluster * volume_->clusterSize;
    if (ReadDiskSectors(volume_->doc, static_cast<int64_t>(firstByte / kDiskSectorSize), record0_.data(), sectors) !=
        sectors) {
      return false;
    }
    if (!ApplyNtfsFixups(record0_) || !FileNameStartsWithMft(record0_)) return false;
    for (const NtfsAttribute& a : ListNtfsAttributes(record0_)) {
      if (a.type == kNtfsAttrData && a.name.empty() && a.nonResident && !DecodeNtfsRunlist(a, &ownRuns_)) return false;
    }
    std::sort(ownRuns_.begin(), ownRuns_.end(), [](const NtfsRun& a, const NtfsRun& b) { return a.vcn < b.vcn; });
    return true;
  }

  // The record with fixups applied (kept alive by this object), or an empty span.
  std::span<const uint8_t> Fetch(uint64_t number) {
    if (number == 0) return record0_;
    if (number > kMaxNtfsMftBytes / volume_->recordSize) return {};
    const uint64_t offset = number * volume_->recordSize;
    const uint64_t firstVcn = offset / volume_->clusterSize;
    const uint64_t skip = offset % volume_->clusterSize;
    // The runs from the record's first cluster on, renumbered to start at VCN 0.
    NtfsStream part;
    for (NtfsRun r : ownRuns_) {
      if (r.vcn + r.length <= firstVcn) continue;
      if (r.vcn < firstVcn) {
        const uint64_t cut = firstVcn - r.vcn;
        r.length -= cut;
        if (r.lcn >= 0) r.lcn += static_cast<int64_t>(cut);
        r.vcn = firstVcn;
      }
      r.vcn -= firstVcn;
      part.runs.push_back(r);
    }
    part.dataSize = skip + volume_->recordSize;
    std::vector<uint8_t> bytes;
    if (!ReadNtfsStream(volume_, part, [&](std::span<const uint8_t> b) {
          bytes.insert(bytes.end(), b.begin(), b.end());
          return true;
        })) {
      return {};
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(skip));
    if (!ApplyNtfsFixups(bytes)) return {};
    fetched_.push_back(std::move(bytes));
    return fetched_.back();
  }

 private:
  NtfsVolume* volume_;
  std::vector<uint8_t> record0_;
  std::vector<NtfsRun> ownRuns_;
  std::deque<std::vector<uint8_t>> fetched_;
};

bool LoadMft(NtfsVolume* volume, uint64_t mftCluster) {
  MftBootstrap bootstrap(volume);
  if (!bootstrap.ReadRecordZero(mftCluster)) return false;
  const std::optional<NtfsStream> mft =
      ResolveNtfsDataStream(volume, 0, [&bootstrap](uint64_t n) { return bootstrap.Fetch(n); });
  if (!mft || mft->resident || mft->compressionUnit != 0 || mft->dataSize > kMaxNtfsMftBytes) return false;

  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(mft->dataSize));
  if (!ReadNtfsStream(volume, *mft, [&](std::span<const uint8_t> b) {
        data.insert(data.end(), b.begin(), b.end());
        return true;
      })) {
    return false;
  }
  data.resize(data.size() / volume->recordSize * volume->recordSize);
  for (size_t at = 0; at < data.size(); at += volume->recordSize) {
    const std::span<uint8_t> record(data.data() + at, volume->recordSize);
    if (!ApplyNtfsFixups(record)) std::memset(record.data(), 0, record.size());
  }
  volume->mftRecords = std::move(data);
  return true;
}

void ReleaseNtfsState(ImageDocument* doc) {
  FreeNtfsVolume(doc->ntfsVolume);
  doc->ntfsVolume = nullptr;
}

}  // namespace

std::span<const uint8_t> NtfsRecordAt(const NtfsVolume* volume, uint64_t number) {
  const uint64_t count = volume->mftRecords.size() / volume->recordSize;
  if (number >= count) return {};
  return std::span<const uint8_t>(volume->mftRecords.data() + number * volume->recordSize, volume->recordSize);
}

int OpenNtfsVolume(ImageDocument* doc) {
  if (doc == nullptr || doc->rootFolder == nullptr) return 0;
  auto volume = std::make_unique<NtfsVolume>();
  volume->doc = doc;
  const int quiet = doc->quietReads;
  doc->quietReads = 1;
  uint64_t mftCluster = 0;
  const bool loaded = ReadBootSector(volume.get(), &mftCluster) && LoadMft(volume.get(), mftCluster);
  doc->quietReads = quiet;
  if (!loaded) return 0;
  doc->ownsTree = 1;
  if (!LoadNtfsTree(volume.get())) {
    ClearLoadedTree(doc);
    return 0;
  }
  doc->ntfsVolume = volume.release();
  return 1;
}

namespace {

EntryRead ReadNtfsEntry(ImageDocument* doc, TreeEntry* entry, uint64_t offset, std::span<uint8_t> out) {
  NtfsVolume* volume = doc->ntfsVolume;
  if (volume == nullptr) return EntryRead::kNoReader;
  const std::lock_guard<std::mutex> lock(volume->readLock);
  if (volume->lastStreamRecord != entry->lba) {
    volume->lastStream = ResolveNtfsDataStream(volume, entry->lba, [volume](uint64_t n) { return NtfsRecordAt(volume, n); });
    volume->lastStreamRecord = entry->lba;
  }
  if (!volume->lastStream) return EntryRead::kDamaged;
  return ReadNtfsStreamRange(volume, *volume->lastStream, entry->lba, offset, out) ? EntryRead::kOk
                                                                                   : EntryRead::kReadFailed;
}

}  // namespace

void FreeNtfsVolume(NtfsVolume* volume) { delete volume; }

void RegisterNtfsReader() {
  RegisterPartitionFileSystem(PartitionFileSystem{"NTFS", OpenNtfsVolume, ReadNtfsEntry});
  RegisterDocumentStateRelease(DocumentStateSlot::NtfsVolume, ReleaseNtfsState);
}
