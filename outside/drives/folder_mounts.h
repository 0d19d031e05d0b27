// What is mounted on the drives' folders, seen as the kernel lists it (/proc/self/mountinfo),
// and the lazy unmount the service takes a drive's file system off its folder with: the folder
// is free at once, while a program that still holds a file of the drive open goes on reading it
// until it lets go. As root that is umount2(MNT_DETACH); any other user needs the setuid helper
// fusermount3, which checks that the mount is the user's own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace drives {

// The type our drives' file systems show in the mount table.
inline constexpr const char* kDriveFileSystemType = "fuse.velmorabinder";

struct FolderMount {
  std::string folder;
  std::string type;  // "fuse.velmorabinder", "tmpfs", ...
  dev_t device = 0;
};

// The mounts whose folder is `folder` or lies below it, in the table's order (a folder that
// carries two mounts is listed twice, the upper one last).
[[nodiscard]] std::vector<FolderMount> MountsAt(const std::string& folder, bool below = false);
// The upper mount on exactly `folder`, when there is one.
[[nodiscard]] std::optional<FolderMount> TopMountAt(const std::string& folder);

// Detaches the upper mount of `folder`; true when it went.
bool DetachMount(const std::string& folder);

// Detaches every dead drive file system below `base` (its server gone, as after a service was
// killed) whose device is not in `live` (the ones the running service serves); stacked ones go
// one by one. Live ones and others' mounts are left alone.
void ClearDeadDriveMounts(const std::string& base, const std::vector<dev_t>& live);

}  // namespace drives
