/*
 * Builds the whole disk image in memory, boot sector first and volume after the gap, then writes
 * it out once.
 */
#include "support/disk_image.h"

#include <string>

#include "support/fixture_tree.h"

namespace testsupport {

void WrapInDisk(const std::filesystem::path& volume, const std::filesystem::path& disk, uint8_t type) {
  const std::string data = ReadFileBytes(volume);
  // Rounds up to whole sectors: 513 bytes give (513 + 511) / 512 = 2.
  const uint32_t sectors = static_cast<uint32_t>((data.size() + 511) / 512);
  std::string bytes(size_t{kWrappedPartitionStart} * 512, '\0');
  // Stores the low byte first, the order MBR fields use.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  bytes[446 + 4] = static_cast<char>(type);
  put32(446 + 8, kWrappedPartitionStart);
  put32(446 + 12, sectors);
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  bytes += data;
  bytes.resize(bytes.size() + (size_t{sectors} * 512 - data.size()), '\0');
  WriteFileBytes(disk, bytes);
}

}  // namespace testsupport
