// Routines on top of the MMC wrappers that the burner and the disc readers share: the next
// writable address and its check, format capacities, feature tests, the blank test and the
// variable-length replies (CD-TEXT, mode pages, performance descriptors).
#pragma once

#include <cstdint>
#include <vector>

#include "devices/scsi_transport.h"

namespace devices {

// READ TOC format 5 at its whole length; empty when the drive has none (less than 22 bytes).
[[nodiscard]] std::vector<uint8_t> MmcReadCdText(DriveHandle h);
// A whole mode page (header included); empty when the two replies disagree on the length.
[[nodiscard]] std::vector<uint8_t> MmcModeSenseAlloc(DriveHandle h, uint8_t page, uint8_t control);
// READ TRACK INFORMATION by track number (255: the invisible track); 1 with NWA_V set.
[[nodiscard]] int GetNextWritableAddress(DriveHandle h, uint32_t track, bool strict, uint32_t* nwa, uint32_t* freeBlocks);
// 1 when the next writable address is `expectedNwa` and at least `neededBlocks` are free; else
// the burn log gets the reason and 0 is returned.
[[nodiscard]] int CheckNextWritableAddress(DriveHandle h, uint32_t track, bool strict, uint32_t expectedNwa,
                                           uint32_t neededBlocks);
void ReportNoFreeBlocks(bool isError, uint32_t available, uint32_t needed);
[[nodiscard]] bool IsFeatureCurrent(DriveHandle h, uint16_t feature, uint32_t length = 16);
// Byte 4 of the current feature's descriptor, or -1 when the feature is not current.
[[nodiscard]] int FeatureByte4(DriveHandle h, uint16_t feature);
// 1 when the drive reads CD-TEXT, 0 when not, -1 when the drive does not answer.
[[nodiscard]] int DriveReadsCdText(DriveHandle h);
[[nodiscard]] std::vector<uint8_t> GetPerformanceAlloc(DriveHandle h, uint8_t dataType, uint32_t lba, uint8_t type);
// mode 0 the first matching descriptor, 1 the one with most blocks, 2 the one with fewest.
[[nodiscard]] int FindFormatCapacity(DriveHandle h, uint8_t formatType, int mode, uint32_t* blocks, uint32_t* parameter);
// The last session is empty and the disc is empty or of the "other" kind.
[[nodiscard]] bool IsDiscBlank(DriveHandle h);

}  // namespace devices
