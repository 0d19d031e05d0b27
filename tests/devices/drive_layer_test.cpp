// The drive table, the handle pool and the drive list over simulated drives; media detection
// for every medium the simulated drive takes; the speed texts; the erase of rewritable media.
#include <gtest/gtest.h>

#include "burn_test_support.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/burn_session.h"
#include "devices/drive_handles.h"
#include "devices/drive_list.h"
#include "devices/drive_speed.h"
#include "devices/media_control.h"
#include "devices/mmc_queries.h"
#include "recording_transport.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;
namespace sim = devices::sim;

// Each row pairs a medium's name, which also names its drive folder, with the code DetectMediaType
// must return. The burner lives for one pass of the loop, so its destructor takes the drive out of
// the table before the next medium is registered.
TEST_F(BurnTest, DetectsEveryMediumOfTheSimulatedDrive) {
  const struct {
    const char* name;
    uint32_t code;
  } media[] = {{"CD-R", 2},    {"CD-RW", 3},    {"DVD-R", 17},  {"DVD-RW", 18}, {"DVD-RW-RO", 19},
               {"DVD-RAM", 20}, {"DVD+R", 21},  {"DVD+RW", 22}, {"BD-R", 33},   {"BD-RE", 39}};
  for (const auto& m : media) {
    SimulatedBurner burner(temp_.path() / m.name, sim::ProfileFromName(m.name));
    devices::DriveHandle h = devices::AcquireDriveHandle(burner.letter());
    ASSERT_NE(h, nullptr) << m.name;
    EXPECT_EQ(devices::DetectMediaType(h), m.code) << m.name;
    devices::ReleaseDriveHandle(h);
  }
  // An empty tray.
  const auto empty = temp_.path() / "empty";
  std::filesystem::create_directories(empty);
  // SimulatedBurner always inserts a blank medium, so the empty tray needs a SimDrive built by
  // hand over a bare folder. Its media code is 0, which MediaTypeName turns into "No Disc".
  sim::SimDrive drive(empty.string());
  const char16_t letter = devices::RegisterSimulatedDrive(&drive);
  devices::DriveHandle h = devices::AcquireDriveHandle(letter);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devices::DetectMediaType(h), 0u);
  EXPECT_EQ(devices::MediaTypeName(0), u"No Disc");
  devices::ReleaseDriveHandle(h);
  // The table was given the address of a local object, so the drive has to leave it before the
  // function returns.
  devices::UnregisterSimulatedDrive(&drive);
}

TEST_F(BurnTest, HandlePoolSharesHandlesAndServesLettersUpToZ) {
  std::vector<std::unique_ptr<SimulatedBurner>> burners;
  // Letters run from D, so 23 drives use them up: D plus 22 is Z.
  for (int i = 0; i < 23; ++i) {
    burners.push_back(std::make_unique<SimulatedBurner>(temp_.path() / ("d" + std::to_string(i)), sim::kDvdPlusR));
  }
  EXPECT_EQ(burners.back()->letter(), u'Z');
  for (char16_t letter : {u'D', u'X', u'Y', u'Z'}) {
    devices::DriveHandle a = devices::AcquireDriveHandle(letter);
    // A second acquire of the same letter returns the same handle and only raises its count, so
    // each acquire needs its own release; the count goes 2, 1, 0.
    devices::DriveHandle b = devices::AcquireDriveHandle(letter);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(devices::DriveHandleRefCount(letter), 2);
    EXPECT_EQ(devices::LockDriveHandle(a), 1);
    devices::ReleaseDriveHandle(a);
    EXPECT_EQ(devices::DriveHandleRefCount(letter), 1);
    devices::ReleaseDriveHandle(b);
    EXPECT_EQ(devices::DriveHandleRefCount(letter), 0);
  }
  // '[' follows Z and '@' precedes A in the character code, so these two probe both edges of the
  // letter range check.
  EXPECT_EQ(devices::AcquireDriveHandle(u'['), nullptr);
  EXPECT_EQ(devices::AcquireDriveHandle(u'@'), nullptr);
}

TEST(VolumeLock, AFailedLockNeverUnmounts) {
  devicetest::RecordingTransport* transport = nullptr;
  auto device = devicetest::MakeRecordingDevice(&transport);
  transport->lockSucceeds = false;
  // A refused lock must return 0 and leave the volume mounted; only the successful lock below
  // unmounts, exactly once.
  EXPECT_EQ(devices::LockVolume(device.get(), false), 0);
  EXPECT_EQ(transport->unmountCalls, 0);
  transport->lockSucceeds = true;
  EXPECT_EQ(devices::LockVolume(device.get(), false), 1);
  EXPECT_EQ(transport->unmountCalls, 1);
}

TEST_F(BurnTest, DriveListShowsTheSimulatedWriterWithItsCaption) {
  SimulatedBurner burner(temp_.path() / "writer", sim::kBdRe);
  devices::OpticalDriveList list;
  devices::RefreshDriveList(&list, false);
  // Points into an entry owned by the list, so it is valid only while the list lives and is not
  // refreshed.
  const devices::DriveInfo* found = nullptr;
  for (const auto& info : list.drives) {
    if (info->letter == burner.letter()) found = info.get();
  }
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->writer);
  std::u16string expected = u"(";
  expected += burner.letter();
  expected += u":) VELMORA SIMULATED DRIVE [writer]";
  EXPECT_EQ(found->caption, expected);
  devices::DriveHandle h = devices::AcquireDriveHandle(burner.letter());
  devices::DriveCapabilities caps;
  EXPECT_EQ(devices::ProbeDriveCapabilities(h, &caps, devices::kProbeInquiry | devices::kProbeCapabilities | devices::kProbeBufferSize, 0), 1);
  EXPECT_TRUE(caps.writes[devices::CAP_BD_RE]);
  // The medium inserted is a BD-RE, yet DVD-R writing is reported too: the capabilities describe
  // the drive, not the disc in it.
  EXPECT_TRUE(caps.writes[devices::CAP_DVD_R]);
  EXPECT_TRUE(caps.readsCdText);
  EXPECT_EQ(caps.bufferBytes, 4096u * 1024u);
  devices::ReleaseDriveHandle(h);
}

// With unit 176 the factor is rounded to a whole number: 3324 / 176 is 18.9 and gives 19x, 1850 /
// 176 is 10.5 and gives 11x. With unit 1385 a tenth is kept: 3324 / 1385 gives 2.4x.
TEST(SpeedText, FractionsOnlyWhereTheUnitDoesNotDivide) {
  const struct {
    uint32_t speed;
    uint32_t unit;
    const char16_t* text;
  } cases[] = {{7056, 176, u"40x (7056KB/s)"},
               {2770, 1385, u"2x (2770KB/s)"},
               {3324, 1385, u"2.4x (3324KB/s)"},
               {3324, 176, u"19x (3324KB/s)"},
               {1850, 176, u"11x (1850KB/s)"},
               {8990, 4495, u"2x (8990KB/s)"}};
  for (const auto& c : cases) EXPECT_EQ(devices::SpeedText(c.speed, c.unit), c.text) << c.speed;
}

// Speeds such as 2770 (2 x 1385) or 1500 (10 x 150) settle the unit without a medium. 3324 is
// ambiguous: it counts in 1385 for DVD+R (21), but in 176 for CD-R (2) or an unknown medium (0).
TEST(SpeedUnit, DecidedByTheSpeedThenByTheMedium) {
  const struct {
    uint32_t speed;
    uint32_t media;
    uint32_t unit;
  } cases[] = {{7056, 0, 176},  {2770, 0, 1385}, {8990, 0, 4495}, {1500, 0, 150},  {3324, 21, 1385},
               {3324, 0, 176},  {3324, 2, 176},  {17985, 33, 4495}, {5540, 255, 1385}, {40000, 0, 4495}};
  for (const auto& c : cases) {
    EXPECT_EQ(devices::ChooseSpeedUnit(c.speed, c.media, 0), c.unit) << c.speed << " " << c.media;
  }
  // A nonzero third argument is returned as it is; with 0 the same speed gives 1385 in the table
  // above.
  EXPECT_EQ(devices::ChooseSpeedUnit(2770, 0, 176), 176u);  // the first decision stays
}

TEST_F(BurnTest, EraseOfAWrittenCdRwBlanksItAndLearnsTheDuration) {
  const auto iso = MakeSourceIso();
  SimulatedBurner burner(temp_.path() / "rw", sim::kCdRw);
  int code = 0;
  auto doc = imagetest::OpenDocument(iso, &code);
  ASSERT_TRUE(doc);
  ASSERT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1) << BurnLog();
  // A non-empty CD-RW is offered an erase; Cancel ends the burn without a failure.
  services_.Clear();
  services_.QueueAnswer(IDCANCEL);
  // Cancel also returns 1, so the return value alone does not tell a finished burn from a
  // cancelled one; the log has to be checked.
  EXPECT_EQ(devices::BurnDisc(burner.letter(), false, doc.get()), 1);
  EXPECT_NE(BurnLog().find("Do you want to erase it now?"), std::string::npos);
  EXPECT_EQ(BurnLog().find("Burning successful"), std::string::npos) << BurnLog();
  services_.Clear();
  // With the erase flag set the disc is blanked and the document is not written, although one is
  // passed: the disc is still blank afterwards.
  EXPECT_EQ(devices::BurnDisc(burner.letter(), true, doc.get()), 1) << BurnLog();
  EXPECT_NE(BurnLog().find("Media erased successfully."), std::string::npos) << BurnLog();
  devices::DriveHandle h = devices::AcquireDriveHandle(burner.letter());
  EXPECT_TRUE(devices::IsDiscBlank(h));
  devices::ReleaseDriveHandle(h);
  // The settings folder is private to the test, so a stored EraseTime can only come from this
  // erase.
  std::array<uint8_t, 64> times{};
  ASSERT_TRUE(RegGetBinary(u"EraseTime", times));
  // A non-empty CD-R is never offered an erase.
  SimulatedBurner once(temp_.path() / "once", sim::kCdR);
  ASSERT_EQ(devices::BurnDisc(once.letter(), false, doc.get()), 1);
  services_.Clear();
  // No answer is queued here: a written CD-R fails with 0 and a request for another disc.
  EXPECT_EQ(devices::BurnDisc(once.letter(), false, doc.get()), 0);
  EXPECT_NE(BurnLog().find("Please insert a blank or rewritable disc and retry."), std::string::npos) << BurnLog();
}

TEST_F(BurnTest, ErasingAMediumThatCannotBeErasedFails) {
  SimulatedBurner burner(temp_.path() / "dvdr", sim::kDvdPlusR);
  // An erase needs no document, so null is passed; the refusal comes from the medium type, which
  // the message names.
  EXPECT_EQ(devices::BurnDisc(burner.letter(), true, nullptr), 0);
  EXPECT_NE(BurnLog().find("DVD+R cannot be erased."), std::string::npos) << BurnLog();
}

}  // namespace
