// Scripted faults of the simulated drive against the engine's waits and retries: a drive that
// becomes ready, one that never does (bounded, and a cancel ends the wait), a reset during
// writing, a medium error during writing, and a source that is shorter than it claimed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "burn_test_support.h"
#include "core/image_document.h"
#include "devices/burn_session.h"
#include "devices/drive_handles.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;
namespace sim = devices::sim;

// Sets the cancel flag after a number of sleeps, as a user pressing Cancel would.
class CancellingClock final : public devices::DeviceClock {
 public:
  explicit CancellingClock(uint64_t sleepsBeforeCancel) : left_(sleepsBeforeCancel) {}
  uint64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    ++sleeps_;
    if (left_ > 0 && --left_ == 0) devices::g_burnCancelRequested = true;
  }
  uint64_t sleeps_ = 0;

 private:
  uint64_t now_ = 0;
  uint64_t left_;
};

class DriveFaults : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    burner_ = std::make_unique<SimulatedBurner>(temp_.path() / "drive", sim::kDvdPlusR);
    handle_ = devices::AcquireDriveHandle(burner_->letter());
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    devices::ReleaseDriveHandle(handle_);
    burner_.reset();
    devices::g_burnCancelRequested = false;
    BurnTest::TearDown();
  }
  std::unique_ptr<SimulatedBurner> burner_;
  devices::DriveHandle handle_ = nullptr;
};

TEST_F(DriveFaults, NotReadyThatEndsIsWaitedFor) {
  burner_->drive().AddFault({0x00, -1, 0, 5, 2, 0x04, 0x01});
  EXPECT_EQ(devices::WaitUnitReady(handle_, 30), 1);
  EXPECT_EQ(clock_.Sleeps(), 5u);
}

TEST_F(DriveFaults, NotReadyForEverIsBoundedByTheWait) {
  burner_->drive().AddFault({0x00, -1, 0, -1, 2, 0x04, 0x01});
  EXPECT_EQ(devices::WaitUnitReady(handle_, 120), 0);
  EXPECT_LE(clock_.NowMs(), 120u * 1000u);
  EXPECT_GE(clock_.NowMs(), 100u * 1000u);
}

TEST_F(DriveFaults, BusyDriveDuringWritingIsBoundedAndCancellable) {
  std::vector<uint8_t> data(16 * 2048, 0x5A);
  burner_->drive().AddFault({0x2A, -1, 0, -1, 2, 0x04, 0x08});
  // Without a cancel the retries stop after two hours of waiting.
  EXPECT_EQ(devices::WriteSectors(handle_, 0, data.data(), static_cast<uint32_t>(data.size()), 2048), 0);
  EXPECT_GE(clock_.NowMs(), 7200u * 1000u);
  EXPECT_LE(clock_.NowMs(), 7202u * 1000u);
  // A cancel ends the waiting at once.
  CancellingClock cancelling(10);
  devices::SetDeviceClock(&cancelling);
  EXPECT_EQ(devices::WriteSectors(handle_, 0, data.data(), static_cast<uint32_t>(data.size()), 2048), 0);
  EXPECT_EQ(cancelling.sleeps_, 10u);
  devices::SetDeviceClock(&clock_);
}

TEST_F(DriveFaults, ResetDuringWritingIsRetried) {
  std::vector<uint8_t> data(16 * 2048, 0x5A);
  burner_->drive().PowerOnReset();
  EXPECT_EQ(devices::WriteSectors(handle_, 0, data.data(), static_cast<uint32_t>(data.size()), 2048), 1);
  EXPECT_EQ(burner_->drive().CommandCount(0x2A), 2u);
}

TEST_F(DriveFaults, MediumErrorDuringTheBurnFailsIt) {
  const auto iso = MakeSourceIso();
  int code = 0;
  auto doc = imagetest::OpenDocument(iso, &code);
  ASSERT_TRUE(doc);
  burner_->drive().AddFault({0x2A, 64, 0, -1, 3, 0x0C, 0x00});
  EXPECT_EQ(devices::BurnDisc(burner_->letter(), false, doc.get()), 0);
  EXPECT_NE(BurnLog().find("Error writing data. (544-00000040"), std::string::npos) << BurnLog();
  EXPECT_EQ(BurnLog().find("Burning successful"), std::string::npos) << BurnLog();
}

TEST_F(DriveFaults, SourceShorterThanAnnouncedFailsInsteadOfBurningZeros) {
  const auto iso = MakeSourceIso();
  int code = 0;
  auto doc = imagetest::OpenDocument(iso, &code);
  ASSERT_TRUE(doc);
  // The image loses its second half after it was opened.
  ASSERT_EQ(::truncate(iso.c_str(), static_cast<off_t>(doc->sectorCount / 2) * 2048), 0);
  EXPECT_EQ(devices::BurnDisc(burner_->letter(), false, doc.get()), 0);
  EXPECT_NE(BurnLog().find("Error reading image data."), std::string::npos) << BurnLog();
  EXPECT_EQ(BurnLog().find("Burning successful"), std::string::npos) << BurnLog();
  EXPECT_EQ(doc->quietReads, 0);  // restored after the burn
}

}  // namespace
