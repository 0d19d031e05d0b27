// Command layouts follow the MMC standard (MMC-6 and its predecessors; SPC for INQUIRY, MODE
// SELECT/SENSE and TEST UNIT READY, SBC for READ CAPACITY, READ(10), WRITE(10) and
// SYNCHRONIZE CACHE). Timeouts are the drive layer's own choices, in seconds.
#include "devices/mmc_commands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/messages.h"
#include "devices/device_clock.h"
#include "devices/media_control.h"
#include "devices/scsi_command.h"

namespace devices {
namespace {

using Cdb = std::array<uint8_t, 12>;

// Common path for commands whose callers need just success or failure. The sense buffer and the
// moved byte count are local and dropped, so a caller cannot see a short transfer. A length of 0
// passes a null data pointer.
int Send(DriveHandle h, const uint8_t* cdb, int cdbLength, uint8_t* data, uint32_t length, DataDirection direction,
         uint32_t timeout, bool withSense = false) {
  std::array<uint8_t, kSenseLength> sense{};
  uint32_t moved = length;
  return ExecuteScsiCommand(h, cdb, cdbLength, length ? data : nullptr, &moved, withSense ? sense.data() : nullptr,
                            withSense ? kSenseLength : 0, direction, timeout);
}

// The Cdb array holds 12 bytes, but only the first cdbLength of them form the command: 6, 10 or
// 12, as the opcode demands.
int SendIn(DriveHandle h, const Cdb& cdb, int cdbLength, uint8_t* data, uint32_t length, uint32_t timeout = 100,
           bool withSense = false) {
  return Send(h, cdb.data(), cdbLength, data, length, DataDirection::kIn, timeout, withSense);
}

// The wait table: the drive is still busy with an earlier long operation. Retried, but never
// beyond kMaxBusyWaitMs in one call, and never past a cancel.
constexpr SenseEntry kBusyTable[] = {{2, 0x04, 0x08}, {2, 0x04, 0x07}, {2, 0x04, 0x04}};
// Reset, becoming ready, command sequence error: retried at most 300 times, a second apart.
constexpr SenseEntry kResetTable[] = {{6, 0x29, 0x00}, {2, 0x04, 0x01}, {5, 0x2C, 0x00}};
constexpr int kMaxResetRetries = 300;
// Two hours. Pauses after reset conditions add to the same total, but only the busy branch tests
// it.
constexpr uint64_t kMaxBusyWaitMs = 7200 * 1000;
// Shared by all writes of the process and never cleared, so just the first retry of all gets the
// longer pause.
std::atomic<bool> g_firstWriteRetryDone{false};

}  // namespace

int MmcTestUnitReady(DriveHandle h) {
  const Cdb cdb{0x00};
  return Send(h, cdb.data(), 6, nullptr, 0, DataDirection::kNone, 10);
}

// Leaves the sense bytes to the caller; WaitUnitReady reads them to tell a drive that needs time
// from a hopeless one.
int MmcTestUnitReadySense(DriveHandle h, std::span<uint8_t, 18> sense) {
  const Cdb cdb{0x00};
  uint32_t moved = 0;
  return ExecuteScsiCommand(h, cdb.data(), 6, nullptr, &moved, sense.data(), kSenseLength, DataDirection::kNone, 100);
}

// Sends a 4-byte list header and one 8-byte format descriptor. The command is accepted first and
// the formatting waited for afterwards, so success needs both steps.
int MmcFormatUnit(DriveHandle h, uint32_t blocks, uint8_t formatType, uint8_t subtype, uint32_t parameter,
                  uint8_t listFlags, uint32_t waitSeconds) {
  Cdb cdb{0x04, 0x11};
  std::array<uint8_t, 12> list{};
  list[1] = listFlags;
  // The descriptor length, which the drive needs to parse the rest of the list.
  PutBe16(&list[2], 8);
  PutBe32(&list[4], blocks);
  // The format type fills the upper six bits and the subtype the lower two: type 0x26 with subtype
  // 0 gives 0x98.
  list[8] = static_cast<uint8_t>((formatType << 2) | (subtype & 0x03));
  PutBe24(&list[9], parameter);
  if (!Send(h, cdb.data(), 6, list.data(), list.size(), DataDirection::kOut, 120, true)) return 0;
  if (!WaitUnitReady(h, waitSeconds)) return 0;
  // Readiness alone does not prove that this format took effect, so the disc status is read back
  // and a status of empty counts as failure.
  if (formatType == 0x26) {
    std::array<uint8_t, 42> info{};
    if (!MmcReadDiscInfo(h, 0, info.data(), info.size())) return 0;
    if ((info[2] & 0x03) == 0) return 0;
  }
  return 1;
}

int MmcInquiry(DriveHandle h, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x12};
  PutBe16(&cdb[3], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 6, buffer, length);
}

// The two bits combine: loadEject without start opens the tray, both together load the disc.
int MmcStartStopUnit(DriveHandle h, bool start, bool loadEject) {
  Cdb cdb{0x1B};
  cdb[4] = static_cast<uint8_t>((start ? 1 : 0) | (loadEject ? 2 : 0));
  return Send(h, cdb.data(), 6, nullptr, 0, DataDirection::kNone, 100);
}

int MmcReadFormatCapacities(DriveHandle h, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x23};
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 10, buffer, length);
}

namespace {
// Returns a block count, one more than the last address the drive reports: a last LBA of 2298495
// gives 2298496. *blocks is untouched on failure.
int ReadCapacityOfBlockSize(DriveHandle h, uint32_t blockSize, uint32_t* blocks) {
  const Cdb cdb{0x25};
  std::array<uint8_t, 8> reply{};
  if (!SendIn(h, cdb, 10, reply.data(), reply.size())) return 0;
  const uint32_t last = GetBe32(&reply[0]);
  // Adding 1 to 0xFFFFFFFF would wrap to 0, so that value is refused before the sum. The block
  // size must match exactly, which separates 2048-byte discs from 512-byte devices.
  if (last == 0 || last == 0xFFFFFFFFu || GetBe32(&reply[4]) != blockSize) return 0;
  *blocks = last + 1;
  return 1;
}
}  // namespace

int MmcReadCapacity(DriveHandle h, uint32_t* blocks) { return ReadCapacityOfBlockSize(h, 2048, blocks); }
int ReadCapacity512(DriveHandle h, uint32_t* blocks) { return ReadCapacityOfBlockSize(h, 512, blocks); }

namespace {
// Shared by READ(10) and READ CD, told apart by the opcode: 0x28 is a 10-byte command, the other a
// 12-byte one. *length goes straight to the transport, so callers can compare it with what they
// asked for.
int ReadWithSense(DriveHandle h, const Cdb& cdb, uint8_t* buffer, uint32_t* length) {
  std::array<uint8_t, kSenseLength> sense{};
  if (ExecuteScsiCommand(h, cdb.data(), cdb[0] == 0x28 ? 10 : 12, buffer, length, sense.data(), kSenseLength,
                         DataDirection::kIn, 100)) {
    return 1;
  }
  // Keeps the reason for a failed read as the last error, with kErrorDeviceIo passed along as the
  // general device error.
  SetLastErrorFromSense(sense, kErrorDeviceIo);
  return 0;
}
}  // namespace

// The count field has 16 bits, so one call can read at most 65535 blocks.
int MmcRead10(DriveHandle h, uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t* length) {
  Cdb cdb{0x28};
  PutBe32(&cdb[2], lba);
  PutBe16(&cdb[7], static_cast<uint16_t>(count));
  return ReadWithSense(h, cdb, buffer, length);
}

int MmcReadCd(DriveHandle h, uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t* length) {
  Cdb cdb{0xBE};
  PutBe32(&cdb[2], lba);
  PutBe24(&cdb[6], count);
  // Asks for sync, headers, user data and error correction bytes, the full 2352-byte raw sector.
  // The buffer must hold count times 2352 bytes, not 2048.
  cdb[9] = 0xF8;
  return ReadWithSense(h, cdb, buffer, length);
}

// With the immediate bit the drive answers before its cache is on the disc, so success then means
// only that flushing has begun. Without it the call blocks until the end, hence the long timeout.
int MmcSynchronizeCache(DriveHandle h, bool immediate) {
  Cdb cdb{0x35};
  cdb[1] = immediate ? 0x02 : 0x00;
  return Send(h, cdb.data(), 10, nullptr, 0, DataDirection::kNone, immediate ? 600 : 9999);
}

int MmcReadToc(DriveHandle h, bool msf, uint8_t format, uint8_t* buffer, uint32_t length) {
  return MmcReadTocFrom(h, msf, format, 0, buffer, length);
}

int MmcReadTocFrom(DriveHandle h, bool msf, uint8_t format, uint8_t track, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x43};
  cdb[1] = msf ? 0x02 : 0x00;
  cdb[2] = format & 0x0F;
  cdb[6] = track;
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 10, buffer, length);
}

// rt 0 returns all features after the header; rt 2 returns the named feature alone, which the
// single-feature queries rely on.
int MmcGetConfiguration(DriveHandle h, uint8_t rt, uint16_t feature, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x46};
  cdb[1] = rt & 0x03;
  PutBe16(&cdb[2], feature);
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 10, buffer, length);
}

int MmcReadDiscInfo(DriveHandle h, uint8_t type, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x51};
  cdb[1] = type & 0x07;
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 10, buffer, length);
}

// Address type 1 makes the address a track number, as the callers in the capacity and blank tests
// use it.
int MmcReadTrackInfo(DriveHandle h, bool open, uint8_t addressType, uint32_t address, uint8_t* buffer,
                     uint32_t length) {
  Cdb cdb{0x52};
  cdb[1] = static_cast<uint8_t>((addressType & 0x03) | (open ? 0x04 : 0x00));
  PutBe32(&cdb[2], address);
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 10, buffer, length);
}

int MmcReserveTrack(DriveHandle h, uint32_t blocks) {
  Cdb cdb{0x53};
  // Rounds up to a multiple of 16 blocks: 1000 becomes 1008, and 1008 stays.
  PutBe32(&cdb[5], (blocks + 15u) & ~15u);
  return Send(h, cdb.data(), 10, nullptr, 0, DataDirection::kNone, 900);
}

int MmcSendOpc(DriveHandle h) {
  const Cdb cdb{0x54, 0x01};
  return Send(h, cdb.data(), 10, nullptr, 0, DataDirection::kNone, 255);
}

int MmcModeSelect(DriveHandle h, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x55, 0x10};
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  return Send(h, cdb.data(), 10, buffer, length, DataDirection::kOut, 100, true);
}

// Byte 1 asks the drive to leave out block descriptors, so that the mode page starts right after
// the 8-byte header.
int MmcModeSense(DriveHandle h, uint8_t page, uint8_t control, uint8_t* buffer, uint32_t length) {
  Cdb cdb{0x5A, 0x08};
  cdb[2] = static_cast<uint8_t>((control << 6) | (page & 0x3F));
  PutBe16(&cdb[7], static_cast<uint16_t>(length));
  if (!SendIn(h, cdb, 10, buffer, length, 100, true)) return 0;
  // Callers expect the page at byte 8, and a block descriptor would shift it. A buffer under 8
  // bytes has no room for that length field, so the test is skipped.
  return length < 8 || GetBe16(&buffer[6]) == 0 ? 1 : 0;
}

int MmcCloseTrackSession(DriveHandle h, bool immediate, uint8_t function, uint16_t track) {
  Cdb cdb{0x5B};
  cdb[1] = immediate ? 0x01 : 0x00;
  cdb[2] = function & 0x07;
  PutBe16(&cdb[4], track);
  return Send(h, cdb.data(), 10, nullptr, 0, DataDirection::kNone, immediate ? 100 : 9999, true);
}

int MmcSendCueSheet(DriveHandle h, uint8_t* sheet, uint32_t length) {
  Cdb cdb{0x5D};
  PutBe24(&cdb[6], length);
  return Send(h, cdb.data(), 10, sheet, length, DataDirection::kOut, 100);
}

// Acceptance of the command is only the first half; the result is that of the readiness wait, so a
// cancelled burn also returns 0.
int MmcBlank(DriveHandle h, bool immediate, uint8_t type, uint32_t waitSeconds) {
  Cdb cdb{0xA1};
  cdb[1] = static_cast<uint8_t>((immediate ? 0x10 : 0x00) | (type & 0x07));
  if (!Send(h, cdb.data(), 12, nullptr, 0, DataDirection::kNone, 100)) return 0;
  return WaitUnitReady(h, waitSeconds);
}

int MmcGetPerformance(DriveHandle h, uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type,
                      uint8_t* buffer, uint32_t length) {
  Cdb cdb{0xAC};
  cdb[1] = dataType & 0x1F;
  PutBe32(&cdb[2], lba);
  PutBe16(&cdb[8], maxDescriptors);
  cdb[10] = type;
  return SendIn(h, cdb, 12, buffer, length);
}

// mediaType 0 asks for DVD structures and 1 for BD ones; the same format number means different
// data in each.
int MmcReadDiscStructure(DriveHandle h, uint8_t mediaType, uint32_t address, uint8_t layer, uint8_t format,
                         uint8_t* buffer, uint32_t length) {
  Cdb cdb{0xAD};
  cdb[1] = mediaType & 0x0F;
  PutBe32(&cdb[2], address);
  cdb[6] = layer;
  cdb[7] = format;
  PutBe16(&cdb[8], static_cast<uint16_t>(length));
  return SendIn(h, cdb, 12, buffer, length);
}

int MmcSetStreaming(DriveHandle h, uint8_t type, uint8_t* descriptor, uint32_t length) {
  Cdb cdb{0xB6};
  cdb[8] = type;
  PutBe16(&cdb[9], static_cast<uint16_t>(length));
  return Send(h, cdb.data(), 12, descriptor, length, DataDirection::kOut, 100);
}

int MmcSetCdSpeed(DriveHandle h, uint8_t rotation, uint16_t readSpeed, uint16_t writeSpeed) {
  Cdb cdb{0xBB};
  cdb[1] = rotation;
  PutBe16(&cdb[2], readSpeed);
  PutBe16(&cdb[4], writeSpeed);
  return Send(h, cdb.data(), 12, nullptr, 0, DataDirection::kNone, 100);
}

// Only the length is checked, not that the characters are digits. They fill bytes 8 to 21, the end
// of the 22-byte list, without a terminating zero.
int MmcSendTimestamp(DriveHandle h, std::string_view text) {
  if (text.size() != 14) return 0;
  Cdb cdb{0xBF};
  cdb[7] = 0x0F;
  PutBe16(&cdb[8], 22);
  std::array<uint8_t, 22> data{};
  PutBe16(&data[0], 18);
  std::memcpy(&data[8], text.data(), 14);
  return Send(h, cdb.data(), 12, data.data(), data.size(), DataDirection::kOut, 100);
}

// Repeats the same WRITE(10) while the sense says the drive is busy or has been reset; other
// errors fail at once. The sense stays local, so callers get 0 or 1 plus the last-result values.
int WriteSectors(DriveHandle h, int32_t lba, const uint8_t* buffer, uint32_t bytes, uint32_t sectorSize) {
  // The size test comes first because the remainder would divide by zero. A partial sector is
  // refused, as the command counts whole blocks.
  if (sectorSize == 0 || bytes % sectorSize != 0) return 0;
  Cdb cdb{0x2A};
  // A negative address goes out in two's complement: -150 becomes 0xFFFFFF6A.
  PutBe32(&cdb[2], static_cast<uint32_t>(lba));
  PutBe16(&cdb[7], static_cast<uint16_t>(bytes / sectorSize));
  std::array<uint8_t, kSenseLength> sense{};
  int resetRetries = 0;
  uint64_t busyWaitedMs = 0;
  for (;;) {
    // Set again on each pass, because the call receives its address and may change it.
    uint32_t moved = bytes;
    if (ExecuteScsiCommand(h, cdb.data(), 10, const_cast<uint8_t*>(buffer), &moved, sense.data(), kSenseLength,
                           DataDirection::kOut, 50)) {
      return 1;
    }
    KeepSystemAwake(true);
    uint32_t pause = 100;
    if (SenseInTable(kBusyTable, sense)) {
      if (BurnCancelled() || busyWaitedMs >= kMaxBusyWaitMs) return 0;
    } else if (SenseInTable(kResetTable, sense)) {
      // The counter is raised before the test, so 300 retries are allowed and the 301st such error
      // ends the write.
      if (++resetRetries > kMaxResetRetries || BurnCancelled()) return 0;
      DeviceSleep(1000);
      // The common pause below is added as well, so a usual reset retry waits 1100 ms in all.
      busyWaitedMs += 1000;
    } else {
      return 0;
    }
    if (!g_firstWriteRetryDone.exchange(true)) pause = 1000;
    DeviceSleep(pause);
    busyWaitedMs += pause;
    // Old sense bytes could match a table again if the next failure brought no sense of its own.
    sense.fill(0);
  }
}

}  // namespace devices
