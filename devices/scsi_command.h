// One SCSI command to an open drive, with the last-result values its callers read. Every MMC
// command of the drive layer goes through ExecuteScsiCommand: it checks the descriptor block
// against its opcode group, logs the exchange to the diagnostic log, hands the command to the
// drive's transport and packs the outcome into the three last-result values.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "devices/scsi_transport.h"

namespace devices {

// Last-result values, reset by every command. One burn or read job uses the drive layer at a
// time; they are atomics only so that a progress display may read them from another thread.
extern std::atomic<uint8_t> g_scsiStatus;
extern std::atomic<uint32_t> g_scsiSenseCode;   // key << 16 | ASC << 8 | ASCQ
extern std::atomic<uint32_t> g_scsiUserError;   // the code users see as "%08x"
extern std::atomic<uint32_t> g_currentMediaType;

// The fixed value the user-visible code is XORed with (any non-zero constant serves; it is the
// same wherever the code is shown or compared).
inline constexpr uint32_t kUserErrorScramble = 0x5A3C96E1u;

// The imaging side's read-failure count and skip-errors mode: while skipping, every counted
// failure halves the command timeout (never below one second).
extern std::atomic<uint32_t> g_discReadFailures;
extern std::atomic<bool> g_ignoreAllReadErrors;

struct SenseEntry {
  uint8_t key;
  uint8_t asc;
  uint8_t ascq;
  uint8_t unused = 0;
};
// True when an entry matches the low nibble of sense byte 2 and bytes 12 and 13.
[[nodiscard]] bool SenseInTable(std::span<const SenseEntry> table, std::span<const uint8_t> sense);

inline constexpr int kSenseLength = 18;

// 1 when the command completed with good status and no sense key, else 0 (see the .cpp for the
// checks made before anything is sent). `dataLength` gets the bytes moved.
[[nodiscard]] int ExecuteScsiCommand(DriveHandle handle, const uint8_t* cdb, int cdbLength, uint8_t* data,
                                     uint32_t* dataLength, uint8_t* sense, int senseLength, DataDirection direction,
                                     uint32_t timeoutSeconds);

// The packed forms of g_scsiUserError before scrambling.
[[nodiscard]] uint32_t PackSystemError(uint8_t opcode, int systemError);
[[nodiscard]] uint32_t PackSenseError(uint8_t opcode, std::span<const uint8_t> sense);

}  // namespace devices
