// SG_IO on a Linux SCSI generic or CD-ROM block device (/dev/srN): one sg_io_hdr per command
// with the caller's sense buffer and a timeout in milliseconds. The device is opened
// O_RDWR|O_NONBLOCK, read-only when that is refused (reading drives still answer most
// commands). The volume lock is an exclusive reopen (O_EXCL fails while the kernel or another
// program holds the device); unmounting goes through `udisksctl unmount`, never forced.
#pragma once

#include <memory>
#include <string>

#include "devices/scsi_transport.h"

namespace devices {

// Opens the device; null when it cannot be opened at all.
std::unique_ptr<ScsiTransport> OpenSgIoTransport(const std::string& devicePath);

}  // namespace devices
