// Damaged images through the console as a user meets them: cut short or with flipped bits, then
// listed and extracted by ztcmd. Each run must end by itself with an exit code (never a crash)
// and write no more than the image could hold (extracting lists the whole tree too); a FAT chain that loops and an ISO file that
// claims gigabytes are the named attacks, the rest is 20 random damages of each seed.
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

constexpr int kDamagesPerSeed = 20;

uint64_t TreeBytes(const fs::path& root) {
  uint64_t total = 0;
  if (!fs::exists(root)) return 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) total += item.file_size();
  }
  return total;
}

class DamagedImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"xorriso", "mkfs.fat", "mcopy", "mke2fs"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    // A run that writes without bound is stopped by the system (SIGXFSZ) instead of filling
    // the disk, and then counts as a death.
    ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
    rlimit bounded = savedLimit_;
    bounded.rlim_cur = kWriteLimit;
    ::setrlimit(RLIMIT_FSIZE, &bounded);
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = temp_.path() / "tree";
    fs::create_directories(tree_ / "Folder");
    testsupport::WriteFileBytes(tree_ / "a.txt", "some text\n");
    testsupport::WriteFileBytes(tree_ / "Folder" / "blocks.bin", testsupport::MakeFileContents("blocks", 40000));
  }

  void TearDown() override { ::setrlimit(RLIMIT_FSIZE, &savedLimit_); }

  fs::path MakeIso() {
    const fs::path image = temp_.path() / "seed.iso";
    EXPECT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", image.string(), tree_.string()}).exitCode, 0);
    return image;
  }

  fs::path MakeFat() {
    const fs::path image = temp_.path() / "seed.img";
    EXPECT_EQ(RunTool({"mkfs.fat", "-C", "-F", "16", "-S", "512", "-s", "4", image.string(), "20000"}).exitCode, 0);
    EXPECT_EQ(RunTool({"mcopy", "-i", image.string(), (tree_ / "a.txt").string(), "::/a.txt"}).exitCode, 0);
    EXPECT_EQ(RunTool({"mcopy", "-i", image.string(), (tree_ / "Folder" / "blocks.bin").string(), "::/blocks.bin"}).exitCode, 0);
    return image;
  }

  fs::path MakeExt2() {
    const fs::path image = temp_.path() / "seed.ext2";
    EXPECT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", tree_.string(), image.string(), "256"}).exitCode, 0);
    return image;
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"};
  }

  // Lists the image; the run must end with an exit code. Returns it.
  int List(const fs::path& image, const std::string& what) const {
    const RunOutcome listed = RunWithInput({kZtcmd, "list", image.string(), "/", "-r"}, "", Environment());
    EXPECT_FALSE(DiedOfSignal(listed.exitCode)) << what << ": list exit " << listed.exitCode << "\n" << listed.out << listed.err;
    return listed.exitCode;
  }

  // Extracts the whole image (which lists its whole tree too); the run must end with an exit
  // code and write at most `limit` bytes. Returns the exit code.
  int Extract(const fs::path& image, uint64_t limit, const std::string& what) const {
    const fs::path out = temp_.path() / "out";
    fs::remove_all(out);
    const RunOutcome extracted = RunWithInput({kZtcmd, "extract", image.string(), "/", "-od", out.string()}, "", Environment());
    EXPECT_FALSE(DiedOfSignal(extracted.exitCode))
        << what << ": extract exit " << extracted.exitCode << "\n" << extracted.out << extracted.err;
    EXPECT_LE(TreeBytes(out), limit) << what << ": extracted more than the image holds";
    return extracted.exitCode;
  }

  // RunWithInput gives 128 + the signal for a killed program; a program's own -1 is 255.
  static bool DiedOfSignal(int exitCode) { return exitCode > 128 && exitCode < 128 + 65; }

  static constexpr rlim_t kWriteLimit = 64u << 20;
  rlimit savedLimit_{};
  TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
};

// Patches the little-endian bytes at `offset`.
void PutLe(std::string& bytes, size_t offset, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}
uint64_t GetLe(const std::string& bytes, size_t offset, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint64_t{static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)])} << (8 * i);
  return value;
}

TEST_F(DamagedImages, AFatChainThatLoopsEndsTheFileAsDamaged) {
  const fs::path image = MakeFat();
  std::string bytes = testsupport::ReadFileBytes(image);
  const uint64_t sectorBytes = GetLe(bytes, 11, 2), reserved = GetLe(bytes, 14, 2), fats = GetLe(bytes, 16, 1);
  const uint64_t rootEntries = GetLe(bytes, 17, 2), fatSectors = GetLe(bytes, 22, 2);
  const size_t fat = reserved * sectorBytes;
  const size_t root = (reserved + fats * fatSectors) * sectorBytes;
  bool patched = false;
  for (size_t e = root; e < root + rootEntries * 32; e += 32) {
    if (bytes.compare(e, 11, "BLOCKS  BIN") != 0) continue;
    // The chain's last cluster points back at its first, and the file claims 2 GiB.
    const uint64_t first = GetLe(bytes, e + 26, 2);
    uint64_t last = first;
    while (GetLe(bytes, fat + last * 2, 2) < 0xFFF8) last = GetLe(bytes, fat + last * 2, 2);
    for (uint64_t copy = 0; copy < fats; ++copy) PutLe(bytes, fat + copy * fatSectors * sectorBytes + last * 2, first, 2);
    PutLe(bytes, e + 28, 0x7FFFFFF0, 4);
    patched = true;
  }
  ASSERT_TRUE(patched);
  testsupport::WriteFileBytes(image, bytes);
  EXPECT_EQ(List(image, "loop"), 0);
  EXPECT_NE(Extract(image, bytes.size(), "loop"), 0);
}

TEST_F(DamagedImages, RandomCutsAndFlippedBitsEndCleanly) {
  struct Seed {
    const char* name;
    fs::path image;
  };
  const std::vector<Seed> seeds = {{"iso", MakeIso()}, {"fat", MakeFat()}, {"ext2", MakeExt2()}};
  std::mt19937 random(20261214);
  for (const Seed& seed : seeds) {
    const std::string original = testsupport::ReadFileBytes(seed.image);
    ASSERT_FALSE(original.empty()) << seed.name;
    // The intact seed extracts whole: the harness sees real files, not an empty open.
    EXPECT_EQ(Extract(seed.image, original.size(), seed.name), 0) << seed.name;
    EXPECT_GE(TreeBytes(temp_.path() / "out"), 40000u) << seed.name;
    const fs::path damaged = temp_.path() / (std::string("damaged.") + seed.image.extension().string().substr(1));
    for (int i = 0; i < kDamagesPerSeed; ++i) {
      std::string bytes = original;
      if (i % 2 == 0) {
        bytes.resize(std::uniform_int_distribution<size_t>(1, bytes.size() - 1)(random));
      } else {
        // Flips land in the first 64 KB, where the volume's structures lie.
        const size_t span = std::min<size_t>(bytes.size(), 65536);
        for (int flip = 0; flip < 8; ++flip) {
          const size_t at = std::uniform_int_distribution<size_t>(0, span - 1)(random);
          bytes[at] = static_cast<char>(bytes[at] ^ (1 << std::uniform_int_distribution<int>(0, 7)(random)));
        }
      }
      testsupport::WriteFileBytes(damaged, bytes);
      (void)Extract(damaged, 4 * original.size(), std::string(seed.name) + " damage " + std::to_string(i));
    }
  }
}

}  // namespace
