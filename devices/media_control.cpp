/*
 * Works out which kind of disc is in the drive and turns that code into names, capacities, blank
 * tests and zero fills. DetectMediaType starts from the drive's current profile and probes further
 * only while that answer is open, and each path that returns stores the code in
 * g_currentMediaType. The other functions take the code as an argument, so detection has to come
 * first. They branch on it because write-once, sequential and overwritable discs report free space
 * and blankness through different commands. WaitUnitReady stands apart: it polls the drive after
 * long operations and stretches its patience by g_driveSpeedFactor.
 */
#include "devices/media_control.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/language.h"
#include "devices/device_clock.h"
#include "devices/mmc_commands.h"
#include "devices/mmc_queries.h"
#include "devices/scsi_command.h"

namespace devices {

// The starting 0.0 lies outside both ranges tested in WaitUnitReady, so waits stay unscaled until
// a speed is stored.
std::atomic<double> g_driveSpeedFactor{0.0};

namespace {

// Translates an MMC profile number into a media code. 255 means the profile is not known here,
// which makes DetectMediaType go on probing.
uint32_t MediaFromProfile(uint16_t profile) {
  switch (profile) {
    case 0x0000: return 0;
    case 0x0008: return 1;
    case 0x0009: return 2;
    case 0x000A: return 3;
    case 0x0010: return 16;
    case 0x0011: return 17;
    case 0x0012: return 20;
    case 0x0013: return 19;
    case 0x0014: return 18;
    case 0x0015:
    case 0x0016: return 23;
    case 0x001A: return 22;
    case 0x001B: return 21;
    case 0x002A: return 26;
    case 0x002B: return 24;
    case 0x0040: return 32;
    case 0x0041: return 33;
    case 0x0042: return 35;
    case 0x0043: return 39;
    case 0x0050: return 48;
    case 0x0051: return 49;
    case 0x0052: return 50;
    default: return 255;
  }
}

// Tells DetectMediaType when the profile settles the matter. Profile 0x0014 gives 18 at once,
// while 0x0010 (DVD-ROM) and the BD profiles 0x0040 to 0x0043 stay open because later probes can
// still replace them with a more exact code.
bool ProfileIsFinal(uint16_t profile) {
  return profile >= 0x0009 && profile <= 0x0052 && profile != 0x0010 && !(profile >= 0x0040 && profile <= 0x0043);
}

// Maps the DVD book type, the high nibble of the physical format data. The layer flag matters for
// book type 2 only: 17 with one layer, 23 with two.
uint32_t MediaFromDvdBookType(uint8_t book, bool twoLayers) {
  switch (book) {
    case 0: return 16;
    case 1: return 20;
    case 2: return twoLayers ? 23 : 17;
    case 3: return 18;
    case 4: return 48;
    case 5: return 50;
    case 6: return 49;
    case 9: return 22;
    case 10: return 21;
    case 13: return 26;
    case 14: return 24;
    default: return 255;
  }
}

// Sharpens a BD code in two steps. The disc information is read only for codes 0, 32 and 255; then
// the pseudo-overwrite feature moves 33 to 34 and 36 to 37. An unknown disc marked BDR with two
// layers goes 255, 33, 36, and ends as 37 if that feature is current.
uint32_t RefineBdMedia(DriveHandle h, uint32_t code) {
  std::vector<uint8_t> reply(4100);
  if ((code == 0 || code == 32 || code == 255) &&
      MmcReadDiscStructure(h, 1, 0, 0, 0, reply.data(), static_cast<uint32_t>(reply.size()))) {
    // The length field does not count its own two bytes. The total is compared with 14 and 16
    // before those bytes are used, so a short reply leaves the code alone.
    const uint32_t got = GetBe16(reply.data()) + 2u;
    if (got > 14 && reply[4] == 'D' && reply[5] == 'I' && reply[12] == 'B' && reply[13] == 'D') {
      if (reply[14] == 'O') code = 32;
      else if (reply[14] == 'W') code = 39;
      else if (reply[14] == 'R') code = 33;
      if (got > 16 && (reply[16] >> 4) == 2) {
        if (code == 39) code = 40;
        else if (code == 33) code = 36;
        else if (code == 35) code = 38;
      }
    }
  }
  if (IsFeatureCurrent(h, 0x0038)) {
    if (code == 33) code = 34;
    else if (code == 36) code = 37;
  }
  return code;
}

}  // namespace

uint32_t DetectMediaType(DriveHandle h) {
  uint32_t code = 255;
  std::vector<uint8_t> config(1024);
  if (MmcGetConfiguration(h, 0, 0, config.data(), static_cast<uint32_t>(config.size()))) {
    // Bytes 6 and 7 of the configuration header hold the current profile.
    const uint16_t profile = GetBe16(&config[6]);
    code = MediaFromProfile(profile);
    if (ProfileIsFinal(profile) && code != 255) {
      g_currentMediaType = code;
      return code;
    }
  }
  std::array<uint8_t, 32> atip{};
  // Only CD-R and CD-RW carry ATIP, so a usable reply proves a recordable CD. Bit 6 of byte 6 is
  // the rewritable flag: clear gives 2, set gives 3.
  if (MmcReadToc(h, true, 4, atip.data(), atip.size()) && GetBe16(atip.data()) >= 5) {
    code = 2 + ((atip[6] >> 6) & 1);
    g_currentMediaType = code;
    return code;
  }
  // Codes still open are tried against the DVD write features. The double-layer DVD+R feature is
  // asked first, and the book type is read only if no feature gave an answer.
  if (code == 0 || code == 16 || code == 255) {
    if (IsFeatureCurrent(h, 0x003B)) code = 24;
    else if (IsFeatureCurrent(h, 0x002A)) code = 22;
    else if (IsFeatureCurrent(h, 0x002B)) code = 21;
    else if (IsFeatureCurrent(h, 0x002F)) {
      std::array<uint8_t, 42> info{};
      // Feature 0x002F covers both DVD-R and DVD-RW, so the erasable bit must be set before a
      // DVD-RW code is chosen. A current restricted overwrite feature then selects 19 over 18.
      if (MmcReadDiscInfo(h, 0, info.data(), info.size()) && (info[2] & 0x10) != 0) {
        code = IsFeatureCurrent(h, 0x002C) ? 19 : 18;
      }
    }
    std::vector<uint8_t> structure(2052);
    if (code == 0 || code == 16 || code == 255) {
      if (MmcReadDiscStructure(h, 0, 0, 0, 0, structure.data(), static_cast<uint32_t>(structure.size())) &&
          GetBe16(structure.data()) >= 3) {
        code = MediaFromDvdBookType(structure[4] >> 4, ((structure[6] >> 5) & 0x03) == 1);
      }
    }
  }
  // Settled CD, DVD and HD DVD codes leave here; 0, 32 to 47 and 255 go on to the BD step.
  if ((code >= 1 && code <= 31) || (code >= 48 && code <= 254)) {
    g_currentMediaType = code;
    return code;
  }
  code = RefineBdMedia(h, code);
  g_currentMediaType = code & 0xFF;
  return code & 0xFF;
}

// Several codes share one name, for example 33, 34 and 35, so a name cannot be turned back into a
// code.
std::u16string MediaTypeName(uint32_t code) {
  switch (code) {
    case 0: return GetLangString(32730, u"No Disc");
    case 1: return u"CD-ROM";
    case 2: return u"CD-R";
    case 3: return u"CD-RW";
    case 16: return u"DVD-ROM";
    case 17: return u"DVD-R";
    case 18:
    case 19: return u"DVD-RW";
    case 20: return u"DVD-RAM";
    case 21: return u"DVD+R";
    case 22: return u"DVD+RW";
    case 23: return u"DVD-R DL";
    case 24: return u"DVD+R DL";
    case 25: return u"DVD-RW DL";
    case 26: return u"DVD+RW DL";
    case 32: return u"BD-ROM";
    case 33:
    case 34:
    case 35: return u"BD-R";
    case 36:
    case 37:
    case 38: return u"BD-R DL";
    case 39: return u"BD-RE";
    case 40: return u"BD-RE DL";
    case 48: return u"HD DVD-ROM";
    case 49: return u"HD DVD-R";
    case 50: return u"HD DVD-RAM";
    default: return GetLangString(32720, u"Unknown Disc Type");
  }
}

void KeepSystemAwake(bool) {}

// A factor of 1.0 turns 10 seconds into 20 tries and 2.0 turns them into 15. Zero seconds still
// gives one try. No sleep follows the last try.
int WaitUnitReady(DriveHandle h, uint32_t seconds) {
  double tries = seconds;
  const double factor = g_driveSpeedFactor.load();
  if (factor > 0.5 && factor <= 1.5) tries *= 2;
  else if (factor > 1.5 && factor < 2.5) tries *= 1.5;
  const auto limit = static_cast<uint64_t>(tries);
  for (uint64_t i = 0; i < std::max<uint64_t>(limit, 1); ++i) {
    KeepSystemAwake(true);
    std::array<uint8_t, 18> sense{};
    if (MmcTestUnitReadySense(h, sense)) return 1;
    const uint8_t key = sense[2] & 0x0F;
    // A failure with neither sense data nor BUSY status (8) means the command itself did not get
    // through, so waiting would not help.
    if ((sense[0] & 0x7F) == 0 && key == 0 && g_scsiStatus.load() != 8) return 0;
    if (key == 2 && (sense[12] == 0x3A || sense[12] == 0x30)) return 0;
    if (key == 3) return 0;
    if (BurnCancelled() || i + 1 >= limit) return 0;
    DeviceSleep(1000);
  }
  return 0;
}

// Fills *out only on success. Write-once media are measured through their last track, rewritable
// ones through format capacities or, with fromTrack, through what is already on the disc.
int GetMediaCapacity(DriveHandle h, uint32_t code, bool fromTrack, MediaCapacity* out) {
  std::array<uint8_t, 42> info{};
  if (!MmcReadDiscInfo(h, 0, info.data(), info.size())) return 0;
  const bool discEmpty = (info[2] & 0x03) == 0;
  MediaCapacity result;
  uint32_t parameter = 0;
  if ((code >= 1 && code <= 3) || code == 16 || code == 17 || code == 21 || code == 23 || code == 24 ||
      (code >= 32 && code <= 38)) {
    // The last track number is split in the reply: low byte at 6, high byte at 11.
    const uint32_t lastTrack = (uint32_t{info[11]} << 8) | info[6];
    std::array<uint8_t, 48> track{};
    if (!MmcReadTrackInfo(h, false, 1, lastTrack, track.data(), track.size())) return 0;
    const uint32_t start = GetBe32(&track[8]);
    result.capacity = start + GetBe32(&track[24]);
    // The next writable address counts only when its valid bit is set; otherwise start and
    // freeBlocks stay 0 and just the capacity is reported.
    if (track[7] & 0x01) {
      uint32_t nwa = GetBe32(&track[12]);
      // A CD may report an address 150 blocks before the track start, at the pregap. For start 0
      // that is 0xFFFFFF6A, and adding 150 wraps to 0, so the comparison holds there too.
      if (IsCdMedia(code) && nwa + 150 == start) nwa = start;
      result.start = nwa;
      result.freeBlocks = GetBe32(&track[16]);
    }
  } else {
    if (code == 18 || code == 19 || code == 25) {
      if (fromTrack && !discEmpty) {
        std::array<uint8_t, 48> track{};
        if (!MmcReadTrackInfo(h, false, 1, 1, track.data(), track.size())) return 0;
        result.capacity = GetBe32(&track[8]) + GetBe32(&track[24]);
        uint32_t more = 0;
        // Growth room is a bonus: without a 0x13 descriptor the present track size stands.
        if (FindFormatCapacity(h, 0x13, 0, &more, &parameter)) result.capacity += more;
      } else if (!FindFormatCapacity(h, 0x15, 0, &result.capacity, &parameter)) {
        return 0;
      }
    } else if (code == 20 || code == 22 || code == 26) {
      if (fromTrack && !discEmpty) {
        if (!MmcReadCapacity(h, &result.capacity)) return 0;
      } else if (!FindFormatCapacity(h, code == 20 ? 0x00 : 0x26, 0, &result.capacity, &parameter)) {
        return 0;
      }
    } else if (code == 39 || code == 40) {
      if (fromTrack && !IsDiscBlank(h)) {
        if (!MmcReadCapacity(h, &result.capacity)) return 0;
      } else {
        const int byte4 = FeatureByte4(h, 0x0023);
        const bool spare = byte4 >= 0 && (byte4 & 0x08) != 0;
        // Bit 3 set takes the first 0x31 descriptor; clear, or the feature not current, takes the
        // largest 0x30 one.
        if (!FindFormatCapacity(h, spare ? 0x31 : 0x30, spare ? 0 : 1, &result.capacity, &parameter)) return 0;
      }
    } else {
      return 0;
    }
    // These media can be written from block 0, so the whole capacity counts as free.
    result.start = 0;
    result.freeBlocks = result.capacity;
  }
  *out = result;
  return 1;
}

// A count of 40 with chunk 16 is written as 16, 16 and 8. *failedLba is the first sector of the
// chunk that failed or was cancelled, not the exact bad sector. A count of 0 succeeds.
int WriteZeroSectors(DriveHandle h, int32_t lba, uint32_t sectorSize, uint32_t count, int32_t* failedLba,
                     uint32_t chunk) {
  if (chunk == 0) chunk = 16;
  const std::vector<uint8_t> zeros(static_cast<size_t>(sectorSize) * chunk);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(chunk, count - done);
    KeepSystemAwake(true);
    if (BurnCancelled() || !WriteSectors(h, lba + static_cast<int32_t>(done), zeros.data(), n * sectorSize, sectorSize)) {
      if (failedLba) *failedLba = lba + static_cast<int32_t>(done);
      return 0;
    }
    done += n;
  }
  return 1;
}

int AreSectorsZero(DriveHandle h, uint32_t lba, uint32_t count) {
  std::vector<uint8_t> buffer(16 * 2048);
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(16, count - done);
    uint32_t length = n * 2048;
    // A short read counts as a failure, since the rest of the buffer would hold stale bytes.
    if (!MmcRead10(h, lba + done, n, buffer.data(), &length) || length != n * 2048) return -1;
    if (std::any_of(buffer.begin(), buffer.begin() + length, [](uint8_t b) { return b != 0; })) return 0;
    done += n;
  }
  return 1;
}

int IsDiscNotBlank(DriveHandle h, uint32_t code) {
  if (code <= 15 || code == 17 || code == 18 || code == 23) {
    std::array<uint8_t, 42> info{};
    // IsDiscBlank answers false when its own read fails, so this read comes first to report an
    // error as -1.
    if (!MmcReadDiscInfo(h, 0, info.data(), info.size())) return -1;
    return IsDiscBlank(h) ? 0 : 1;
  }
  std::array<uint8_t, 42> info{};
  if (!MmcReadDiscInfo(h, 0, info.data(), info.size())) return -1;
  if (IsOverwritableMedia(code)) {
    if ((info[2] & 0x03) == 0) return 0;
    // A formatted disc is not empty by status, so sectors 0 to 25 are read instead; all zero means
    // blank.
    const int zero = AreSectorsZero(h, 0, 26);
    return zero < 0 ? -1 : (zero == 1 ? 0 : 1);
  }
  // The low nibble holds the disc status and the last session's state; blank needs both to be 0.
  if (code == 21 || code == 24 || code == 33 || code == 36) return (info[2] & 0x0F) != 0 ? 1 : 0;
  if (code == 34 || code == 37) {
    const uint32_t lastTrack = (uint32_t{info[11]} << 8) | info[6];
    // A pseudo-overwrite disc is blank only with a single track whose valid next writable address
    // is still 0.
    if (lastTrack != 1) return 1;
    std::array<uint8_t, 48> track{};
    if (!MmcReadTrackInfo(h, false, 1, 1, track.data(), track.size())) return -1;
    return ((track[7] & 0x01) != 0 && GetBe32(&track[12]) == 0) ? 0 : 1;
  }
  return 1;
}

}  // namespace devices
