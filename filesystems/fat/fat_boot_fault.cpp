/*
 * Turns a FatBootFault into one sentence for the user. DescribeFatBootFault writes the opening and
 * FieldText completes it according to the failed field, inserting the value found and, for some
 * fields, the limit. An oversized FAT gets a sentence of its own, because it exceeds what can be
 * read and is not called damage.
 */
#include "filesystems/fat/fat_boot_fault.h"

#include "core/language.h"
#include "platform/utf.h"

namespace {

std::u16string N(uint64_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

// The texts begin in lower case because they follow the colon in DescribeFatBootFault. Each
// translated piece is looked up on its own, with the numbers placed between the pieces, so a
// change in wording must keep the joins and spaces intact.
std::u16string FieldText(const FatBootFault& f) {
  const auto text = [](const char16_t* s) { return GetLangString(0, s); };
  switch (f.field) {
    case FatBootField::kBytesPerSector:
      return text(u"its bytes per sector (") + N(f.value) + text(u") are not a power of two from 512 on.");
    case FatBootField::kSectorsPerCluster:
      return text(u"its sectors per cluster (") + N(f.value) + text(u") are not a power of two.");
    case FatBootField::kReservedSectors:
      return text(u"its reserved sector count is 0, yet the boot sector itself is reserved.");
    case FatBootField::kFatCount:
      return text(u"its number of FATs (") + N(f.value) + text(u") is not 1 to 4.");
    case FatBootField::kRootEntries:
      return text(u"its root entry count is 0 on a volume whose root directory has a fixed place (FAT12 or FAT16).");
    case FatBootField::kFatSize: return text(u"its FAT size is 0 sectors.");
    case FatBootField::kTotalSectors: return text(u"its total sector count is 0.");
    // Here the value is the sector where the areas end: 600 with a limit of 512 reads "end at
    // sector 600 of its 512 sectors".
    case FatBootField::kAreasPastVolume:
      return text(u"its reserved sectors, FATs and root directory end at sector ") + N(f.value) + text(u" of its ") +
             N(f.limit) + text(u" sectors: no cluster of data fits after them.");
    case FatBootField::kVolumePastPartition:
      return text(u"it describes ") + N(f.value) + text(u" sectors, more than the ") + N(f.limit) +
             text(u" sectors of its partition.");
    case FatBootField::kClusterCount:
      return text(u"it has ") + N(f.value) +
             text(u" clusters, too many for a volume whose root directory has a fixed place (FAT12 or FAT16).");
    case FatBootField::kRootCluster:
      return text(u"its root directory cluster (") + N(f.value) + text(u") is not a cluster of the volume (2 to ") +
             N(f.limit) + u").";
    // DescribeFatBootFault handles kFatTooLarge before it calls this function.
    case FatBootField::kFatTooLarge:
    case FatBootField::kNone:
      break;
  }
  return {};
}

}  // namespace

std::u16string DescribeFatBootFault(const FatBootFault& fault) {
  if (fault.field == FatBootField::kFatTooLarge) {
    return GetLangString(0, u"The FAT volume's FAT of ") + N(fault.value) +
           GetLangString(0, u" sectors is larger than can be read.");
  }
  return GetLangString(0, u"The FAT volume's boot sector is damaged: ") + FieldText(fault);
}
