// What every writer shares: the media codes and their names, waiting for the drive to become
// ready, the media capacity, zero-filling and the zero and blank tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devices/scsi_transport.h"

namespace devices {

// Media codes (the low byte of DetectMediaType). 1-15 CD, 16-31 DVD, 32-47 BD, 48 up HD DVD.
enum MediaCode : uint32_t {
  MEDIA_NONE = 0, MEDIA_CD_ROM = 1, MEDIA_CD_R = 2, MEDIA_CD_RW = 3,
  MEDIA_DVD_ROM = 16, MEDIA_DVD_R = 17, MEDIA_DVD_RW_SEQ = 18, MEDIA_DVD_RW_RO = 19, MEDIA_DVD_RAM = 20,
  MEDIA_DVD_PLUS_R = 21, MEDIA_DVD_PLUS_RW = 22, MEDIA_DVD_R_DL = 23, MEDIA_DVD_PLUS_R_DL = 24,
  MEDIA_DVD_RW_DL = 25, MEDIA_DVD_PLUS_RW_DL = 26,
  MEDIA_BD_ROM = 32, MEDIA_BD_R_SRM = 33, MEDIA_BD_R_POW = 34, MEDIA_BD_R_RRM = 35,
  MEDIA_BD_R_DL_SRM = 36, MEDIA_BD_R_DL_POW = 37, MEDIA_BD_R_DL_RRM = 38, MEDIA_BD_RE = 39, MEDIA_BD_RE_DL = 40,
  MEDIA_HD_DVD_ROM = 48, MEDIA_HD_DVD_R = 49, MEDIA_HD_DVD_RAM = 50,
  MEDIA_UNKNOWN = 255,
};

[[nodiscard]] constexpr bool IsCdMedia(uint32_t code) { return code >= 1 && code <= 15; }
[[nodiscard]] constexpr bool IsBdMedia(uint32_t code) { return code >= 32 && code <= 47; }
// Never erased before burning: overwritten in place.
[[nodiscard]] constexpr bool IsOverwritableMedia(uint32_t code) {
  return code == 20 || code == 22 || code == 39 || code == 40;
}
// Later sessions are emulated by rewriting the start of the disc.
[[nodiscard]] constexpr bool IsRewrittenInPlace(uint32_t code) {
  return code == 18 || code == 19 || code == 20 || code == 22 || code == 25 || code == 26 || code == 34 ||
         code == 37 || code == 39 || code == 40;
}

[[nodiscard]] uint32_t DetectMediaType(DriveHandle h);
[[nodiscard]] std::u16string MediaTypeName(uint32_t code);

// The drive's current speed as a multiple of the medium's 1x, set when the speed is chosen;
// slow drives get longer readiness waits.
extern std::atomic<double> g_driveSpeedFactor;

// Up to `seconds` one-second tries (scaled by the speed factor); 1 when the unit became ready.
// Gives up at once on no medium, an incompatible medium, a medium error, a dead command, and
// when the burn is cancelled.
[[nodiscard]] int WaitUnitReady(DriveHandle h, uint32_t seconds);
// Linux does not suspend a machine while a process does device I/O, so there is nothing to ask
// for; the writers call it where the system would need telling.
void KeepSystemAwake(bool on);

struct MediaCapacity {
  uint32_t capacity = 0;
  uint32_t start = 0;
  uint32_t freeBlocks = 0;
};
[[nodiscard]] int GetMediaCapacity(DriveHandle h, uint32_t code, bool fromTrack, MediaCapacity* out);

// Zero sectors from lba in chunks; 0 with *failedLba on failure.
[[nodiscard]] int WriteZeroSectors(DriveHandle h, int32_t lba, uint32_t sectorSize, uint32_t count, int32_t* failedLba,
                                   uint32_t chunk);
// 1 all zero, 0 a byte is not, -1 a read failed.
[[nodiscard]] int AreSectorsZero(DriveHandle h, uint32_t lba, uint32_t count);
// 1 not blank, 0 blank, -1 error.
[[nodiscard]] int IsDiscNotBlank(DriveHandle h, uint32_t code);

}  // namespace devices
