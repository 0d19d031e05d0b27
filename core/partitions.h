// Partitioned disk images: raw disk files and virtual disks (VHD, VMDK, VDI) that hold a master
// boot record with primary partitions and logical partitions in an extended one, or a single
// file system without any table. OpenPartition finds the disk container, lists the partitions,
// lets the user choose one and opens the FAT, NTFS or ext2 file system on it as a document of
// kind DOC_KIND_PARTITION. Every read of such a document goes through ReadDiskSectors.
//
// Containers and file systems are modules outside the core: they register their openers here
// (RegisterDiskContainer, RegisterPartitionFileSystem) so that the core never links them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_data.h"
#include "core/image_document.h"
#include "platform/file_io.h"

inline constexpr int kDiskSectorSize = 512;
// More logical partitions than this in one extended chain are taken for a loop.
inline constexpr int kMaxLogicalPartitions = 128;

// Partition classes of ClassifyPartitionType.
enum PartitionClass : int {
  PARTITION_CLASS_UNKNOWN = -1,
  PARTITION_CLASS_EMPTY = 0,
  PARTITION_CLASS_FAT12 = 1,
  PARTITION_CLASS_FAT16 = 2,
  PARTITION_CLASS_FAT32 = 3,
  PARTITION_CLASS_NTFS = 4,
  PARTITION_CLASS_EXTENDED = 5,
  PARTITION_CLASS_LINUX = 6,
  PARTITION_CLASS_LINUX_SWAP = 7,
  PARTITION_CLASS_LINUX_LVM = 8,
};

int ClassifyPartitionType(uint8_t typeByte);
// The display name of a class; empty for the classes without one (empty, extended).
std::u16string GetPartitionClassName(int partitionClass);

// One entry of a disk's partition list, in 512-byte disk sectors (absolute).
struct DiskPartition {
  int index = 0;             // 0..3 the MBR slots, 4 on the logical partitions in chain order
  uint8_t typeByte = 0;
  int partitionClass = PARTITION_CLASS_EMPTY;
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
};

// The classes of the partitions the partition dialog listed (index as DiskPartition::index).
extern std::vector<int> g_partitionClasses;

// The partitions of a disk whose sector 0 (512 bytes, ending in 55 AA) is given: the four MBR
// slots (empty ones included, so that the index is the slot) followed by the logical partitions
// of the first extended partition. Reads the extended chain through ReadDiskSectors; a chain
// that loops or points outside the extended partition ends the list; one whose record cannot be
// read ends it too and sets *chainUnreadable when given.
std::vector<DiskPartition> ListDiskPartitions(ImageDocument* doc, const uint8_t* sector0,
                                              bool* chainUnreadable = nullptr);
// Partitions that hold a file system (neither empty nor extended).
int CountUsablePartitions(const std::vector<DiskPartition>& partitions);
// Sets partitionStart, partitionLength, partitionClass and partitionCount for entry `index` and
// fills g_partitionClasses; false when the index names no usable partition.
bool ApplyPartitionChoice(ImageDocument* doc, const std::vector<DiskPartition>& partitions, int index);

// Disk sector numbers are unsigned 32-bit in the MBR; the document keeps them in its int32
// fields as the same bits.
inline uint64_t PartitionStartSector(const ImageDocument* doc) {
  return static_cast<uint32_t>(doc->partitionStart);
}
inline uint64_t PartitionLengthSectors(const ImageDocument* doc) {
  return static_cast<uint32_t>(doc->partitionLength);
}

// A virtual-disk container (VHD, VMDK, VDI).
struct DiskContainer {
  const char* name;
  // 1: the file is this format and its state is in the document; 0: not this format (nothing
  // kept); -1: this format but it cannot be read (the reason was shown to the user).
  int (*open)(ImageDocument* doc);
  // 1 when the document holds this container's state.
  int (*owns)(const ImageDocument* doc);
  // count 512-byte sectors from `first`; the sectors delivered.
  int (*read)(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);
  // Size of the virtual disk in bytes.
  uint64_t (*diskSize)(const ImageDocument* doc);
};
// Appends a container, or replaces the one of the same name.
void RegisterDiskContainer(const DiskContainer& container);

// A file system found on a partition (FAT, NTFS, ext2): 1 when it opened and loaded the tree,
// -1 when the volume is its own but cannot be read (the file system told the user why), else 0.
struct PartitionFileSystem {
  const char* name;
  int (*open)(ImageDocument* doc);
  // Reads a range of an entry's data (core/entry_data.h); the opened document keeps it.
  EntryDataReader readEntry = nullptr;
};
void RegisterPartitionFileSystem(const PartitionFileSystem& fileSystem);

// The FAT volume's cached view of the disk: when set and the document has a FAT volume,
// ReadDiskSectors reads through it (it serves the sectors written inside the volume and reads
// the others with ReadUncachedDiskSectors).
extern int (*g_readFatCachedSectors)(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);

// count 512-byte sectors from the absolute disk sector `first`: through the FAT cache when a
// FAT volume is open, else from the virtual-disk container, else from imageFile. Returns count,
// or 0 when the read fell short.
int ReadDiskSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);
// The same without the FAT cache.
int ReadUncachedDiskSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count);
// Size of the disk in bytes: the virtual size of a container, else the file size.
uint64_t DiskSizeBytes(ImageDocument* doc);
// The bytes of the disk's file itself (a container's own structures), from the image file or
// the byte source: true when all were read.
bool ReadDiskFileBytes(ImageDocument* doc, void* out, uint64_t offset, std::size_t bytes);
// Size of the disk's file itself (a container with its structures).
uint64_t DiskFileSize(ImageDocument* doc);
// True when the disk is the image file itself, sector for sector (no VHD, VMDK or VDI container).
bool IsPlainDiskFile(const ImageDocument* doc);

// Opens a disk image whose file the caller opened. The document (kind DOC_KIND_PARTITION) owns
// imageFile on success; on failure the caller still owns it. *outCode becomes 1 when the user
// cancelled the choice or the chosen partition could not be opened (the message was shown);
// otherwise it is not written and the file is not a disk image.
ImageDocument* OpenPartition(std::u16string_view path, platform::FileHandle imageFile, int* outCode);
// The same for a disk image that is no file of its own (the single item of a compressed stream
// or of a one-item archive): the document owns the source on success; on failure the source is
// freed.
ImageDocument* OpenPartitionFromSource(std::u16string_view path, std::unique_ptr<ImageByteSource> source,
                                       int* outCode);
// Whether the first bytes of a file look like a disk image the disk readers may know: a boot
// record's signature, an ext2 superblock, a virtual disk's header. Only a hint: the open decides.
bool HeadShowsDiskImage(std::span<const uint8_t> head);
