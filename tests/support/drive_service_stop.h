// Ends a drive service a test started: its process id comes from the peer of its socket, and
// the call returns once the service has unmounted its drives and removed the socket. A test
// that killed its service, or failed half-way, also takes off every FUSE mount left under its
// folders, so that nothing outlives it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The service's process id; -1 when none listens at `socketPath`.
pid_t DriveServicePid(const std::filesystem::path& socketPath);

// Nothing happens when no service listens at `socketPath`.
void StopDriveServiceAt(const std::filesystem::path& socketPath);

// The mount points at `folder` and below it, from the kernel's mount table (a folder that
// carries two mounts is listed twice).
std::vector<std::string> MountPointsUnder(const std::filesystem::path& folder);

// Lazily unmounts everything mounted at `folder` or below it.
void DetachMountsUnder(const std::filesystem::path& folder);

}  // namespace testsupport
