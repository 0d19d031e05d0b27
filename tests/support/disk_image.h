// Disk images for the readers of partitioned disks: a file-system image made by an outside tool
// placed in the only partition of a master boot record.
#pragma once

#include <cstdint>
#include <filesystem>

namespace testsupport {

inline constexpr uint32_t kWrappedPartitionStart = 2048;  // in 512-byte sectors

// Writes `disk`: an MBR whose first slot (type `type`) holds `volume` from sector 2048 on.
void WrapInDisk(const std::filesystem::path& volume, const std::filesystem::path& disk, uint8_t type);

}  // namespace testsupport
