// Raw 2352-byte sectors of a document read through its disc layout. Each track spans six
// boundaries: b0 = start - pregap, b1 = start - source-held pregap (not below b0), b2 = start,
// b3 = b2 + length, b4 = b3 + source-held postgap (not above b5), b5 = b3 + postgap. Stretches
// b0..b1 and b4..b5 are gaps the source does not hold and are built as empty sectors of the
// track's mode; b1..b4 come from the track's file (or the disc, or a decoded music file).
//
// Track files store 2352-byte sectors (read as they are), 2448-byte sectors (raw plus 96 bytes
// of sub-channel, which are dropped), or 2048/2336-byte sectors, which are turned into raw
// sectors with sync, header and, for 2048 bytes, EDC and ECC of the track's mode.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/disc_layout.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/raw_sectors.h"
#include "core/services.h"

namespace {

constexpr int kRaw = kRawSectorSize;

void BuildEmptySector(uint8_t mode, int32_t lba, uint8_t* out) {
  std::memset(out, 0, kRaw);
  switch (mode) {
    case TRACK_MODE_AUDIO:
      return;
    case TRACK_MODE_MODE2:
    case TRACK_MODE_MODE2_FORM1:
    case TRACK_MODE_MODE2_RAW:
      EncodeMode2Form1Sector(lba, nullptr, out);
      return;
    case TRACK_MODE_MODE2_FORM2:
      EncodeMode2Form2Sector(lba, 0, 0, 0x20, 0, nullptr, out);
      return;
    default:
      EncodeMode1Sector(lba, nullptr, out);
      return;
  }
}

// A 2048-byte stored sector encoded in the track's mode; false for audio.
bool EncodeUserSector(uint8_t mode, int32_t lba, const uint8_t* data, uint8_t* out) {
  std::memset(out, 0, kRaw);
  switch (mode) {
    case TRACK_MODE_AUDIO:
      return false;
    case TRACK_MODE_MODE2:
    case TRACK_MODE_MODE2_FORM1:
    case TRACK_MODE_MODE2_RAW:
      EncodeMode2Form1Sector(lba, data, out);
      return true;
    case TRACK_MODE_MODE2_FORM2: {
      uint8_t padded[kForm2DataSize] = {};
      std::memcpy(padded, data, 2048);
      EncodeMode2Form2Sector(lba, 0, 0, 0x20, 0, padded, out);
      return true;
    }
    default:
      EncodeMode1Sector(lba, data, out);
      return true;
  }
}

FileHandle TrackFile(const ImageDocument* doc, const DiscLayout* layout, int t) {
  const FileHandle own = layout->trackFileHandle[t];
  return own != kNoFile ? own : doc->imageFile;
}

// Reads `count` sectors of the file-held stretch of track t; the sectors delivered.
int ReadTrackFileSectors(ImageDocument* doc, const DiscLayout* layout, int t, int64_t lba, int count, uint8_t* out) {
  const int32_t size = layout->trackSectorSize[t];
  if (size <= 0 || size > kMaxStoredSectorSize) return 0;
  const int64_t relative = (lba - layout->trackStart[t]) * size;
  const int64_t signedPos = static_cast<int64_t>(layout->trackFileOffset[t]) + relative;
  if (signedPos < 0) return 0;
  const uint64_t position = static_cast<uint64_t>(signedPos);
  const uint64_t end = layout->trackFileEnd[t];
  if (position >= end) return 0;
  // A request that reaches a whole stored sector beyond the end delivers nothing; one that ends
  // inside the last partial sector is served with zeros behind the end.
  const uint64_t requestEnd = position + static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
  if (requestEnd > end && requestEnd - end >= static_cast<uint64_t>(size)) return 0;
  const FileHandle file = TrackFile(doc, layout, t);

  if (size == kRaw) {
    const uint64_t available = std::min<uint64_t>(requestEnd, end) - position;
    if (available < requestEnd - position) std::memset(out, 0, static_cast<size_t>(count) * kRaw);
    return ReadAt(file, out, position, static_cast<size_t>(available)) ? count : 0;
  }
  std::vector<uint8_t> stored(static_cast<size_t>(size));
  for (int i = 0; i < count; ++i) {
    const uint64_t at = position + static_cast<uint64_t>(i) * static_cast<uint64_t>(size);
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(size), end - at);
    std::fill(stored.begin(), stored.end(), 0);
    if (!ReadAt(file, stored.data(), at, static_cast<size_t>(take))) return i;
    uint8_t* raw = out + static_cast<size_t>(i) * kRaw;
    const int32_t sectorLba = static_cast<int32_t>(lba + i);
    if (size == kMode2SectorSize) {
      EncodeMode2Sector(sectorLba, stored.data(), raw);
    } else if (size == 2048) {
      if (!EncodeUserSector(layout->trackMode[t], sectorLba, stored.data(), raw)) return i;
    } else if (size > kRaw) {
      std::memcpy(raw, stored.data(), kRaw);  // raw sector followed by sub-channel data
    } else {
      return i;
    }
  }
  return count;
}

int ReadTrackRawSectors(ImageDocument* doc, DiscLayout* layout, int stretch, int64_t lba, int count, int t,
                        uint8_t* out) {
  if (stretch == 1 || stretch == 5) {
    for (int i = 0; i < count; ++i) {
      BuildEmptySector(layout->trackMode[t], static_cast<int32_t>(lba + i), out + static_cast<size_t>(i) * kRaw);
    }
    return count;
  }
  if (layout->trackDecoder[t] != 0) {
    return ReadWmaTrackData(layout, t, out, static_cast<uint32_t>(lba), static_cast<uint32_t>(count)) ? count : 0;
  }
  if (doc->discDocument && doc->imageFile == kNoFile) {
    int64_t position = 0;
    if (stretch == 2) position = layout->trackSourcePregap[t] + lba - layout->trackStart[t] + 1;
    if (stretch == 4) position = lba - layout->trackLength[t] - layout->trackStart[t] + 1;
    return ReadDiscSectors(doc, layout, t, kNoFile, out, static_cast<uint32_t>(lba), static_cast<uint32_t>(count), 1,
                           position, doc->imagePath)
               ? count
               : 0;
  }
  return ReadTrackFileSectors(doc, layout, t, lba, count, out);
}

// One walk over the tracks; the sectors delivered.
int ReadLayoutPiece(ImageDocument* doc, DiscLayout* layout, int64_t lba, uint8_t* buffer, int count) {
  int done = 0;
  int t = 0;
  const int tracks = std::min(layout->trackCount, kMaxDiscTracks);
  while (done < count && t < tracks) {
    const int64_t pos = lba + done;
    std::array<int64_t, 6> b{};
    b[0] = int64_t{layout->trackStart[t]} - layout->trackPregap[t];
    b[1] = std::max<int64_t>(int64_t{layout->trackStart[t]} - layout->trackSourcePregap[t], b[0]);
    b[2] = layout->trackStart[t];
    b[3] = b[2] + layout->trackLength[t];
    b[5] = b[3] + layout->trackPostgap[t];
    b[4] = std::min<int64_t>(b[3] + layout->trackSourcePostgap[t], b[5]);
    if (pos < b[0]) break;
    if (pos >= b[5]) {
      ++t;
      continue;
    }
    int stretch = 1;
    while (stretch < 5 && pos >= b[stretch]) ++stretch;
    const int n = static_cast<int>(std::min<int64_t>(b[stretch] - pos, count - done));
    const int got = ReadTrackRawSectors(doc, layout, stretch, pos, n, t, buffer + static_cast<size_t>(done) * kRaw);
    done += got;
    if (got != n) break;
  }
  return done;
}

}  // namespace

int ReadLayoutRawSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || doc->discLayout == nullptr || buffer == nullptr || count <= 0) return 0;
  return ReadLayoutPiece(doc, doc->discLayout, lba, buffer, count);
}

int ReadLayoutUserSectors(ImageDocument* doc, int64_t lba, uint8_t* buffer, int count) {
  if (doc == nullptr || doc->discLayout == nullptr || buffer == nullptr || count <= 0) return 0;
  // Every user-sector read of a document opened with a sheet comes here, so the raw sectors are
  // fetched in pieces rather than with one file call each. A short piece is retried one sector
  // at a time, which delivers exactly the sectors a sector-by-sector read would.
  constexpr int kUserPieceSectors = 64;
  std::vector<uint8_t> raw(static_cast<size_t>(std::min(count, kUserPieceSectors)) * kRaw);
  int piece = kUserPieceSectors;
  int done = 0;
  while (done < count) {
    const int want = std::min(piece, count - done);
    const int got = ReadLayoutPiece(doc, doc->discLayout, lba + done, raw.data(), want);
    for (int i = 0; i < got; ++i) {
      const uint8_t* sector = raw.data() + static_cast<size_t>(i) * kRaw;
      const uint8_t mode = sector[15];
      const bool synced = sector[0] == 0 && sector[11] == 0 && sector[1] == 0xFF && sector[10] == 0xFF;
      if (!synced || (mode != 1 && mode != 2)) return done + i;  // audio or not a data sector
      if (doc->checkRawReads) CheckLayoutRawSector(sector, lba + done + i);
      std::memcpy(buffer + static_cast<size_t>(done + i) * 2048, sector + (mode == 1 ? 16 : 24), 2048);
    }
    done += got;
    if (got == want) continue;
    if (want == 1) return done;
    piece = 1;
  }
  return count;
}
