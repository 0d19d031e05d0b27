// Shared pieces of the burning tests: a simulated drive in a temporary folder registered with
// the drive table, a clock that never sleeps, the burn log captured, and the images made by
// xorriso from the standard fixture tree.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "core/image_test_util.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "devices/drive_table.h"
#include "devices/sim/sim_drive.h"
#include "devices/sim/sim_export.h"
#include "filesystems/filesystem_registry.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace devicetest {

// An image of the standard fixture tree (made once under `folder`/tree) by `tool` (a mastering
// command without its -o and source arguments), as `folder`/`name`.
inline std::filesystem::path MakeTreeIso(const std::filesystem::path& folder, const std::string& name,
                                         std::vector<std::string> tool) {
  const std::filesystem::path tree = folder / "tree";
  if (!std::filesystem::exists(tree)) {
    std::filesystem::create_directories(tree);
    testsupport::MakeStandardFixtureTree(tree);
  }
  const std::filesystem::path iso = folder / name;
  tool.insert(tool.end(), {"-o", iso.string(), tree.string()});
  const auto result = testsupport::RunTool(tool);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return iso;
}

// One simulated drive with a blank medium, registered for the life of the object.
class SimulatedBurner {
 public:
  // `capacity` (sectors; 0 the medium's usual size): a small disc fills with small files.
  SimulatedBurner(const std::filesystem::path& folder, uint16_t profile, uint32_t capacity = 0)
      : folder_(folder.string()) {
    EXPECT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder_, profile));
    if (capacity != 0) {
      devices::sim::SimMedium medium;
      EXPECT_TRUE(devices::sim::LoadMedium(folder_, &medium));
      medium.capacity = capacity;
      EXPECT_TRUE(devices::sim::SaveMedium(folder_, medium));
    }
    drive_ = std::make_unique<devices::sim::SimDrive>(folder_);
    letter_ = devices::RegisterSimulatedDrive(drive_.get());
  }
  ~SimulatedBurner() { devices::UnregisterSimulatedDrive(drive_.get()); }
  devices::sim::SimDrive& drive() { return *drive_; }
  char16_t letter() const { return letter_; }
  const std::string& folder() const { return folder_; }
  // Writes the medium's state so that exports (which read the folder) see it.
  void Flush() { EXPECT_TRUE(drive_->Save()); }
  // Takes the medium as the folder holds it, after another program wrote it through the shim
  // (Flush first); the drive keeps its letter when it is free.
  void Reload() {
    devices::UnregisterSimulatedDrive(drive_.get());
    drive_ = std::make_unique<devices::sim::SimDrive>(folder_);
    letter_ = devices::RegisterSimulatedDrive(drive_.get());
  }

 private:
  std::string folder_;
  std::unique_ptr<devices::sim::SimDrive> drive_;
  char16_t letter_ = 0;
};

// Counting clock, recorded services, private settings and fresh burn choices per test.
class BurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devices::SetDeviceClock(&clock_);
    devices::g_burnChoices = devices::BurnChoices{};
    devices::g_burnCancelRequested = false;
  }
  void TearDown() override { devices::SetDeviceClock(nullptr); }

  // The burn-log lines recorded so far, joined.
  std::string BurnLog() const {
    std::string log;
    for (const std::string& call : services_.Calls()) {
      if (call.rfind("ReportBurnMessageText", 0) == 0 || call.rfind("ShowMessageBox", 0) == 0) log += call + "\n";
    }
    return log;
  }

  // src.iso of the standard tree (xorriso -as mkisofs -R -J).
  std::filesystem::path MakeSourceIso(const std::string& name = "src.iso") {
    return MakeTreeIso(temp_.path(), name, {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"});
  }

  devices::CountingClock clock_;
  testsupport::PrivateConfigDir config_;
  RecordingServices services_;
  testsupport::TempDir temp_;
};

struct Tone {
  const char* title;
  int seconds;
  int hertz;
};
inline constexpr Tone kTones[] = {{"One", 1, 440}, {"Two", 2, 660}, {"Three", 1, 880}};

// Three sox tones as one BIN of audio tracks with a CUE sheet carrying CD-TEXT titles; the
// tones' PCM, in track order.
inline std::vector<std::string> MakeToneCompilation(const std::filesystem::path& folder, const std::filesystem::path& bin,
                                                    const std::filesystem::path& cue) {
  std::vector<std::string> pcm;
  std::string all;
  std::string sheet = "TITLE \"Tones\"\nPERFORMER \"Oscillator\"\nFILE \"" + bin.filename().string() + "\" BINARY\n";
  int second = 0;
  for (size_t i = 0; i < std::size(kTones); ++i) {
    const auto raw = folder / ("tone" + std::to_string(i) + ".raw");
    const auto r = testsupport::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                                         raw.string(), "synth", std::to_string(kTones[i].seconds), "sine",
                                         std::to_string(kTones[i].hertz)});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    pcm.push_back(testsupport::ReadFileBytes(raw));
    EXPECT_EQ(pcm.back().size() % 2352, 0u);
    all += pcm.back();
    char index[64];
    std::snprintf(index, sizeof index, "    INDEX 01 00:%02d:00\n", second);
    sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    TITLE \"" + kTones[i].title +
             "\"\n    PERFORMER \"Oscillator\"\n" + index;
    second += kTones[i].seconds;
  }
  testsupport::WriteFileBytes(bin, all);
  testsupport::WriteFileBytes(cue, sheet);
  return pcm;
}

// The BIN/CUE image opened as a document, with the file systems and disc-layout reading
// registered; null when it cannot be opened.
inline imagetest::DocPtr OpenBinCue(const std::filesystem::path& bin, const std::filesystem::path& cue) {
  RegisterBuiltinFileSystems();
  RegisterDiscLayoutHooks();
  const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int code = -1;
  imagetest::DocPtr doc(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code));
  EXPECT_TRUE(doc) << code;
  return doc;
}

// The environment that makes /dev/sr7 of an outside program the simulated drive in `folder`.
inline std::vector<std::string> ShimEnvironment(const std::string& folder) {
  return {"LD_PRELOAD=" + std::string(VB_BIN_DIR) + "/libvb_sim_preload.so", "VB_SIM_DEVICE=/dev/sr7",
          "VB_SIM_FOLDER=" + folder, "ASAN_OPTIONS=", "UBSAN_OPTIONS="};
}

// What xorriso reads from the disc in the drive folder through the shim: its files extracted
// into `out` (made writable again for the clean-up), and what it printed: the table of contents
// and where each file's data lies (FileExtentsIn reads that).
inline std::string ExtractDiscThroughShim(const std::string& folder, const std::filesystem::path& out) {
  const auto read = testsupport::RunTool({"xorriso", "-osirrox", "on", "-indev", "/dev/sr7", "-toc", "-find", "/", "-type",
                                          "f", "-exec", "report_lba", "--", "-extract", "/", out.string()},
                                         ShimEnvironment(folder));
  EXPECT_EQ(read.exitCode, 0) << read.output << read.errors;
  (void)testsupport::RunTool({"chmod", "-R", "u+w", out.string()});
  return read.output + read.errors;
}

// Where xorriso found each file's data in the output of `-exec report_lba`: ISO path ->
// {first LBA, blocks}.
struct FileExtent {
  int64_t lba = -1;
  int64_t blocks = 0;
};
inline std::map<std::string, FileExtent> FileExtentsIn(const std::string& report) {
  std::map<std::string, FileExtent> extents;
  std::istringstream lines(report);
  std::string line;
  // File data lba:  0 ,       33 ,      147 ,   300000 , '/a.bin'
  while (std::getline(lines, line)) {
    if (line.rfind("File data lba:", 0) != 0) continue;
    long long extent = 0, lba = 0, blocks = 0, size = 0;
    const size_t quote = line.find('\'');
    if (quote == std::string::npos ||
        std::sscanf(line.c_str(), "File data lba: %lld , %lld , %lld , %lld", &extent, &lba, &blocks, &size) != 4) {
      continue;
    }
    std::string path = line.substr(quote + 1);
    if (!path.empty() && path.back() == '\'') path.pop_back();
    extents[path] = FileExtent{lba, blocks};
  }
  return extents;
}

// `diff -r` of two folders: empty when they hold the same files.
inline std::string DiffFolders(const std::filesystem::path& expected, const std::filesystem::path& actual) {
  const auto diff = testsupport::RunTool({"diff", "-r", expected.string(), actual.string()});
  return diff.exitCode == 0 ? std::string() : diff.output + diff.errors + "(diff failed)";
}

// True when `exported` starts with `source` and holds only zeros after it.
inline ::testing::AssertionResult EqualUpToZeroPadding(const std::string& source, const std::string& exported) {
  if (exported.size() < source.size()) {
    return ::testing::AssertionFailure() << "exported " << exported.size() << " bytes, source " << source.size();
  }
  if (exported.compare(0, source.size(), source) != 0) return ::testing::AssertionFailure() << "contents differ";
  for (size_t i = source.size(); i < exported.size(); ++i) {
    if (exported[i] != 0) return ::testing::AssertionFailure() << "padding byte " << i << " is not zero";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace devicetest
