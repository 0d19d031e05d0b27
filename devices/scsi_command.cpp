/*
 * Carries one SCSI command from checks to verdict. ExecuteScsiCommand clears the three last-result
 * values, refuses a malformed request before anything is sent, passes the rest to the drive's
 * transport and turns the reply into 1 or 0. The helpers supply its parts: the length rule per
 * opcode group, the shortened timeout, the choice of payloads left out of the log, and the packed
 * error codes. The values are globals that the next command overwrites, so a caller must read them
 * before it sends another.
 */
#include "devices/scsi_command.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "core/diagnostic_log.h"
#include "platform/last_error.h"

namespace devices {

std::atomic<uint8_t> g_scsiStatus{0};
std::atomic<uint32_t> g_scsiSenseCode{0};
std::atomic<uint32_t> g_scsiUserError{0};
std::atomic<uint32_t> g_currentMediaType{0};
std::atomic<uint32_t> g_discReadFailures{0};
std::atomic<bool> g_ignoreAllReadErrors{false};

namespace {

// The descriptor length an opcode's group allows: 0 means any length of 1..16.
int RequiredCdbLength(uint8_t opcode) {
  // The group is the opcode's top three bits: READ(10), 0x28, must have 10 bytes and READ CD,
  // 0xBE, must have 12. Opcodes 0x60 to 0x9F and from 0xC0 up have no fixed length here.
  if (opcode < 0x20) return 6;
  if (opcode < 0x60) return 10;
  if (opcode >= 0xA0 && opcode <= 0xBF) return 12;
  return 0;
}

bool RequestIsWellFormed(const uint8_t* cdb, int cdbLength, const uint8_t* data, const uint32_t* dataLength,
                         const uint8_t* sense, int senseLength) {
  if (cdb == nullptr || cdbLength < 1 || cdbLength > 16) return false;
  // A buffer and its length must agree: null goes with 0 and nothing else.
  if ((sense == nullptr) != (senseLength == 0) || senseLength < 0) return false;
  if (dataLength == nullptr) return false;
  if ((data == nullptr) != (*dataLength == 0)) return false;
  const int required = RequiredCdbLength(cdb[0]);
  return required == 0 || required == cdbLength;
}

uint32_t TimeoutForRead(uint32_t seconds) {
  if (!g_ignoreAllReadErrors.load()) return seconds;
  const uint32_t failures = std::min<uint32_t>(g_discReadFailures.load(), 31);
  // With 3 counted failures, 60 seconds become 30, 15, then 7. The cap of 31 loses nothing, as
  // that many halvings bring any 32-bit value down to 1 or less.
  for (uint32_t i = 0; i < failures && seconds > 1; ++i) seconds /= 2;
  return std::max<uint32_t>(seconds, 1);
}

bool IsBulkDataOpcode(uint8_t opcode) { return opcode == 0x28 || opcode == 0xBE || opcode == 0x2A; }

}  // namespace

bool SenseInTable(std::span<const SenseEntry> table, std::span<const uint8_t> sense) {
  // Byte 13 is read below, so shorter sense matches nothing.
  if (sense.size() < 14) return false;
  return std::any_of(table.begin(), table.end(), [&](const SenseEntry& e) {
    return e.key == (sense[2] & 0x0F) && e.asc == sense[12] && e.ascq == sense[13];
  });
}

// The top byte 0xFF marks a system error: opcode 0x28 with errno 5 gives 0xFF280005.
uint32_t PackSystemError(uint8_t opcode, int systemError) {
  return 0xFF000000u | (uint32_t{opcode} << 16) | (static_cast<uint32_t>(systemError) & 0xFFFFu);
}

// Byte 2 goes in whole, not just its key nibble. Key 5, ASC 0x21, ASCQ 0 on opcode 0x28 give
// 0x00210528; missing sense bytes count as 0.
uint32_t PackSenseError(uint8_t opcode, std::span<const uint8_t> sense) {
  const uint32_t ascq = sense.size() > 13 ? sense[13] : 0;
  const uint32_t asc = sense.size() > 12 ? sense[12] : 0;
  const uint32_t byte2 = sense.size() > 2 ? sense[2] : 0;
  return (ascq << 24) | (asc << 16) | (byte2 << 8) | opcode;
}

int ExecuteScsiCommand(DriveHandle handle, const uint8_t* cdb, int cdbLength, uint8_t* data, uint32_t* dataLength,
                       uint8_t* sense, int senseLength, DataDirection direction, uint32_t timeoutSeconds) {
  // With the log on, sense is captured (and logged) for every command.
  std::array<uint8_t, kSenseLength> localSense{};
  if (IsLogOpen() && sense == nullptr && senseLength == 0) {
    sense = localSense.data();
    senseLength = kSenseLength;
  }
  // Cleared ahead of the checks, so a refused request does not leave the previous command's result
  // standing.
  g_scsiStatus = 0;
  g_scsiSenseCode = 0;
  g_scsiUserError = 0;
  if (cdb != nullptr && cdbLength >= 1 && cdb[0] != 0x00) {
    LogPrintf(false, true, "CDB=");
    // The length has not been checked yet at this point, hence the clamp to 16.
    LogHexDump(false, std::span<const uint8_t>(cdb, static_cast<size_t>(std::clamp(cdbLength, 0, 16))));
  }
  if (handle == nullptr || handle->transport == nullptr ||
      !RequestIsWellFormed(cdb, cdbLength, data, dataLength, sense, senseLength)) {
    LogPrintf(false, false, "C1 ERROR\r\n");
    return 0;
  }
  // Zeroed so that a transport that writes no sense leaves key 0, which reads as "no error" below.
  if (sense != nullptr) std::memset(sense, 0, static_cast<size_t>(senseLength));
  if (direction == DataDirection::kIn && *dataLength != 0) std::memset(data, 0, *dataLength);
  if (direction == DataDirection::kOut && *dataLength != 0 && !IsBulkDataOpcode(cdb[0])) {
    LogHexDump(false, std::span<const uint8_t>(data, *dataLength));
  }

  std::array<uint8_t, 16> paddedCdb{};
  std::memcpy(paddedCdb.data(), cdb, static_cast<size_t>(cdbLength));
  ScsiRequest request;
  request.cdb = std::span<const uint8_t>(paddedCdb.data(), static_cast<size_t>(cdbLength));
  request.data = *dataLength != 0 ? data : nullptr;
  request.dataLength = *dataLength;
  // Without data the direction becomes kNone, whatever the caller passed.
  request.direction = *dataLength == 0 ? DataDirection::kNone : direction;
  request.sense = sense != nullptr ? std::span<uint8_t>(sense, static_cast<size_t>(senseLength)) : std::span<uint8_t>{};
  request.timeoutMs = TimeoutForRead(timeoutSeconds) * 1000u;

  const ScsiReply reply = handle->transport->Execute(request);
  *dataLength = reply.delivered ? reply.transferred : 0;
  g_scsiStatus = reply.status;
  if (!reply.delivered) {
    LogPrintf(false, false, "C3 ERROR[%d]\r\n", reply.systemError);
    g_scsiUserError = PackSystemError(cdb[0], reply.systemError) ^ kUserErrorScramble;
    return 0;
  }
  const uint8_t senseKey = sense != nullptr ? (sense[2] & 0x0F) : 0;
  // A sense key fails the command even with good status, so a recovered error (key 1) also returns
  // 0.
  if (senseKey != 0 || reply.status != 0) {
    const std::span<const uint8_t> got =
        sense != nullptr ? std::span<const uint8_t>(sense, static_cast<size_t>(senseLength)) : std::span<const uint8_t>{};
    platform::SetLastSystemError(0);
    g_scsiUserError = PackSenseError(cdb[0], got) ^ kUserErrorScramble;
    // Key 5, ASC 0x21, ASCQ 0 become 0x052100; without sense bytes the value stays 0.
    if (got.size() > 13) g_scsiSenseCode = (uint32_t{senseKey} << 16) | (uint32_t{got[12]} << 8) | got[13];
    if (!got.empty()) {
      // Byte 7 counts the sense bytes after the first 8, so a value of 10 shows 18.
      const size_t shown = std::min<size_t>({size_t{got.size() > 7 ? got[7] : 0u} + 8, 18, got.size()});
      LogPrintf(false, false, "Sense=");
      LogHexDump(false, got.first(shown));
    }
    return 0;
  }
  if (direction == DataDirection::kIn && *dataLength != 0 && !IsBulkDataOpcode(cdb[0])) {
    LogHexDump(false, std::span<const uint8_t>(data, *dataLength));
  }
  platform::SetLastSystemError(0);
  return 1;
}

}  // namespace devices
