// Reads the El Torito boot data of an opened image (El Torito Bootable CD-ROM Format
// Specification 1.0): the boot record volume descriptor, the boot catalog it points at, the
// default entry's boot image and the images of later section entries (for example UEFI).
//
// Strategy: everything is read through ReadImageSectors with quiet reads; any failure leaves
// the document without a catalog, silently, because an image opens fine without boot data.
// The catalog must carry a valid validation entry (header id 1, key bytes 55 AA);
// every size taken from it is bounded (kMaxBootImageBytes) before memory is allocated, and the
// section walk never leaves the one catalog sector. A section entry whose image is a file of
// the tree is re-found by its source LBA when writing; other images are carried in memory when
// their size is known, and otherwise the entry is dropped with a note.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "filesystems/eltorito/boot_catalog.h"

namespace {

bool ReadSectors(ImageDocument* doc, uint32_t lba, uint8_t* buffer, uint32_t count) {
  return count == 0 || ReadImageSectors(doc, lba, buffer, static_cast<int>(count)) == static_cast<int>(count);
}

// The checksum is not demanded: it is recomputed when the catalog is written.
bool ValidationEntryIsSound(const uint8_t* catalog) {
  return catalog[0] == 1 && catalog[30] == 0x55 && catalog[31] == 0xAA;
}

bool IsFileEntry(const TreeEntry* entry) {
  return entry->folder == nullptr && !entry->IsDirectory() && !entry->IsDotEntry();
}

// Bytes of the image an entry names by its media type; -1 when it cannot be told.
int64_t EntryImageSize(ImageDocument* doc, uint8_t mediaType, uint16_t sectorCount, uint32_t lba) {
  switch (mediaType) {
    case 1: return kFloppy120Bytes;
    case 2: return kFloppy144Bytes;
    case 3: return kFloppy288Bytes;
    case 4: return ProbeHardDiskBootImage(doc, lba);
    default: return int64_t{sectorCount} * 512;
  }
}

uint32_t SectorsFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kBootSectorSize - 1) / kBootSectorSize); }

std::u16string DroppedNote(uint8_t platform, uint32_t lba) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string platformText = u"0x";
  platformText.push_back(static_cast<char16_t>(kHex[platform >> 4]));
  platformText.push_back(static_cast<char16_t>(kHex[platform & 15]));
  std::u16string lbaText;
  for (const char c : std::to_string(lba)) lbaText.push_back(static_cast<char16_t>(c));
  return u"The boot catalog entry for platform " + platformText + u" (boot image at sector " + lbaText +
         u") cannot be carried over and is left out of the new image.";
}

// One section entry: its image from the tree, carried in memory, or dropped (false).
bool TakeSectionEntry(ImageDocument* doc, BootCatalog* catalog, uint8_t platform, SectionBootEntry& section) {
  const uint8_t* entry = section.entry.data();
  section.sourceLba = GetLe32(entry + 8);
  if (section.sourceLba == 0) return false;
  if (const TreeEntry* file = FindEntryBySourceLba(doc, section.sourceLba); file != nullptr && file->size > 0) {
    return true;  // pointed at the file's new data when the catalog is written
  }
  const uint8_t mediaType = entry[1] & 0x0F;
  const uint16_t sectorCount = GetLe16(entry + 6);
  // A no-emulation entry of 0 or 1 virtual sectors does not tell its image's size (UEFI images
  // are usually recorded that way); carrying one sector would leave the rest behind.
  const int64_t size = mediaType == 0 && sectorCount <= 1 ? -1 : EntryImageSize(doc, mediaType, sectorCount, section.sourceLba);
  if (size <= 0 || size > kMaxBootImageBytes) {
    catalog->droppedNotes.push_back(DroppedNote(platform, section.sourceLba));
    return false;
  }
  uint32_t sectors = SectorsFor(static_cast<uint64_t>(size));
  if (mediaType == 4 && doc->sectorCount > 0) {
    const uint32_t available =
        static_cast<uint32_t>(doc->sectorCount) > section.sourceLba ? doc->sectorCount - section.sourceLba : 0;
    sectors = std::min(sectors, available);
  }
  section.data.assign(size_t{sectors} * kBootSectorSize, 0);
  if (sectors == 0 || !ReadSectors(doc, section.sourceLba, section.data.data(), sectors)) {
    section.data.clear();
    catalog->droppedNotes.push_back(DroppedNote(platform, section.sourceLba));
    return false;
  }
  return true;
}

// Section headers (0x90, the last 0x91) from byte 64, each followed by its entries and their
// extension entries (0x44). The walk stays inside the sector and ends at the last header.
void ReadSections(ImageDocument* doc, BootCatalog* catalog) {
  const uint8_t* bytes = catalog->catalog.data();
  size_t offset = BOOT_CAT_FIRST_SECTION;
  while (offset + BOOT_ENTRY_SIZE <= kBootSectorSize) {
    const uint8_t headerId = bytes[offset];
    if (headerId != 0x90 && headerId != 0x91) break;
    BootSection section;
    std::memcpy(section.header.data(), bytes + offset, BOOT_ENTRY_SIZE);
    const uint8_t platform = bytes[offset + 1];
    const uint16_t count = GetLe16(bytes + offset + 2);
    offset += BOOT_ENTRY_SIZE;
    for (uint16_t i = 0; i < count && offset + BOOT_ENTRY_SIZE <= kBootSectorSize; ++i) {
      SectionBootEntry entry;
      std::memcpy(entry.entry.data(), bytes + offset, BOOT_ENTRY_SIZE);
      bool more = (bytes[offset + 12] & 0x20) != 0;  // selection criteria continue in extensions
      offset += BOOT_ENTRY_SIZE;
      while (more && offset + BOOT_ENTRY_SIZE <= kBootSectorSize && bytes[offset] == 0x44) {
        std::array<uint8_t, BOOT_ENTRY_SIZE> extension{};
        std::memcpy(extension.data(), bytes + offset, BOOT_ENTRY_SIZE);
        entry.extensions.push_back(extension);
        more = (bytes[offset + 1] & 0x20) != 0;
        offset += BOOT_ENTRY_SIZE;
      }
      if (TakeSectionEntry(doc, catalog, platform, entry)) section.entries.push_back(std::move(entry));
    }
    catalog->sections.push_back(std::move(section));
    if (headerId == 0x91) break;
  }
}

// A no-emulation image that is no file of the tree (an image this program wrote keeps its boot
// image apart from the tree) may still carry a boot-info table naming its own LBA: then the
// table's length is the image's, so that the table is patched again at the next write instead
// of keeping a stale LBA.
void TakeTableOfUnlistedImage(ImageDocument* doc, BootCatalog* catalog, uint32_t lba) {
  if (catalog->bootImage.size() < 64) return;
  const uint32_t length = GetLe32(catalog->bootImage.data() + 16);
  if (length < 64 || length > kMaxBootImageBytes) return;
  std::vector<uint8_t> image;
  const uint32_t sectors = SectorsFor(length);
  if (size_t{sectors} * kBootSectorSize > catalog->bootImage.size()) {
    image.assign(size_t{sectors} * kBootSectorSize, 0);
    if (!ReadSectors(doc, lba, image.data(), sectors)) return;
  } else {
    image.assign(catalog->bootImage.begin(), catalog->bootImage.begin() + size_t{sectors} * kBootSectorSize);
  }
  if (!CheckBootInfoTable(image, lba, length)) return;
  catalog->bootImage = std::move(image);
  catalog->bootImageSize = length;
  catalog->hasBootInfoTable = 1;
}

// The default entry's image into the catalog; false when it cannot be read.
bool ReadDefaultImage(ImageDocument* doc, BootCatalog* catalog) {
  const uint8_t* entry = catalog->catalog.data() + BOOT_CAT_DEFAULT;
  uint32_t lba = GetLe32(entry + 8);
  const uint8_t mediaType = entry[1];
  const uint16_t sectorCount = GetLe16(entry + 6);
  int64_t size = EntryImageSize(doc, mediaType, sectorCount, lba);
  if (mediaType == 0) {
    if (TreeEntry* file = FindEntryBySourceLba(doc, lba); file != nullptr && HasBootInfoTable(doc, file)) {
      size = static_cast<int64_t>(file->size);
      lba = file->lba;
      catalog->hasBootInfoTable = 1;
    } else if (size == 0) {
      size = 512;  // a count of 0 still loads one virtual sector
    }
  }
  if (size <= 0 || size > kMaxBootImageBytes) return false;
  uint32_t sectors = SectorsFor(static_cast<uint64_t>(size));
  if (mediaType == 4) {
    if (doc->sectorCount > 0) {
      const uint32_t available = static_cast<uint32_t>(doc->sectorCount) > lba ? doc->sectorCount - lba : 0;
      sectors = std::min(sectors, available);
    }
    if (sectors == 0) return false;
    size = int64_t{sectors} * kBootSectorSize;
    catalog->hardDiskEmulation = true;
  }
  catalog->bootImage.assign(size_t{sectors} * kBootSectorSize, 0);
  if (!ReadSectors(doc, lba, catalog->bootImage.data(), sectors)) return false;
  catalog->bootImageSize = static_cast<uint32_t>(size);
  if (mediaType == 0 && catalog->hasBootInfoTable == 0) TakeTableOfUnlistedImage(doc, catalog, lba);
  const auto& image = catalog->bootImage;
  catalog->hasGrubBootInfo = catalog->hasBootInfoTable != 0 && catalog->bootImageSize >= kGrubBootInfoOffset + 8 &&
                             GetLe64(image.data() + kGrubBootInfoOffset) == GrubBootInfoValue(lba);
  catalog->bootImageLba = lba;
  catalog->loadSegment = GetLe16(entry + 2);
  catalog->sectorCount = sectorCount;
  return true;
}

void ReleaseBootCatalog(ImageDocument* doc) {
  FreeBootCatalog(doc->bootCatalog);
  doc->bootCatalog = nullptr;
}

}  // namespace

TreeEntry* FindEntryBySourceLba(ImageDocument* doc, uint32_t lba, TreeFolder* folder) {
  if (folder == nullptr) folder = doc->rootFolder;
  if (folder == nullptr) return nullptr;
  // Depth first without recursion: a folder's files, then its subfolders in order.
  std::vector<TreeFolder*> pending{folder};
  while (!pending.empty()) {
    TreeFolder* current = pending.back();
    pending.pop_back();
    for (TreeEntry* entry = current->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      // Empty files often carry the LBA of the file after them; they hold no data there.
      if (IsFileEntry(entry) && entry->size > 0 && entry->lba == lba) return entry;
    }
    const size_t mark = pending.size();
    for (TreeFolder* sub = current->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub != current) pending.push_back(sub);
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    if (pending.size() > 10'000'000) return nullptr;  // a linked-list cycle, not a real tree
  }
  return nullptr;
}

int64_t ProbeHardDiskBootImage(ImageDocument* doc, uint32_t lba) {
  std::array<uint8_t, kBootSectorSize> sector{};
  if (!ReadSectors(doc, lba, sector.data(), 1)) return -1;
  return HardDiskBootImageSize(sector);
}

bool HasBootInfoTable(ImageDocument* doc, const TreeEntry* entry) {
  if (entry->size == 0 || entry->size > kMaxBootImageBytes || entry->lba == 0) return false;
  const uint32_t sectors = SectorsFor(entry->size);
  std::vector<uint8_t> data(size_t{sectors} * kBootSectorSize);
  if (!ReadSectors(doc, entry->lba, data.data(), sectors)) return false;
  return CheckBootInfoTable(data, entry->lba, static_cast<uint32_t>(entry->size));
}

int ReadBootCatalog(ImageDocument* doc) {
  if (doc == nullptr || doc->bootRecordIndex < 0) return 0;
  QuietReadsScope quiet(doc);
  auto catalog = std::make_unique<BootCatalog>();
  if (!ReadSectors(doc, static_cast<uint32_t>(doc->bootRecordIndex), catalog->bootRecord.data(), 1)) return 0;
  const uint32_t catalogLba = GetLe32(catalog->bootRecord.data() + BOOT_RECORD_CATALOG_LBA);
  if (catalogLba == 0 || !ReadSectors(doc, catalogLba, catalog->catalog.data(), 1)) return 0;
  if (!ValidationEntryIsSound(catalog->catalog.data())) return 0;
  catalog->catalogLba = catalogLba;
  if (!ReadDefaultImage(doc, catalog.get())) return 0;
  ReadSections(doc, catalog.get());
  FreeBootCatalog(doc->bootCatalog);
  doc->bootCatalog = catalog.release();
  return 1;
}

void FreeBootCatalog(BootCatalog* catalog) { delete catalog; }

void RegisterElToritoHooks() {
  g_openHooks.readBootCatalog = ReadBootCatalog;
  RegisterDocumentStateRelease(DocumentStateSlot::BootCatalog, ReleaseBootCatalog);
}
