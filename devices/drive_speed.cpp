/*
 * Finds the write speed a drive offers that lies nearest the wanted one, sets it, and turns KB/s
 * figures into texts. SetDriveSpeed tries StreamingPath for media types from 16 up and goes on to
 * CdPath when that finds no descriptors. Both choose with Closest, send no command when the chosen
 * speed is already current, and leave the speed found before the change, as a multiple of 1x, in
 * g_driveSpeedFactor. ListWriteSpeeds reads the same kinds of drive tables to fill a picker.
 */
#include "devices/drive_speed.h"

#include <array>
#include <cmath>
#include <vector>

#include "devices/burn_messages.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "devices/mmc_queries.h"

namespace devices {
namespace {

uint32_t UnitOf(uint32_t mediaType) { return mediaType < 16 ? 176 : (mediaType < 32 ? 1385 : 4495); }

// A remainder from a tenth to nine tenths of the unit counts as fractional: 3324 with unit 1385
// leaves 554 and shows as 2.4x, while 5500 leaves 1345 and shows as 4x. CD speeds from 1760 up are
// shown whole whatever the remainder.
bool Fractional(uint32_t speed, uint32_t unit) {
  const uint32_t rest = speed % unit;
  return rest * 10 >= unit && rest * 10 <= unit * 9 && !(unit == 176 && speed >= 1760);
}

void Announce(uint32_t speed, uint32_t unit) {
  if (Fractional(speed, unit)) {
    ReportLangMessage(0, 32220, u"Setting the drive write speed to %.1fx (%uKB/s).", static_cast<double>(speed) / unit,
                      speed);
  } else {
    ReportLangMessage(0, 32230, u"Setting the drive write speed to %dx (%uKB/s).",
                      static_cast<int>(static_cast<double>(speed) / unit + 0.4999), speed);
  }
}

// The index of the speed closest to `wanted` (first on ties, an exact match ends the search).
size_t Closest(const std::vector<uint32_t>& speeds, uint32_t wanted) {
  // An empty list gives 0 too, so callers rule that out first. A wanted 0xFFFFFFFF lands on the
  // fastest speed, the value nearest to it.
  size_t best = 0;
  uint64_t bestDistance = UINT64_MAX;
  for (size_t i = 0; i < speeds.size(); ++i) {
    const uint64_t d = speeds[i] > wanted ? speeds[i] - wanted : wanted - speeds[i];
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
      if (d == 0) break;
    }
  }
  return best;
}

uint32_t PageCurrentWriteSpeed(DriveHandle h) {
  std::vector<uint8_t> page = MmcModeSenseAlloc(h, 0x2A, 0);
  if (page.size() < 8 + 30) return 0;
  return GetBe16(&page[8 + 28]);
}

// Gives 1 when the speed was already current or the command succeeded, -1 when there is nothing to
// choose from, and -2 when the command failed; SetDriveSpeed tries CdPath after -1 but not after
// -2.
int StreamingPath(DriveHandle h, bool announce, uint32_t mediaType, uint32_t writeSpeed) {
  const std::vector<uint8_t> perf = GetPerformanceAlloc(h, 0, 0, 3);
  if (perf.size() < 24) return -1;
  std::vector<uint32_t> speeds;
  for (size_t at = 8; at + 16 <= perf.size(); at += 16) speeds.push_back(GetBe32(&perf[at + 12]));
  if (speeds.empty()) return -1;
  const uint32_t unit = UnitOf(mediaType);
  uint32_t current = PageCurrentWriteSpeed(h);
  const std::vector<uint8_t> nominal = GetPerformanceAlloc(h, 0, 0, 0);
  // A drive can be slower at one end of the disc than at the other, so the larger figure counts as
  // current and replaces the mode page's.
  if (nominal.size() >= 24) current = std::max(GetBe32(&nominal[8 + 4]), GetBe32(&nominal[8 + 12]));
  g_driveSpeedFactor = static_cast<double>(current) / unit;
  const size_t chosen = Closest(speeds, writeSpeed);
  const uint8_t* d = &perf[8 + 16 * chosen];
  if (announce && writeSpeed != 0xFFFFFFFFu) Announce(speeds[chosen], unit);
  if (speeds[chosen] == current) return 1;
  std::array<uint8_t, 28> descriptor{};
  descriptor[0] = d[0];
  MediaCapacity capacity;
  // The range ends at the last block, one less than the capacity; without a usable capacity the
  // chosen descriptor's own end serves.
  PutBe32(&descriptor[8], GetMediaCapacity(h, mediaType, false, &capacity) && capacity.capacity > 0
                              ? capacity.capacity - 1
                              : GetBe32(&d[4]));
  PutBe32(&descriptor[12], GetBe32(&d[8]));
  PutBe32(&descriptor[16], 1000);
  PutBe32(&descriptor[20], GetBe32(&d[12]));
  PutBe32(&descriptor[24], 1000);
  if (!MmcSetStreaming(h, 0, descriptor.data(), descriptor.size())) return -2;
  return 1;
}

int CdPath(DriveHandle h, bool announce, uint32_t mediaType, uint32_t readSpeed, uint32_t writeSpeed) {
  const std::vector<uint8_t> page = MmcModeSenseAlloc(h, 0x2A, 0);
  if (page.size() < 38 || page[9] < 28) return -1;
  const uint8_t* p = &page[8];
  const uint32_t current = GetBe16(&p[28]);
  const uint32_t unit = UnitOf(mediaType);
  g_driveSpeedFactor = static_cast<double>(current) / unit;
  const uint32_t count = GetBe16(&p[30]);
  std::vector<uint32_t> speeds;
  std::vector<uint8_t> rotations;
  // The loop also stops where the returned bytes end: a count of 5 in a 48-byte reply yields two
  // speeds.
  for (uint32_t i = 0; i < count && 8 + 32 + 4 * (i + 1) <= page.size(); ++i) {
    speeds.push_back(GetBe16(&p[32 + 4 * i + 2]));
    rotations.push_back(p[32 + 4 * i + 1]);
  }
  if (speeds.empty()) return -1;
  const size_t chosen = Closest(speeds, writeSpeed);
  if (announce && writeSpeed != 0xFFFFFFFFu) Announce(speeds[chosen], unit);
  if (speeds[chosen] == current) return 1;
  const uint8_t rotation = mediaType >= 16 ? rotations[chosen] : 0;
  // The speed is passed as 16 bits; without the cap a cast would turn 70000 into 4464.
  if (!MmcSetCdSpeed(h, rotation, static_cast<uint16_t>(std::min<uint32_t>(readSpeed, 0xFFFF)),
                     static_cast<uint16_t>(speeds[chosen]))) {
    return -1;
  }
  // A drive may accept the command yet settle on another speed, so the page is read again and must
  // show the chosen one.
  return PageCurrentWriteSpeed(h) == speeds[chosen] ? 1 : -1;
}

}  // namespace

uint32_t ChooseSpeedUnit(uint32_t speed, uint32_t mediaType, uint32_t unit) {
  if (unit != 0) return unit;
  // Exact multiples come before the media type, so 1200 gives 150 whatever the medium.
  if (speed % 1385 == 0) return 1385;
  if (speed % 176 == 0) return 176;
  if (speed % 4495 == 0) return 4495;
  if (speed % 150 == 0) return 150;
  const double cdMultiple = speed / 176.4;
  // Catches rounded multiples of 176.4: 4234 is within 0.4 of 24 times that, so it gives 176.
  if (speed <= 17640 && std::fabs(cdMultiple - std::round(cdMultiple)) * 176.4 <= 1.1) return 176;
  if (mediaType >= 1 && mediaType <= 15) return 176;
  if (mediaType >= 16 && mediaType <= 31) return 1385;
  if (mediaType >= 32 && mediaType <= 254 && mediaType != 255) return 4495;
  // Reached with media type 0 or from 255 up, so the number alone decides: 11081 is one above 8
  // times 1385 and gives 1385. The lower limits below keep a tiny speed from passing as near zero
  // times the unit.
  auto near = [&](uint32_t u, uint32_t tolerance) {
    const uint32_t rest = speed % u;
    return rest <= tolerance || u - rest <= tolerance;
  };
  if (speed >= 1246 && near(1385, 11)) return 1385;
  if (speed >= 4045 && near(4495, 11)) return 4495;
  const uint32_t cdRest = speed % 176;
  if (cdRest < 21 || cdRest >= 156) return 176;
  if (speed >= 33241) return 4495;
  return speed > 9878 ? 1385 : 176;
}

std::u16string SpeedText(uint32_t kbPerSecond, uint32_t unit) {
  if (unit == 0) return {};
  if (Fractional(kbPerSecond, unit)) {
    return FormatLangText(32250, u"%.1fx (%uKB/s)", static_cast<double>(kbPerSecond) / unit, kbPerSecond);
  }
  return FormatLangText(32260, u"%dx (%uKB/s)", static_cast<int>(static_cast<double>(kbPerSecond) / unit + 0.4999),
                        kbPerSecond);
}

int SetDriveSpeed(DriveHandle handle, bool announce, uint32_t mediaType, uint32_t readSpeed, uint32_t writeSpeed) {
  if (writeSpeed == 0) return 0;
  // The CD maximum is requested directly as 0xFFFF, with no list lookup, read-back or log line.
  if (mediaType < 16 && writeSpeed == 0xFFFFFFFFu) {
    return MmcSetCdSpeed(handle, 0, static_cast<uint16_t>(std::min<uint32_t>(readSpeed, 0xFFFF)), 0xFFFF);
  }
  if (mediaType >= 16) {
    const int streaming = StreamingPath(handle, announce, mediaType, writeSpeed);
    if (streaming == 1) return 1;
    if (streaming == -2) return 0;
  }
  return CdPath(handle, announce, mediaType, readSpeed, writeSpeed) == 1 ? 1 : 0;
}

}  // namespace devices

namespace devices {

std::vector<SpeedEntry> ListWriteSpeeds(DriveHandle handle, bool addMaximum) {
  std::vector<SpeedEntry> entries;
  // Converted to uint32_t, -1 is 0xFFFFFFFF, which SetDriveSpeed takes as the maximum.
  if (addMaximum) entries.push_back({-1, GetLangString(32240, u"Maximum")});
  if (handle == nullptr) return entries;
  std::vector<uint32_t> speeds;
  const std::vector<uint8_t> perf = GetPerformanceAlloc(handle, 0, 0, 3);
  for (size_t at = 8; at + 16 <= perf.size(); at += 16) speeds.push_back(GetBe32(&perf[at + 12]));
  if (speeds.empty()) {
    const std::vector<uint8_t> page = MmcModeSenseAlloc(handle, 0x2A, 0);
    // Page bytes start after the 8-byte mode parameter header.
    const size_t pageBytes = page.size() > 8 ? page.size() - 8 : 0;
    if (pageBytes > 30) {
      const size_t count = GetBe16(&page[8 + 30]);
      for (size_t k = 0; k < count && 8 + 32 + k * 4 + 4 <= page.size(); ++k) {
        speeds.push_back(GetBe16(&page[8 + 32 + k * 4 + 2]));
      }
    }
    if (speeds.empty() && pageBytes > 19) speeds.push_back(GetBe16(&page[8 + 18]));
  }
  const uint32_t mediaType = speeds.empty() ? 0 : DetectMediaType(handle) & 0xFF;
  uint32_t unit = 0;
  for (const uint32_t speed : speeds) {
    unit = ChooseSpeedUnit(speed, mediaType, unit);
    if (speed * 10 < unit) continue;  // below a tenth of 1x: not a speed
    entries.push_back({static_cast<int32_t>(speed), SpeedText(speed, unit)});
  }
  return entries;
}

}  // namespace devices
