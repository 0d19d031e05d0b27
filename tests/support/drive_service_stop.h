// Ends a drive service a test started: its process id comes from the peer of its socket, and
// the call returns once the service has unmounted its drives and removed the socket.
#pragma once

#include <filesystem>

namespace testsupport {

// Nothing happens when no service listens at `socketPath`.
void StopDriveServiceAt(const std::filesystem::path& socketPath);

}  // namespace testsupport
