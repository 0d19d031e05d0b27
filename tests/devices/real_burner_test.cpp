// Real burning and reading programs use the simulated drive through the preload library, which
// makes /dev/sr7 answer from the drive folder: xorriso (libburn) burns an ISO image, the medium
// must hold that image (plus libburn's zero padding), xorriso must read the tree back through
// the same device, and our own disc reader must read what xorriso wrote; cdrdao writes a CD-R
// disc-at-once; wodim and growisofs add sessions to open discs; cdrdao, cd-info and cdparanoia
// read an audio CD the engine burnt.
#include <gtest/gtest.h>

#include <regex>

#include "burn_test_support.h"
#include "devices/burn_session.h"
#include "devices/disc_reader.h"
#include "devices/drive_handles.h"
#include "devices/drive_list.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "support/small_disk.h"

namespace {

using devicetest::BurnTest;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

struct RealBurnCase {
  const char* name;
  uint16_t profile;
  uint32_t mediaCode;
};

class RealBurner : public BurnTest, public ::testing::WithParamInterface<RealBurnCase> {};

using devicetest::ShimEnvironment;

TEST_P(RealBurner, XorrisoBurnsOntoTheSimulatedDriveAndWeReadItBack) {
  const RealBurnCase& c = GetParam();
  const auto iso = MakeSourceIso();
  const std::string source = ReadFileBytes(iso);
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, c.profile));

  const auto burn = RunTool({"xorriso", "-as", "cdrecord", "-v", "dev=/dev/sr7", iso.string()}, ShimEnvironment(folder));
  ASSERT_EQ(burn.exitCode, 0) << burn.output << burn.errors;
  EXPECT_NE((burn.output + burn.errors).find("completed successfully"), std::string::npos) << burn.output << burn.errors;

  const auto exported = temp_.path() / "out.iso";
  ASSERT_TRUE(devices::sim::ExportIso(folder, exported.string()));
  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(source, ReadFileBytes(exported)));

  const auto listing = RunTool({"xorriso", "-indev", "/dev/sr7", "-find", "/", "-type", "f"}, ShimEnvironment(folder));
  const auto expected = RunTool({"xorriso", "-indev", iso.string(), "-find", "/", "-type", "f"});
  EXPECT_EQ(listing.exitCode, 0) << listing.errors;
  EXPECT_EQ(listing.output, expected.output);

  // Our side: the medium xorriso closed, read through the drive layer.
  devices::sim::SimDrive drive(folder);
  const char16_t letter = devices::RegisterSimulatedDrive(&drive);
  devices::DriveHandle h = devices::AcquireDriveHandle(letter);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devices::DetectMediaType(h), c.mediaCode);
  uint32_t blocks = 0;
  ASSERT_EQ(devices::MmcReadCapacity(h, &blocks), 1);
  const auto sectors = static_cast<uint32_t>(source.size() / 2048);
  EXPECT_GE(blocks, sectors);
  std::string read(source.size(), '\0');
  devices::DiscReadRequest request;
  ASSERT_EQ(devices::ReadDiscSectors(h, request, reinterpret_cast<uint8_t*>(read.data()), 0, sectors), 1);
  EXPECT_TRUE(read == source);
  devices::ReleaseDriveHandle(h);
  devices::UnregisterSimulatedDrive(&drive);
}

// cdrdao writes a CD-R session-at-once with its own cue sheet: the simulated drive's cue-sheet
// path as another program speaks it.
TEST_F(RealBurner, CdrdaoWritesADataCdDiscAtOnce) {
  const auto iso = MakeSourceIso();
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kCdR));
  const auto toc = temp_.path() / "disc.toc";
  testsupport::WriteFileBytes(toc, "CD_ROM\nTRACK MODE1\nDATAFILE \"" + iso.string() + "\"\n");
  const auto burn = RunTool({"cdrdao", "write", "--device", "/dev/sr7", "-n", toc.string()}, ShimEnvironment(folder));
  ASSERT_EQ(burn.exitCode, 0) << burn.output << burn.errors;
  const auto exported = temp_.path() / "out.iso";
  ASSERT_TRUE(devices::sim::ExportIso(folder, exported.string()));
  EXPECT_TRUE(ReadFileBytes(exported) == ReadFileBytes(iso));
  devices::sim::SimDrive drive(folder);
  const char16_t letter = devices::RegisterSimulatedDrive(&drive);
  devices::DriveHandle h = devices::AcquireDriveHandle(letter);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devices::DetectMediaType(h), 2u);
  devices::ReleaseDriveHandle(h);
  devices::UnregisterSimulatedDrive(&drive);
}

TEST_F(RealBurner, ScriptedMediumErrorMakesXorrisoFail) {
  const auto iso = MakeSourceIso();
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kDvdPlusR));
  const auto scripted = RunTool({std::string(VB_BIN_DIR) + "/vb-simdrive", "fault", folder, "0x2a", "64", "0", "-1",
                                 "3", "0x0c", "0"});
  ASSERT_EQ(scripted.exitCode, 0) << scripted.errors;
  const auto burn = RunTool({"xorriso", "-as", "cdrecord", "dev=/dev/sr7", iso.string()}, ShimEnvironment(folder));
  EXPECT_NE(burn.exitCode, 0);
  EXPECT_NE((burn.output + burn.errors).find("write(64,16): [3 0C 00]"), std::string::npos) << burn.output << burn.errors;
  EXPECT_EQ((burn.output + burn.errors).find("completed successfully"), std::string::npos) << burn.output << burn.errors;
}

// The drive folder on a disk of 8 MiB that fills after a first session: closing the disc
// (wodim -fix) cannot store the drive's new state. The state is written whole beside the old
// one before it takes its place, so the disc keeps what it held and what wodim says agrees with
// it: a failure with the disc as it was, or, where the disk still took the state, a closed disc.
// Never a disc that is gone ("profile none").
TEST_F(RealBurner, AStateTheDriveFolderSDiskCannotTakeKeepsTheDiscAsItWas) {
  const testsupport::SmallDisk disk(temp_.path() / "disk", 8 << 20);
  if (!disk.Failure().empty()) GTEST_SKIP() << disk.Failure();
  const std::string folder = (temp_.path() / "disk" / "drive").string();
  const std::string simdrive = std::string(VB_BIN_DIR) + "/vb-simdrive";
  ASSERT_EQ(RunTool({simdrive, "insert", folder, "CD-R"}).exitCode, 0);
  const auto first = MakeSourceIso();
  const auto burn = RunTool({"wodim", "-multi", "-tao", "dev=/dev/sr7", first.string()}, ShimEnvironment(folder));
  ASSERT_EQ(burn.exitCode, 0) << burn.output << burn.errors;
  const auto held = RunTool({simdrive, "info", folder});
  ASSERT_NE(held.output.find("profile CD-R\n"), std::string::npos) << held.output;
  ASSERT_NE(held.output.find("finalized 0\n"), std::string::npos) << held.output;
  // What is left of the disk, filled.
  (void)RunTool({"dd", "if=/dev/zero", "of=" + (temp_.path() / "disk" / "filler").string(), "bs=4096"});

  const auto fix = RunTool({"wodim", "-fix", "dev=/dev/sr7"}, ShimEnvironment(folder));
  const auto after = RunTool({simdrive, "info", folder});
  EXPECT_EQ(after.exitCode, 0) << after.output;
  if (fix.exitCode != 0) {
    EXPECT_EQ(after.output, held.output) << fix.output << fix.errors;
  } else {
    EXPECT_NE(after.output.find("profile CD-R\n"), std::string::npos) << after.output;
    EXPECT_NE(after.output.find("finalized 1\n"), std::string::npos) << after.output;
  }
  for (const char* left : {"medium.txt.new", "cuesheet.bin.new", "cdtext.bin.new"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / left)) << left;
  }
}

// What the drive says of itself in its serial number and firmware features, as sg_get_config
// decodes them through the shimmed device and as our capability probe reads them.
TEST_F(RealBurner, IdentityFeaturesReadAsSgGetConfigDecodesThem) {
  devicetest::SimulatedBurner burner(temp_.path() / "drive", devices::sim::kDvdPlusR);
  const auto decoded = RunTool({"sg_get_config", "-r", "1", "/dev/sr7"}, ShimEnvironment(burner.folder()));
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  const std::regex serialLine("Drive serial number: (\\S+)");
  const std::regex dateLine("(\\d{4})/(\\d\\d)/(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)");
  std::smatch serial;
  std::smatch date;
  ASSERT_TRUE(std::regex_search(decoded.output, serial, serialLine)) << decoded.output;
  ASSERT_TRUE(std::regex_search(decoded.output, date, dateLine)) << decoded.output;
  EXPECT_NE(decoded.output.find("DVD CSS feature"), std::string::npos) << decoded.output;

  devices::DriveHandle h = devices::AcquireDriveHandle(burner.letter());
  ASSERT_NE(h, nullptr);
  devices::DriveCapabilities caps;
  ASSERT_EQ(devices::ProbeDriveCapabilities(h, &caps, devices::kProbeCapabilities, 0), 1);
  devices::ReleaseDriveHandle(h);
  EXPECT_EQ(caps.serialNumber, serial[1].str());
  const auto& f = caps.firmwareDate;
  EXPECT_EQ(f[0] + f[1] + "/" + f[2] + "/" + f[3] + " " + f[4] + ":" + f[5] + ":" + f[6], date[0].str());
  EXPECT_TRUE(caps.dvdCopyProtection);
  EXPECT_FALSE(caps.advancedProtection);
}

// The lead-out start of the first session as `cdrdao read-toc` prints it ("Leadout ... (302)").
int64_t CdrdaoLeadOut(const std::string& output) {
  const std::regex line("Leadout +\\w+ +\\d+ +[0-9:]+\\( *(\\d+)\\)");
  std::smatch match;
  return std::regex_search(output, match, line) ? std::stoll(match[1].str()) : -1;
}

// A CD-R written track-at-once by wodim and left open takes a second wodim session where
// `wodim -msinfo` says: behind the first session's lead-out, the 6,750 sectors of that
// lead-out, the next lead-in (4,500) and the track's pre-gap (150), as on a real disc. xorriso
// reads both sessions back through the same device, cd-info sees where the second one starts,
// and cdrdao reads the table of contents without a complaint.
TEST_F(RealBurner, WodimAppendsASecondSessionToAnOpenCd) {
  const auto first = MakeSourceIso();
  const auto tree2 = temp_.path() / "tree2";
  std::filesystem::create_directories(tree2 / "added");
  testsupport::WriteFileBytes(tree2 / "added" / "second.txt", testsupport::MakeFileContents("second", 5000));
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kCdR));
  const auto env = ShimEnvironment(folder);

  const auto burn1 = RunTool({"wodim", "-multi", "-tao", "gracetime=0", "dev=/dev/sr7", first.string()}, env);
  ASSERT_EQ(burn1.exitCode, 0) << burn1.output << burn1.errors;
  const auto toc = RunTool({"cdrdao", "read-toc", "--device", "/dev/sr7", (temp_.path() / "first.toc").string()}, env);
  ASSERT_EQ(toc.exitCode, 0) << toc.output << toc.errors;
  EXPECT_EQ((toc.output + toc.errors).find("ERROR"), std::string::npos) << toc.errors;
  const int64_t leadOut = CdrdaoLeadOut(toc.output + toc.errors);
  ASSERT_GT(leadOut, 0) << toc.errors;
  const auto msinfo = RunTool({"wodim", "-msinfo", "dev=/dev/sr7"}, env);
  ASSERT_EQ(msinfo.exitCode, 0) << msinfo.errors;
  const std::string next = std::to_string(leadOut + 6750 + 4500 + 150);
  EXPECT_EQ(msinfo.output, "0," + next + "\n");

  // The second session mastered against the first one, as a user does it.
  const auto exported = temp_.path() / "first-session.iso";
  ASSERT_EQ(RunTool({std::string(VB_BIN_DIR) + "/vb-simdrive", "export-iso", folder, exported.string()}).exitCode, 0);
  const auto second = temp_.path() / "second.iso";
  const auto mastered = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-M", exported.string(), "-C",
                                 "0," + next, "-o", second.string(), tree2.string()});
  ASSERT_EQ(mastered.exitCode, 0) << mastered.errors;
  const auto burn2 = RunTool({"wodim", "-multi", "-tao", "gracetime=0", "dev=/dev/sr7", second.string()}, env);
  ASSERT_EQ(burn2.exitCode, 0) << burn2.output << burn2.errors;

  const auto out = temp_.path() / "out";
  const std::string read = devicetest::ExtractDiscThroughShim(folder, out);
  EXPECT_NE(read.find("Media summary: 2 sessions"), std::string::npos) << read;
  const auto expected = temp_.path() / "expected";
  ASSERT_EQ(RunTool({"cp", "-r", (temp_.path() / "tree").string(), expected.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"cp", "-r", (tree2 / "added").string(), expected.string()}).exitCode, 0);
  EXPECT_EQ(devicetest::DiffFolders(expected, out), "");

  const auto info = RunTool({"cd-info", "--no-header", "--no-device-info", "/dev/sr7"}, env);
  EXPECT_EQ(info.exitCode, 0) << info.errors;
  EXPECT_NE(info.output.find("session #2 starts at track  2, LSN: " + next), std::string::npos) << info.output;
}

// An audio CD that the engine burnt, read by the programs that read audio CDs: cdrdao finds
// the tracks and their CD-TEXT with no Q sub-channel CRC error, cd-info lists the tracks, and
// cdparanoia rips a track to the PCM that was burnt.
TEST_F(RealBurner, ProgramsThatReadAudioCdsReadTheBurntTones) {
  const auto bin = temp_.path() / "tones.bin";
  const auto cue = temp_.path() / "tones.cue";
  const std::vector<std::string> pcm = devicetest::MakeToneCompilation(temp_.path(), bin, cue);
  devicetest::SimulatedBurner burner(temp_.path() / "drive", devices::sim::kCdR);
  {
    const imagetest::DocPtr doc = devicetest::OpenBinCue(bin, cue);
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  }
  burner.Flush();
  const auto env = ShimEnvironment(burner.folder());

  const auto tocFile = temp_.path() / "tones.toc";
  const auto toc = RunTool({"cdrdao", "read-toc", "--device", "/dev/sr7", tocFile.string()}, env);
  ASSERT_EQ(toc.exitCode, 0) << toc.output << toc.errors;
  const std::string said = toc.output + toc.errors;
  EXPECT_EQ(said.find("CRC"), std::string::npos) << said;
  EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
  const std::string written = testsupport::ReadFileBytes(tocFile);
  for (const devicetest::Tone& tone : devicetest::kTones) {
    EXPECT_NE(written.find("TITLE \"" + std::string(tone.title) + "\""), std::string::npos) << written;
  }

  const auto info = RunTool({"cd-info", "--no-header", "--no-device-info", "/dev/sr7"}, env);
  EXPECT_EQ(info.exitCode, 0) << info.errors;
  EXPECT_NE(info.output.find("Disc mode is listed as: CD-DA"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("CD-ROM Track List (1 - 3)"), std::string::npos) << info.output;

  const auto ripped = temp_.path() / "track2.wav";
  const auto rip = RunTool({"cdparanoia", "-q", "-Z", "-c", "-d", "/dev/sr7", "2", ripped.string()}, env);
  ASSERT_EQ(rip.exitCode, 0) << rip.errors;
  const std::string wave = testsupport::ReadFileBytes(ripped);
  ASSERT_GE(wave.size(), 44 + pcm[1].size());
  EXPECT_TRUE(wave.compare(44, pcm[1].size(), pcm[1]) == 0);
}

// growisofs writes a DVD+R and, with -M, adds a session to it (mastered by its own mkisofs,
// which reads the first session through the descriptor growisofs hands down); xorriso reads
// both trees back. The drive folder is named relative to the working folder, as a user types it.
TEST_F(RealBurner, GrowisofsAddsASessionToADvdPlusR) {
  const auto first = MakeSourceIso();
  const auto tree2 = temp_.path() / "tree2";
  std::filesystem::create_directories(tree2);
  testsupport::WriteFileBytes(tree2 / "grown.txt", testsupport::MakeFileContents("grown", 3000));
  const std::string folder = (temp_.path() / "drive").string();
  ASSERT_TRUE(devices::sim::SimDrive::InsertBlankMedium(folder, devices::sim::kDvdPlusR));
  const auto env = ShimEnvironment(std::filesystem::relative(folder).string());
  const auto burn1 = RunTool({"growisofs", "-use-the-force-luke=notray", "-Z", "/dev/sr7=" + first.string()}, env);
  ASSERT_EQ(burn1.exitCode, 0) << burn1.output << burn1.errors;
  const auto burn2 = RunTool({"growisofs", "-use-the-force-luke=notray", "-M", "/dev/sr7", "-quiet", "-R", "-J", tree2.string()}, env);
  ASSERT_EQ(burn2.exitCode, 0) << burn2.output << burn2.errors;
  const auto out = temp_.path() / "out";
  const std::string read = devicetest::ExtractDiscThroughShim(folder, out);
  EXPECT_NE(read.find("Media summary: 2 sessions"), std::string::npos) << read;
  const auto expected = temp_.path() / "expected";
  ASSERT_EQ(RunTool({"cp", "-r", (temp_.path() / "tree").string(), expected.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"cp", (tree2 / "grown.txt").string(), expected.string()}).exitCode, 0);
  EXPECT_EQ(devicetest::DiffFolders(expected, out), "");
}

INSTANTIATE_TEST_SUITE_P(Media, RealBurner,
                         ::testing::Values(RealBurnCase{"DVD_plus_R", devices::sim::kDvdPlusR, 21},
                                           RealBurnCase{"BD_R", devices::sim::kBdR, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
