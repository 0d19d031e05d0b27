// Builds the ISO 9660 primary volume descriptor and the Joliet supplementary volume descriptor
// (ECMA-119 8.4, 8.5; Joliet UCS-2 level 3), the set terminator and the marker sector.
#include "filesystems/iso9660/volume_descriptors.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/dates.h"
#include "core/image_document.h"
#include "core/text_conversion.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "filesystems/iso9660/writer_tree_walk.h"

// Root directory records wait here between layout and descriptor building. SetIsoRootRecord and
// SetJolietRootRecord fill them from the sectors and sizes stored in the root folder, and the two
// descriptor builders copy them in, so each setter has to run before its builder. The Joliet
// builder also starts from the document's primary descriptor, which must therefore be complete
// first. Path table sizes, path table sectors and the volume size come from globals set during
// tree preparation and layout.
std::array<uint8_t, 34> g_isoRootRecord{};
std::array<uint8_t, 34> g_jolietRootRecord{};

namespace {

// Where the nine volume texts go, by the document's volume text index.
struct VolumeTextField {
  int textKind;
  size_t offset;
  size_t length;
};
// Offsets and lengths are in bytes and serve both descriptors; a Joliet field holds half as many
// characters, 16 in the 32-byte label. The gap from 156 to 190 is the 34-byte root record.
constexpr std::array<VolumeTextField, 9> kVolumeTextFields = {{
    {VOLUME_TEXT_SYSTEM, 8, 32},
    {VOLUME_TEXT_LABEL, 40, 32},
    {VOLUME_TEXT_VOLUME_SET, 190, 128},
    {VOLUME_TEXT_PUBLISHER, 318, 128},
    {VOLUME_TEXT_PREPARER, 446, 128},
    {VOLUME_TEXT_APPLICATION, 574, 128},
    {VOLUME_TEXT_COPYRIGHT, 702, 37},
    {VOLUME_TEXT_ABSTRACT, 739, 37},
    {VOLUME_TEXT_BIBLIOGRAPHIC, 776, 37},
}};

constexpr uint8_t kStandardId[5] = {'C', 'D', '0', '0', '1'};
constexpr size_t kVolumeSpaceSize = 80;
constexpr size_t kEscapeSequences = 88;
constexpr size_t kPathTableSize = 132;
constexpr size_t kPathTableL = 140;
constexpr size_t kPathTableOptionalL = 144;
constexpr size_t kPathTableM = 148;
constexpr size_t kPathTableOptionalM = 152;
constexpr size_t kRootRecord = 156;
constexpr size_t kRootRecordDate = kRootRecord + 18;
// The four dates take 17 bytes each and follow the last text field: 776 + 37 = 813, then 830, 847,
// 864, ending at 881.
constexpr size_t kCreationDate = 813;
constexpr size_t kModificationDate = 830;
constexpr size_t kExpirationDate = 847;
constexpr size_t kEffectiveDate = 864;
constexpr size_t kFileStructureVersion = 881;

bool HasDescriptorHeader(const uint8_t* vd, uint8_t type) {
  return vd[0] == type && std::memcmp(vd + 1, kStandardId, 5) == 0 && vd[6] == 1;
}

// A descriptor made from nothing: every number this program does not set is zero.
void StartFreshPrimary(uint8_t* out) {
  std::memset(out, 0, kDescriptorSize);
  out[0] = 1;
  std::memcpy(out + 1, kStandardId, 5);
  out[6] = 1;
  // One volume in the set, this being number 1, with logical blocks of 2048 bytes.
  PutBothEndian16(out + 120, 1);
  PutBothEndian16(out + 124, 1);
  PutBothEndian16(out + 128, 2048);
  out[kFileStructureVersion] = 1;
}

// The root's date: the root's own fixed date, the document's fixed date for every entry, the
// modification date of a fresh document; otherwise the template keeps its own.
void SetRootDate(const ImageDocument* doc, uint8_t* date) {
  const TreeFolder* root = doc->rootFolder;
  const TreeEntry* rootDot = root != nullptr ? root->ownEntry : nullptr;
  if (rootDot != nullptr && rootDot->fixedDate != 0) {
    MakeIsoDirDate(date, rootDot->fixedDate);
  } else if (doc->fixedRootDate != 0) {
    MakeIsoDirDate(date, doc->fixedRootDate);
  } else if (doc->freshDescriptors != 0 || doc->kind == DOC_KIND_ARCHIVE) {
    MakeIsoDirDate(date, doc->modificationTime);
  }
}

void SetVolumeDates(const ImageDocument* doc, uint8_t* out) {
  MakeVdDateField(out + kCreationDate, doc->creationTime);
  MakeVdDateField(out + kModificationDate, doc->modificationTime);
  MakeVdDateField(out + kExpirationDate, doc->expirationTime);
  MakeVdDateField(out + kEffectiveDate, doc->effectiveTime);
}

// Entries 0 and 2 of lba are the little-endian (L) and big-endian (M) tables. The optional copies
// are recorded as 0, which means there is none.
void SetPathTableFields(uint8_t* out, uint32_t size, const std::array<uint32_t, 4>& lba) {
  PutBothEndian32(out + kPathTableSize, size);
  PutLe32(out + kPathTableL, lba[0]);
  PutLe32(out + kPathTableOptionalL, 0);
  PutBe32(out + kPathTableM, lba[2]);
  PutBe32(out + kPathTableOptionalM, 0);
}

void SetRootTemplate(std::array<uint8_t, 34>& record, const ImageDocument* doc, uint32_t lba, uint32_t size) {
  record.fill(0);
  record[ISO_REC_LENGTH] = 34;
  PutBothEndian32(&record[ISO_REC_EXTENT], lba);
  // The recorded length covers whole sectors: a directory whose records end at byte 2100 is given
  // as 4096.
  PutBothEndian32(&record[ISO_REC_DATA_LENGTH], RoundUpToSector(size));
  // This date is only the starting value; SetRootDate may replace it in the finished descriptor,
  // never in this record.
  std::memcpy(&record[ISO_REC_DATE], &doc->rootDirectoryRecord[ISO_REC_DATE], kIsoDirDateSize);
  record[ISO_REC_FLAGS] = kIsoFlagDirectory;
  PutBothEndian16(&record[ISO_REC_VOLUME_SEQ], 1);
  record[ISO_REC_NAME_LENGTH] = 1;
  // A single zero byte is the root's name, hence the length of 34: 33 fixed bytes plus 1.
  record[ISO_REC_NAME] = 0;
}

}  // namespace

void MakeVdDateField(uint8_t* out, time_t t, size_t length) {
  std::memset(out, ' ', length);
  // A field too short for a date stays all spaces.
  if (length < kVdDateSize) return;
  if (t != 0) {
    MakeVdDate(t, out);
  } else {
    // Sixteen '0' digits and a zero offset byte are the standard's form for a date that is not
    // specified.
    std::memset(out, '0', 16);
    out[16] = 0;
  }
}

void CopyVdTextAnsi(uint8_t* field, std::u16string_view text, size_t length) {
  std::memset(field, ' ', length);
  if (text.empty()) return;
  // Room for the worst case of the code page (one byte per unit) and a terminator.
  std::vector<char> ansi(text.size() * 2 + 8);
  const int bytes = WideToMultiByte(text.data(), static_cast<int>(text.size()), ansi.data(), 0,
                                    static_cast<int>(ansi.size()));
  // A failed conversion counts as 0 bytes and leaves the field blank; a longer text is cut at the
  // field's length.
  std::memcpy(field, ansi.data(), std::min<size_t>(static_cast<size_t>(std::max(bytes, 0)), length));
}

void CopyVdTextUcs2(uint8_t* field, std::u16string_view text, size_t length) {
  const size_t characters = length / 2;
  for (size_t i = 0; i < characters; ++i) PutBe16(field + 2 * i, u' ');
  // The 37-byte fields hold 18 characters, which leaves one odd byte at the end.
  if (length % 2 != 0) field[length - 1] = 0;
  const size_t n = std::min(characters, text.size());
  for (size_t i = 0; i < n; ++i) PutBe16(field + 2 * i, text[i]);
}

void BuildSetTerminator(uint8_t* out) {
  std::memset(out, 0, kDescriptorSize);
  out[0] = 255;
  std::memcpy(out + 1, kStandardId, 5);
  out[6] = 1;
}

void BuildMarkerSector(uint8_t* out) {
  std::memset(out, 0, kDescriptorSize);
  std::memcpy(out, "KORVENTAL", 9);
}

void SetIsoRootRecord(ImageDocument* doc) {
  const TreeFolder* root = doc->rootFolder;
  SetRootTemplate(g_isoRootRecord, doc, root ? root->writer.isoDirectorySector : 0,
                  root ? root->writer.isoDirectorySize : 0);
}

void SetJolietRootRecord(ImageDocument* doc) {
  const TreeFolder* root = doc->rootFolder;
  SetRootTemplate(g_jolietRootRecord, doc, root ? root->writer.jolietDirectorySector : 0,
                  root ? root->writer.jolietDirectorySize : 0);
}

// With textsOnly set, only the nine text fields of out change. Otherwise a descriptor that is kept
// retains every byte not written below.
void BuildPrimaryVolumeDescriptor(ImageDocument* doc, uint8_t* out, int textsOnly) {
  // A copy that is not a primary descriptor at all (an opened image without one) cannot be
  // kept: the descriptor is made from nothing then.
  const bool fresh = doc->freshDescriptors != 0 || doc->kind == DOC_KIND_ARCHIVE || !HasDescriptorHeader(out, 1);
  // This clears the whole sector, so it has to come before the texts.
  if (!textsOnly && fresh) StartFreshPrimary(out);
  for (const VolumeTextField& f : kVolumeTextFields) {
    CopyVdTextAnsi(out + f.offset, GetVolumeText(doc, f.textKind), f.length);
  }
  if (textsOnly) return;
  PutBothEndian32(out + kVolumeSpaceSize, static_cast<uint32_t>(g_nextLayoutLba));
  SetPathTableFields(out, g_isoPathTableSize, g_isoPathTableLba);
  std::memcpy(out + kRootRecord, g_isoRootRecord.data(), g_isoRootRecord.size());
  // Must follow the copy of the root record, which would overwrite the date.
  SetRootDate(doc, out + kRootRecordDate);
  SetVolumeDates(doc, out);
}

void BuildJolietVolumeDescriptor(ImageDocument* doc, uint8_t* out, int textsOnly) {
  if (!textsOnly) {
    // The volume size and block size are inherited through this copy. The test avoids a memcpy
    // onto itself when out is the primary's own buffer.
    if (out != doc->primaryDescriptor.data()) std::memcpy(out, doc->primaryDescriptor.data(), kDescriptorSize);
    out[0] = 2;
    std::memset(out + kEscapeSequences, 0, 32);
    // The bytes "%/E" announce UCS-2 level 3; readers recognise a Joliet descriptor by them.
    out[kEscapeSequences] = 0x25;
    out[kEscapeSequences + 1] = 0x2F;
    out[kEscapeSequences + 2] = 0x45;
    SetPathTableFields(out, g_jolietPathTableSize, g_jolietPathTableLba);
    std::memcpy(out + kRootRecord, g_jolietRootRecord.data(), g_jolietRootRecord.size());
  }
  // Replaces the single-byte texts that came with the primary's copy.
  for (const VolumeTextField& f : kVolumeTextFields) {
    CopyVdTextUcs2(out + f.offset, GetVolumeText(doc, f.textKind), f.length);
  }
  if (textsOnly) return;
  SetRootDate(doc, out + kRootRecordDate);
  SetVolumeDates(doc, out);
}
