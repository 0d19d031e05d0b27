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
//
// A boot sector that says "NTFS" belongs to this reader whatever follows: when its geometry
// cannot stand (checked as ntfs-3g checks it) or its $MFT cannot be loaded, the volume is
// refused with the reason, never passed on as a disk holding nothing.
#include <algorithm>
#include <cstring>
#include <deque>

#include "core/byte_order.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/partitions.h"
#include "core/progress.h"
#include "core/prompts.h"
#include "core/tree_loading.h"
#include "filesystems/ntfs/ntfs_reader.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t kMaxClusterSize = uint32_t{2} << 20;
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 65536;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Why a boot sector that says "NTFS" cannot be read (kNone when it can), with the value found.
struct NtfsBootFault {
  enum Field { kNone, kBytesPerSector, kSectorsPerCluster, kClusterSize, kRecordSize, kTotalSectors, kMftCluster };
  Field field = kNone;
  int64_t value = 0;
  uint64_t limit = 0;
};

// The sentence that names the failed field, for the message of a refused volume.
std::u16string DescribeNtfsBootFault(const NtfsBootFault& fault) {
  const auto text = [](const char16_t* s) { return GetLangString(0, s); };
  const auto number = [](auto v) { return platform::Utf8ToUtf16(std::to_string(v)); };
  std::u16string said = text(u"The NTFS volume's boot sector is damaged: ");
  switch (fault.field) {
    case NtfsBootFault::kBytesPerSector:
      return said + text(u"its bytes per sector (") + number(fault.value) +
             text(u") are not a power of two from 512 to 4096.");
    case NtfsBootFault::kSectorsPerCluster:
      return said + text(u"its sectors per cluster (") + number(fault.value) + text(u") are not a power of two.");
    case NtfsBootFault::kClusterSize:
      return said + text(u"its clusters of ") + number(fault.value) + text(u" bytes are larger than 2 MiB.");
    case NtfsBootFault::kRecordSize:
      return said + text(u"its clusters per MFT record (") + number(fault.value) +
             text(u") give no record size from 512 to 65536 bytes.");
    case NtfsBootFault::kTotalSectors:
      return said + text(u"its total sector count (") + number(fault.value) + text(u") is no volume size.");
    case NtfsBootFault::kMftCluster:
      return said + text(u"its $MFT cluster (") + number(fault.value) + text(u") lies past the volume's ") +
             number(fault.limit) + text(u" clusters.");
    case NtfsBootFault::kNone:
      break;
  }
  return {};
}

// Checks the geometry of an NTFS boot sector (`boot` says "NTFS" at 3) and sets the volume's.
NtfsBootFault ReadBootGeometry(NtfsVolume* volume, const uint8_t* boot, uint64_t* mftCluster) {
  const uint32_t bytesPerSector = GetLe16(boot + 11);
  if (bytesPerSector < 512 || bytesPerSector > 4096 || !IsPowerOfTwo(bytesPerSector)) {
    return {NtfsBootFault::kBytesPerSector, bytesPerSector};
  }
  // Values above 0x80 give the cluster's sectors as a power of two: 2^(256 - value).
  const uint32_t raw = boot[13];
  uint64_t sectorsPerCluster = raw;
  if (raw > 0x80) sectorsPerCluster = uint64_t{1} << std::min<uint32_t>(256 - raw, 32);
  if (!IsPowerOfTwo(sectorsPerCluster)) return {NtfsBootFault::kSectorsPerCluster, raw};
  const uint64_t clusterSize = uint64_t{bytesPerSector} * sectorsPerCluster;
  if (clusterSize > kMaxClusterSize) return {NtfsBootFault::kClusterSize, static_cast<int64_t>(clusterSize)};
  volume->clusterSize = static_cast<uint32_t>(clusterSize);
  const int8_t perRecord = static_cast<int8_t>(boot[64]);
  uint64_t recordSize = 0;
  if (perRecord < 0) {
    if (-perRecord <= 16) recordSize = uint64_t{1} << -perRecord;
  } else {
    recordSize = uint64_t(perRecord) * clusterSize;
  }
  if (recordSize < kMinRecordSize || recordSize > kMaxRecordSize || recordSize % kDiskSectorSize != 0) {
    return {NtfsBootFault::kRecordSize, perRecord};
  }
  volume->recordSize = static_cast<uint32_t>(recordSize);
  volume->partitionOffset = PartitionStartSector(volume->doc) * kDiskSectorSize;
  const uint64_t totalSectors = GetLe64(boot + 40);
  if (totalSectors == 0 || totalSectors >= (uint64_t{1} << 48)) {
    return {NtfsBootFault::kTotalSectors, static_cast<int64_t>(totalSectors)};
  }
  volume->totalClusters = totalSectors * bytesPerSector / clusterSize;
  *mftCluster = GetLe64(boot + 48);
  if (*mftCluster >= volume->totalClusters) {
    return {NtfsBootFault::kMftCluster, static_cast<int64_t>(*mftCluster), volume->totalClusters};
  }
  return {};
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

// -1: the volume is NTFS's and nothing else is to read it. A byte source that failed a read (a
// damaged compressed stream) has said why already.
int RefuseNtfsVolume(ImageDocument* doc, std::u16string_view reason) {
  const bool sourceFailed = doc->byteSource != nullptr && doc->byteSource->ReadFailed();
  if (!doc->quietReads && !sourceFailed) ReportFileOpenError(doc->imagePath, reason);
  return -1;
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
  uint8_t boot[kDiskSectorSize];
  const bool saysNtfs = ReadDiskSectors(doc, static_cast<int64_t>(PartitionStartSector(doc)), boot, 1) == 1 &&
                      std::memcmp(boot + 3, "NTFS    ", 8) == 0;
  uint64_t mftCluster = 0;
  const NtfsBootFault fault = saysNtfs ? ReadBootGeometry(volume.get(), boot, &mftCluster) : NtfsBootFault{};
  const bool loaded = saysNtfs && fault.field == NtfsBootFault::kNone && LoadMft(volume.get(), mftCluster);
  doc->quietReads = quiet;
  if (!saysNtfs) return 0;
  // A volume that says it is NTFS and cannot be read is a damaged one: refused with the reason,
  // never shown as an empty disk.
  if (fault.field != NtfsBootFault::kNone) return RefuseNtfsVolume(doc, DescribeNtfsBootFault(fault));
  if (!loaded) {
    // The image ends before the volume does (a cut download or copy): that is what to say.
    const uint64_t volumeEnd = volume->partitionOffset + volume->totalClusters * volume->clusterSize;
    if (DiskSizeBytes(doc) < volumeEnd) return RefuseNtfsVolume(doc, GetLangString(30590, u"Unexpected end of file found."));
    return RefuseNtfsVolume(doc, GetLangString(0, u"The NTFS volume's master file table ($MFT) cannot be read: "
                                                  u"its first record or its data runs are damaged."));
  }
  doc->ownsTree = 1;
  if (!LoadNtfsTree(volume.get())) {
    ClearLoadedTree(doc);
    return RefuseNtfsVolume(doc, GetLangString(0, u"The NTFS volume's master file table ($MFT) holds no root folder."));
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
