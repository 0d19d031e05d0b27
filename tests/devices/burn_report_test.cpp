// The burn report as the window and the console see it: lines reach a registered sink (or wait
// as the pending text without one), status lines replace each other at most once a second, the
// percent is sent only when it changes, a failed burn ends with one failure line, and the
// erase's timed progress follows the device clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/burn_report.h"
#include "devices/device_clock.h"

namespace {

class RecordingSink final : public devices::BurnReportSink {
 public:
  void AddLogLine(bool isError, const std::u16string& text) override { calls.push_back((isError ? "add! " : "add ") + Narrow(text)); }
  void ReplaceLastLogLine(bool isError, const std::u16string& text) override {
    calls.push_back((isError ? "replace! " : "replace ") + Narrow(text));
  }
  void ShowProgress(int percent) override { calls.push_back("progress " + std::to_string(percent)); }
  std::vector<std::string> calls;

 private:
  static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
};

class BurnReport : public ::testing::Test {
 protected:
  void SetUp() override {
    devices::SetDeviceClock(&clock_);
    devices::SetBurnReportSink(&sink_);
    devices::BeginBurnReport();
    devices::ShowBurnProgressPercent(0, 1);
    sink_.calls.clear();
  }
  void TearDown() override {
    devices::SetBurnReportSink(nullptr);
    devices::SetDeviceClock(nullptr);
  }
  devices::CountingClock clock_;
  RecordingSink sink_;
};

TEST_F(BurnReport, StatusLinesReplaceEachOtherAtMostOnceASecond) {
  devices::ReportBurnLine(false, u"Media detected: CD-R");
  devices::SetBurnStatusText(true, u"/a.txt");
  clock_.SleepMs(500);
  devices::SetBurnStatusText(false, u"/b.txt");  // too soon: the first stays
  devices::SetBurnStatusText(false, u"/a.txt");  // the same path again
  devices::SetBurnStatusText(false, u"");        // an empty path always shows
  clock_.SleepMs(1000);
  devices::SetBurnStatusText(false, u"/c.txt");
  devices::SetVerifyStatusText(true, u"/a.txt");  // another kind of status starts a new line
  const std::vector<std::string> expected = {
      "add Media detected: CD-R", "add Writing media... /a.txt", "replace Writing media... ",
      "replace Writing media... /c.txt", "add Verifying... /a.txt"};
  EXPECT_EQ(sink_.calls, expected);
}

// A failed burn ends with one failure line: after an information line "Burning failed" (with
// the drive's code when there is one), after an error line nothing more.
TEST_F(BurnReport, FailedBurnEndsWithOneFailureLine) {
  devices::ReportBurnLine(true, u"Error writing data. (3-00000010 00030c00)");
  EXPECT_TRUE(devices::LastBurnLineIsError());
  devices::ReportBurnFailedLine(0x12345678);
  ASSERT_EQ(sink_.calls.size(), 1u);
  devices::ReportBurnLine(false, u"Preparing media...");
  EXPECT_FALSE(devices::LastBurnLineIsError());
  devices::ReportBurnFailedLine(0x12345678);
  devices::ReportBurnLine(false, u"Preparing media...");
  devices::ReportBurnFailedLine(0);
  ASSERT_EQ(sink_.calls.size(), 5u);
  EXPECT_EQ(sink_.calls[2], "add! Burning failed (12345678).");
  EXPECT_EQ(sink_.calls[4], "add! Burning failed");
  EXPECT_TRUE(devices::LastBurnLineIsError());
}

TEST_F(BurnReport, WithoutASinkTheLastLineWaitsAsThePendingText) {
  devices::SetBurnReportSink(nullptr);
  devices::ReportBurnLine(false, u"first");
  devices::ReplaceLastBurnLine(false, u"second");
  EXPECT_EQ(devices::TakePendingBurnText(), u"second");
  EXPECT_EQ(devices::TakePendingBurnText(), u"");
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(BurnReport, PercentIsSentWhenItChangesAndNeverAboveAHundred) {
  devices::ShowBurnProgressPercent(1, 1000);   // 0%: unchanged after the reset
  devices::ShowBurnProgressPercent(10, 1000);  // 1%
  devices::ShowBurnProgressPercent(19, 1000);  // still 1%
  devices::ShowBurnProgressPercent(int64_t{3} << 40, int64_t{4} << 40);  // no overflow: 75%
  devices::ShowBurnProgressPercent(2000, 1000);
  const std::vector<std::string> expected = {"progress 1", "progress 75", "progress 100"};
  EXPECT_EQ(sink_.calls, expected);
  EXPECT_EQ(devices::LastBurnProgressPercent(), 100);
}

TEST_F(BurnReport, EraseProgressFollowsTheClock) {
  devices::StartTimedProgress(25);
  EXPECT_EQ(devices::TimedProgressPercent(), 0);
  clock_.SleepMs(10'000);
  EXPECT_EQ(devices::TimedProgressPercent(), 40);
  clock_.SleepMs(30'000);
  EXPECT_EQ(devices::TimedProgressPercent(), 100);
  devices::StartTimedProgress(120);
  clock_.SleepMs(1'000);
  devices::FinishTimedProgress();
  EXPECT_EQ(devices::TimedProgressPercent(), 100);
}

}  // namespace
