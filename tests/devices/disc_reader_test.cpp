// Reading sectors of a disc: chunking and the fall-back to single sectors, the question for an
// unreadable sector (Ignore fills only that sector), "ignore all errors" belonging to the job
// that chose it, the skip rule, and the gap rule for raw reads.
#include <gtest/gtest.h>

#include "burn_test_support.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/burn_session.h"
#include "devices/disc_reader.h"
#include "devices/drive_handles.h"

namespace {

using devicetest::BurnTest;
using devicetest::SimulatedBurner;

class DiscReader : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    iso_ = MakeSourceIso();
    source_ = testsupport::ReadFileBytes(iso_);
    burner_ = std::make_unique<SimulatedBurner>(temp_.path() / "drive", devices::sim::kDvdPlusR);
    int code = 0;
    auto doc = imagetest::OpenDocument(iso_, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(burner_->letter(), false, doc.get()), 1) << BurnLog();
    handle_ = devices::AcquireDriveHandle(burner_->letter());
    ASSERT_NE(handle_, nullptr);
    services_.Clear();
  }
  void TearDown() override {
    devices::ReleaseDriveHandle(handle_);
    burner_.reset();
    BurnTest::TearDown();
  }
  std::string Expected(uint32_t lba, uint32_t count) const {
    return source_.substr(size_t{lba} * 2048, size_t{count} * 2048);
  }
  int Read(const devices::DiscReadRequest& request, std::string* out, uint32_t lba, uint32_t count) {
    out->assign(size_t{count} * 2048, '\x7f');
    return devices::ReadDiscSectors(handle_, request, reinterpret_cast<uint8_t*>(out->data()), lba, count);
  }
  int MessageBoxes() const {
    int n = 0;
    for (const auto& call : services_.Calls()) n += call.rfind("ShowMessageBox", 0) == 0;
    return n;
  }

  std::filesystem::path iso_;
  std::string source_;
  std::unique_ptr<SimulatedBurner> burner_;
  devices::DriveHandle handle_ = nullptr;
};

TEST_F(DiscReader, ChunksOfThirtyTwoThenSingleSectorsAfterAFailure) {
  std::string data;
  const uint64_t before = burner_->drive().CommandCount(0x28);
  ASSERT_EQ(Read({}, &data, 0, 40), 1);
  EXPECT_EQ(burner_->drive().CommandCount(0x28) - before, 2u);  // 32 + 8
  EXPECT_TRUE(data == Expected(0, 40));
  // The first chunk fails once: the rest of the call goes sector by sector and still succeeds.
  burner_->drive().AddFault({0x28, 5, 0, 1, 3, 0x11, 0x00});
  const uint64_t mid = burner_->drive().CommandCount(0x28);
  ASSERT_EQ(Read({}, &data, 0, 40), 1);
  EXPECT_EQ(burner_->drive().CommandCount(0x28) - mid, 1u + 40u);
  EXPECT_TRUE(data == Expected(0, 40));
}

TEST_F(DiscReader, IgnoreFillsOnlyTheFailingSector) {
  burner_->drive().AddFault({0x28, 21, 0, -1, 3, 0x11, 0x00});
  devices::DiscReadJob job;
  devices::DiscReadRequest request;
  request.job = &job;
  request.ask = true;
  services_.QueueAnswer(IDIGNORE);
  services_.QueueAnswer(IDNO);  // not "ignore all"
  std::string data;
  ASSERT_EQ(Read(request, &data, 16, 10), 1);
  std::string expected = Expected(16, 10);
  std::fill(expected.begin() + 5 * 2048, expected.begin() + 6 * 2048, '\0');
  EXPECT_TRUE(data == expected);
  EXPECT_FALSE(job.ignoreAllErrors);
}

TEST_F(DiscReader, IgnoreAllBelongsToTheJobThatChoseIt) {
  burner_->drive().AddFault({0x28, 21, 0, -1, 3, 0x11, 0x00});
  devices::DiscReadJob job;
  devices::DiscReadRequest imaging;
  imaging.job = &job;
  imaging.ask = true;
  services_.QueueAnswer(IDIGNORE);
  services_.QueueAnswer(IDYES);
  std::string data;
  ASSERT_EQ(Read(imaging, &data, 16, 10), 1);
  EXPECT_TRUE(job.ignoreAllErrors);
  const int asked = MessageBoxes();
  // The job goes on without asking ...
  ASSERT_EQ(Read(imaging, &data, 20, 4), 1);
  EXPECT_EQ(MessageBoxes(), asked);
  // ... but a later read of the opened disc asks again, and Abort fails it.
  devices::DiscReadRequest document;
  document.ask = true;
  services_.QueueAnswer(IDABORT);
  EXPECT_EQ(Read(document, &data, 20, 4), 0);
  EXPECT_EQ(MessageBoxes(), asked + 1);
}

TEST_F(DiscReader, WithIgnoreAllSixteenFailuresSkipTheNextSixteenCalls) {
  burner_->drive().AddFault({0x28, 40, 0, -1, 3, 0x11, 0x00});
  devices::DiscReadJob job;
  job.ignoreAllErrors = true;
  devices::DiscReadRequest request;
  request.job = &job;
  request.ask = true;
  std::string data;
  // Eight calls on the bad sector: two attempts each, sixteen failures.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Read(request, &data, 40, 1), 1);
  const uint64_t reads = burner_->drive().CommandCount(0x28);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(Read(request, &data, 30, 2), 1);
    EXPECT_EQ(data, std::string(2 * 2048, '\0'));
  }
  EXPECT_EQ(burner_->drive().CommandCount(0x28), reads);  // nothing was read
  ASSERT_EQ(Read(request, &data, 30, 2), 1);
  EXPECT_TRUE(data == Expected(30, 2));
  // A call from LBA 0 always reads, and ends any skipping.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Read(request, &data, 40, 1), 1);
  ASSERT_EQ(Read(request, &data, 0, 2), 1);
  EXPECT_TRUE(data == Expected(0, 2));
  EXPECT_EQ(MessageBoxes(), 0);
}

TEST_F(DiscReader, ZeroSectorsReadNothing) {
  const uint64_t before = burner_->drive().CommandCount(0x28);
  std::string data;
  EXPECT_EQ(Read({}, &data, 0, 0), 1);
  EXPECT_EQ(burner_->drive().CommandCount(0x28), before);
}

}  // namespace
