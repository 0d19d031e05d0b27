// Byte ranges of an image read through ReadImageSectors. The whole sectors inside the range go
// straight into the caller's buffer; only a partial first and last sector pass through a small
// local sector buffer. The document's own staging buffer is never used here: the raw-sector
// readers behind ReadImageSectors stage through it themselves, so copying out of it after a
// read would hand back bytes that the next read already overwrote.
#include "filesystems/hfs/read_image_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/sector_io.h"

namespace {

constexpr uint64_t kSector = 2048;
// ReadImageSectors takes an int count; larger ranges are split.
constexpr uint64_t kMaxSectorsPerCall = 1u << 16;

bool ReadWholeSectors(ImageDocument* doc, uint64_t firstSector, uint8_t* out, uint64_t count) {
  while (count > 0) {
    const uint64_t now = std::min(count, kMaxSectorsPerCall);
    if (firstSector > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    const int want = static_cast<int>(now);
    if (ReadImageSectors(doc, static_cast<int64_t>(firstSector), out, want) != want) return false;
    firstSector += now;
    out += now * kSector;
    count -= now;
  }
  return true;
}

// Copies part of one sector: bytes [from, from + length) of sector `sector`.
bool ReadPartialSector(ImageDocument* doc, uint64_t sector, size_t from, uint8_t* out, size_t length) {
  uint8_t staging[kSector];
  if (!ReadWholeSectors(doc, sector, staging, 1)) return false;
  std::memcpy(out, staging + from, length);
  return true;
}

}  // namespace

size_t ReadImageBytes(ImageDocument* doc, uint64_t offset, uint8_t* buffer, size_t length) {
  if (doc == nullptr || buffer == nullptr || length == 0) return 0;
  if (std::numeric_limits<uint64_t>::max() - offset < length) return 0;
  uint64_t sector = offset / kSector;
  size_t within = static_cast<size_t>(offset % kSector);
  size_t done = 0;
  if (within != 0) {
    const size_t now = std::min(length, static_cast<size_t>(kSector) - within);
    if (!ReadPartialSector(doc, sector, within, buffer, now)) return 0;
    done = now;
    ++sector;
  }
  const uint64_t whole = (length - done) / kSector;
  if (whole > 0) {
    if (!ReadWholeSectors(doc, sector, buffer + done, whole)) return 0;
    done += static_cast<size_t>(whole * kSector);
    sector += whole;
  }
  if (done < length && !ReadPartialSector(doc, sector, 0, buffer + done, length - done)) return 0;
  return length;
}

int ReadImage512Sectors(ImageDocument* doc, uint64_t sector, uint8_t* buffer, uint32_t count) {
  count &= 0xFFFFFFu;
  if (count == 0 || sector > std::numeric_limits<uint64_t>::max() / 512) return 0;
  return ReadImageBytes(doc, sector * 512, buffer, size_t{count} * 512) != 0 ? static_cast<int>(count) : 0;
}
