// One wrapper per MMC command the burner and the disc readers send. Each builds its command
// descriptor block (multi-byte fields big-endian, as the MMC standard lays them out), picks
// the direction, an 18-byte sense buffer where the caller needs the sense, and a timeout, and
// returns 1 on success or 0 with the last-result values of scsi_command.h set.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/byte_order.h"
#include "devices/scsi_transport.h"

namespace devices {

[[nodiscard]] int MmcTestUnitReady(DriveHandle h);
// TEST UNIT READY with sense for the readiness waits; the 18 sense bytes go to `sense`.
[[nodiscard]] int MmcTestUnitReadySense(DriveHandle h, std::span<uint8_t, 18> sense);
// FORMAT UNIT with the 12-byte parameter list; on success waits for the unit (waitSeconds) and,
// for format type 0x26, fails when the disc is still empty afterwards.
[[nodiscard]] int MmcFormatUnit(DriveHandle h, uint32_t blocks, uint8_t formatType, uint8_t subtype, uint32_t parameter,
                                uint8_t listFlags, uint32_t waitSeconds);
[[nodiscard]] int MmcInquiry(DriveHandle h, uint8_t* buffer, uint32_t length);
[[nodiscard]] int MmcStartStopUnit(DriveHandle h, bool start, bool loadEject);
[[nodiscard]] int MmcReadFormatCapacities(DriveHandle h, uint8_t* buffer, uint32_t length);
// Last LBA + 1 of 2048-byte blocks; fails for a last LBA of 0 or 0xFFFFFFFF or another block size.
[[nodiscard]] int MmcReadCapacity(DriveHandle h, uint32_t* blocks);
// The same command answering a 512-byte block device.
[[nodiscard]] int ReadCapacity512(DriveHandle h, uint32_t* blocks);
[[nodiscard]] int MmcRead10(DriveHandle h, uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t* length);
[[nodiscard]] int MmcSynchronizeCache(DriveHandle h, bool immediate);
[[nodiscard]] int MmcReadToc(DriveHandle h, bool msf, uint8_t format, uint8_t* buffer, uint32_t length);
// READ TOC with a track/session number (byte 6); format 0 from the first track when 0.
[[nodiscard]] int MmcReadTocFrom(DriveHandle h, bool msf, uint8_t format, uint8_t track, uint8_t* buffer,
                                 uint32_t length);
[[nodiscard]] int MmcGetConfiguration(DriveHandle h, uint8_t rt, uint16_t feature, uint8_t* buffer, uint32_t length);
[[nodiscard]] int MmcReadDiscInfo(DriveHandle h, uint8_t type, uint8_t* buffer, uint32_t length);
[[nodiscard]] int MmcReadTrackInfo(DriveHandle h, bool open, uint8_t addressType, uint32_t address, uint8_t* buffer,
                                   uint32_t length);
[[nodiscard]] int MmcReserveTrack(DriveHandle h, uint32_t blocks);
[[nodiscard]] int MmcSendOpc(DriveHandle h);
[[nodiscard]] int MmcModeSelect(DriveHandle h, uint8_t* buffer, uint32_t length);
// Fails when the reply carries a block descriptor.
[[nodiscard]] int MmcModeSense(DriveHandle h, uint8_t page, uint8_t control, uint8_t* buffer, uint32_t length);
[[nodiscard]] int MmcCloseTrackSession(DriveHandle h, bool immediate, uint8_t function, uint16_t track);
[[nodiscard]] int MmcSendCueSheet(DriveHandle h, uint8_t* sheet, uint32_t length);
// BLANK; on success waits for the unit (waitSeconds) and returns that result.
[[nodiscard]] int MmcBlank(DriveHandle h, bool immediate, uint8_t type, uint32_t waitSeconds);
[[nodiscard]] int MmcGetPerformance(DriveHandle h, uint8_t dataType, uint32_t lba, uint16_t maxDescriptors,
                                    uint8_t type, uint8_t* buffer, uint32_t length);
[[nodiscard]] int MmcReadDiscStructure(DriveHandle h, uint8_t mediaType, uint32_t address, uint8_t layer,
                                       uint8_t format, uint8_t* buffer, uint32_t length);
[[nodiscard]] int MmcSetStreaming(DriveHandle h, uint8_t type, uint8_t* descriptor, uint32_t length);
[[nodiscard]] int MmcSetCdSpeed(DriveHandle h, uint8_t rotation, uint16_t readSpeed, uint16_t writeSpeed);
[[nodiscard]] int MmcReadCd(DriveHandle h, uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t* length);
// SEND DISC STRUCTURE time stamp; nothing is sent (0) unless `text` is 14 characters.
[[nodiscard]] int MmcSendTimestamp(DriveHandle h, std::string_view text);

// WRITE(10) of bytes / sectorSize blocks from lba (negative LBAs address the CD lead-in), with
// the retry rules for a drive that is busy or resetting: see the .cpp.
[[nodiscard]] int WriteSectors(DriveHandle h, int32_t lba, const uint8_t* buffer, uint32_t bytes, uint32_t sectorSize);

// The 24-bit big-endian fields of MMC (the other widths come from core/byte_order.h).
inline void PutBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  PutBe16(p + 1, static_cast<uint16_t>(v));
}
[[nodiscard]] inline uint32_t GetBe24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | GetBe16(p + 1); }

}  // namespace devices
