#include "outside/failing_sources.h"

#include <cstdint>

#include "support/fixture_tree.h"
#include "support/tools.h"

namespace failingsources {

namespace {

namespace fs = std::filesystem;

uint32_t Le(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// The first cluster of the entry `name83` among the 32-byte entries of [from, to); 0 when absent.
uint32_t FindEntry(const std::string& bytes, size_t from, size_t to, const std::string& name83) {
  for (size_t at = from; at + 32 <= to && at + 32 <= bytes.size(); at += 32) {
    if (bytes.compare(at, 11, name83) == 0) return Le(bytes, at + 26, 2);
  }
  return 0;
}

}  // namespace

bool CutFatChain(const fs::path& image, const std::string& folder83, const std::string& file83) {
  std::string bytes = testsupport::ReadFileBytes(image);
  if (bytes.size() < 512) return false;
  const uint32_t sectorBytes = Le(bytes, 11, 2);
  const uint32_t clusterBytes = Le(bytes, 13, 1) * sectorBytes;
  const uint32_t reserved = Le(bytes, 14, 2);
  const uint32_t fats = Le(bytes, 16, 1);
  const uint32_t rootEntries = Le(bytes, 17, 2);
  const uint32_t fatSectors = Le(bytes, 22, 2);
  size_t from = static_cast<size_t>(reserved + fats * fatSectors) * sectorBytes;
  const size_t data = from + rootEntries * 32u;
  size_t to = data;
  if (!folder83.empty()) {
    const uint32_t folder = FindEntry(bytes, from, to, folder83);
    if (folder < 2) return false;
    from = data + (folder - 2) * static_cast<size_t>(clusterBytes);
    to = from + clusterBytes;
  }
  const uint32_t cluster = FindEntry(bytes, from, to, file83);
  if (cluster < 2) return false;
  for (uint32_t copy = 0; copy < fats; ++copy) {
    const size_t entry = static_cast<size_t>(reserved + copy * fatSectors) * sectorBytes + cluster * 2;
    bytes[entry] = '\xff';
    bytes[entry + 1] = '\xff';
  }
  testsupport::WriteFileBytes(image, bytes);
  return true;
}

FlakyMounts::~FlakyMounts() {
  for (const fs::path& mount : mounts_) testsupport::RunTool({"fusermount3", "-u", mount.string()});
}

fs::path FlakyMounts::Flaky(const fs::path& folder, const std::string& image, const fs::path& mount,
                            const std::string& data, size_t into) {
  const std::string bytes = testsupport::ReadFileBytes(folder / image);
  const size_t at = bytes.find(data);
  if (at == std::string::npos) return {};
  fs::create_directories(mount);
  const std::string range = std::to_string(at + into) + "-" + std::to_string(at + into + 100);
  if (testsupport::RunTool({VB_FLAKY_FOLDER, folder.string(), mount.string(), image, range}).exitCode != 0) return {};
  mounts_.push_back(mount);
  return mount / image;
}

}  // namespace failingsources
