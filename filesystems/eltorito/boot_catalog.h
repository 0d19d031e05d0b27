// El Torito boot data: read from an opened bootable image into the document's BootCatalog,
// and written again into every image made from that document, at the places the layout gives,
// with the catalog's pointers and the default image's boot-info table brought up to date.
//
// How the image writer uses it (all LBAs absolute; S = layout start):
//   layout (when ISO 9660 is written and doc->bootCatalog is set): one sector for the boot
//     record among the volume descriptors, then after the directories
//       next = PlanBootCatalog(doc, S, next);      // catalog, default image, carried images
//   writing:
//       lba = WriteBootRecord(doc, lba, callbacks);   // at its place behind the PVD
//       lba = WriteBootCatalog(doc, lba, callbacks);  // at catalogLba
//       lba = WriteBootImage(doc, lba, callbacks);    // at bootImageLba: default + carried images
//   each returns the LBA after what it wrote, or -1 after a short write (g_lastErrorCode 3 is
//   set by WriteImageSectors). WriteBootRecord brings the catalog up to date, so it must run
//   after the whole layout (file data LBAs included) and before the other two.
//
// Registration: RegisterElToritoHooks() sets g_openHooks.readBootCatalog and the document's
// release routine for its BootCatalog; call it once at start-up beside the file-system loaders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ImageDocument;
struct ProgressCallbacks;
struct TreeEntry;
struct TreeFolder;

inline constexpr size_t kBootSectorSize = 2048;
inline constexpr uint32_t kFloppy120Bytes = 1228800;
inline constexpr uint32_t kFloppy144Bytes = 1474560;
inline constexpr uint32_t kFloppy288Bytes = 2949120;
// A boot image carried in memory is bounded so that a damaged catalog cannot ask for gigabytes.
inline constexpr uint32_t kMaxBootImageBytes = 64u << 20;

// Boot catalog offsets (El Torito 1.0, section 2).
enum BootCatalogOffset : size_t {
  BOOT_CAT_VALIDATION = 0,      // header id 1, platform id, ID string at 4, checksum at 28, 55 AA at 30
  BOOT_CAT_CHECKSUM = 28,
  BOOT_CAT_DEFAULT = 32,        // boot indicator, media type 33, load segment 34, system type 36,
                                // sector count 38, load RBA 40
  BOOT_CAT_FIRST_SECTION = 64,  // section headers and section entries from here
  BOOT_ENTRY_SIZE = 32,
  BOOT_RECORD_CATALOG_LBA = 71, // in the boot record volume descriptor
};

// A section entry after the default one (a second platform such as UEFI), with the extension
// entries that follow it, and where its boot image comes from.
struct SectionBootEntry {
  std::array<uint8_t, BOOT_ENTRY_SIZE> entry{};
  std::vector<std::array<uint8_t, BOOT_ENTRY_SIZE>> extensions;
  uint32_t sourceLba = 0;        // load RBA as read
  // Empty: the image is a file of the tree, found again by its source LBA when the catalog is
  // written, and the entry points at that file's new data. Otherwise the image's bytes (whole
  // sectors), written behind the default boot image.
  std::vector<uint8_t> data;
  uint32_t newLba = 0;           // where its image lies in the image being written; 0 not placed
};
// A section header with its entries, in catalog order.
struct BootSection {
  std::array<uint8_t, BOOT_ENTRY_SIZE> header{};
  std::vector<SectionBootEntry> entries;
};

struct BootCatalog {
  std::array<uint8_t, kBootSectorSize> bootRecord{};  // the boot record volume descriptor as read
  std::array<uint8_t, kBootSectorSize> catalog{};     // the boot catalog sector as read (then updated)
  std::vector<uint8_t> bootImage;                     // the default image, whole sectors
  uint32_t hasBootInfoTable = 0;
  // The image also carries the 64-bit 512-byte block address of itself + 5 at byte 2548, as
  // GRUB's El Torito loader expects it to find the rest of itself; moved with the image.
  bool hasGrubBootInfo = false;
  uint32_t bootImageSize = 0;                         // bytes
  uint32_t catalogLba = 0;
  uint32_t bootImageLba = 0;                          // source LBA when read; new LBA once planned
  uint16_t loadSegment = 0;
  uint16_t sectorCount = 0;
  bool hardDiskEmulation = false;
  uint32_t descriptorLba = 16;                        // the written session's primary descriptor
  std::vector<BootSection> sections;
  // Section entries left out because their image cannot be carried over; each is noted once
  // per written image.
  std::vector<std::u16string> droppedNotes;
};

// Opening: builds doc->bootCatalog when doc->bootRecordIndex names a boot record. Returns 1 when
// a catalog was attached, 0 otherwise (nothing is reported; the image opens without boot data).
int ReadBootCatalog(ImageDocument* doc);
void FreeBootCatalog(BootCatalog* catalog);
void RegisterElToritoHooks();

// The first non-empty file entry of the tree (depth first: a folder's files, then its
// subfolders) whose source LBA (entry->lba) equals lba; folder null starts at the root.
TreeEntry* FindEntryBySourceLba(ImageDocument* doc, uint32_t lba, TreeFolder* folder = nullptr);
// Hard-disk image size from a master boot record: the sector must end in 55 AA; the image ends
// with the furthest partition end (start + sector count) of the non-empty entries. -1 when
// none; *systemType gets the first non-empty partition's type when given.
int64_t HardDiskBootImageSize(std::span<const uint8_t> sector, uint8_t* systemType = nullptr);
// The same on the sector at lba of the document.
int64_t ProbeHardDiskBootImage(ImageDocument* doc, uint32_t lba);

// A boot-info table (little-endian at 8: primary descriptor LBA, 12: the image's LBA, 16: its
// length, 20: the 32-bit sum of the words from byte 64 to the length, a last partial word
// zero-padded, as GRUB's image of 29,541 bytes has it) matches
// when the sum and the length agree and, unless lba is negative, the LBA at 12 equals lba.
bool CheckBootInfoTable(std::span<const uint8_t> image, int64_t lba, uint32_t size);
bool HasBootInfoTable(ImageDocument* doc, const TreeEntry* entry);
inline constexpr size_t kGrubBootInfoOffset = 2548;
// What GRUB keeps at kGrubBootInfoOffset for an image at lba: its 512-byte block address + 5.
uint64_t GrubBootInfoValue(uint32_t lba);
// Rewrites bytes 8-63 of the default image: descriptorLba, bootImageLba, the size, the sum
// (and GRUB's block address first, when the image carries one).
void PatchBootInfoTable(BootCatalog* catalog);

// ---- layout and writing ----
// Places the catalog at next, the default boot image behind it and the carried section images
// behind that; notes S + 16 as the primary descriptor's LBA for the boot-info table. Returns
// the next free LBA.
uint32_t PlanBootCatalog(ImageDocument* doc, uint32_t layoutStart, uint32_t next);
// Sectors PlanBootCatalog takes.
uint32_t BootCatalogAreaSectors(const BootCatalog* catalog);
// Brings the boot record and the catalog up to date for the planned LBAs: catalog LBA at 71,
// validation checksum, the default entry, section entries pointing at their new images (or
// dropped), and the boot-info table.
void BuildBootRecord(ImageDocument* doc);
// The default entry from the boot image (media type, sector count, load RBA, system type).
void UpdateDefaultBootEntry(BootCatalog* catalog);
int64_t WriteBootRecord(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks);
int64_t WriteBootCatalog(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks);
int64_t WriteBootImage(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks);
