/*
 * Builds the track table of a source disc from several sources of falling quality: the full TOC,
 * then the plain TOC, then the size in an ISO 9660 volume descriptor. Track information from the
 * drive then refines the result with sessions, gaps and modes, so it has to run after the table is
 * filled. A single track on media written in place is finally cut to the file system found on it.
 * Virtual drives skip all of this and take their layout from the service. The public functions
 * return 0 on failure, and every path fills the caller's DiscLayout and SourceDiscInfo together.
 */
#include "devices/source_layout.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/byte_order.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "devices/device_clock.h"
#include "devices/disc_reader.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "devices/virtual_drive_device.h"
#include "filesystems/udf/udf_partition_maps.h"
#include "filesystems/udf/udf_reader.h"

namespace devices {
namespace {

// No medium holds this many sectors (the largest holds about 64 million). Every address and
// length a drive reports for a track must lie within it either way, which also keeps their sums
// and differences far from overflow.
constexpr int32_t kMaxDiscSectors = 1 << 28;

// Negative addresses pass on purpose, since a CD's first pregap lies before sector 0. Two accepted
// values add up to less than 2^29 in size, well inside int32_t.
bool IsDiscAddress(int64_t value) { return value > -kMaxDiscSectors && value < kMaxDiscSectors; }

// The first sector after the partition that holds the UDF file set of the disc, or -1 when the
// disc holds no UDF volume. The volume is read as a document over the drive (through the
// core's disc reads, which find the drive by its letter), without its directory tree.
int64_t UdfPartitionEnd(DriveHandle h, int32_t discSectors) {
  if (h == nullptr || h->letter == 0 || discSectors <= 0) return -1;
  // The deleter frees the document on every return below, so nothing taken from the volume may
  // outlive this function; only the computed number leaves it.
  const std::unique_ptr<ImageDocument, decltype(&FreeImageDocument)> doc(AllocImageDocument(), &FreeImageDocument);
  if (!doc) return -1;
  doc->kind = DOC_KIND_ISO;
  doc->discDocument = 1;
  doc->quietReads = 1;
  doc->ownsTree = 1;  // the whole volume, not only its recognition sequence
  doc->imagePath = std::u16string{h->letter, u':'};
  doc->sectorCount = discSectors;
  if (OpenUdfVolume(doc.get(), 0) != 1 || doc->udfVolume == nullptr) return -1;
  const UdfVolume& volume = *doc->udfVolume;
  // The index is checked before use because it is a property of the volume being read, and one
  // beyond the map table would read past it.
  if (volume.fileSetPartition >= volume.mapCount) return -1;
  const UdfPartitionMap& map = volume.maps[volume.fileSetPartition];
  return int64_t{map.start} + map.length;
}

// Minute, second and frame at 75 frames a second, less the 150 frames before sector 0: 00:02:00
// gives 2 * 75 - 150 = 0, and 00:00:00 gives -150.
int32_t MsfToLba(const uint8_t* msf) { return (msf[0] * 60 + msf[1]) * 75 + msf[2] - 150; }

// Resets the counts and the per-track arrays only. The media type, first track number and layout
// sector size survive, which lets ReadOnce set the media type first and still clear the table
// again between attempts.
void ClearLayout(DiscLayout* layout) {
  layout->trackCount = 0;
  layout->sessionCount = 0;
  layout->trackMode.fill(0);
  layout->trackStart.fill(0);
  layout->trackPregap.fill(0);
  layout->trackPostgap.fill(0);
  layout->trackLength.fill(0);
  layout->trackSession.fill(0);
  layout->trackSectorSize.fill(0);
}

// Reads a TOC of unknown size: `first` bytes to begin with, then once more at full size if the
// header announces more. The result is empty on failure and otherwise holds no bytes beyond the
// announced length, so callers can walk it by its size.
std::vector<uint8_t> ReadTocWhole(DriveHandle h, uint8_t format, bool msf, uint32_t first) {
  std::vector<uint8_t> toc(first);
  if (!MmcReadToc(h, msf, format, toc.data(), first)) return {};
  // The length field does not count its own two bytes. A plain TOC with one track and the lead-out
  // announces 18, so the whole is 20 bytes: a header of 4 and two entries of 8.
  const uint32_t whole = GetBe16(toc.data()) + 2u;
  if (whole > first && whole <= 65536) {
    toc.assign(whole, 0);
    if (!MmcReadToc(h, msf, format, toc.data(), whole)) {
      DeviceSleep(100);
      if (!MmcReadToc(h, msf, format, toc.data(), whole)) return {};
    }
  }
  // Only ever shrinks the buffer, dropping the unused tail that would otherwise be parsed as
  // entries of zeros.
  toc.resize(std::min<size_t>(toc.size(), GetBe16(toc.data()) + 2u));
  return toc;
}

// 0x10 (CD-I) and 0x20 (CD-ROM XA) are the disc types whose data tracks use Mode 2. The result is
// a first guess, which ApplyTrackInformation replaces when the drive reports a data mode.
uint8_t DataModeOfDiscType(uint8_t discType) {
  const bool mode2 = discType == 0x10 || discType == 0x20 || discType == 1 || discType == 2;
  return mode2 ? uint8_t{TRACK_MODE_MODE2} : uint8_t{TRACK_MODE_MODE1};
}

// The full TOC of a CD; false when it is missing or inconsistent.
bool ReadFullToc(DriveHandle h, DiscLayout* layout) {
  // 1104 bytes hold the 4-byte header and 100 entries of 11 bytes; longer tables cost a second
  // read.
  const std::vector<uint8_t> toc = ReadTocWhole(h, 2, true, 1104);
  if (toc.size() < 4 + 11) return false;
  int session = -1;
  int first = 0;
  int last = 0;
  int expected = 0;
  uint8_t discType = 0;
  int sessions = 0;
  for (size_t at = 4; at + 11 <= toc.size(); at += 11) {
    const uint8_t* d = &toc[at];
    // A new session number restarts the track range, so the entries of one session must stand
    // together. Sessions are numbered by counting these changes, and trackSession holds that count
    // less one.
    if (d[0] != session) {
      session = d[0];
      first = last = expected = 0;
      ++sessions;
    }
    // Only entries with ADR 1 carry track positions; others would be misread as tracks or
    // lead-outs.
    if ((d[1] >> 4) != 1) continue;
    const uint8_t point = d[3];
    const int32_t at_lba = MsfToLba(&d[8]);
    if (point == 0xA0) {
      first = d[8];
      discType = d[9];
      expected = first;
    } else if (point == 0xA1) {
      last = d[8];
    } else if (point == 0xA2) {
      if (layout->trackCount > 0 && layout->trackSession[layout->trackCount - 1] == sessions - 1) {
        const int t = layout->trackCount - 1;
        layout->trackLength[t] = at_lba - layout->trackStart[t];
      }
    } else if (point >= 1 && point <= 99) {
      // Track numbers must run without a gap inside the range given by A0 and A1, which therefore
      // have to come first. With A0 = 1 and A1 = 3, the points 1, 2, 3 pass, while 1, 3 rejects
      // the whole TOC and leaves the work to the plain one.
      if (point != expected || point < first || point > last || layout->trackCount >= kMaxDiscTracks) return false;
      ++expected;
      const int t = layout->trackCount++;
      layout->trackStart[t] = at_lba;
      layout->trackSession[t] = sessions - 1;
      // Bit 2 of the control field marks a data track; the disc type of the session's A0 entry
      // then picks the mode.
      layout->trackMode[t] = (d[1] & 0x04) == 0 ? uint8_t{TRACK_MODE_AUDIO} : DataModeOfDiscType(discType);
      // A track ends where the next one starts, but only within a session: across sessions the
      // lead-out ends it, as the gap between them belongs to neither track.
      if (t > 0 && layout->trackSession[t - 1] == sessions - 1) layout->trackLength[t - 1] = at_lba - layout->trackStart[t - 1];
    }
  }
  // Fewer tracks than sessions means that some session has none, so the table cannot be trusted.
  if (layout->trackCount == 0 || layout->trackCount < sessions) return false;
  // The lead-out of the last session closes its last track (the A2 entry may precede the tracks).
  for (size_t at = 4; at + 11 <= toc.size(); at += 11) {
    const uint8_t* d = &toc[at];
    if ((d[1] >> 4) != 1 || d[3] != 0xA2) continue;
    const int sessionIndex = d[0] - 1;
    for (int t = layout->trackCount - 1; t >= 0; --t) {
      if (layout->trackSession[t] == sessionIndex) {
        layout->trackLength[t] = MsfToLba(&d[8]) - layout->trackStart[t];
        break;
      }
    }
  }
  layout->sessionCount = sessions;
  layout->layoutSectorSize = 2352;
  return true;
}

// The plain TOC names no sessions, so trackSession stays 0 here until ApplyTrackInformation fills
// it in.
bool ReadPlainToc(DriveHandle h, DiscLayout* layout, uint32_t media, uint8_t discType) {
  const std::vector<uint8_t> toc = ReadTocWhole(h, 0, false, 804);
  if (toc.size() < 4 + 16) return false;
  const bool cd = IsCdMedia(media);
  std::vector<std::pair<int32_t, uint8_t>> entries;
  for (size_t at = 4; at + 8 <= toc.size(); at += 8) {
    const auto lba = static_cast<int32_t>(GetBe32(&toc[at + 4]));
    if (!IsDiscAddress(lba)) return false;
    entries.emplace_back(lba, toc[at + 1]);
  }
  // The last entry is the lead-out and serves only as an end. Starts 0 and 15000 with the lead-out
  // at 40000 give lengths of 15000 and 25000; entries out of order make a length negative and
  // reject the table.
  for (size_t i = 0; i + 1 < entries.size() && layout->trackCount < kMaxDiscTracks; ++i) {
    const int t = layout->trackCount;
    const int32_t length = entries[i + 1].first - entries[i].first;
    if (length < 0) return false;
    layout->trackStart[t] = entries[i].first;
    layout->trackLength[t] = length;
    const bool audio = (entries[i].second & 0x04) == 0;
    layout->trackMode[t] = audio ? uint8_t{TRACK_MODE_AUDIO} : (cd ? DataModeOfDiscType(discType) : uint8_t{TRACK_MODE_MODE1});
    ++layout->trackCount;
  }
  layout->layoutSectorSize = cd ? 2352 : 2048;
  return layout->trackCount > 0;
}

// Asks the drive about tracks 1, 2, 3 and so on until one fails or reports an impossible address.
// Whatever the TOC gave for the remaining tracks then stands, so an early stop loses detail but no
// tracks.
void ApplyTrackInformation(DriveHandle h, DiscLayout* layout, uint32_t media, bool fullToc) {
  const bool cd = IsCdMedia(media);
  const int tocTracks = layout->trackCount;
  for (int t = 0; t < kMaxDiscTracks; ++t) {
    std::array<uint8_t, 48> info{};
    bool ok = MmcReadTrackInfo(h, false, 1, static_cast<uint32_t>(t + 1), info.data(), info.size());
    if (!ok && t == 0) {
      DeviceSleep(100);
      ok = MmcReadTrackInfo(h, false, 1, 1, info.data(), info.size());
    }
    if (!ok) break;
    const auto start = static_cast<int32_t>(GetBe32(&info[8]));
    auto size = static_cast<int32_t>(GetBe32(&info[24]));
    const auto nwa = static_cast<int32_t>(GetBe32(&info[12]));
    if (!IsDiscAddress(start) || !IsDiscAddress(size) || !IsDiscAddress(nwa)) break;
    // Beyond the TOC, only media other than CDs may gain tracks, for example those of a session
    // still open. A track with nothing written ends the search; a partly written one counts up to
    // its next writable address, so start 1000 and next address 5000 give 4000 sectors.
    if (t >= tocTracks) {
      if (cd || layout->trackCount >= kMaxDiscTracks) break;
      const bool incomplete = (info[7] & 0x01) != 0;
      if (incomplete && nwa == start) break;
      if (incomplete && nwa > start) size = nwa - start;
      layout->trackStart[t] = start;
      layout->trackLength[t] = size;
      layout->trackSession[t] = info[3] > 0 ? info[3] - 1 : 0;
      layout->trackMode[t] = TRACK_MODE_MODE1;
      layout->trackCount = t + 1;
      continue;
    }
    layout->trackSession[t] = info[3] > 0 ? info[3] - 1 : layout->trackSession[t];
    if (!cd) {
      layout->trackMode[t] = TRACK_MODE_MODE1;
      continue;
    }
    // The TOC length reaches to the next start, while the drive reports the track alone, so the
    // difference is the gap behind it. Lengths of 10152 and 10000 give a postgap of 152.
    if (start == layout->trackStart[t] && layout->trackLength[t] >= size) {
      layout->trackPostgap[t] = layout->trackLength[t] - size;
      layout->trackLength[t] = size;
    }
    // That gap is divided once the following track's session is known: 152 becomes a postgap of 2
    // and a pregap of 150 for this track, and 150 becomes pregap alone. Other sizes stay with the
    // earlier track.
    if (t > 0 && layout->trackSession[t - 1] == layout->trackSession[t]) {
      if (layout->trackPostgap[t - 1] == 152) {
        layout->trackPostgap[t - 1] = 2;
        layout->trackPregap[t] = 150;
      } else if (layout->trackPostgap[t - 1] == 150) {
        layout->trackPostgap[t - 1] = 0;
        layout->trackPregap[t] = 150;
      }
    }
    const uint8_t dataMode = info[6] & 0x0F;
    if (dataMode == 1) layout->trackMode[t] = TRACK_MODE_MODE1;
    else if (dataMode == 2) layout->trackMode[t] = TRACK_MODE_MODE2;
    else if (dataMode == 0x0F && !fullToc) layout->trackMode[t] = TRACK_MODE_AUDIO;
  }
}

int ReadOnce(DriveHandle h, DiscLayout* layout, SourceDiscInfo* info) {
  ClearLayout(layout);
  *info = SourceDiscInfo{};
  const uint32_t media = DetectMediaType(h);
  layout->mediaType = static_cast<uint8_t>(media);
  layout->firstTrackNumber = 1;
  std::array<uint8_t, 42> disc{};
  uint32_t sessionsOnDisc = 1;
  uint8_t discType = 0;
  if (MmcReadDiscInfo(h, 0, disc.data(), disc.size())) {
    info->discStatus = disc[2] & 0x03;
    info->lastSessionState = (disc[2] >> 2) & 0x03;
    // The session count is split into a low byte at 4 and a high byte at 9; at least one session
    // is assumed.
    sessionsOnDisc = std::max<uint32_t>(1, (uint32_t{disc[9]} << 8) | disc[4]);
    discType = disc[8];
  }
  const bool fullToc = IsCdMedia(media) || media == MEDIA_UNKNOWN ? ReadFullToc(h, layout) : false;
  if (fullToc) {
    if (layout->mediaType == MEDIA_UNKNOWN) layout->mediaType = MEDIA_CD_ROM;
  } else {
    ClearLayout(layout);
    if (ReadPlainToc(h, layout, media, discType)) {
      layout->sessionCount = static_cast<int32_t>(sessionsOnDisc);
    } else {
      ClearLayout(layout);
      layout->layoutSectorSize = 2048;
      std::array<uint8_t, 2048> pvd{};
      // Sector 16 holds the primary volume descriptor of an ISO 9660 disc, with its sector count
      // at byte 80. This rescues discs whose drive returns no usable TOC.
      if (ReadDiscDataSectors(h, pvd.data(), 16, 1) && pvd[0] == 1 && std::equal(pvd.begin() + 1, pvd.begin() + 6, "CD001")) {
        const uint32_t size = GetLe32(&pvd[80]);
        if (size > 0 && size < static_cast<uint32_t>(kMaxDiscSectors)) {
          layout->trackCount = 1;
          layout->trackLength[0] = static_cast<int32_t>(size);
          layout->trackMode[0] = TRACK_MODE_MODE1;
        }
      }
    }
  }
  ApplyTrackInformation(h, layout, media, fullToc);
  for (int t = 0; t < layout->trackCount; ++t) layout->trackSectorSize[t] = layout->layoutSectorSize;
  // Replaces the earlier count, because track information may have moved tracks to other sessions
  // or added some.
  if (layout->trackCount > 0) layout->sessionCount = layout->trackSession[layout->trackCount - 1] + 1;
  if (layout->trackCount == 1 && (media == MEDIA_DVD_RAM || media == MEDIA_DVD_PLUS_RW || media == MEDIA_DVD_PLUS_RW_DL ||
                                  media == MEDIA_BD_RE)) {
    // The chunk is the error correction block of the medium: 32 sectors on BD, 16 on DVD.
    TrimOverwritableSource(h, layout, info, IsBdMedia(media) ? 32 : 16);
  }
  if (media == MEDIA_DVD_RW_RO || (media == MEDIA_BD_RE && info->discStatus == 2)) {
    info->discStatus = 1;
    info->lastSessionState = 1;
  }
  info->multiTrack = layout->sessionCount > 1 || layout->trackCount > 1 ||
                     (layout->trackCount > 0 && layout->trackMode[0] == TRACK_MODE_AUDIO);
  info->dataOnly = !IsCdSource(h, media);
  return 1;
}

}  // namespace

bool IsCdSource(DriveHandle h, uint32_t media) {
  if (media >= 1 && media <= 15) return true;
  if (media != MEDIA_UNKNOWN) return false;
  std::vector<uint8_t> raw(2352);
  return ReadDiscRawSectors(h, raw.data(), 0, 1);
}

// Works on track 0 alone, so the layout must have exactly one track. A read error or an
// implausible size leaves the length as it was.
void TrimOverwritableSource(DriveHandle h, DiscLayout* layout, SourceDiscInfo* info, uint32_t chunk) {
  std::array<uint8_t, 2048> sector{};
  if (!ReadDiscDataSectors(h, sector.data(), 16, 1)) return;
  int64_t used = -1;
  if (std::equal(sector.begin() + 1, sector.begin() + 6, "CD001")) {
    if (sector[0] != 1) return;
    const uint32_t size = GetLe32(&sector[80]);
    // Rounds up to whole chunks: 1000 sectors in chunks of 16 become 1008. Results below 18 are
    // refused, since the volume's descriptors alone reach through sector 17.
    used = (int64_t{size} + chunk - 1) / chunk * chunk;
    if (used < 18) return;
  } else if (const int64_t partitionEnd = UdfPartitionEnd(h, layout->trackLength[0]); partitionEnd > 0) {
    // A UDF-only disc: its data ends with the partition of its file set; the chunk after it
    // holds the closing anchor of a disc that was written whole.
    used = (partitionEnd + chunk) / chunk * chunk;
    if (used < 260) return;
  } else {
    // Neither file system: a disc whose first 26 sectors are all zero is empty.
    if (AreSectorsZero(h, 0, 26) == 1) {
      info->untrimmedLength = layout->trackLength[0];
      layout->trackCount = 0;
      layout->trackLength[0] = 0;
    }
    return;
  }
  // The track is never lengthened, and untrimmedLength stays 0 when nothing was cut.
  if (used < layout->trackLength[0]) {
    info->untrimmedLength = layout->trackLength[0];
    layout->trackLength[0] = static_cast<int32_t>(used);
  }
}

int ReadSourceDiscLayout(DriveHandle handle, DiscLayout* layout, SourceDiscInfo* info) {
  if (handle == nullptr || layout == nullptr || info == nullptr) return 0;
  // A virtual drive answers no TOC or track information commands, so the reads in ReadOnce would
  // find nothing.
  if (VirtualDriveTransport* drive = AsVirtualDrive(handle)) {
    ClearLayout(layout);
    *info = SourceDiscInfo{};
    return ReadVirtualDriveLayout(*drive, handle, layout, info);
  }
  const int ok = ReadOnce(handle, layout, info);
  // A drive that had not yet recognised the medium: once more.
  if (ok && layout->mediaType == MEDIA_NONE && layout->trackCount > 0) return ReadOnce(handle, layout, info);
  return ok;
}

int ReadSourceLayoutFromLetter(char16_t letter, DiscLayout* layout, SourceDiscInfo* info) {
  DriveHandle handle = OpenDiscDevice(letter);
  if (handle == nullptr) return 0;
  const int ok = ReadSourceDiscLayout(handle, layout, info);
  CloseDiscDevice(handle);
  return ok;
}

}  // namespace devices
