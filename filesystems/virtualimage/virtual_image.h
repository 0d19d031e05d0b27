// The virtual image of a compilation burned on the fly: the image writer runs once with the
// document in virtual mode, and every sector it produces is kept here instead of in a file.
// Sectors the writer made itself (descriptors, directories, small in-memory files) are stored
// as bytes; file data is kept as references (a file on disk, an archive item, sectors of the
// document's source image) and read again when the burn asks for the sectors.
//
// One record per document; filled on the caller's thread, read on the burn's reader thread
// after the fill has ended (the two never overlap, so there is no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;

// Kinds of sector entries (bits 28-31 of word 0).
inline constexpr uint32_t kVirtualKindMask = 0xF0000000u;
inline constexpr uint32_t kVirtualSourceSector = 0x10000000u;
inline constexpr uint32_t kVirtualFileFirst = 0x20000000u;
inline constexpr uint32_t kVirtualFileNext = 0x30000000u;
inline constexpr uint32_t kVirtualStored = 0x40000000u;
inline constexpr uint32_t kVirtualLastSector = 0x01000000u;
inline constexpr uint32_t kVirtualByteMask = 0x00FFFFFFu;

struct VirtualSectorEntry {
  uint32_t word0 = 0;  // kind | last-sector flag | bytes in the sector
  uint32_t word1 = 0;  // source LBA, or store offset of a file record or of one stored sector
};
static_assert(sizeof(VirtualSectorEntry) == 8);

struct VirtualImage {
  VirtualImage() = default;
  ~VirtualImage();
  VirtualImage(const VirtualImage&) = delete;
  VirtualImage& operator=(const VirtualImage&) = delete;

  uint8_t* store = nullptr;  // malloc'd so that growth can fail without an exception
  size_t storeCapacity = 0;
  size_t storeUsed = 0;
  VirtualSectorEntry* map = nullptr;
  size_t mapCapacity = 0;
  size_t mapUsed = 0;
  FileHandle openFile = kNoFile;  // the disk file being read
  std::u16string openPath;        // its path
  ImageDocument* document = nullptr;
  int storedSectorSize = 2048;  // 2352 for a Video CD document (raw sectors)
  // Burn progress: the file that starts each block of 128 sectors.
  TreeEntry** ownerMap = nullptr;
  size_t blockCount = 0;
  int64_t firstDataSector = -1;
  // Entries whose data the file records name (entryRef - 1); they live in the document's tree.
  std::vector<TreeEntry*> entries;
};

inline constexpr size_t kVirtualStoreStep = 1u << 20;
inline constexpr size_t kVirtualMapStep = 65536;
inline constexpr int kOwnerBlockSectors = 128;

// A record with its 1 MB store and 65536-entry map, or null when memory is short.
VirtualImage* NewVirtualImage(ImageDocument* document);
void FreeVirtualImage(VirtualImage* image);

// Stores ceil(length / sector size) sectors of bytes (the last one zero-filled). 1 or 0.
int AppendToVirtualImage(VirtualImage* image, const uint8_t* bytes, size_t length);
// One entry per source-image sector firstLba, firstLba + 1, ... 1 or 0.
int AppendImageSectorRefs(VirtualImage* image, uint32_t firstLba, uint32_t count, int last);
// One entry per 2048 bytes of a file piece: a file on disk (path) or a tree entry of the
// document read through its entry reader (entryRef = index in VirtualImage::entries + 1, path
// its name for messages), from byte `offset` of its data. 1 or 0.
int AppendFileDataRefs(VirtualImage* image, std::u16string_view path, uint32_t entryRef, uint64_t offset,
                       uint64_t byteCount, int last);
// The whole data of a tree entry of the document (an archive item, a file of an NTFS, ext2,
// FAT, UDF, HFS or WIM volume...), read again through ReadEntryData when burned. 1 or 0.
int AppendEntryDataRefs(VirtualImage* image, TreeEntry* entry, uint64_t byteCount);

// Sectors from LBA (absolute; the map starts at g_sessionStartLba) in the document's output
// sector size: 2048, or 2352 for a Video CD. Returns the number of sectors produced.
int ReadVirtualSectors(ImageDocument* document, int64_t lba, uint8_t* destination, int count);
// The same with the sector size chosen by the caller (2048 or 2352).
int ReadVirtualSectorsAs(ImageDocument* document, int64_t lba, uint8_t* destination, int count, int sectorSize);

// Burn progress map.
void BuildSectorFileMap(ImageDocument* document);
void RecordSectorOwner(ImageDocument* document, int64_t lba, int64_t count, TreeEntry* entry);
// The long name of the file at the sector, "Directory information" for the structures before
// the first file, else empty.
std::u16string GetFileAtSector(ImageDocument* document, int64_t lba);

// Registers the sector I/O hooks and the document's release routine. Idempotent.
void RegisterVirtualImageHooks();
