/*
 * Mounts a tmpfs through the mount tool and unmounts it on destruction, but only if mounting
 * worked.
 */
#include "support/small_disk.h"

#include "support/tools.h"

namespace testsupport {

SmallDisk::SmallDisk(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder) {
  std::filesystem::create_directories(folder);
  const auto mounted =
      RunTool({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes) + ",mode=0700", "tmpfs", folder.string()});
  // The "mount: " prefix keeps the text non-empty even when the tool prints nothing.
  failure_ = mounted.exitCode == 0 ? "" : "mount: " + mounted.output + mounted.errors;
}

SmallDisk::~SmallDisk() {
  if (failure_.empty()) (void)RunTool({"umount", "-l", folder_.string()});
}

}  // namespace testsupport
