// The window's virtual-drive commands offscreen: "Drive settings" opens the options sheet on the
// virtual-drive page, whose choices (number of drives, a letter changed through the letter
// dialog, the flags) land in the settings; mounting a zip that `zip -z` gave a comment shows
// the comment viewer before the drive service mounts it; the Mount button's menu opens, and its
// commands leave the window going on, while the service is stopped or slow, and are given up
// when the window closes meanwhile; cancelling the unpacking of an image to mount gives the
// mount up; and drives removed by a lower number forget what they held.
#include <gtest/gtest.h>
#include <signal.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "containers/builtin_modules.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/dialogs/drive_letter_dialog.h"
#include "devices/dialogs/make_image_dialog.h"
#include "devices/burn_session.h"
#include "devices/burn_test_support.h"
#include "devices/dialogs/virtual_drive_page.h"
#include "devices/drive_service_socket.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "dialogs_test_support.h"
#include "filesystems/filesystem_registry.h"
#include "operations/dialogs/comment_dialog.h"
#include "operations/dialogs/missing_volumes_dialog.h"
#include "operations/dialogs/options_sheet.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/operation_services.h"
#include "platform/utf.h"
#include "support/drive_service_stop.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/slow_jobs.h"
#include "support/tools.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_bar.h"
#include "ui/menus/virtual_drive_menu.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;

const std::string kService = std::string(VB_BIN_DIR) + "/velmorabinder-drives";

class VirtualDriveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    RegisterEngineOperationServices();
    RegisterBuiltinFileSystems();
    RegisterFrameServices();
    fs::create_directory(temp_.path() / "run");
    fs::permissions(temp_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(temp_.path() / "home");
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes_.emplace_back(text);
      return IDOK;
    });
  }

  void TearDown() override {
    SetDialogResponder({});
    SetFileDialogResponder({});
    SetMessageBoxResponder({});
    testsupport::StopDriveServiceAt(devices::DriveServiceSocketPath());
    testsupport::DetachMountsUnder(temp_.path() / "run");
  }

  // The Mount button of the toolbar, on a window that is shown.
  static QToolButton* MountButton(CMainFrame* frame) {
    for (QToolButton* button : frame->findChildren<QToolButton*>()) {
      if (button->property("ctrlId").toInt() == ID_VIRTUAL_DRIVE_MENU && button->isVisible()) return button;
    }
    return nullptr;
  }

  static std::unique_ptr<CMainFrame> ShownFrame() {
    auto frame = std::make_unique<CMainFrame>();
    frame->resize(900, 640);
    frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    return frame;
  }

  // Clicks the Mount button and then, in the menus that open, the items named by `path` (without
  // their '&', each the start of its item's text): a submenu is opened with the Right key, the
  // last item is clicked, right after `beforeLastClick` ran. The menu's snapshot is marked old
  // before that click, so that CommandDone tells when the command is over. True once the last
  // one was clicked and the menus closed.
  static bool ChooseInMountMenu(CMainFrame* frame, const QStringList& path, const std::function<void()>& beforeLastClick = {}) {
    QToolButton* mount = MountButton(frame);
    if (mount == nullptr) return false;
    return ChooseInMenus([mount] { QTest::mouseClick(mount, Qt::LeftButton); }, path, beforeLastClick);
  }

  // The same in the menu bar: `path` starts with the bar's menu.
  static bool ChooseInMenuBar(CMainFrame* frame, const QStringList& path) {
    CMenuBar* bar = frame->MenuBarControl();
    if (bar == nullptr || path.isEmpty()) return false;
    for (QAction* menu : bar->actions()) {
      if (menu->text().remove(QLatin1Char('&')) != path.front()) continue;
      return ChooseInMenus([bar, menu] { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu).center()); },
                           path.mid(1), {});
    }
    return false;
  }

  static bool ChooseInMenus(const std::function<void()>& open, const QStringList& path, const std::function<void()>& beforeLastClick) {
    int step = 0;
    QTimer walker;
    QObject::connect(&walker, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || step >= path.size()) return;
      QAction* item = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->text().remove(QLatin1Char('&')).startsWith(path[step])) item = action;
      }
      if (item == nullptr || !item->isEnabled()) return;
      if (item->menu() != nullptr) {
        menu->setActiveAction(item);
        QTest::keyClick(menu, Qt::Key_Right);
        if (QApplication::activePopupWidget() == item->menu()) ++step;
        return;
      }
      ++step;
      MarkSnapshotAsOld();
      if (beforeLastClick) beforeLastClick();
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    });
    walker.start(10);
    open();
    return QTest::qWaitFor([&] { return step == path.size() && QApplication::activePopupWidget() == nullptr; }, 20000);
  }

  // The texts of the Mount button's menu, which is closed again.
  static QStringList MountMenuTexts(CMainFrame* frame) {
    QStringList shown;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* item : menu->actions()) {
          if (!item->isSeparator()) shown << item->text();
        }
        menu->close();
      }
    });
    reader.start(10);
    QTest::mouseClick(MountButton(frame), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000)) << "the menu opened";
    return shown;
  }

  // Whether the message boxes shown so far hold `text`.
  bool BoxSays(std::u16string_view text) const {
    return std::any_of(boxes_.begin(), boxes_.end(), [&](const std::u16string& box) { return box.find(text) != std::u16string::npos; });
  }

  // The snapshot a drive command takes once it is done replaces this one, whose flags no
  // snapshot taken from the settings has; its drives stay, as the rules of the menu's commands
  // read them when a command is chosen.
  static constexpr uint32_t kOldSnapshot = 0xDEADBEEF;
  static void MarkSnapshotAsOld() { CurrentVirtualDriveSnapshot().flags = kOldSnapshot; }
  static bool CommandDone() {
    return QTest::qWaitFor([] { return CurrentVirtualDriveSnapshot().flags != kOldSnapshot; }, 20000);
  }

  testsupport::TempDir temp_;
  testsupport::PrivateConfigDir config_;
  testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (temp_.path() / "run").string()};
  testsupport::ScopedEnv configHome_{"XDG_CONFIG_HOME", (temp_.path() / "home").string()};
  testsupport::ScopedEnv program_{"VELMORABINDER_DRIVES_PROGRAM", kService};
  std::vector<std::u16string> boxes_;
};

TEST_F(VirtualDriveWindow, DriveSettingsStoreTheCountALetterAndTheFlags) {
  ASSERT_TRUE(devices::SetVirtualDriveLetters(u"AF"));
  auto frame = std::make_unique<CMainFrame>();
  int sheets = 0;
  int letterDialogs = 0;
  SetDialogResponder([&](QDialog* opened) {
    if (auto* letters = qobject_cast<CDriveLetterDlg*>(opened)) {
      ++letterDialogs;
      // F is drive 1's: refused with the message, then G is taken.
      letters->Combo()->setCurrentIndex(u'F' - u'C');
      letters->accept();
      ASSERT_FALSE(boxes_.empty());
      EXPECT_NE(boxes_.back().find(u"The drive letter has already been assigned to drive 1."), std::u16string::npos);
      letters->Combo()->setCurrentIndex(u'G' - u'C');
      letters->accept();
      return;
    }
    auto* sheet = qobject_cast<COptionSheet*>(opened);
    ASSERT_NE(sheet, nullptr);
    ++sheets;
    auto* page = qobject_cast<COptionPageVirtualDrive*>(sheet->Tabs()->currentWidget());
    ASSERT_NE(page, nullptr) << "the sheet opens on the virtual-drive page";
    EXPECT_EQ(page->Count()->currentIndex(), 1);  // one drive when nothing is stored
    EXPECT_EQ(page->Drives()->count(), 1);
    page->Count()->setCurrentIndex(3);
    ASSERT_EQ(page->Drives()->count(), 3);
    EXPECT_TRUE(page->Drives()->item(1)->text().contains(QStringLiteral("[F:]")));
    page->Drives()->setCurrentRow(0);
    page->EditSelectedLetter();
    EXPECT_TRUE(page->Drives()->item(0)->text().contains(QStringLiteral("[G:]")));
    FindCtrlAs<QCheckBox>(page, IDC_VD_AUTOSTART)->setChecked(false);
    FindCtrlAs<QCheckBox>(page, IDC_VD_AUTOMOUNT)->setChecked(true);
    ASSERT_TRUE(ClickCtrl(sheet, 1));
  });
  MarkSnapshotAsOld();
  EXPECT_TRUE(frame->RunCommand(ID_DRIVE_SETTINGS));
  ASSERT_TRUE(CommandDone());
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(letterDialogs, 1);
  EXPECT_EQ(devices::GetWantedVirtualDriveCount(), 3);
  EXPECT_EQ(devices::LoadVirtualDriveLetters().substr(0, 3), u"GFA");
  EXPECT_EQ(devices::GetVirtualDriveFlags(), devices::kVirtualDriveAutomount);
  EXPECT_FALSE(fs::exists(devices::DriveServiceAutostartPath()));
  EXPECT_FALSE(devices::IsDriveServiceRunning()) << "the settings alone start no service";
}

TEST_F(VirtualDriveWindow, DriveSettingsReletterARunningDriveKeepingItsImage) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const fs::path zip = temp_.path() / "files.zip";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(zip.string())));

  auto frame = std::make_unique<CMainFrame>();
  SetDialogResponder([&](QDialog* opened) {
    if (auto* letters = qobject_cast<CDriveLetterDlg*>(opened)) {
      letters->Combo()->setCurrentIndex(u'T' - u'C');
      letters->accept();
      return;
    }
    auto* sheet = qobject_cast<COptionSheet*>(opened);
    ASSERT_NE(sheet, nullptr);
    auto* page = qobject_cast<COptionPageVirtualDrive*>(sheet->Tabs()->currentWidget());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->Drives()->count(), 1);
    EXPECT_TRUE(page->Drives()->item(0)->text().contains(QString::fromStdString(zip.string()))) << "what the drive holds";
    page->Drives()->setCurrentRow(0);
    page->EditSelectedLetter();
    ASSERT_TRUE(ClickCtrl(sheet, 1));
  });
  const char16_t before = devices::EnumerateVirtualDrives().at(0).letter;
  ASSERT_TRUE(fs::is_directory(devices::VirtualDriveFolder(before)));
  MarkSnapshotAsOld();
  EXPECT_TRUE(frame->RunCommand(ID_DRIVE_SETTINGS));
  ASSERT_TRUE(CommandDone()) << "the drives change away from the window's thread";
  const std::vector<devices::VirtualDriveEntry> drives = devices::EnumerateVirtualDrives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, u'T');
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(devices::VirtualDriveFolder(u'T')) / "inside.txt"), "inside\n");
  EXPECT_FALSE(fs::exists(devices::VirtualDriveFolder(before))) << "the letter the drive left takes its folder along";
}

// Drive Settings, chosen in the menu bar, the service stopped while the page is open: OK returns
// at once, the new letter is said to have failed, once, and the drive keeps its letter and its
// image once the service runs again (the letter is stored for the service's next start).
TEST_F(VirtualDriveWindow, DriveSettingsSayWhenTheServiceDoesNotAnswer) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "800");
  const fs::path zip = temp_.path() / "files.zip";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(zip.string())));
  const pid_t service = testsupport::DriveServicePid(devices::DriveServiceSocketPath());
  ASSERT_GT(service, 0);

  auto frame = ShownFrame();
  SetDialogResponder([&](QDialog* opened) {
    if (auto* letters = qobject_cast<CDriveLetterDlg*>(opened)) {
      letters->Combo()->setCurrentIndex(u'T' - u'C');
      letters->accept();
      return;
    }
    auto* sheet = qobject_cast<COptionSheet*>(opened);
    ASSERT_NE(sheet, nullptr);
    auto* page = qobject_cast<COptionPageVirtualDrive*>(sheet->Tabs()->currentWidget());
    ASSERT_NE(page, nullptr);
    page->Drives()->setCurrentRow(0);
    ASSERT_TRUE(ClickCtrl(page, IDC_VD_EDIT_LETTER));
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    ASSERT_TRUE(ClickCtrl(sheet, 1));
  });
  ASSERT_TRUE(ChooseInMenuBar(frame.get(), {QStringLiteral("Options"), QStringLiteral("Drive Settings...")}));
  EXPECT_TRUE(boxes_.empty()) << "OK returned before the service answered";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, 20000));
  ::kill(service, SIGCONT);
  ASSERT_TRUE(CommandDone());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_.front(), u"Failed to send message to the virtual drive.");
  const std::vector<devices::VirtualDriveEntry> drives = devices::EnumerateVirtualDrives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, u'D');
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
  EXPECT_EQ(devices::LoadVirtualDriveLetters().front(), u'T');
}

TEST_F(VirtualDriveWindow, MountingAZipWithACommentShowsItFirst) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const fs::path zip = temp_.path() / "noted.zip";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  const auto made = testsupport::RunTool(
      {"sh", "-c", "cd '" + temp_.path().string() + "' && printf 'Read me first\\nsecond line\\n' | zip -q -z noted.zip inside.txt"});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));

  auto frame = ShownFrame();
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::U16(zip.string())};
  });
  QString shown;
  bool mountedWhenShown = true;
  SetDialogResponder([&](QDialog* opened) {
    auto* comment = qobject_cast<CCommentDlg*>(opened);
    ASSERT_NE(comment, nullptr);
    shown = comment->Edit()->toPlainText();
    mountedWhenShown = !devices::QueryMountedImagePath(0).empty();
    comment->accept();
  });
  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Mount Archive to Drive [D:]")}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return devices::QueryMountedImagePath(0) == platform::U16(zip.string()); }, 20000));
  EXPECT_EQ(shown, QStringLiteral("Read me first\nsecond line"));
  EXPECT_FALSE(mountedWhenShown) << "the comment comes before the mount";

  // An archive without a comment mounts without the viewer.
  const fs::path plain = temp_.path() / "plain.zip";
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", plain.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::U16(plain.string())};
  });
  SetDialogResponder([](QDialog* opened) { ADD_FAILURE() << opened->metaObject()->className() << " opened"; });
  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Mount Archive to Drive [D:] ") + QString::fromStdString(zip.string())}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return devices::QueryMountedImagePath(0) == platform::U16(plain.string()); }, 20000));
}

// The number of drives chosen in the Mount button's menu: every drive has a letter of its own.
TEST_F(VirtualDriveWindow, ChoosingANumberOfDrivesGivesTheMenuDistinctLetters) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  auto frame = ShownFrame();
  const struct {
    const char* item;
    std::size_t drives;
  } choices[] = {{"Disable", 0}, {"3 Drives", 3}};
  for (const auto& choice : choices) {
    ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Set Number of Drives"), QString::fromLatin1(choice.item)}));
    // The snapshot the command takes once it is done.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const VirtualDriveSnapshot& now = CurrentVirtualDriveSnapshot();
          return now.flags != kOldSnapshot && now.answered && now.drives.size() == choice.drives;
        },
        20000))
        << choice.item;
  }
  EXPECT_EQ(MountMenuTexts(frame.get()).mid(0, 3),
            (QStringList{QStringLiteral("Drive [D:] <No media>"), QStringLiteral("Drive [E:] <No media>"),
                         QStringLiteral("Drive [F:] <No media>")}));
}

TEST_F(VirtualDriveWindow, MountingAnArchiveWithEncryptedItemsAsksForItsPassword) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  const fs::path plain = temp_.path() / "plain.zip";
  const fs::path locked = temp_.path() / "locked.zip";
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", plain.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_EQ(testsupport::RunTool({"7z", "a", "-bd", "-bso0", "-tzip", "-pSecret", locked.string(),
                                  (temp_.path() / "inside.txt").string()})
                .exitCode,
            0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(plain.string())));
  const fs::path folder = devices::VirtualDriveFolder(devices::EnumerateVirtualDrives().at(0).letter);

  auto frame = std::make_unique<CMainFrame>();
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::U16(locked.string())};
  });
  // Given up on: the drive keeps what it held.
  SetDialogResponder([](QDialog* opened) {
    ASSERT_NE(qobject_cast<CEnterPasswordDlg*>(opened), nullptr);
    ClickCtrl(opened, 2);
  });
  MarkSnapshotAsOld();
  EXPECT_TRUE(frame->RunCommand(ID_DRIVE_MOUNT_FIRST));
  ASSERT_TRUE(CommandDone());
  ASSERT_FALSE(boxes_.empty());
  EXPECT_NE(boxes_.back().find(u"Mount archive failed."), std::u16string::npos);
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(plain.string()));

  // A wrong password is said so and asked again; the right one mounts files that read.
  int asked = 0;
  SetDialogResponder([&](QDialog* opened) {
    ASSERT_NE(qobject_cast<CEnterPasswordDlg*>(opened), nullptr);
    FindCtrlAs<QLineEdit>(opened, IDC_PASSWORD_EDIT)->setText(++asked == 1 ? QStringLiteral("nope") : QStringLiteral("Secret"));
    ClickCtrl(opened, 1);
  });
  boxes_.clear();
  MarkSnapshotAsOld();
  EXPECT_TRUE(frame->RunCommand(ID_DRIVE_MOUNT_FIRST));
  ASSERT_TRUE(CommandDone());
  EXPECT_EQ(asked, 2);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_NE(boxes_.front().find(u"The password is wrong."), std::u16string::npos);
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(locked.string()));
  EXPECT_EQ(testsupport::ReadFileBytes(folder / "inside.txt"), "inside\n");
  EXPECT_EQ(devices::GetVirtualDriveSettingString(devices::ImageNameSetting(0)).value_or(u""), platform::U16(locked.string()))
      << "kept for automount";
}

// A 7z made in two steps with two passwords: the first password opens one block, and the window
// asks for the other (the box that says the password is wrong, then the password dialog again).
// Given, both files read; cancelled, the drive holds the first password's file, and a box names
// the file it leaves out.
TEST_F(VirtualDriveWindow, MountingAnArchiveOfTwoPasswordsAsksForTheSecond) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  testsupport::WriteFileBytes(temp_.path() / "one.txt", "first password\n");
  testsupport::WriteFileBytes(temp_.path() / "two.txt", "second password\n");
  const fs::path archive = temp_.path() / "two.7z";
  for (const auto& [file, password] : {std::pair{"one.txt", "-pONE"}, std::pair{"two.txt", "-pTWO"}}) {
    ASSERT_EQ(testsupport::RunTool({"7z", "a", "-bd", "-bso0", password, archive.string(), (temp_.path() / file).string()})
                  .exitCode,
              0);
  }
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  const fs::path folder = devices::VirtualDriveFolder(devices::EnumerateVirtualDrives().at(0).letter);
  auto frame = std::make_unique<CMainFrame>();
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::U16(archive.string())};
  });
  for (const bool second : {true, false}) {
    SCOPED_TRACE(second ? "the second password given" : "the second question cancelled");
    int asked = 0;
    SetDialogResponder([&](QDialog* opened) {
      ASSERT_NE(qobject_cast<CEnterPasswordDlg*>(opened), nullptr);
      if (++asked == 2 && !second) {
        ClickCtrl(opened, 2);
        return;
      }
      FindCtrlAs<QLineEdit>(opened, IDC_PASSWORD_EDIT)->setText(asked == 1 ? QStringLiteral("ONE") : QStringLiteral("TWO"));
      ClickCtrl(opened, 1);
    });
    boxes_.clear();
    MarkSnapshotAsOld();
    EXPECT_TRUE(frame->RunCommand(ID_DRIVE_MOUNT_FIRST));
    ASSERT_TRUE(CommandDone());
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(BoxSays(u"The password is wrong."));
    EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(archive.string()));
    EXPECT_EQ(testsupport::ReadFileBytes(folder / "one.txt"), "first password\n");
    if (second) {
      EXPECT_EQ(testsupport::ReadFileBytes(folder / "two.txt"), "second password\n");
    } else {
      EXPECT_FALSE(fs::exists(folder / "two.txt"));
      EXPECT_TRUE(BoxSays(u"Not listed: two.txt")) << "the file left out is not named";
    }
  }
}

TEST_F(VirtualDriveWindow, MakeImageCopiesTheDiscOfAVirtualDrive) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  fs::create_directories(temp_.path() / "tree" / "sub");
  testsupport::WriteFileBytes(temp_.path() / "tree" / "sub" / "a.bin", testsupport::MakeFileContents("a", 70000));
  const fs::path iso = temp_.path() / "disc.iso";
  const auto made = testsupport::RunTool(
      {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-V", "VDISC", "-o", iso.string(), (temp_.path() / "tree").string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(iso.string())));
  const char16_t letter = devices::EnumerateVirtualDrives().at(0).letter;

  auto frame = std::make_unique<CMainFrame>();
  const fs::path out = temp_.path() / "made" / "copy.iso";
  bool asked = false;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CMakeImageDlg*>(opened);
    if (dialog == nullptr) return;  // the progress window
    asked = true;
    auto* drives = FindCtrlAs<CDriveComboBox>(dialog, IDC_MAKE_IMAGE_DRIVE);
    ASSERT_NE(drives, nullptr);
    drives->SelectLetter(letter);
    ASSERT_EQ(drives->SelectedLetter(), letter) << "the virtual drive is in the picker";
    EXPECT_TRUE(drives->currentText().contains(QStringLiteral("Virtual Drive")));
    FindCtrlAs<QLineEdit>(dialog, IDC_MAKE_IMAGE_TARGET)->setText(QString::fromStdString(out.string()));
    ClickCtrl(dialog, 1);
  });
  EXPECT_TRUE(frame->RunCommand(ID_MAKE_IMAGE));
  EXPECT_TRUE(asked);
  const auto same = testsupport::RunTool({"cmp", iso.string(), out.string()});
  EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
}

// A drive service started without the window's simulated drive gives its virtual drive the
// simulated drive's letter. The picker names each by what it is (the simulated drive by its
// folder, the virtual drive by the image it holds), and the virtual drive, picked second with
// the keyboard, is the disc imaged.
TEST_F(VirtualDriveWindow, MakeImageCopiesTheVirtualDriveChosenWhereItSharesItsLetter) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const auto makeIso = [&](const std::string& name, const std::string& label) {
    const fs::path tree = temp_.path() / (name + "-tree");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "a.bin", testsupport::MakeFileContents(name, 70000));
    const fs::path iso = temp_.path() / (name + ".iso");
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-V", label, "-o", iso.string(), tree.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return iso;
  };
  const fs::path burnt = makeIso("burnt", "SIMDISC");
  const fs::path mounted = makeIso("mounted", "VDISC");
  devicetest::SimulatedBurner simulated(temp_.path() / "simdrive", devices::sim::kDvdPlusR);
  {
    int code = -1;
    const auto doc = imagetest::OpenDocument(burnt, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(devices::BurnDisc(simulated.letter(), false, doc.get()), 1);
  }
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(mounted.string())));
  ASSERT_EQ(devices::EnumerateVirtualDrives().at(0).letter, simulated.letter()) << "the letters do not clash";

  auto frame = std::make_unique<CMainFrame>();
  const fs::path out = temp_.path() / "made" / "copy.iso";
  QStringList shown;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CMakeImageDlg*>(opened);
    if (dialog == nullptr) return;  // the progress window
    auto* drives = FindCtrlAs<CDriveComboBox>(dialog, IDC_MAKE_IMAGE_DRIVE);
    ASSERT_NE(drives, nullptr);
    for (int i = 0; i < drives->count(); ++i) shown.push_back(drives->itemText(i));
    drives->setFocus();
    QTest::keyClick(drives, Qt::Key_Down);
    FindCtrlAs<QLineEdit>(dialog, IDC_MAKE_IMAGE_TARGET)->setText(QString::fromStdString(out.string()));
    ClickCtrl(dialog, 1);
  });
  EXPECT_TRUE(frame->RunCommand(ID_MAKE_IMAGE));
  SetDialogResponder({});
  ASSERT_EQ(shown.size(), 2) << shown.join(u'|').toStdString();
  EXPECT_TRUE(shown[0].contains(QStringLiteral("SIMULATED DRIVE [simdrive]"))) << shown[0].toStdString();
  EXPECT_TRUE(shown[1].contains(QStringLiteral("Virtual Drive [mounted.iso]"))) << shown[1].toStdString();
  const auto same = testsupport::RunTool({"cmp", mounted.string(), out.string()});
  EXPECT_EQ(same.exitCode, 0) << same.output << same.errors;
}

// The Mount button of the toolbar, clicked: the drives are asked for off the window's thread,
// and the menu opens with what the service answered, or, stopped, that it did not answer.
TEST_F(VirtualDriveWindow, TheMountButtonsMenuOpensWhileTheServiceIsStopped) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "300");
  ASSERT_TRUE(devices::SetVirtualDriveCount(2));
  const pid_t service = testsupport::DriveServicePid(devices::DriveServiceSocketPath());
  ASSERT_GT(service, 0);

  auto frame = std::make_unique<CMainFrame>();
  frame->resize(900, 640);
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  QToolButton* mount = nullptr;
  for (QToolButton* button : frame->findChildren<QToolButton*>()) {
    if (button->property("ctrlId").toInt() == ID_VIRTUAL_DRIVE_MENU && button->isVisible()) mount = button;
  }
  ASSERT_NE(mount, nullptr);

  // Whatever menu opens is read and closed from the window's own timer.
  QStringList shown;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* item : menu->actions()) {
        if (!item->isSeparator()) shown << item->text();
      }
      menu->close();
    }
  });
  reader.start(10);
  const auto clickMount = [&] {
    shown.clear();
    bool wentOn = false;
    QTimer::singleShot(0, frame.get(), [&] { wentOn = QApplication::activePopupWidget() == nullptr; });
    QTest::mouseClick(mount, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000)) << "the menu opened";
    return wentOn;
  };

  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  const bool wentOn = clickMount();
  ::kill(service, SIGCONT);
  EXPECT_TRUE(wentOn) << "the window's timer ran before the menu opened";
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.front(), QStringLiteral("Failed to send message to the virtual drive."));
  EXPECT_TRUE(shown.contains(QStringLiteral("&Set Number of Drives")));

  // Running again, it lists its drives.
  (void)clickMount();
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown.mid(0, 2), (QStringList{QStringLiteral("Drive [D:] <No media>"), QStringLiteral("Drive [E:] <No media>")}));
}

// The menu's commands, the service stopped between the menu's opening and the choice: each asks
// it away from the window's thread, so the menu bar's Action menu opens at once after the
// choice, and the failure is said once the deadline has passed, no file being asked for.
// Nothing the user was told failed happens once the service runs again.
TEST_F(VirtualDriveWindow, MenuCommandsLeaveTheWindowGoingOnWhileTheServiceIsStopped) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "800");
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  const fs::path zip = temp_.path() / "held.zip";
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(2));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(zip.string())));
  const pid_t service = testsupport::DriveServicePid(devices::DriveServiceSocketPath());
  ASSERT_GT(service, 0);
  auto frame = ShownFrame();
  CMenuBar* bar = frame->MenuBarControl();
  ASSERT_NE(bar, nullptr);
  QAction* actionMenu = bar->actions().value(2);
  ASSERT_NE(actionMenu, nullptr);
  ASSERT_EQ(actionMenu->text(), QStringLiteral("&Action"));
  SetFileDialogResponder([](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    ADD_FAILURE() << "a file was asked for";
    return std::nullopt;
  });

  const QString driveD = QStringLiteral("Drive [D:] ") + QString::fromStdString(zip.string());
  const QStringList choices[] = {{driveD, QStringLiteral("Mount Archive...")},
                                 {driveD, QStringLiteral("Unmount Archive")},
                                 {QStringLiteral("Set Number of Drives"), QStringLiteral("5 Drives")},
                                 {QStringLiteral("Unmount All Drives")}};
  for (const QStringList& path : choices) {
    SCOPED_TRACE(path.join(QStringLiteral(" > ")).toStdString());
    boxes_.clear();
    ASSERT_TRUE(ChooseInMountMenu(frame.get(), path, [&] { ASSERT_EQ(::kill(service, SIGSTOP), 0); }));
    EXPECT_TRUE(boxes_.empty()) << "the choice returned before the service answered";
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(actionMenu).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == actionMenu->menu(); }, 2000));
    EXPECT_TRUE(boxes_.empty()) << "the Action menu opened before the failure came";
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, 20000));
    ::kill(service, SIGCONT);
    ASSERT_TRUE(CommandDone());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_.front(), u"Failed to send message to the virtual drive.");
    EXPECT_EQ(devices::EnumerateVirtualDrives().size(), 2u);
    EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
    EXPECT_EQ(devices::GetVirtualDriveSettingString(devices::ImageNameSetting(0)).value_or(u""), platform::U16(zip.string()));
  }
}

// File > Exit while a drive command waits on a stopped service: the window closes without waiting
// out the service's deadline, the command is given up with it (its thread has ended, so nothing
// it uses can be gone under it), and the service, woken, does not carry it out.
TEST_F(VirtualDriveWindow, ExitingWhileACommandWaitsOnAStoppedServiceGivesTheCommandUp) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "5000");
  ASSERT_TRUE(devices::SetVirtualDriveCount(2));
  const pid_t service = testsupport::DriveServicePid(devices::DriveServiceSocketPath());
  ASSERT_GT(service, 0);
  auto frame = ShownFrame();

  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Set Number of Drives"), QStringLiteral("5 Drives")},
                                [&] { ASSERT_EQ(::kill(service, SIGSTOP), 0); }));
  const auto exitChosen = std::chrono::steady_clock::now();
  ASSERT_TRUE(ChooseInMenuBar(frame.get(), {QStringLiteral("File"), QStringLiteral("Exit")}));
  EXPECT_FALSE(frame->isVisible());
  EXPECT_LT(std::chrono::steady_clock::now() - exitChosen, devices::ServiceAnswerWait()) << "the window waited for the service";
  ::kill(service, SIGCONT);
  // The command's snapshot comes once it is over: at once given up, or once carried out.
  ASSERT_TRUE(CommandDone());
  EXPECT_EQ(devices::EnumerateVirtualDrives().size(), 2u);
  EXPECT_TRUE(boxes_.empty()) << "the closed window showed what became of the command";
  frame.reset();
}

// Fewer drives chosen in the menu: the drives that go take their folders along but their stored
// images stay stored (a drive missing for a while forgets nothing), so that more drives later,
// and the console's automount then, hold them again.
TEST_F(VirtualDriveWindow, DrivesRemovedByAFewerNumberKeepWhatTheyHeldStored) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  const fs::path zip = temp_.path() / "held.zip";
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(3));
  const std::vector<devices::VirtualDriveEntry> drives = devices::EnumerateVirtualDrives();
  ASSERT_EQ(drives.size(), 3u);
  for (const devices::VirtualDriveEntry& drive : drives) ASSERT_TRUE(devices::MountImageOnDrive(drive.index, platform::U16(zip.string())));
  ASSERT_TRUE(devices::SetVirtualDriveSettingDword(u"DiskCount", 3));
  ASSERT_TRUE(devices::SetVirtualDriveSettingDword(u"FLAGS", devices::kVirtualDriveAutomount));
  const auto stored = [](int index) { return devices::GetVirtualDriveSettingString(devices::ImageNameSetting(index)).value_or(u""); };

  auto frame = ShownFrame();
  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Set Number of Drives"), QStringLiteral("1 Drives")}));
  ASSERT_TRUE(CommandDone());
  EXPECT_EQ(CurrentVirtualDriveSnapshot().drives.size(), 1u);
  EXPECT_EQ(stored(0), platform::U16(zip.string())) << "the drive that stays keeps its image";
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(devices::VirtualDriveFolder(drives[0].letter)) / "inside.txt"), "inside\n");
  for (std::size_t i = 1; i < drives.size(); ++i) {
    EXPECT_EQ(stored(static_cast<int>(i)), platform::U16(zip.string())) << i;
    EXPECT_FALSE(fs::exists(devices::VirtualDriveFolder(drives[i].letter))) << i;
  }

  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Set Number of Drives"), QStringLiteral("3 Drives")}));
  ASSERT_TRUE(CommandDone());
  const auto automount = testsupport::RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "automount"});
  EXPECT_EQ(automount.exitCode, 0) << automount.output << automount.errors;
  EXPECT_EQ(MountMenuTexts(frame.get()).mid(0, 3),
            (QStringList{QStringLiteral("Drive [D:] ") + QString::fromStdString(zip.string()),
                         QStringLiteral("Drive [E:] ") + QString::fromStdString(zip.string()),
                         QStringLiteral("Drive [F:] ") + QString::fromStdString(zip.string())}));
  EXPECT_EQ(testsupport::MountPointsUnder(temp_.path() / "run").size(), 3u);
}

// A mount whose service takes its time (stopped for a while here, as one that unpacks a large
// image): the window goes on meanwhile, and the drive holds the image once the service answered.
// Past the deadline the user is told, and the drive keeps what it held.
TEST_F(VirtualDriveWindow, AMountWaitsForTheServiceAwayFromTheWindow) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const testsupport::ScopedEnv wait("VELMORABINDER_DRIVES_WAIT_MS", "800");
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  const fs::path zip = temp_.path() / "first.zip";
  const fs::path other = temp_.path() / "other.zip";
  for (const fs::path& archive : {zip, other}) {
    ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", archive.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  }
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  const pid_t service = testsupport::DriveServicePid(devices::DriveServiceSocketPath());
  ASSERT_GT(service, 0);
  auto frame = ShownFrame();
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);

  // Stopped as the file is chosen, and woken by the window's own timer while the mount waits.
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    ::kill(service, SIGSTOP);
    ticks = 0;
    QTimer::singleShot(300, [service] { ::kill(service, SIGCONT); });
    return FileDialogAnswer{platform::U16(zip.string())};
  });
  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Mount Archive to Drive [D:]")}));
  // Told by the snapshot the command takes when it is done: asking the service from here would
  // hold up the window's thread while it is stopped.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const VirtualDriveSnapshot& now = CurrentVirtualDriveSnapshot();
        return now.drives.size() == 1 && now.drives[0].mountedPath == platform::U16(zip.string());
      },
      20000));
  EXPECT_GE(ticks, 10) << "the window's timer ran while the service was asked";
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
  EXPECT_TRUE(boxes_.empty());

  // Stopped beyond the deadline.
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    ::kill(service, SIGSTOP);
    return FileDialogAnswer{platform::U16(other.string())};
  });
  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {QStringLiteral("Mount Archive to Drive [D:] ") + QString::fromStdString(zip.string())}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return BoxSays(u"Mount archive failed."); }, 20000));
  EXPECT_TRUE(BoxSays(u"Failed to send message to the virtual drive."));
  ::kill(service, SIGCONT);
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
  EXPECT_EQ(devices::GetVirtualDriveSettingString(devices::ImageNameSetting(0)).value_or(u""), platform::U16(zip.string()));
}

// Cancel (or Pause, then Cancel) in the progress of the unpacking that opening an .iso.bz2 needs
// (its UDF anchor lies at the end of the stream): the mount is given up, silently, and the drive
// stays as it was, empty or holding its image; nothing is mounted on it later either (the
// service would unpack the image itself). Let run, the same image mounts.
TEST_F(VirtualDriveWindow, CancellingTheUnpackingOfAMountLeavesTheDriveAsItWas) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  // A UDF volume alone: its anchor lies near its end, which the opening must reach, beyond the
  // first bytes it reads at once; bzip2 states no size, so the rest is unpacked with a progress.
  const fs::path iso = temp_.path() / "t.iso";
  testsupport::WriteFileBytes(iso, "");
  fs::resize_file(iso, 4 << 20);
  const auto made = testsupport::RunTool({"mkudffs", "--media-type=hd", "--blocksize=2048", "--label=UNPACKED", iso.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  ASSERT_EQ(testsupport::RunTool({"bzip2", "-1", iso.string()}).exitCode, 0);
  const fs::path packed = temp_.path() / "t.iso.bz2";
  const fs::path zip = temp_.path() / "held.zip";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  const QString mountItem = QStringLiteral("Mount Archive to Drive [D:]");

  auto frame = ShownFrame();
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::U16(packed.string())};
  });
  const struct {
    const char* label;
    bool pauseFirst;
    bool held;  // the drive holds the zip before
  } cases[] = {{"Cancel, the drive empty", false, false}, {"Pause, then Cancel, the drive holding a zip", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string before = c.held ? platform::U16(zip.string()) : std::u16string();
    if (c.held) {
      ASSERT_TRUE(devices::MountImageOnDrive(0, before));
    }
    boxes_.clear();
    testsupport::SlowJobs slow(std::chrono::seconds(30));
    QString progressTitle;
    SetDialogResponder([&](QDialog* opened) {
      auto* progress = qobject_cast<CProgressDlg*>(opened);
      ASSERT_NE(progress, nullptr) << opened->metaObject()->className();
      progressTitle = progress->TitleText();
      if (c.pauseFirst) {
        QTest::mouseClick(FindCtrlAs<QPushButton>(progress, IDC_PAUSE), Qt::LeftButton);
        EXPECT_TRUE(progress->IsPaused());
      }
      QTest::mouseClick(FindCtrlAs<QPushButton>(progress, IDCANCEL_CTRL), Qt::LeftButton);
    });
    ASSERT_TRUE(ChooseInMountMenu(frame.get(), {mountItem}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progressTitle.isEmpty(); }, 20000)) << "the unpacking showed its progress";
    ASSERT_TRUE(CommandDone()) << "the command is over: nothing was sent to mount";
    EXPECT_TRUE(progressTitle.startsWith(QStringLiteral("Unpacking"))) << progressTitle.toStdString();
    EXPECT_EQ(devices::QueryMountedImagePath(0), before);
    EXPECT_EQ(devices::GetVirtualDriveSettingString(devices::ImageNameSetting(0)).value_or(u""), before);
    EXPECT_EQ(testsupport::MountPointsUnder(temp_.path() / "run").size(), c.held ? 1u : 0u);
    EXPECT_TRUE(boxes_.empty()) << platform::U8(boxes_.front());
  }

  SetDialogResponder({});
  ASSERT_TRUE(ChooseInMountMenu(frame.get(), {mountItem}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return devices::QueryMountedImagePath(0) == platform::U16(packed.string()); }, 20000));
}

// A letter the drive service refuses: an optical drive it sees has it (one the window does not
// know of yet). Chosen in the drive-letter dialog by key and click: the drive keeps its letter
// and its image, mounted and stored, and the user is told which letter it kept.
TEST_F(VirtualDriveWindow, ALetterTheServiceRefusesLeavesTheDriveWithItsImageAndIsSaid) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const fs::path zip = temp_.path() / "files.zip";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  {
    // The service starts seeing two optical drives, D: and E:.
    const testsupport::ScopedEnv optical("VELMORABINDER_SIM_DRIVES",
                                         (temp_.path() / "sim1").string() + ":" + (temp_.path() / "sim2").string());
    ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  }
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(zip.string())));
  ASSERT_EQ(devices::EnumerateVirtualDrives().at(0).letter, u'F');

  auto frame = ShownFrame();
  SetDialogResponder([&](QDialog* opened) {
    if (auto* letters = qobject_cast<CDriveLetterDlg*>(opened)) {
      letters->Combo()->setFocus();
      QTest::keyClicks(letters->Combo(), QStringLiteral("E"));
      EXPECT_EQ(letters->Combo()->currentText(), QStringLiteral("E:"));
      QTest::mouseClick(FindCtrlAs<QAbstractButton>(letters, 1), Qt::LeftButton);
      return;
    }
    auto* sheet = qobject_cast<COptionSheet*>(opened);
    ASSERT_NE(sheet, nullptr);
    auto* page = qobject_cast<COptionPageVirtualDrive*>(sheet->Tabs()->currentWidget());
    ASSERT_NE(page, nullptr);
    page->Drives()->setCurrentRow(0);
    QTest::mouseClick(FindCtrlAs<QPushButton>(page, IDC_VD_EDIT_LETTER), Qt::LeftButton);
    EXPECT_TRUE(page->Drives()->item(0)->text().contains(QStringLiteral("[E:]")));
    QTest::mouseClick(FindCtrlAs<QAbstractButton>(sheet, 1), Qt::LeftButton);
  });
  ASSERT_TRUE(ChooseInMenuBar(frame.get(), {QStringLiteral("Options"), QStringLiteral("Drive Settings...")}));
  ASSERT_TRUE(CommandDone());
  EXPECT_TRUE(BoxSays(u"Drive 0\r\n\r\nThe drive letter [E:] could not be given to this drive: it keeps [F:] and what it "
                      u"holds."))
      << (boxes_.empty() ? std::string() : platform::U8(boxes_.back()));
  const std::vector<devices::VirtualDriveEntry> drives = devices::EnumerateVirtualDrives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, u'F');
  EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
  EXPECT_EQ(devices::GetVirtualDriveSettingString(devices::ImageNameSetting(0)).value_or(u""), platform::U16(zip.string()));
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(devices::VirtualDriveFolder(u'F')) / "inside.txt"), "inside\n");
}

// A DAA set whose second volume is not beside the first, chosen in the Mount button's menu: the
// missing-volumes dialog comes before anything is mounted. Cancel gives the mount up, said, and
// the drive keeps what it held; with the volume put back, OK mounts the whole set.
TEST_F(VirtualDriveWindow, MountingASetThatLacksAVolumeAsksForItFirst) {
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
  if (!fs::exists(kService)) GTEST_SKIP() << "build velmorabinder-drives first";
  const fs::path source = temp_.path() / "source";
  fs::create_directories(source);
  const std::string big = testsupport::MakeFileContents("big", 420000);
  testsupport::WriteFileBytes(source / "big.bin", big);
  const auto made = testsupport::RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "create", "-o", (temp_.path() / "set.daa").string(),
                                          "-volsize", "128K", "-add", source.string(), "/"});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  const fs::path first = temp_.path() / "set.part01.daa";
  const fs::path second = temp_.path() / "set.part02.daa";
  const fs::path away = temp_.path() / "set.part02.daa.away";
  fs::rename(second, away);
  const fs::path zip = temp_.path() / "held.zip";
  testsupport::WriteFileBytes(temp_.path() / "inside.txt", "inside\n");
  ASSERT_EQ(testsupport::RunTool({"zip", "-q", "-j", zip.string(), (temp_.path() / "inside.txt").string()}).exitCode, 0);
  ASSERT_TRUE(devices::SetVirtualDriveCount(1));
  ASSERT_TRUE(devices::MountImageOnDrive(0, platform::U16(zip.string())));
  const fs::path folder = devices::VirtualDriveFolder(devices::EnumerateVirtualDrives().at(0).letter);

  auto frame = ShownFrame();
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::U16(first.string())};
  });
  for (const bool putBack : {false, true}) {
    SCOPED_TRACE(putBack ? "the volume put back, OK" : "Cancel");
    int asked = 0;
    SetDialogResponder([&](QDialog* opened) {
      auto* missing = qobject_cast<CMissingVolumesDlg*>(opened);
      ASSERT_NE(missing, nullptr) << opened->metaObject()->className();
      ++asked;
      ASSERT_EQ(missing->MissingList()->count(), 1);
      EXPECT_EQ(missing->MissingList()->item(0)->text(), QStringLiteral("set.part02.daa"));
      if (putBack) fs::rename(away, second);
      QTest::mouseClick(FindCtrlAs<QAbstractButton>(missing, putBack ? 1 : 2), Qt::LeftButton);
    });
    boxes_.clear();
    const QString item = QStringLiteral("Mount Archive to Drive [D:] ") + QString::fromStdString(zip.string());
    ASSERT_TRUE(ChooseInMountMenu(frame.get(), {item}));
    ASSERT_TRUE(CommandDone());
    EXPECT_EQ(asked, 1);
    if (!putBack) {
      EXPECT_TRUE(BoxSays(u"Mount archive failed.\r\n\r\n" + platform::U16(first.string())));
      EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(zip.string()));
      EXPECT_EQ(testsupport::ReadFileBytes(folder / "inside.txt"), "inside\n");
      continue;
    }
    EXPECT_TRUE(boxes_.empty()) << platform::U8(boxes_.front());
    EXPECT_EQ(devices::QueryMountedImagePath(0), platform::U16(first.string()));
    EXPECT_EQ(testsupport::ReadFileBytes(folder / "big.bin"), big);
  }
}

}  // namespace
