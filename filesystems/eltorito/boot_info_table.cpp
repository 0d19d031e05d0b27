// The two structures inside El Torito boot images that the catalog logic inspects: the
// boot-info table that isolinux-style no-emulation loaders carry at byte 8 (as mkisofs defines
// it: little-endian primary descriptor LBA, own LBA, length, and a 32-bit word sum from byte 64)
// and the master boot record of a hard-disk emulation image (four 16-byte partition entries
// from byte 446, signature 55 AA at 510).
#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "filesystems/eltorito/boot_catalog.h"

namespace {

constexpr size_t kInfoTableStart = 8;
constexpr size_t kInfoTableEnd = 64;  // the sum starts here

// Sum of the little-endian 32-bit words from byte 64 up to `size` rounded up to 4 (bytes past
// the buffer count as zero).
uint32_t BootImageWordSum(std::span<const uint8_t> image, uint32_t size) {
  uint32_t sum = 0;
  const size_t end = std::min<size_t>(size, image.size());
  size_t i = kInfoTableEnd;
  for (; i + 4 <= end; i += 4) sum += GetLe32(image.data() + i);
  if (i < end) {
    uint8_t tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, image.data() + i, end - i);
    sum += GetLe32(tail);
  }
  return sum;
}

}  // namespace

uint64_t GrubBootInfoValue(uint32_t lba) { return uint64_t{lba} * 4 + 5; }

bool CheckBootInfoTable(std::span<const uint8_t> image, int64_t lba, uint32_t size) {
  if (image.size() < kInfoTableEnd || size < kInfoTableEnd) return false;
  if (BootImageWordSum(image, size) != GetLe32(image.data() + 20)) return false;
  if (GetLe32(image.data() + 16) != size) return false;
  return lba < 0 || GetLe32(image.data() + 12) == static_cast<uint64_t>(lba);
}

void PatchBootInfoTable(BootCatalog* catalog) {
  auto& image = catalog->bootImage;
  if (image.size() < kInfoTableEnd) return;
  std::memset(image.data() + kInfoTableStart, 0, kInfoTableEnd - kInfoTableStart);
  if (catalog->hasGrubBootInfo && image.size() >= kGrubBootInfoOffset + 8) {
    PutLe64(image.data() + kGrubBootInfoOffset, GrubBootInfoValue(catalog->bootImageLba));
  }
  PutLe32(image.data() + 8, catalog->descriptorLba);
  PutLe32(image.data() + 12, catalog->bootImageLba);
  PutLe32(image.data() + 16, catalog->bootImageSize);
  PutLe32(image.data() + 20, BootImageWordSum(image, catalog->bootImageSize));
}

int64_t HardDiskBootImageSize(std::span<const uint8_t> sector, uint8_t* systemType) {
  if (sector.size() < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return -1;
  // The image ends where its furthest partition ends; a partition need not start near the
  // table (partitioning tools align the first one at sector 2048) and may hold 65,536 sectors
  // or more.
  uint64_t endSector = 0;
  bool found = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* entry = sector.data() + 446 + 16 * i;
    if (entry[4] == 0) continue;
    if (!found && systemType != nullptr) *systemType = entry[4];
    found = true;
    endSector = std::max<uint64_t>(endSector, uint64_t{GetLe32(entry + 8)} + GetLe32(entry + 12));
  }
  if (!found || endSector == 0) return -1;
  return static_cast<int64_t>(endSector * 512);
}
