// Data images burnt by the engine onto simulated media: what the drive keeps, exported as an
// ISO image, must be the source image (plus the zero padding of whole ECC blocks or the CD
// run-out), xorriso must find the tree in it, and verification must notice one flipped byte.
#include <gtest/gtest.h>

#include "burn_test_support.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/burn_session.h"
#include "devices/drive_handles.h"
#include "devices/mmc_commands.h"
#include "devices/verify.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;
namespace sim = devices::sim;

struct MediaCase {
  const char* name;
  uint16_t profile;
  bool formatFirst;  // a full FORMAT UNIT before the burn (DVD-RW becomes restricted overwrite)
};

class BurnDataImage : public BurnTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(BurnDataImage, ExportEqualsSourceAndVerifyCatchesAFlippedByte) {
  const MediaCase& media = GetParam();
  const auto iso = MakeSourceIso();
  const std::string source = testsupport::ReadFileBytes(iso);
  SimulatedBurner burner(temp_.path() / "drive", media.profile);
  if (media.formatFirst) {
    devices::DriveHandle h = devices::AcquireDriveHandle(burner.letter());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(devices::MmcFormatUnit(h, 0, 0x00, 0, 16, 0x02, 10), 1);
    devices::ReleaseDriveHandle(h);
  }
  int code = 0;
  auto doc = imagetest::OpenDocument(iso, &code);
  ASSERT_TRUE(doc) << code;
  devices::g_burnChoices.verifyAfterBurn = [] { return true; };
  // A restricted-overwrite DVD-RW never counts as blank: the burn offers to erase it first.
  if (media.formatFirst) services_.QueueAnswer(IDOK);
  EXPECT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  EXPECT_NE(BurnLog().find("Verifying successful."), std::string::npos) << BurnLog();
  burner.Flush();

  const auto out = temp_.path() / "out.iso";
  ASSERT_TRUE(sim::ExportIso(burner.folder(), out.string()));
  EXPECT_TRUE(devicetest::EqualUpToZeroPadding(source, testsupport::ReadFileBytes(out)));
  const auto listing = testsupport::RunTool({"xorriso", "-indev", out.string(), "-find", "/", "-type", "f"});
  EXPECT_EQ(listing.exitCode, 0) << listing.errors;
  const auto expected = testsupport::RunTool({"xorriso", "-indev", iso.string(), "-find", "/", "-type", "f"});
  EXPECT_EQ(listing.output, expected.output);
  EXPECT_NE(listing.output.find("/"), std::string::npos);

  // One byte of a file's sector flipped on the medium: verification must fail.
  const int64_t lastSector = static_cast<int64_t>(source.size() / 2048) - 1;
  ASSERT_TRUE(burner.drive().CorruptUserByte(lastSector, 7));
  devices::DriveHandle h = devices::AcquireDriveHandle(burner.letter());
  ASSERT_NE(h, nullptr);
  services_.Clear();
  EXPECT_EQ(devices::VerifyDisc(h, doc.get(), 2048, 0, nullptr), 0);
  devices::ReleaseDriveHandle(h);
  EXPECT_NE(BurnLog().find("Error verifying data on disc."), std::string::npos) << BurnLog();
  EXPECT_NE(BurnLog().find("Verifying failed."), std::string::npos) << BurnLog();
}

INSTANTIATE_TEST_SUITE_P(Media, BurnDataImage,
                         ::testing::Values(MediaCase{"CD_R", sim::kCdR, false}, MediaCase{"DVD_plus_R", sim::kDvdPlusR, false},
                                           MediaCase{"DVD_RW_formatted", sim::kDvdRwSequential, true},
                                           MediaCase{"BD_R", sim::kBdR, false}, MediaCase{"BD_RE", sim::kBdRe, false},
                                           MediaCase{"DVD_minus_R", sim::kDvdR, false},
                                           MediaCase{"DVD_plus_RW", sim::kDvdPlusRw, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
