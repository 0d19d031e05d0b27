// Writes the El Torito boot data of a document into a new image (El Torito 1.0): the boot
// record volume descriptor, the boot catalog and the boot images, at the places PlanBootCatalog
// gave them. The catalog is brought up to date for the new places: the validation checksum,
// the default entry (media type from the image size, load RBA), the boot-info table of an
// isolinux-style image (with the written session's real primary descriptor LBA), and section
// entries pointing at their images' new places. A section entry whose image cannot be placed
// is left out and noted, so no entry ever points at unrelated data.
#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/diagnostic_log.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/progress.h"
#include "core/sector_io.h"
#include "filesystems/eltorito/boot_catalog.h"

namespace {

uint32_t SectorsFor(uint64_t bytes) { return static_cast<uint32_t>((bytes + kBootSectorSize - 1) / kBootSectorSize); }

uint32_t DefaultImageSectors(const BootCatalog* catalog) {
  return std::min<uint32_t>(SectorsFor(catalog->bootImageSize), SectorsFor(catalog->bootImage.size()));
}

void SetValidationChecksum(uint8_t* catalog) {
  PutLe16(catalog + BOOT_CAT_CHECKSUM, 0);
  uint16_t sum = 0;
  for (size_t i = 0; i < BOOT_ENTRY_SIZE; i += 2) sum = static_cast<uint16_t>(sum + GetLe16(catalog + i));
  PutLe16(catalog + BOOT_CAT_CHECKSUM, static_cast<uint16_t>(0x10000 - sum));
}

// The new LBA of a section entry's image, or 0 when it has none to point at.
uint32_t SectionImageLba(ImageDocument* doc, const SectionBootEntry& entry) {
  if (!entry.data.empty()) return entry.newLba;
  const TreeEntry* file = FindEntryBySourceLba(doc, entry.sourceLba);
  return file != nullptr && file->size > 0 ? file->dataLba : 0;
}

std::u16string DroppedAtWriteNote(uint32_t sourceLba) {
  std::u16string text = u"The boot image of a boot catalog entry (sector ";
  for (const char c : std::to_string(sourceLba)) text.push_back(static_cast<char16_t>(c));
  return text + u" of the source) is no longer in the image; the entry is left out of the new image.";
}

// Rewrites the catalog from byte 64: every section with the entries that still have an image,
// counts updated, the last header marked final; the rest of the sector zero.
void RebuildSections(ImageDocument* doc, BootCatalog* catalog, std::vector<std::u16string>& notes) {
  uint8_t* bytes = catalog->catalog.data();
  std::memset(bytes + BOOT_CAT_FIRST_SECTION, 0, kBootSectorSize - BOOT_CAT_FIRST_SECTION);
  size_t offset = BOOT_CAT_FIRST_SECTION;
  uint8_t* lastHeader = nullptr;
  for (const BootSection& section : catalog->sections) {
    uint8_t* header = bytes + offset;
    uint16_t kept = 0;
    size_t at = offset + BOOT_ENTRY_SIZE;
    for (const SectionBootEntry& entry : section.entries) {
      const uint32_t lba = SectionImageLba(doc, entry);
      if (lba == 0) {
        notes.push_back(DroppedAtWriteNote(entry.sourceLba));
        continue;
      }
      const size_t need = BOOT_ENTRY_SIZE * (1 + entry.extensions.size());
      if (at + need > kBootSectorSize) break;  // cannot happen: the entries came from this sector
      std::memcpy(bytes + at, entry.entry.data(), BOOT_ENTRY_SIZE);
      PutLe32(bytes + at + 8, lba);
      at += BOOT_ENTRY_SIZE;
      for (const auto& extension : entry.extensions) {
        std::memcpy(bytes + at, extension.data(), BOOT_ENTRY_SIZE);
        at += BOOT_ENTRY_SIZE;
      }
      ++kept;
    }
    if (kept == 0) {
      std::memset(header, 0, at - offset);
      continue;
    }
    std::memcpy(header, section.header.data(), BOOT_ENTRY_SIZE);
    header[0] = 0x90;
    PutLe16(header + 2, kept);
    lastHeader = header;
    offset = at;
  }
  if (lastHeader != nullptr) lastHeader[0] = 0x91;
}

void ShowNotes(const std::vector<std::u16string>& notes) {
  if (notes.empty()) return;
  std::u16string text;
  for (const auto& note : notes) {
    LogText(true, true, note);
    if (!text.empty()) text += u"\r\n";
    text += note;
  }
  AppMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

int64_t WriteAt(ImageDocument* doc, uint32_t lba, const uint8_t* data, uint32_t sectors) {
  if (sectors == 0) return lba;
  if (WriteImageSectors(doc, lba, data, static_cast<int>(sectors)) != static_cast<int>(sectors)) {
    if (g_lastErrorCode == 0) g_lastErrorCode = ERR_WRITE_FAILED;
    return -1;
  }
  return int64_t{lba} + sectors;
}

}  // namespace

uint32_t BootCatalogAreaSectors(const BootCatalog* catalog) {
  if (catalog == nullptr) return 0;
  uint32_t sectors = 1 + DefaultImageSectors(catalog);
  for (const BootSection& section : catalog->sections) {
    for (const SectionBootEntry& entry : section.entries) sectors += SectorsFor(entry.data.size());
  }
  return sectors;
}

uint32_t PlanBootCatalog(ImageDocument* doc, uint32_t layoutStart, uint32_t next) {
  BootCatalog* catalog = doc->bootCatalog;
  if (catalog == nullptr) return next;
  catalog->descriptorLba = layoutStart + 16;
  catalog->catalogLba = next++;
  catalog->bootImageLba = next;
  next += DefaultImageSectors(catalog);
  for (BootSection& section : catalog->sections) {
    for (SectionBootEntry& entry : section.entries) {
      entry.newLba = entry.data.empty() ? 0 : next;
      next += SectorsFor(entry.data.size());
    }
  }
  return next;
}

void UpdateDefaultBootEntry(BootCatalog* catalog) {
  uint8_t* entry = catalog->catalog.data() + BOOT_CAT_DEFAULT;
  uint8_t systemType = 0;
  if (catalog->hardDiskEmulation && HardDiskBootImageSize(catalog->bootImage, &systemType) > 0) {
    entry[1] = 4;
    entry[4] = systemType;
  } else {
    const uint32_t virtualSectors = (catalog->bootImageSize + 511) / 512;
    switch (virtualSectors) {
      case kFloppy120Bytes / 512: entry[1] = 1; PutLe16(entry + 6, 1); break;
      case kFloppy144Bytes / 512: entry[1] = 2; PutLe16(entry + 6, 1); break;
      case kFloppy288Bytes / 512: entry[1] = 3; PutLe16(entry + 6, 1); break;
      default:
        entry[1] = 0;
        // A count beyond 16 bits would wrap to a small, wrong number; the largest count loads
        // as much as an entry can ask for.
        PutLe16(entry + 6, static_cast<uint16_t>(std::min<uint32_t>(virtualSectors, 0xFFFF)));
        break;
    }
  }
  PutLe32(entry + 8, catalog->bootImageLba);
  if (entry[1] == 0 && CheckBootInfoTable(catalog->bootImage, -1, catalog->bootImageSize)) {
    catalog->hasBootInfoTable = 1;
  }
  if (catalog->hasBootInfoTable != 0) PatchBootInfoTable(catalog);
}

void BuildBootRecord(ImageDocument* doc) {
  BootCatalog* catalog = doc->bootCatalog;
  if (catalog == nullptr) return;
  PutLe32(catalog->bootRecord.data() + BOOT_RECORD_CATALOG_LBA, catalog->catalogLba);
  SetValidationChecksum(catalog->catalog.data());
  UpdateDefaultBootEntry(catalog);
  std::vector<std::u16string> notes = catalog->droppedNotes;
  RebuildSections(doc, catalog, notes);
  ShowNotes(notes);
}

int64_t WriteBootRecord(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks) {
  if (doc->bootCatalog == nullptr) return lba;
  BuildBootRecord(doc);
  const int64_t next = WriteAt(doc, lba, doc->bootCatalog->bootRecord.data(), 1);
  if (next >= 0) CallAddDone(callbacks, kBootSectorSize);
  return next;
}

int64_t WriteBootCatalog(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks) {
  if (doc->bootCatalog == nullptr) return lba;
  const int64_t next = WriteAt(doc, lba, doc->bootCatalog->catalog.data(), 1);
  if (next >= 0) CallAddDone(callbacks, kBootSectorSize);
  return next;
}

int64_t WriteBootImage(ImageDocument* doc, uint32_t lba, ProgressCallbacks* callbacks) {
  const BootCatalog* catalog = doc->bootCatalog;
  if (catalog == nullptr) return lba;
  int64_t next = WriteAt(doc, lba, catalog->bootImage.data(), DefaultImageSectors(catalog));
  for (const BootSection& section : catalog->sections) {
    for (const SectionBootEntry& entry : section.entries) {
      if (next < 0) return -1;
      next = WriteAt(doc, static_cast<uint32_t>(next), entry.data.data(), SectorsFor(entry.data.size()));
    }
  }
  if (next >= 0) CallAddDone(callbacks, static_cast<uint64_t>(next - lba) * kBootSectorSize);
  return next;
}
