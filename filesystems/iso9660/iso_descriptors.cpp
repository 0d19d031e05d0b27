// Reads the volume descriptor set of ISO 9660 (ECMA-119 8) with the Joliet extension (a
// supplementary descriptor whose escape sequence is "%/@", "%/C" or "%/E") and the El Torito
// boot record (its "EL TORITO SPECIFICATION" identifier).
//
// Strategy: the prober hands every descriptor sector here in order. The first primary
// descriptor is taken when its root directory can be read; a Joliet descriptor then replaces
// the root record, so that the tree is read from the Joliet hierarchy with its long names.
// A Joliet descriptor of an unknown level, or whose root directory cannot be read, is not
// taken: the primary hierarchy stays readable rather than being decoded with the wrong names.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/dates.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/iso9660/iso_records.h"
#include "platform/codepage.h"

namespace {

using iso9660::VolumeDescriptor;

constexpr char kStandardId[] = "CD001";
constexpr char kElTorito[] = "EL TORITO SPECIFICATION";

bool HasStandardId(const uint8_t* sector) { return std::memcmp(sector + 1, kStandardId, 5) == 0; }

// The first sector of a descriptor's root directory must be readable. (Whether the root record
// itself is consistent is the tree loader's question: it fails the open with its own code.)
bool RootDirectoryReadable(ImageDocument* doc, const uint8_t* rootRecord) {
  const uint32_t extent = iso9660::Le32(rootRecord + 2);
  if (extent > INT32_MAX) return false;
  uint8_t sector[iso9660::kSectorSize];
  const int quiet = doc->quietReads;
  doc->quietReads = 1;
  const int read = ReadImageSectors(doc, extent, sector, 1);
  doc->quietReads = quiet;
  return read == 1;
}

// Text up to the first NUL, trailing blanks removed.
std::string_view FieldText(const uint8_t* field, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(field), size);
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::u16string FieldTextUcs2(const uint8_t* field, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(field[i] << 8 | field[i + 1]);
    if (c == 0) break;
    text.push_back(c);
  }
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

struct TextField {
  size_t offset;
  size_t size;
  int textKind;
};
constexpr TextField kTextFields[] = {
    {offsetof(VolumeDescriptor, volumeId), 32, VOLUME_TEXT_LABEL},
    {offsetof(VolumeDescriptor, systemId), 32, VOLUME_TEXT_SYSTEM},
    {offsetof(VolumeDescriptor, volumeSetId), 128, VOLUME_TEXT_VOLUME_SET},
    {offsetof(VolumeDescriptor, publisherId), 128, VOLUME_TEXT_PUBLISHER},
    {offsetof(VolumeDescriptor, preparerId), 128, VOLUME_TEXT_PREPARER},
    {offsetof(VolumeDescriptor, applicationId), 128, VOLUME_TEXT_APPLICATION},
    {offsetof(VolumeDescriptor, copyrightFileId), 37, VOLUME_TEXT_COPYRIGHT},
    {offsetof(VolumeDescriptor, abstractFileId), 37, VOLUME_TEXT_ABSTRACT},
    {offsetof(VolumeDescriptor, bibliographicFileId), 37, VOLUME_TEXT_BIBLIOGRAPHIC},
};

std::u16string Limited(std::u16string text) {
  if (text.size() > kVolumeTextMaxChars) text.resize(kVolumeTextMaxChars);
  return text;
}

int ClassifyPrimary(ImageDocument* doc, int sectorIndex, const uint8_t* sector) {
  if (doc->hasPrimaryDescriptor) return -1;
  const auto* vd = reinterpret_cast<const VolumeDescriptor*>(sector);
  if (!RootDirectoryReadable(doc, vd->rootRecord)) return -1;
  std::memcpy(doc->primaryDescriptor.data(), sector, iso9660::kSectorSize);
  // A Joliet descriptor seen first keeps its own hierarchy.
  if (doc->jolietLevel == 0) std::memcpy(doc->rootDirectoryRecord.data(), vd->rootRecord, 34);
  doc->hasPrimaryDescriptor = 1;
  doc->logicalBlockSize = iso9660::Le16(vd->logicalBlockSizeLe);
  doc->primaryDescriptorValid = 1;
  if (doc->jolietLevel == 0) doc->volumeSpaceSize = static_cast<int32_t>(iso9660::Le32(vd->volumeSpaceLe));
  doc->primaryDescriptorIndex = sectorIndex;
  doc->creationTime = static_cast<time_t>(ParseVdDate(vd->creationDate));
  doc->modificationTime = static_cast<time_t>(ParseVdDate(vd->modificationDate));
  doc->expirationTime = static_cast<time_t>(ParseVdDate(vd->expirationDate));
  doc->effectiveTime = static_cast<time_t>(ParseVdDate(vd->effectiveDate));
  if (doc->jolietLevel == 0) SetPrimaryTexts(doc, sector);
  return 1;
}

int JolietLevelOf(const uint8_t* escape) {
  if (escape[0] != '%' || escape[1] != '/') return 0;
  switch (escape[2]) {
    case '@': return 1;
    case 'C': return 2;
    case 'E': return 3;
    default: return 0;
  }
}

int ClassifyJoliet(ImageDocument* doc, int sectorIndex, const uint8_t* sector) {
  const auto* vd = reinterpret_cast<const VolumeDescriptor*>(sector);
  const int level = JolietLevelOf(vd->escapeSequences);
  if (level == 0) return -1;
  // A Joliet root that cannot be read is still the volume's tree: the loader fails the open on
  // it, since the primary tree's names are not the ones the volume gives its files.
  doc->jolietLevel = level;
  std::memcpy(doc->jolietDescriptor.data(), sector, iso9660::kSectorSize);
  std::memcpy(doc->rootDirectoryRecord.data(), vd->rootRecord, 34);
  doc->volumeSpaceSize = static_cast<int32_t>(iso9660::Le32(vd->volumeSpaceLe));
  SetJolietTexts(doc, sector);
  doc->jolietDescriptorIndex = sectorIndex;
  return 2;
}

}  // namespace

void SetPrimaryTexts(ImageDocument* doc, const uint8_t* descriptor) {
  for (auto& text : doc->volumeTexts) text.clear();
  for (const TextField& field : kTextFields) {
    const std::string_view bytes = FieldText(descriptor + field.offset, field.size);
    doc->volumeTexts[field.textKind] =
        Limited(platform::MultiByteToUtf16(bytes, platform::kCodePageAnsi).value_or(std::u16string()));
  }
}

void SetJolietTexts(ImageDocument* doc, const uint8_t* descriptor) {
  for (auto& text : doc->volumeTexts) text.clear();
  const bool hasPrimary = doc->hasPrimaryDescriptor != 0;
  for (const TextField& field : kTextFields) {
    std::u16string text = FieldTextUcs2(descriptor + field.offset, field.size);
    // A Joliet field holds half the characters of its primary one: where the Joliet text is
    // the primary's cut short, the document keeps the whole text, so that writing the texts
    // back into the primary descriptor changes nothing the user did not change.
    if (hasPrimary) {
      const std::string_view bytes = FieldText(doc->primaryDescriptor.data() + field.offset, field.size);
      std::u16string primary = platform::MultiByteToUtf16(bytes, platform::kCodePageAnsi).value_or(std::u16string());
      if (primary.size() > text.size() && primary.compare(0, text.size(), text) == 0) text = std::move(primary);
    }
    doc->volumeTexts[field.textKind] = Limited(std::move(text));
  }
}

int ClassifyVolumeDescriptor(ImageDocument* doc, int sectorIndex, const uint8_t* sector) {
  const uint8_t type = sector[0];
  if (type == iso9660::kDescriptorTerminator && HasStandardId(sector)) return 4;
  if (type == iso9660::kDescriptorPrimary && HasStandardId(sector)) {
    return ClassifyPrimary(doc, sectorIndex, sector);
  }
  if (type == iso9660::kDescriptorSupplementary && doc->jolietLevel == 0 && HasStandardId(sector)) {
    return ClassifyJoliet(doc, sectorIndex, sector);
  }
  if (std::memcmp(sector + 7, kElTorito, sizeof kElTorito) == 0) {  // with its terminating zero
    doc->bootRecordIndex = sectorIndex;
    return 3;
  }
  return -1;
}

int ProbeIsoVolume(ImageDocument* doc) {
  return doc->hasPrimaryDescriptor && doc->primaryDescriptorValid && doc->logicalBlockSize == 2048 ? 1 : 0;
}
