/*
 * Makes sources that fail part-way through a read, by two routes: rewriting the cluster table
 * inside a FAT16 image, or mounting a FUSE view of a folder in which part of one file is
 * unreadable. In the fixture, Prepare has to run first, because it sets the runtime folder that
 * Environment passes on. Successful mounts are kept in a list until its owner is destroyed.
 */
#include "outside/failing_sources.h"

#include <cstdint>

#include "outside/program_paths.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace failingsources {

namespace {

namespace fs = std::filesystem;

// Goes from the last byte down, so bytes 00 02 give 0x0200 = 512; the cast stops bytes from 0x80
// up being sign-extended.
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
  // With 1 reserved sector, 2 FATs of 32 sectors and 512-byte sectors, the root folder starts at
  // 65 * 512 = 33280; 512 root entries then put the data area at 49664.
  size_t from = static_cast<size_t>(reserved + fats * fatSectors) * sectorBytes;
  const size_t data = from + rootEntries * 32u;
  size_t to = data;
  if (!folder83.empty()) {
    const uint32_t folder = FindEntry(bytes, from, to, folder83);
    // Data clusters are numbered from 2, so this also keeps folder - 2 from wrapping.
    if (folder < 2) return false;
    from = data + (folder - 2) * static_cast<size_t>(clusterBytes);
    // Only the subfolder's first cluster is searched.
    to = from + clusterBytes;
  }
  const uint32_t cluster = FindEntry(bytes, from, to, file83);
  if (cluster < 2) return false;
  for (uint32_t copy = 0; copy < fats; ++copy) {
    // A FAT16 entry takes 2 bytes, and 0xFFFF marks the end of a chain. The folder entry keeps its
    // full size, so a reader runs out of clusters early.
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
  // Recorded only after a successful mount, so the destructor unmounts nothing else.
  mounts_.push_back(mount);
  return mount / image;
}

void FailingSourcesTest::Prepare(std::initializer_list<const char*> tools) {
  // GTEST_SKIP returns from Prepare alone; a test body calling it must check IsSkipped() before
  // going on.
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  for (const char* tool : tools) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  if (!testsupport::ToolAvailable("fusermount3") || !fs::exists("/dev/fuse")) GTEST_SKIP() << "no FUSE";
  runtime_ = Path("run");
  fs::create_directory(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory(Path("config"));
}

std::vector<std::string> FailingSourcesTest::Environment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
          "VELMORABINDER_CONFIG_DIR=" + Path("config").string(), "HOME=" + temp_.path().string(),
          "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="};
}

void FailingSourcesTest::Run(const std::vector<std::string>& argv) {
  const auto result = testsupport::RunTool(argv);
  // A failed ASSERT leaves only Run, and the caller continues.
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
}

fs::path FailingSourcesTest::Flaky(const std::string& image, const std::string& data, size_t into) {
  const fs::path path = flaky_.Flaky(Path("images"), image, Path("flaky-" + image), data, into);
  EXPECT_FALSE(path.empty()) << image;
  return path;
}

}  // namespace failingsources
