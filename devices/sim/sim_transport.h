// The simulated drive as a transport of the drive layer.
#pragma once

#include <memory>
#include <string>

#include "devices/scsi_transport.h"
#include "devices/sim/sim_drive.h"

namespace devices {

// A transport over a drive the caller keeps (tests reach into it for faults); not owning.
std::unique_ptr<ScsiTransport> MakeSimTransport(sim::SimDrive* drive);
// A transport owning a drive opened on `folder`.
std::unique_ptr<ScsiTransport> OpenSimTransport(const std::string& folder);

}  // namespace devices
