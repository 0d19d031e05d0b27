// Damaged images through the console as a user meets them: cut short or with flipped bits, then
// listed and extracted by ztcmd. Each run must end by itself with an exit code (never a crash, a
// sanitizer report, or the CPU-time or memory bound below) and write no more than the image could
// hold; a FAT chain that loops and an ISO file that claims gigabytes are the named attacks, the
// rest is 20 random damages of each seed.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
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
    for (const char* tool : {"xorriso", "mkfs.fat", "mcopy", "mke2fs", "prlimit"}) {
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
    // FAT16 needs 4,085 clusters at least: one sector each keeps the image at 2 MB.
    EXPECT_EQ(RunTool({"mkfs.fat", "-C", "-F", "16", "-S", "512", "-s", "1", image.string(), "2200"}).exitCode, 0);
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
    std::vector<std::string> entries = {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                        "TZ=UTC"};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves far more address space than it uses: its own resident-memory
    // bound replaces the address-space one, and ends the program with a report.
    const char* options = std::getenv("ASAN_OPTIONS");
    entries.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                      ":hard_rss_limit_mb=" + std::to_string(kMemoryLimitMb));
#endif
    return entries;
  }

  // The console command under the CPU-time bound (and, without the sanitizer, the memory bound)
  // that the console and the program it starts inherit: a loop or a runaway allocation becomes
  // a death the checks below see.
  static std::vector<std::string> Bounded(std::vector<std::string> command) {
    std::vector<std::string> argv = {"prlimit", "--cpu=" + std::to_string(kCpuSeconds)};
#if !defined(__SANITIZE_ADDRESS__)
    argv.push_back("--as=" + std::to_string(uint64_t{kMemoryLimitMb} << 20));
#endif
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  // The run ended by itself with an exit code, and no part of it reported a fault.
  static void ExpectCleanEnd(const RunOutcome& run, const std::string& what) {
    EXPECT_FALSE(DiedOfSignal(run.exitCode)) << what << ": exit " << run.exitCode << "\n" << run.out << run.err;
    const std::string output = run.out + run.err;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << what << "\n" << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << what << "\n" << output;
  }

  // Lists the image; the run must end with an exit code. Returns it.
  int List(const fs::path& image, const std::string& what) const {
    const RunOutcome listed = RunWithInput(Bounded({kZtcmd, "list", image.string(), "/", "-r"}), "", Environment());
    ExpectCleanEnd(listed, what + ": list");
    return listed.exitCode;
  }

  // Extracts the whole image (which lists its whole tree too); the run must end with an exit
  // code and write at most `limit` bytes. Returns the exit code.
  int Extract(const fs::path& image, uint64_t limit, const std::string& what) const {
    const fs::path out = temp_.path() / "out";
    fs::remove_all(out);
    const RunOutcome extracted =
        RunWithInput(Bounded({kZtcmd, "extract", image.string(), "/", "-od", out.string()}), "", Environment());
    ExpectCleanEnd(extracted, what + ": extract");
    EXPECT_LE(TreeBytes(out), limit) << what << ": extracted more than the image holds";
    return extracted.exitCode;
  }

  // RunWithInput gives 128 + the signal for a killed program; a program's own -1 is 255.
  static bool DiedOfSignal(int exitCode) { return exitCode > 128 && exitCode < 128 + 65; }

  static constexpr rlim_t kWriteLimit = 64u << 20;
  // Console runs of the damage table at once: bounded, since each holds a sanitized program.
  static constexpr int kParallelRuns = 3;
  static constexpr int kCpuSeconds = 60;
  static constexpr int kMemoryLimitMb = 1024;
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

TEST_F(DamagedImages, AListingShowsTheFoldersReadBeforeALoopThenFails) {
  const fs::path image = MakeIso();
  std::string bytes = testsupport::ReadFileBytes(image);
  // The Joliet record of "Folder" (the tree the listing reads) points back at the Joliet root.
  uint64_t jolietRoot = 0;
  for (size_t sector = 16; sector < 32 && (sector + 1) * 2048 <= bytes.size(); ++sector) {
    if (bytes.compare(sector * 2048, 6, "\x02" "CD001") == 0) jolietRoot = GetLe(bytes, sector * 2048 + 156 + 2, 4);
  }
  ASSERT_NE(jolietRoot, 0u);
  const std::string name("\0F\0o\0l\0d\0e\0r", 12);
  const size_t at = bytes.find(name, jolietRoot * 2048);
  ASSERT_NE(at, std::string::npos);
  const size_t record = at - 33;
  ASSERT_EQ(static_cast<uint8_t>(bytes[record + 32]), name.size());
  PutLe(bytes, record + 2, jolietRoot, 4);
  for (int i = 0; i < 4; ++i) bytes[record + 6 + static_cast<size_t>(i)] = static_cast<char>(jolietRoot >> (24 - 8 * i));
  testsupport::WriteFileBytes(image, bytes);

  const RunOutcome listed = RunWithInput(Bounded({kZtcmd, "list", image.string(), "/", "-r"}), "", Environment());
  ExpectCleanEnd(listed, "loop");
  EXPECT_NE(listed.exitCode, 0);
  // The root was listed as it was read; then the folder that closes the loop ends the run.
  const size_t root = listed.out.find("Objects in \\:");
  const size_t file = listed.out.find("a.txt", root);
  const size_t error = listed.out.find("Can not read directory structure.", file);
  EXPECT_NE(root, std::string::npos) << listed.out;
  EXPECT_NE(file, std::string::npos) << listed.out;
  EXPECT_NE(error, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Total:"), std::string::npos) << listed.out;
}

TEST_F(DamagedImages, AnIsoFileClaimingGigabytesEndsWithAnError) {
  const fs::path image = MakeIso();
  std::string bytes = testsupport::ReadFileBytes(image);
  // Every directory record of blocks.bin (ISO 9660 and Joliet) gives its size in both byte
  // orders; it becomes 4 GiB less a sector, far past the image's end.
  std::string size(8, '\0'), huge(8, '\0');
  for (int i = 0; i < 4; ++i) {
    size[static_cast<size_t>(i)] = size[static_cast<size_t>(7 - i)] = static_cast<char>(40000u >> (8 * i));
    huge[static_cast<size_t>(i)] = huge[static_cast<size_t>(7 - i)] = static_cast<char>(0xFFFFF800u >> (8 * i));
  }
  int patched = 0;
  for (size_t at = bytes.find(size); at != std::string::npos; at = bytes.find(size, at + 8)) {
    bytes.replace(at, 8, huge);
    ++patched;
  }
  ASSERT_GE(patched, 2);
  testsupport::WriteFileBytes(image, bytes);
  EXPECT_EQ(List(image, "huge"), 0);
  EXPECT_NE(Extract(image, bytes.size(), "huge"), 0);
}

// What holds no image is refused at once, as a file no reader recognises: a device that never
// ends, a pipe nobody writes, and a large sparse file of zeros (an image never written), which
// no probe may read through to its end.
TEST_F(DamagedImages, WhatHoldsNoImageIsRefusedAtOnce) {
  const fs::path pipe = temp_.path() / "pipe.iso";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path zeros = temp_.path() / "zeros.iso";
  testsupport::WriteFileBytes(zeros, "");
  {
    // Sparse: nothing is written, yet its size passes this test's bound on writes.
    rlimit bounded{};
    ::getrlimit(RLIMIT_FSIZE, &bounded);
    ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
    fs::resize_file(zeros, uint64_t{16} << 30);
    ::setrlimit(RLIMIT_FSIZE, &bounded);
  }
  for (const fs::path& input : {fs::path("/dev/zero"), pipe, zeros}) {
    SCOPED_TRACE(input.string());
    const auto started = std::chrono::steady_clock::now();
    const RunOutcome listed = RunWithInput(Bounded({kZtcmd, "list", input.string(), "/"}), "", Environment());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ExpectCleanEnd(listed, input.string());
    EXPECT_EQ(listed.exitCode, 255) << listed.out;
    EXPECT_NE(listed.out.find(input.string() + ": The archive is invalid or unsupported."), std::string::npos) << listed.out;
  }
}

// One console run of the damage table and what it may write.
struct DamageRun {
  std::string what;
  std::vector<std::string> command;
  fs::path out;         // the extraction folder; empty for a listing
  uint64_t limit = 0;   // bytes the extraction may write at most
};

TEST_F(DamagedImages, RandomCutsAndFlippedBitsEndCleanly) {
  struct Seed {
    const char* name;
    fs::path image;
  };
  const std::vector<Seed> seeds = {{"iso", MakeIso()}, {"fat", MakeFat()}, {"ext2", MakeExt2()}};
  std::mt19937 random(20261214);
  std::vector<DamageRun> runs;
  const auto add = [&](const fs::path& image, const std::string& what, uint64_t limit) {
    const fs::path out = temp_.path() / ("out-" + std::to_string(runs.size()));
    runs.push_back({what + ": list", Bounded({kZtcmd, "list", image.string(), "/", "-r"}), {}, 0});
    runs.push_back({what + ": extract", Bounded({kZtcmd, "extract", image.string(), "/", "-od", out.string()}), out, limit});
  };
  std::vector<fs::path> intactOut;
  for (const Seed& seed : seeds) {
    const std::string original = testsupport::ReadFileBytes(seed.image);
    ASSERT_FALSE(original.empty()) << seed.name;
    add(seed.image, seed.name, original.size());
    intactOut.push_back(runs.back().out);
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
      const fs::path damaged = temp_.path() / (std::string(seed.name) + "-damaged-" + std::to_string(i) +
                                               seed.image.extension().string());
      testsupport::WriteFileBytes(damaged, bytes);
      add(damaged, std::string(seed.name) + " damage " + std::to_string(i), 4 * original.size());
    }
  }
  // Each run is a sanitized program start or two: they go side by side, a few at a time.
  std::vector<std::vector<std::string>> commands;
  for (const DamageRun& run : runs) commands.push_back(run.command);
  const std::vector<RunOutcome> outcomes = RunAllWithoutInput(commands, Environment(), kParallelRuns);
  ASSERT_EQ(outcomes.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    ExpectCleanEnd(outcomes[i], runs[i].what);
    if (!runs[i].out.empty()) {
      EXPECT_LE(TreeBytes(runs[i].out), runs[i].limit) << runs[i].what << ": extracted more than the image holds";
    }
  }
  // The intact seeds extract whole: the harness sees real files, not an empty open.
  for (size_t s = 0; s < seeds.size(); ++s) {
    const size_t extract = 2 * s * (1 + kDamagesPerSeed) + 1;
    EXPECT_EQ(outcomes[extract].exitCode, 0) << seeds[s].name << "\n" << outcomes[extract].out << outcomes[extract].err;
    EXPECT_GE(TreeBytes(intactOut[s]), 40000u) << seeds[s].name;
  }
}

}  // namespace
