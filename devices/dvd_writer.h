// Writing DVD, BD and HD DVD media: preparing the medium by kind (reserving a track,
// formatting, checking free space), writing the image in whole ECC blocks (16 sectors on DVD,
// 32-sector clusters on BD) and closing the track and session or finalizing the disc.
#pragma once

#include <cstdint>

#include "devices/scsi_transport.h"

namespace devices {

[[nodiscard]] uint32_t DvdChunkSectors(uint32_t mediaType);
// Seconds to wait for the drive to close a session of `sectors` sectors.
[[nodiscard]] uint32_t CloseTimeout(uint32_t mediaType, uint32_t sectors);
// Page 5 for disc-at-once (a first session that closes the disc) or incremental fixed packets
// (a further session, or one that leaves the disc open); `leaveOpen` allows a next session.
[[nodiscard]] int SetDvdWriteParameters(DriveHandle handle, bool incremental, bool leaveOpen);

}  // namespace devices
