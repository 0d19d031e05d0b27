// Setting the drive's write speed before a burn: SET STREAMING with the closest write speed
// descriptor on DVD and BD media (falling back to SET CD SPEED), SET CD SPEED on CD media, each
// checked against what the drive reports afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/scsi_transport.h"

namespace devices {

// 1 when the speed was set (or already current), 0 otherwise; a write speed of 0 changes
// nothing and gives 0. `writeSpeed` 0xFFFFFFFF is "Maximum". With `announce` the chosen speed is
// written to the burn log once.
[[nodiscard]] int SetDriveSpeed(DriveHandle handle, bool announce, uint32_t mediaType, uint32_t readSpeed,
                                uint32_t writeSpeed);
// The unit (KB/s for 1x: 176 CD, 150 the old CD unit, 1385 DVD, 4495 BD) of a list of speeds,
// decided by the first speed of a fill and kept for the rest (`unit` 0 = not decided yet).
[[nodiscard]] uint32_t ChooseSpeedUnit(uint32_t kbPerSecond, uint32_t mediaType, uint32_t unit);
// The speed text of the pickers and the burn log: "%.1fx (%uKB/s)" or "%dx (%uKB/s)".
[[nodiscard]] std::u16string SpeedText(uint32_t kbPerSecond, uint32_t unit);

// One entry of a write-speed picker: KB/s (-1 "Maximum") and its text.
struct SpeedEntry {
  int32_t kbPerSecond = -1;
  std::u16string text;
};
// The write speeds the drive offers for its medium, from the write speed descriptors of GET
// PERFORMANCE, else those of the capabilities page (2Ah), else its maximum write speed;
// "Maximum" first when asked. A null handle gives only "Maximum".
[[nodiscard]] std::vector<SpeedEntry> ListWriteSpeeds(DriveHandle handle, bool addMaximum);

}  // namespace devices
