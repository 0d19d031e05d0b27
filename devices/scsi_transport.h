// The road a SCSI command takes to an optical drive. The MMC layer builds command descriptor
// blocks and reads replies; a transport carries one command to a device and back: SG_IO on a
// Linux /dev/srN (sg_io_transport.h), or the simulated MMC drive (devices/sim/) that keeps what
// is written. A DriveDevice is the open handle that the drive pool and the burner pass around.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace devices {

enum class DataDirection : uint8_t { kOut = 0, kIn = 1, kNone = 2 };

struct ScsiRequest {
  std::span<const uint8_t> cdb;
  uint8_t* data = nullptr;        // dataLength bytes; null when dataLength is 0
  uint32_t dataLength = 0;
  DataDirection direction = DataDirection::kNone;
  std::span<uint8_t> sense;       // room for fixed-format sense; may be empty
  uint32_t timeoutMs = 0;
};

struct ScsiReply {
  bool delivered = false;   // false: the device call itself failed (systemError holds errno)
  int systemError = 0;
  uint8_t status = 0;       // SCSI status byte (0 GOOD, 2 CHECK CONDITION, 8 BUSY)
  uint32_t transferred = 0; // data bytes moved
};

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  [[nodiscard]] virtual ScsiReply Execute(const ScsiRequest& request) = 0;
  // The volume lock: exclusive use of the device. False when another user holds it.
  [[nodiscard]] virtual bool LockExclusive() = 0;
  // Leaves exclusive use; true when it was held.
  virtual bool UnlockExclusive() = 0;
  // Politely unmounts file systems of the device (never forced); true when none is mounted
  // afterwards.
  [[nodiscard]] virtual bool UnmountFileSystems() = 0;
  // The device's size in bytes when the system knows it (block devices), else 0.
  [[nodiscard]] virtual uint64_t DeviceBytes() { return 0; }
};

// An open drive: the handle of the drive layer.
struct DriveDevice {
  std::unique_ptr<ScsiTransport> transport;
  std::u16string path;       // "/dev/sr0", or the folder of a simulated drive
  char16_t letter = 0;
};
using DriveHandle = DriveDevice*;

}  // namespace devices
