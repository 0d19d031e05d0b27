// The update check's thread with the window offscreen: a failed automatic check is repeated in
// silence, a check the user asked for reports its failure once, the offer waits while another
// dialog is open, and closing the window ends the thread. The thread's waits go through a
// recording function that returns at once, so the tests wait for events, not for time.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/messages.h"
#include "core/settings.h"
#include "operations/dialogs/options_sheet.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/update_check.h"
#include "operations/update_thread.h"
#include "platform/settings_store.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/signed_update.h"
#include "ui/commands/command_ids.h"
#include "ui/dialogs_test_support.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class UpdateThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    fs::create_directories(served_);
    ASSERT_TRUE(server_.running());
    ASSERT_TRUE(RegSetString(u"UpdateServer", platform::Utf8ToUtf16(server_.url())));
    ASSERT_TRUE(RegSetString(u"UpdatePublicKey", platform::Utf8ToUtf16(signer_.publicKeyHex)));
    ASSERT_TRUE(RegSetDword(u"CheckUpgrade", 0));
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      messages_.emplace_back(text);
      return IDOK;
    });
    // The offer: its text noted, answered "Remind later".
    SetDialogResponder([this](QDialog* dialog) {
      if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) offered_ = label->text();
      EXPECT_TRUE(ClickCtrl(dialog, 1558));
    });
    SetUpdateWaitFunction([this](milliseconds wanted) {
      std::function<void()> onRetry;
      {
        std::lock_guard guard(waitsLock_);
        waits_.push_back(wanted);
        if (wanted == kUpdateRetryDelay) onRetry = onRetry_;
      }
      if (onRetry) onRetry();
      std::this_thread::sleep_for(milliseconds(1));  // no busy loop against the UI thread
    });
    frame_ = std::make_unique<CMainFrame>();
  }

  void TearDown() override {
    frame_.reset();  // ends the thread
    SetUpdateWaitFunction({});
    SetDialogResponder({});
    SetMessageBoxResponder({});
    for (std::u16string_view name : {u"UpdateServer", u"UpdatePublicKey", u"CheckUpgrade"}) {
      (void)platform::DeleteHiveValue(platform::Hive::kCurrentUser, kSettingsKey, name);
    }
  }

  std::vector<milliseconds> Waits() {
    std::lock_guard guard(waitsLock_);
    return waits_;
  }
  size_t WaitsOf(milliseconds length) {
    const std::vector<milliseconds> waits = Waits();
    return static_cast<size_t>(std::count(waits.begin(), waits.end(), length));
  }
  void Publish(const std::string& number) { signer_.Publish(served_, number, "installer bytes", server_.url() + "/setup.run"); }
  // Shows the dialog as a modal one without entering its event loop.
  static bool ShowModal(QDialog& dialog) {
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    return QTest::qWaitFor([&] { return QApplication::activeModalWidget() == &dialog; }, 10000);
  }
  bool WaitForThreadEnd() { return QTest::qWaitFor([] { return !IsUpdateThreadRunning(); }, 60000); }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
  fs::path served_ = dir_.path() / "served";
  testsupport::LoopbackServer server_{served_};
  testsupport::UpdateSigner signer_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::u16string> messages_;
  QString offered_;
  std::mutex waitsLock_;
  std::vector<milliseconds> waits_;
  std::function<void()> onRetry_;
};

// The server has no version file at first: the automatic check fails, says nothing, waits a
// minute and asks again; by then the version file is there and the new version is offered.
TEST_F(UpdateThreadTest, AFailedAutomaticCheckIsRepeatedSilently) {
  onRetry_ = [this] { Publish("2.0"); };
  StartUpdateThread(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !offered_.isEmpty(); }, 60000));
  EXPECT_TRUE(offered_.contains(QStringLiteral("New Version: 2.0"))) << offered_.toStdString();
  EXPECT_TRUE(messages_.empty()) << platform::Utf16ToUtf8(messages_.front());
  ASSERT_TRUE(WaitForThreadEnd());
  const std::vector<milliseconds> waits = Waits();
  ASSERT_GE(waits.size(), 2u);
  EXPECT_EQ(waits[0], kUpdateStartDelay);
  EXPECT_EQ(waits[1], kUpdateRetryDelay);
  EXPECT_EQ(WaitsOf(kUpdateRetryDelay), 1u);
  // "Remind later": the next automatic check is three days away.
  EXPECT_EQ(RegGetDword(u"CheckUpgrade", 0), TodayDayNumber());
}

// Asked by the user, the same failure is told once, at once, and not repeated.
TEST_F(UpdateThreadTest, AFailedCheckTheUserAskedForIsReportedOnce) {
  ASSERT_TRUE(frame_->RunCommand(ID_HELP_CHECK_UPDATES));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, 60000));
  ASSERT_TRUE(WaitForThreadEnd());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind(u"Checking for updates failed!", 0), 0u) << platform::Utf16ToUtf8(messages_[0]);
  EXPECT_EQ(WaitsOf(kUpdateRetryDelay), 0u);
  EXPECT_EQ(WaitsOf(kUpdateStartDelay), 0u);
  EXPECT_TRUE(offered_.isEmpty());
}

// While another dialog is open the offer waits, checking every few seconds; once the dialog is
// closed the main window must stay free for a row of short checks before the offer comes.
TEST_F(UpdateThreadTest, TheOfferWaitsUntilNoDialogIsOpen) {
  Publish("3.0");
  QDialog busy(frame_.get());
  ASSERT_TRUE(ShowModal(busy));
  StartUpdateThread(false);
  // The start delay, then at least three rounds of waiting with the dialog open.
  ASSERT_TRUE(QTest::qWaitFor([&] { return WaitsOf(kUpdateBusyDelay) >= 4; }, 60000));
  EXPECT_TRUE(offered_.isEmpty()) << offered_.toStdString();
  EXPECT_EQ(WaitsOf(kUpdateIdleDelay), 0u);
  const size_t waitsWhileOpen = Waits().size();
  busy.hide();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !offered_.isEmpty(); }, 60000));
  EXPECT_TRUE(offered_.contains(QStringLiteral("New Version: 3.0"))) << offered_.toStdString();
  ASSERT_TRUE(WaitForThreadEnd());
  // After the dialog closed: perhaps one more round of the long wait, then exactly the row.
  std::vector<milliseconds> after = Waits();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(waitsWhileOpen));
  while (!after.empty() && after.front() == kUpdateBusyDelay) after.erase(after.begin());
  EXPECT_EQ(after, std::vector<milliseconds>(kUpdateIdleChecks, kUpdateIdleDelay));
}

// The options sheet from whose "Check Now..." the user asked does not count as a dialog that
// keeps them busy.
TEST_F(UpdateThreadTest, TheDialogTheUserAskedFromGetsTheAnswerAtOnce) {
  Publish("1.0");
  COptionSheet sheet(frame_.get());
  ASSERT_TRUE(ShowModal(sheet));
  ASSERT_TRUE(ClickCtrl(&sheet, IDC_OPT_CHECK_NOW));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !messages_.empty(); }, 60000));
  EXPECT_EQ(messages_[0], u"Your Velmorabinder is up to date.");
  EXPECT_TRUE(Waits().empty());
}

// Closing the window while the thread waits ends it: the window's destruction waits for the
// thread, which must wake from its wait (the real one, minutes long) at once.
TEST_F(UpdateThreadTest, ClosingTheWindowEndsTheWaitingThread) {
  SetUpdateWaitFunction({});
  StartUpdateThread(false);
  ASSERT_TRUE(IsUpdateThreadRunning());
  frame_.reset();
  EXPECT_FALSE(IsUpdateThreadRunning());
  EXPECT_TRUE(offered_.isEmpty());
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
