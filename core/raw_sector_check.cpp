// Classifies raw sectors read from an image against ECMA-130: a Mode 1 sector stored with its
// header (user data at 16) is checked through its EDC; Mode 2 and header-less layouts carry no
// EDC that this check can use and are only classified.
#include <cstring>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/raw_sectors.h"

namespace {

constexpr int kClassGood = 1;
constexpr int kClassEdcMismatch = 2;
constexpr int kClassMode2 = 4;
constexpr int kClassVideoCd = 16;

uint32_t StoredEdc(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

int CheckRawSectorEdc(const ImageDocument* doc, const uint8_t* sector, int32_t /*lba*/) {
  if (doc->kind == DOC_KIND_ISO || doc->kind == DOC_KIND_DAA || doc->sectorSize == 2048) return kClassGood;
  if (doc->videoCdKind != 0) return kClassVideoCd;
  const int size = doc->sectorSize;
  const int userOffset = doc->userDataOffset;
  if (size == kMode2SectorSize) return kClassMode2;
  if (size == 2448 && userOffset == 24) return kClassMode2;
  if (size == kRawSectorSize && (sector[15] == 2 || userOffset == 24)) return kClassMode2;
  // A 2448-byte sector is a raw sector followed by its subchannel: its first 2352 bytes check
  // the same way.
  if ((size == kRawSectorSize || size == 2448) && userOffset == 16) {
    return ComputeEdc(sector, kMode1EdcOffset) == StoredEdc(sector + kMode1EdcOffset) ? kClassGood
                                                                                      : kClassEdcMismatch;
  }
  return kClassGood;
}

void (*g_edcMismatchSink)(uint64_t offset) = nullptr;

void CheckRawReads(const ImageDocument* doc, const uint8_t* sectors, int32_t lba, int count) {
  const int size = doc->sectorSize;
  if (size <= 0) return;
  for (int i = 0; i < count; ++i) {
    if (g_lastErrorCode == ERR_CANCELLED) return;
    if (CheckRawSectorEdc(doc, sectors + static_cast<size_t>(i) * size, lba + i) != kClassEdcMismatch) continue;
    const int64_t offset = int64_t{lba + i} * size + doc->dataOffset;
    if (g_edcMismatchSink != nullptr && offset >= 0) g_edcMismatchSink(static_cast<uint64_t>(offset));
  }
}

void CheckLayoutRawSector(const uint8_t* sector, int64_t lba) {
  if (g_edcMismatchSink == nullptr || sector[15] != 1 || lba < 0) return;
  if (ComputeEdc(sector, kMode1EdcOffset) != StoredEdc(sector + kMode1EdcOffset)) {
    g_edcMismatchSink(static_cast<uint64_t>(lba) * kRawSectorSize);
  }
}
