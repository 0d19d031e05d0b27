// Real burning programs write onto the simulated drive through the preload library, which
// makes /dev/sr7 answer SG_IO from the drive folder: xorriso (libburn) burns an ISO image, the
// medium must hold that image (plus libburn's zero padding), xorriso must read the tree back
// through the same device, and our own disc reader must read what xorriso wrote; cdrdao
// writes a CD-R disc-at-once.
#include <gtest/gtest.h>

#include <regex>

#include "burn_test_support.h"
#include "devices/disc_reader.h"
#include "devices/drive_handles.h"
#include "devices/drive_list.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"

namespace {

using devicetest::BurnTest;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

struct RealBurnCase {
  const char* name;
  uint16_t profile;
  uint32_t mediaCode;
};

class RealBurner : public BurnTest, public ::testing::WithParamInterface<RealBurnCase> {
 protected:
  std::vector<std::string> ShimEnvironment(const std::string& folder) {
    return {"LD_PRELOAD=" + std::string(VB_BIN_DIR) + "/libvb_sim_preload.so", "VB_SIM_DEVICE=/dev/sr7",
            "VB_SIM_FOLDER=" + folder, "ASAN_OPTIONS=", "UBSAN_OPTIONS="};
  }
};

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

INSTANTIATE_TEST_SUITE_P(Media, RealBurner,
                         ::testing::Values(RealBurnCase{"DVD_plus_R", devices::sim::kDvdPlusR, 21},
                                           RealBurnCase{"BD_R", devices::sim::kBdR, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
