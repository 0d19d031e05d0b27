// A virtual drive as a source disc: images mounted by a real drive service (started in a
// temporary runtime folder) are copied by the imaging job and burnt onto a simulated drive, and
// what comes out is checked with the outside tools: cmp and sha256sum against xorriso's ISO,
// bchunk's split of the BIN/CUE copies against that ISO and the sox tones.
#include <gtest/gtest.h>

#include "burn_test_support.h"
#include "core/image_document.h"
#include "devices/burn_session.h"
#include "devices/disc_device_services.h"
#include "devices/drive_service_socket.h"
#include "devices/make_image.h"
#include "devices/source_layout.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "operations/operation_services.h"
#include "support/drive_service_stop.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

const std::string kService = std::string(VB_BIN_DIR) + "/velmorabinder-drives";

class VirtualDriveSource : public devicetest::BurnTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
    if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
    BurnTest::SetUp();
    RegisterEngineOperationServices();
    RegisterBuiltinFileSystems();
    RegisterDiscLayoutHooks();
    fs::create_directory(temp_.path() / "run");
    fs::permissions(temp_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    runtime_ = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", (temp_.path() / "run").string());
    // The service does not see the simulated drives this process registers: its drive takes a
    // letter they never reach.
    ASSERT_TRUE(devices::SetVirtualDriveLetters(u"K"));
    ASSERT_TRUE(devices::SetVirtualDriveCount(1));
    const std::vector<devices::VirtualDriveEntry> drives = devices::EnumerateVirtualDrives();
    ASSERT_EQ(drives.size(), 1u);
    letter_ = drives[0].letter;
    ASSERT_EQ(letter_, u'K');
  }

  void TearDown() override {
    if (runtime_) {
      testsupport::StopDriveServiceAt(devices::DriveServiceSocketPath());
      runtime_.reset();
    }
    devices::SetMakeImageJobRunner(nullptr);
    BurnTest::TearDown();
  }

  void Mount(const fs::path& image) { ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(image.string()))) << BurnLog(); }

  int Make(const fs::path& out, int format) {
    return devices::MakeImageFromDisc(letter_, platform::U16(out.string()), format, nullptr);
  }

  static std::string Sha256(const fs::path& file) {
    const auto r = RunTool({"sha256sum", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return r.output.substr(0, 64);
  }

  // bchunk's split of a BIN/CUE into `prefix`NN.iso / .wav files (audio as WAV).
  static void Split(const fs::path& bin, const fs::path& cue, const fs::path& prefix) {
    const auto split = RunTool({"bchunk", "-w", bin.string(), cue.string(), prefix.string()});
    ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  }

  std::unique_ptr<testsupport::ScopedEnv> program_ =
      std::make_unique<testsupport::ScopedEnv>("VELMORABINDER_DRIVES_PROGRAM", kService);
  std::unique_ptr<testsupport::ScopedEnv> runtime_;
  char16_t letter_ = 0;
};

TEST_F(VirtualDriveSource, MountedIsoCopiesToTheSameIsoAndThroughBinCueBack) {
  const fs::path iso = MakeSourceIso();
  Mount(iso);

  const fs::path copy = temp_.path() / "copy.iso";
  ASSERT_EQ(Make(copy, devices::MAKE_IMAGE_ISO), 0) << BurnLog();
  const auto same = RunTool({"cmp", iso.string(), copy.string()});
  EXPECT_EQ(same.exitCode, 0) << same.output;

  // BIN of the single data track: raw Mode 1 sectors whose user data bchunk finds to be the ISO.
  const fs::path bin = temp_.path() / "data.bin";
  const fs::path cue = temp_.path() / "data.cue";
  ASSERT_EQ(Make(bin, devices::MAKE_IMAGE_BIN), 0) << BurnLog();
  EXPECT_EQ(fs::file_size(bin), fs::file_size(iso) / 2048 * 2352);
  Split(bin, cue, temp_.path() / "split");
  EXPECT_EQ(Sha256(temp_.path() / "split01.iso"), Sha256(iso));

  // That BIN/CUE mounted: its data track copies to an ISO equal to the first.
  Mount(cue);
  const fs::path back = temp_.path() / "back.iso";
  ASSERT_EQ(Make(back, devices::MAKE_IMAGE_ISO), 0) << BurnLog();
  EXPECT_EQ(Sha256(back), Sha256(iso));
}

TEST_F(VirtualDriveSource, AnArchiveOnADriveHasNoDiscToCopy) {
  const fs::path zip = temp_.path() / "files.zip";
  testsupport::WriteFileBytes(temp_.path() / "a.txt", "a\n");
  ASSERT_EQ(RunTool({"7z", "a", "-bd", "-bso0", zip.string(), (temp_.path() / "a.txt").string()}).exitCode, 0);
  Mount(zip);
  const fs::path out = temp_.path() / "zip.iso";
  EXPECT_EQ(Make(out, devices::MAKE_IMAGE_ISO), -1);
  EXPECT_NE(BurnLog().find("The virtual drive holds no disc"), std::string::npos) << BurnLog();
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(VirtualDriveSource, MountedMixedSheetGivesItsTracksBack) {
  const fs::path iso = MakeSourceIso();
  const fs::path tones = temp_.path() / "tones.bin";
  const std::vector<std::string> pcm = devicetest::MakeToneCompilation(temp_.path(), tones, temp_.path() / "tones.cue");
  // The ISO as a data track in front of the tones, each file as its tool made it.
  std::string sheet = "FILE \"" + iso.filename().string() + "\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  sheet += "FILE \"tones.bin\" BINARY\n";
  int second = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    char index[64];
    std::snprintf(index, sizeof index, "    INDEX 01 00:%02d:00\n", second);
    sheet += "  TRACK 0" + std::to_string(i + 2) + " AUDIO\n" + index;
    second += devicetest::kTones[i].seconds;
  }
  const fs::path mixed = temp_.path() / "mixed.cue";
  testsupport::WriteFileBytes(mixed, sheet);
  Mount(mixed);

  const fs::path refused = temp_.path() / "mixed.iso";
  EXPECT_EQ(Make(refused, devices::MAKE_IMAGE_ISO), -1);
  EXPECT_NE(BurnLog().find("This is a multi-track disc, please select BIN image file format."), std::string::npos)
      << BurnLog();
  EXPECT_FALSE(fs::exists(refused));

  const fs::path bin = temp_.path() / "out" / "copy.bin";
  const fs::path cue = temp_.path() / "out" / "copy.cue";
  ASSERT_EQ(Make(bin, devices::MAKE_IMAGE_BIN), 0) << BurnLog();
  const auto sheetText = ReadFileBytes(cue);
  EXPECT_NE(sheetText.find("TRACK 01 MODE1/2352"), std::string::npos) << sheetText;
  EXPECT_NE(sheetText.find("TRACK 04 AUDIO"), std::string::npos) << sheetText;
  Split(bin, cue, temp_.path() / "out" / "t");
  EXPECT_EQ(Sha256(temp_.path() / "out" / "t01.iso"), Sha256(iso));
  for (size_t i = 0; i < pcm.size(); ++i) {
    const std::string wave = ReadFileBytes(temp_.path() / "out" / ("t0" + std::to_string(i + 2) + ".wav"));
    ASSERT_GT(wave.size(), 44u);
    EXPECT_TRUE(wave.substr(44) == pcm[i]) << "track " << i + 2;
  }
}

TEST_F(VirtualDriveSource, DiscOnAVirtualDriveBurnsOntoASimulatedWriter) {
  const fs::path iso = MakeSourceIso();
  Mount(iso);
  DiscLayoutPtr layout(NewDiscLayout());
  devices::SourceDiscInfo info;
  ASSERT_EQ(devices::ReadSourceLayoutFromLetter(letter_, layout.get(), &info), 1);
  ASSERT_EQ(layout->trackCount, 1);
  EXPECT_EQ(static_cast<uint64_t>(layout->trackLength[0]) * 2048, fs::file_size(iso));

  ImageDocument* source = AllocImageDocument();
  ASSERT_NE(source, nullptr);
  source->kind = DOC_KIND_ISO;
  source->discDocument = 1;
  source->imagePath = std::u16string{letter_, u':'};
  source->sectorCount = layout->trackLength[0];
  devicetest::SimulatedBurner burner(temp_.path() / "writer", devices::sim::kCdR);
  // A disc document reads through the program's disc reader, which finds the drive by letter.
  devices::InstallDiscDeviceServices();
  const int burnt = devices::BurnDisc(burner.letter(), false, source);
  SetDeviceServices(&services_);
  FreeImageDocument(source);
  ASSERT_EQ(burnt, 1) << BurnLog();
  burner.Flush();
  const fs::path out = temp_.path() / "burnt.iso";
  ASSERT_TRUE(devices::sim::ExportIso(burner.folder(), out.string()));
  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(ReadFileBytes(iso), ReadFileBytes(out)));
}

}  // namespace
