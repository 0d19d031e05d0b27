// Reads the master boot record of a disk image (the IBM PC partition table: four 16-byte entries
// at offset 446 and the 55 AA signature at 510) and the chain of extended boot records that
// holds the logical partitions. Every EBR's first entry gives a logical partition relative to
// that EBR; its second entry links the next EBR relative to the start of the extended partition
// (not to the EBR, a frequent mistake). Sector numbers and counts are unsigned 32-bit. A chain
// is followed at most kMaxLogicalPartitions steps, never twice through the same EBR, and never
// outside the extended partition.
#include "core/partitions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "platform/last_error.h"

std::vector<int> g_partitionClasses;
int (*g_readFatCachedSectors)(ImageDocument* doc, int64_t first, uint8_t* buffer, int count) = nullptr;

namespace {

constexpr int kTableOffset = 446;
constexpr int kEntrySize = 16;
// The single entry of the MBR that a GUID partition table keeps in front of itself.
constexpr uint8_t kGptProtective = 0xEE;

// Reads of the disk that fell short on this thread since the open began: a volume that does not
// open after one is a volume that could not be read (a container or disk cut short, a failing
// sector), not one of an unknown kind.
struct ShortDiskReads {
  int count = 0;
  bool ioError = false;  // the disk refused a read, rather than ending before it
};
thread_local ShortDiskReads t_shortDiskReads;

std::vector<DiskContainer>& Containers() {
  static std::vector<DiskContainer> list;
  return list;
}
std::vector<PartitionFileSystem>& FileSystems() {
  static std::vector<PartitionFileSystem> list;
  return list;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

const DiskContainer* ContainerOf(const ImageDocument* doc) {
  for (const DiskContainer& c : Containers()) {
    if (c.owns != nullptr && c.owns(doc) != 0) return &c;
  }
  return nullptr;
}

DiskPartition EntryAt(const uint8_t* sector, int slot, int index, uint64_t base) {
  const uint8_t* e = sector + kTableOffset + slot * kEntrySize;
  DiskPartition p;
  p.index = index;
  p.typeByte = e[4];
  p.partitionClass = ClassifyPartitionType(e[4]);
  p.firstSector = base + Le32(e + 8);
  p.sectorCount = Le32(e + 12);
  return p;
}

// A record of the chain that cannot be read (the disk cut short, a failing sector) hides the
// partitions behind it: *unreadable says so, unlike a chain that simply ends.
void AppendLogicalPartitions(ImageDocument* doc, const DiskPartition& extended, std::vector<DiskPartition>* out,
                             bool* unreadable) {
  const uint64_t extStart = extended.firstSector;
  const uint64_t extEnd = extStart + extended.sectorCount;
  std::set<uint64_t> visited;
  uint64_t ebr = extStart;
  uint8_t sector[kDiskSectorSize];
  for (int step = 0; step < kMaxLogicalPartitions; ++step) {
    if (ebr < extStart || ebr >= extEnd || !visited.insert(ebr).second) return;
    if (ReadDiskSectors(doc, static_cast<int64_t>(ebr), sector, 1) != 1) {
      if (unreadable != nullptr) *unreadable = true;
      return;
    }
    if (!HasSignature(sector)) return;
    DiskPartition logical = EntryAt(sector, 0, static_cast<int>(out->size()), ebr);
    if (logical.partitionClass != PARTITION_CLASS_EMPTY && logical.sectorCount != 0) out->push_back(logical);
    const uint8_t* link = sector + kTableOffset + kEntrySize;
    if (ClassifyPartitionType(link[4]) != PARTITION_CLASS_EXTENDED || Le32(link + 12) == 0) return;
    ebr = extStart + Le32(link + 8);
  }
}

// The number the partition list shows for entry `index`: the rows are the entries that hold
// something (neither empty nor extended), numbered from 1.
int PartitionRowNumber(const std::vector<DiskPartition>& partitions, int index) {
  int number = 0;
  for (int i = 0; i <= index && i < static_cast<int>(partitions.size()); ++i) {
    const DiskPartition& p = partitions[static_cast<size_t>(i)];
    if (p.partitionClass != PARTITION_CLASS_EMPTY && p.partitionClass != PARTITION_CLASS_EXTENDED && p.sectorCount != 0) {
      ++number;
    }
  }
  return number > 0 ? number : index + 1;
}

void ShowPartitionRefused(const ImageDocument* doc, int rowNumber) {
  std::u16string text = GetLangString(1660, u"Velmorabinder can't open the following partition: ");
  text += u"\r\n\r\n";
  text += GetLangString(1630, u"Partition");
  const std::string number = std::to_string(rowNumber);
  text.append(number.begin(), number.end());
  text += u":    ";
  text += GetPartitionClassName(doc->partitionClass);
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}

// The steps after the document holds its file or byte source: the container, the partition
// choice, the file system.
ImageDocument* OpenDiskDocument(ImageDocument* doc, std::u16string_view path, int* outCode);

// Frees a document that failed to open; the caller keeps the image file (a byte source goes with
// the document: its owner keeps what lies behind it).
ImageDocument* Abandon(ImageDocument* doc) {
  doc->imageFile = kNoFile;
  FreeImageDocument(doc);
  return nullptr;
}

// A disk whose partition table is GPT's protective record: its partitions are not read.
ImageDocument* RefuseGptDisk(ImageDocument* doc, int* outCode) {
  AppMessageBox(GetLangString(0, u"The disk has a GUID partition table (GPT). GPT partitions are not read: only "
                                 u"MBR partitions and disks without a partition table are."),
                MB_OK | MB_ICONERROR);
  if (outCode != nullptr) *outCode = 1;
  return Abandon(doc);
}

// Says why a disk whose partitions cannot all be read is refused: its file ends before what its
// table places there (a cut download or copy), or a sector of it failed to read. A byte source
// that failed a read (a damaged compressed stream) has said why already.
ImageDocument* RefuseUnreadableDisk(ImageDocument* doc, bool ioError, int* outCode) {
  if (doc->byteSource == nullptr || !doc->byteSource->ReadFailed()) {
    SetLastErrorText(ioError ? platform::SystemErrorText(EIO) : GetLangString(30590, u"Unexpected end of file found."));
    ReportImageOpenError(doc->imagePath, 16);
  }
  if (outCode != nullptr) *outCode = 1;
  return Abandon(doc);
}

// Whether the disk ends before sector `end` (exclusive).
bool DiskEndsBefore(ImageDocument* doc, uint64_t end) { return DiskSizeBytes(doc) / kDiskSectorSize < end; }

}  // namespace

int ClassifyPartitionType(uint8_t typeByte) {
  switch (typeByte) {
    case 0x00: return PARTITION_CLASS_EMPTY;
    case 0x01: case 0x11: return PARTITION_CLASS_FAT12;
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: return PARTITION_CLASS_FAT16;
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: return PARTITION_CLASS_FAT32;
    case 0x07: case 0x17: case 0x42: case 0x86: case 0x87: return PARTITION_CLASS_NTFS;
    case 0x05: case 0x0F: return PARTITION_CLASS_EXTENDED;
    case 0x83: return PARTITION_CLASS_LINUX;
    case 0x82: return PARTITION_CLASS_LINUX_SWAP;
    case 0x8E: return PARTITION_CLASS_LINUX_LVM;
    default: return PARTITION_CLASS_UNKNOWN;
  }
}

std::u16string GetPartitionClassName(int partitionClass) {
  switch (partitionClass) {
    case PARTITION_CLASS_FAT12: return u"FAT12";
    case PARTITION_CLASS_FAT16: return u"FAT16";
    case PARTITION_CLASS_FAT32: return u"FAT32";
    case PARTITION_CLASS_NTFS: return u"NTFS";
    case PARTITION_CLASS_LINUX: return u"Linux";
    case PARTITION_CLASS_LINUX_SWAP: return u"Linux Swap";
    case PARTITION_CLASS_LINUX_LVM: return u"Linux";
    case PARTITION_CLASS_UNKNOWN: return u"Unknown";
    default: return {};
  }
}

std::vector<DiskPartition> ListDiskPartitions(ImageDocument* doc, const uint8_t* sector0, bool* chainUnreadable) {
  std::vector<DiskPartition> list;
  for (int slot = 0; slot < 4; ++slot) list.push_back(EntryAt(sector0, slot, slot, 0));
  for (int slot = 0; slot < 4; ++slot) {
    if (list[slot].partitionClass == PARTITION_CLASS_EXTENDED && list[slot].sectorCount != 0) {
      const DiskPartition extended = list[slot];
      AppendLogicalPartitions(doc, extended, &list, chainUnreadable);
      break;
    }
  }
  return list;
}

int CountUsablePartitions(const std::vector<DiskPartition>& partitions) {
  return static_cast<int>(std::count_if(partitions.begin(), partitions.end(), [](const DiskPartition& p) {
    return p.partitionClass != PARTITION_CLASS_EMPTY && p.partitionClass != PARTITION_CLASS_EXTENDED &&
           p.sectorCount != 0;
  }));
}

bool ApplyPartitionChoice(ImageDocument* doc, const std::vector<DiskPartition>& partitions, int index) {
  g_partitionClasses.clear();
  for (const DiskPartition& p : partitions) g_partitionClasses.push_back(p.partitionClass);
  if (index < 0 || static_cast<std::size_t>(index) >= partitions.size()) return false;
  const DiskPartition& chosen = partitions[static_cast<std::size_t>(index)];
  doc->partitionClass = chosen.partitionClass;
  if (chosen.partitionClass == PARTITION_CLASS_EMPTY || chosen.partitionClass == PARTITION_CLASS_EXTENDED ||
      chosen.sectorCount == 0 || chosen.firstSector > UINT32_MAX || chosen.sectorCount > UINT32_MAX) {
    return false;
  }
  doc->partitionStart = static_cast<int32_t>(static_cast<uint32_t>(chosen.firstSector));
  doc->partitionLength = static_cast<int32_t>(static_cast<uint32_t>(chosen.sectorCount));
  doc->partitionCount = CountUsablePartitions(partitions);
  return true;
}

void RegisterDiskContainer(const DiskContainer& container) {
  for (DiskContainer& c : Containers()) {
    if (std::strcmp(c.name, container.name) == 0) {
      c = container;
      return;
    }
  }
  Containers().push_back(container);
}

void RegisterPartitionFileSystem(const PartitionFileSystem& fileSystem) {
  for (PartitionFileSystem& f : FileSystems()) {
    if (std::strcmp(f.name, fileSystem.name) == 0) {
      f = fileSystem;
      return;
    }
  }
  FileSystems().push_back(fileSystem);
}

int ReadUncachedDiskSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count) {
  if (doc == nullptr || first < 0 || count <= 0) return 0;
  int got = 0;
  if (const DiskContainer* c = ContainerOf(doc)) {
    got = c->read(doc, first, buffer, count);
  } else {
    const std::size_t bytes = static_cast<std::size_t>(count) * kDiskSectorSize;
    got = ReadDiskFileBytes(doc, buffer, static_cast<uint64_t>(first) * kDiskSectorSize, bytes) ? count : 0;
  }
  if (got != count) {
    ++t_shortDiskReads.count;
    t_shortDiskReads.ioError |= platform::GetLastSystemError() == EIO;
  }
  return got;
}

bool ReadDiskFileBytes(ImageDocument* doc, void* out, uint64_t offset, std::size_t bytes) {
  if (doc->imageFile == kNoFile && doc->byteSource == nullptr) return false;
  return ReadImageFileBytes(doc, out, offset, bytes) == static_cast<int64_t>(bytes);
}

uint64_t DiskFileSize(ImageDocument* doc) {
  if (doc->byteSource != nullptr) return doc->byteSource->Size();
  if (doc->imageFile == kNoFile) return 0;
  return GetFileSize64(doc->imageFile);
}

int ReadDiskSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count) {
  if (doc != nullptr && doc->fatVolume != nullptr && g_readFatCachedSectors != nullptr) {
    return g_readFatCachedSectors(doc, first, buffer, count);
  }
  return ReadUncachedDiskSectors(doc, first, buffer, count);
}

uint64_t DiskSizeBytes(ImageDocument* doc) {
  if (const DiskContainer* c = ContainerOf(doc)) return c->diskSize(doc);
  return DiskFileSize(doc);
}

bool IsPlainDiskFile(const ImageDocument* doc) {
  return doc != nullptr && doc->imageFile != kNoFile && ContainerOf(doc) == nullptr;
}

ImageDocument* OpenPartition(std::u16string_view path, FileHandle imageFile, int* outCode) {
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr) return nullptr;
  doc->imageFile = imageFile;
  return OpenDiskDocument(doc, path, outCode);
}

ImageDocument* OpenPartitionFromSource(std::u16string_view path, std::unique_ptr<ImageByteSource> source,
                                       int* outCode) {
  if (source == nullptr) return nullptr;
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr) return nullptr;
  doc->byteSource = std::move(source);
  doc = OpenDiskDocument(doc, path, outCode);
  // Its volume is not written back into the stream it came from; it saves as another file.
  if (doc != nullptr) doc->readOnly = 1;
  return doc;
}

bool HeadShowsDiskImage(std::span<const uint8_t> head) {
  const auto holds = [&](size_t at, std::string_view bytes) { return HeadHoldsAt(head, at, bytes); };
  return holds(510, "\x55\xAA") ||       // a boot record: a partition table, FAT or NTFS
         holds(1080, "\x53\xEF") ||      // an ext2/ext3 superblock
         holds(0, "conectix") ||          // a dynamic VHD's copy of its footer
         holds(0, "KDMV") ||              // a monolithic sparse VMDK
         holds(64, "\x7F\x10\xDA\xBE");  // a VDI header
}

namespace {

ImageDocument* OpenDiskDocument(ImageDocument* doc, std::u16string_view path, int* outCode) {
  doc->imagePath = std::u16string(path);
  doc->fileSize = DiskFileSize(doc);

  for (const DiskContainer& c : Containers()) {
    const int opened = c.open(doc);
    if (opened < 0) {
      if (outCode != nullptr) *outCode = 1;
      return Abandon(doc);
    }
    if (opened > 0) break;
  }

  t_shortDiskReads = {};
  uint8_t sector0[kDiskSectorSize];
  doc->quietReads = 1;
  const bool readable = ReadDiskSectors(doc, 0, sector0, 1) == 1;
  doc->quietReads = 0;
  if (!readable) return Abandon(doc);

  // Without the boot signature sector 0 is no boot record: the file may still be a bare file
  // system (mke2fs leaves its first kilobyte zero), which opens only when a reader claims it.
  const bool signed0 = HasSignature(sector0);
  const uint8_t* table = sector0 + kTableOffset;
  bool anyNonZero = false;
  bool badIndicator = false;
  for (int i = 0; i < 4 * kEntrySize; ++i) anyNonZero |= table[i] != 0;
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t indicator = table[slot * kEntrySize];
    badIndicator |= indicator != 0 && indicator != 0x80;
  }
  const bool hasTable = signed0 && anyNonZero && !badIndicator;
  int rowNumber = 1;
  if (!hasTable) {
    g_partitionClasses.clear();
    doc->partitionStart = 0;
    const uint64_t sectors = DiskSizeBytes(doc) / kDiskSectorSize;
    doc->partitionLength = static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX)));
    doc->partitionClass = 0;
    doc->partitionCount = 0;
  } else {
    bool chainUnreadable = false;
    const std::vector<DiskPartition> partitions = ListDiskPartitions(doc, sector0, &chainUnreadable);
    if (chainUnreadable) {
      // Choosing among the partitions before the break would pass the others over in silence.
      return RefuseUnreadableDisk(doc, t_shortDiskReads.ioError, outCode);
    }
    // A protective record alone leaves nothing to choose: say what the disk is before asking.
    const bool anyGpt = std::any_of(partitions.begin(), partitions.end(),
                                    [](const DiskPartition& p) { return p.typeByte == kGptProtective; });
    const bool onlyGpt = anyGpt && std::all_of(partitions.begin(), partitions.end(), [](const DiskPartition& p) {
                           return p.typeByte == 0 || p.typeByte == kGptProtective;
                         });
    if (onlyGpt) return RefuseGptDisk(doc, outCode);
    if (CountUsablePartitions(partitions) == 0) {
      // A table of empty slots and an extended partition whose chain links nothing (a boot
      // record lost or looping) leaves nothing to choose: refused, not abandoned unsaid.
      AppMessageBox(GetLangString(0, u"The disk's partition table holds no partition that can be opened."),
                    MB_OK | MB_ICONERROR);
      if (outCode != nullptr) *outCode = 1;
      return Abandon(doc);
    }
    const int choice = ChoosePartition(doc, sector0);
    if (choice < 0) {
      if (outCode != nullptr) *outCode = 1;
      return Abandon(doc);
    }
    rowNumber = PartitionRowNumber(partitions, choice);
    if (static_cast<size_t>(choice) < partitions.size() && partitions[static_cast<size_t>(choice)].typeByte == kGptProtective)
      return RefuseGptDisk(doc, outCode);
    if (!ApplyPartitionChoice(doc, partitions, choice)) {
      ShowPartitionRefused(doc, rowNumber);
      if (outCode != nullptr) *outCode = 1;
      return Abandon(doc);
    }
  }

  if (CreateRootFolder(doc) != 0) return Abandon(doc);
  doc->ownsTree = 1;
  bool opened = false;
  for (const PartitionFileSystem& fs : FileSystems()) {
    const int result = fs.open(doc);
    if (result < 0) {
      // A volume that cannot be read is no blank disk: nothing opens.
      if (outCode != nullptr) *outCode = 1;
      return Abandon(doc);
    }
    if (result == 1) {
      doc->entryReader = fs.readEntry;
      opened = true;
      break;
    }
  }
  if (opened || (!hasTable && signed0)) {
    doc->kind = DOC_KIND_PARTITION;
    // Disk file systems keep long, mixed-case names: an image saved from one carries Joliet.
    doc->jolietLevel = 1;
    if (doc->partitionCount > 1) doc->readOnly = 1;
    return doc;
  }
  if (!signed0) return Abandon(doc);  // no boot record and no file system: not a disk image
  // A volume the table places past the end of the file was cut off with it; one whose sectors
  // did not all read is no volume of an unknown kind either.
  const bool cut = DiskEndsBefore(doc, PartitionStartSector(doc) + PartitionLengthSectors(doc));
  if (hasTable && (cut || t_shortDiskReads.count != 0)) {
    return RefuseUnreadableDisk(doc, !cut && t_shortDiskReads.ioError, outCode);
  }
  // A byte source that failed a read has said why: the partition was not read to its end.
  if (doc->byteSource == nullptr || !doc->byteSource->ReadFailed()) ShowPartitionRefused(doc, rowNumber);
  if (outCode != nullptr) *outCode = 1;
  return Abandon(doc);
}

}  // namespace
