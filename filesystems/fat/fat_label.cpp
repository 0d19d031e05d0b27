// The volume label of a FAT volume, written where Microsoft's FAT documentation keeps it: the
// 11-byte field of the boot sector (offset 43 on FAT12/16, 71 on FAT32, present when the
// extended boot signature 0x29 is; FAT32 also in its backup boot sector) and the root
// directory's volume-label entry (attribute 0x08), which is what systems read first. Both are
// changed in the volume's sector cache like every other edit.
//
// A label takes what a short name takes (upper-case letters, digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~) and inner blanks, at most 11 of them; lower case is raised, as
// other systems do. Anything else is refused with a message rather than stored changed.
#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/byte_order.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "filesystems/fat/fat_directory.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/fat/fat_names.h"
#include "filesystems/fat/fat_volume.h"

namespace {

constexpr size_t kLabelBytes = 11;
constexpr uint8_t kExtendedBootSignature = 0x29;
constexpr int kNoRoom = -2;
constexpr int kRootDamaged = -3;

bool AllowedInLabel(char16_t c) { return c == u' ' || AllowedInFatShortName(c); }

// The 11 label bytes of `text`, or false when it cannot be a FAT label.
bool MakeLabelField(std::u16string_view text, std::array<uint8_t, kLabelBytes>* field, std::u16string* shown) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  if (text.size() > kLabelBytes) return false;
  field->fill(' ');
  shown->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (!AllowedInLabel(c)) return false;
    (*field)[i] = static_cast<uint8_t>(c);
    *shown += c;
  }
  return true;
}

// The boot sector's label field (and the FAT32 backup's), when the boot sector has one.
int WriteBootSectorLabel(ImageDocument* doc, const std::array<uint8_t, kLabelBytes>& field, bool empty) {
  FatVolume& v = *doc->fatVolume;
  const bool fat32 = v.fatType == FAT_TYPE_32;
  uint8_t* boot = v.bootSector.data();
  if (boot[fat32 ? 66 : 38] != kExtendedBootSignature) return 0;
  if (empty) {
    std::memcpy(boot + (fat32 ? 71 : 43), "NO NAME    ", kLabelBytes);
  } else {
    std::memcpy(boot + (fat32 ? 71 : 43), field.data(), kLabelBytes);
  }
  if (WriteFatCachedSectors(doc, static_cast<int64_t>(v.partitionStart), boot, 1) != 1) return -1;
  const uint32_t backup = fat32 ? GetLe16(boot + 50) : 0;
  if (backup != 0 && backup != 0xFFFF && backup < v.fatStart) {
    std::array<uint8_t, 512> copy{};
    if (ReadFatCachedSectors(doc, static_cast<int64_t>(v.partitionStart + backup), copy.data(), 1) != 1) return -1;
    // Only a sector that is the boot sector's copy is kept in step.
    if (copy[510] == 0x55 && copy[511] == 0xAA && copy[66] == kExtendedBootSignature) {
      std::memcpy(copy.data() + 71, boot + 71, kLabelBytes);
      if (WriteFatCachedSectors(doc, static_cast<int64_t>(v.partitionStart + backup), copy.data(), 1) != 1) return -1;
    }
  }
  return 0;
}

// The root's label entry takes the new label, is made when there is none, or goes when the
// label is emptied.
int WriteRootLabelEntry(ImageDocument* doc, const std::array<uint8_t, kLabelBytes>& field, bool empty) {
  FatVolume& v = *doc->fatVolume;
  FatDirectory root;
  if (ReadFatDirectory(doc, v.fatType == FAT_TYPE_32 ? v.rootCluster : 0, &root) != 0) return -1;
  if (root.entriesAfterEnd) return kRootDamaged;
  int64_t found = -1;
  for (uint32_t i = 0; i < root.slotCount && root.Slot(i)[0] != 0; ++i) {
    const uint8_t* slot = root.Slot(i);
    if (slot[0] != kFatSlotDeleted && slot[11] != kFatAttrLongName && (slot[11] & kFatAttrVolumeLabel) != 0) {
      found = i;
      break;
    }
  }
  if (empty) {
    if (found < 0) return 0;
    root.Slot(static_cast<uint32_t>(found))[0] = kFatSlotDeleted;
  } else {
    const int64_t target = found >= 0 ? found : FindFatDirectorySlots(doc, &root, 1);
    if (target < 0) {
      // A full FAT12/16 root keeps the label in the boot sector alone, where it is read then;
      // a FAT32 root that cannot grow has no room for it.
      return v.fatType == FAT_TYPE_32 ? kNoRoom : 0;
    }
    uint8_t* slot = root.Slot(static_cast<uint32_t>(target));
    if (found < 0) {
      std::memset(slot, 0, 32);
      slot[11] = kFatAttrVolumeLabel;
      uint16_t date = 0, time = 0;
      MakeFatDateTime(static_cast<int64_t>(std::time(nullptr)), &date, &time);
      PutLe16(slot + 22, time);
      PutLe16(slot + 24, date);
    }
    std::memcpy(slot, field.data(), kLabelBytes);
  }
  if (WriteFatDirectory(doc, &root) != 0) return -1;
  v.labelFound = !empty;
  return 0;
}

}  // namespace

int FatSetVolumeLabel(ImageDocument* doc, std::u16string_view label, std::u16string* shown) {
  if (doc->fatVolume == nullptr) return -1;
  std::array<uint8_t, kLabelBytes> field{};
  std::u16string text;
  if (!MakeLabelField(label, &field, &text)) {
    std::u16string message(label);
    message += u"\r\n\r\n";
    message += GetLangString(0, u"A FAT volume label holds at most 11 characters: letters, digits, blanks and "
                                u"! # $ % & ' ( ) - @ ^ _ ` { } ~");
    AppMessageBox(message, MB_OK | MB_ICONERROR);
    return -1;
  }
  CreateFatSectorCache(doc);
  const bool empty = text.empty();
  const int root = WriteRootLabelEntry(doc, field, empty);
  if (root == kNoRoom) {
    FlushFat(doc);
    AppMessageBox(std::u16string(label) + u"\r\n\r\n" +
                      GetLangString(1450, u"There is no enough space to hold the file."),
                  MB_OK | MB_ICONERROR);
    return -1;
  }
  if (root == kRootDamaged) {
    AppMessageBox(std::u16string(label) + u"\r\n\r\n" + FatDamagedFolderText(FatFolderShownPath(doc, doc->rootFolder)),
                  MB_OK | MB_ICONERROR);
    return -1;
  }
  if (root != 0 || WriteBootSectorLabel(doc, field, empty) != 0) {
    FlushFat(doc);
    ShowFileError(doc->imagePath);
    return -1;
  }
  FlushFat(doc);
  *shown = empty ? GetLangString(1780, u"<No Label>") : text;
  return 0;
}
