// The About box, the options sheet, the comment viewer and the file information dialog
// offscreen: their texts, what their controls store, and a screenshot of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/settings.h"
#include "operations/dialogs/about_dialog.h"
#include "operations/dialogs/comment_dialog.h"
#include "operations/dialogs/label_static.h"
#include "operations/dialogs/options_sheet.h"
#include "operations/file_associations.h"
#include "operations/update_check.h"
#include "platform/settings_store.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/signed_update.h"
#include "support/tools.h"
#include "ui/dialogs_test_support.h"
#include "ui/file_info_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/navigation/recent_files.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Targets passed to RecordLink, in click order. It is global because a plain function captures
// nothing, so a test must clear it before installing the opener.
std::vector<std::u16string> g_opened;
// Keeps an owning copy, because the view need not stay valid once the call has returned.
bool RecordLink(std::u16string_view target) {
  g_opened.emplace_back(target);
  return true;
}

// Gives each test a new main frame and temp folder. Message boxes and modal dialogs are answered
// by process-wide responders, which have to be installed before the code that opens a box or
// dialog runs.
class SmallDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    // Answers every message box with OK so that no test blocks on one. A test that wants the texts
    // installs its own responder over this one.
    SetMessageBoxResponder([](std::u16string_view, unsigned, std::u16string_view) { return IDOK; });
    frame = std::make_unique<CMainFrame>();
  }
  void TearDown() override {
    // Goes first: the tests' dialog responders capture their locals by reference, and those are
    // gone once the test body has returned.
    SetDialogResponder({});
    // Drops the modified mark before the frame is destroyed, so a test may leave its document
    // changed.
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
  }

  TempDir dir;
  std::unique_ptr<CMainFrame> frame;
};

// Sends only the press, with no release, at a point just inside the top left corner. That is
// enough for the link labels, which open their target on the press. sendEvent is synchronous, so
// the target is already recorded when this returns.
void LeftClick(QWidget* widget) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

TEST_F(SmallDialogsTest, AboutShowsTheConfiguredLinksAndOpensThem) {
  // Both settings are written before the dialog is built, as its labels are compared with them
  // right after construction.
  ASSERT_TRUE(RegSetString(u"WebSite", u"https://example.org/vb"));
  ASSERT_TRUE(RegSetString(u"SupportMail", u"help@example.org"));
  SetLinkOpener(&RecordLink);
  g_opened.clear();
  {
    CAboutDlg about(frame.get());
    auto* home = FindCtrlAs<CLabelStatic>(&about, IDC_ABOUT_HOMEPAGE);
    auto* mail = FindCtrlAs<CLabelStatic>(&about, IDC_ABOUT_EMAIL);
    ASSERT_TRUE(home != nullptr && mail != nullptr);
    EXPECT_EQ(home->text(), QStringLiteral("https://example.org/vb"));
    EXPECT_EQ(mail->text(), QStringLiteral("help@example.org"));
    EXPECT_EQ(FindCtrlAs<QLabel>(&about, IDC_ABOUT_VERSION)->text(), QStringLiteral("Version 1.0"));
    LeftClick(home);
    LeftClick(mail);
    EXPECT_TRUE(dialogtest::Screenshot(&about, "about_dialog.png"));
  }
  // The label shows the bare mail address; the "mailto:" prefix appears only in the target handed
  // to the opener.
  EXPECT_EQ(g_opened, (std::vector<std::u16string>{u"https://example.org/vb", u"mailto:help@example.org"}));
  SetLinkOpener(nullptr);
  // Through the Help menu's command.
  bool shown = false;
  // Runs while the command's dialog is open. The cast tells which dialog came up, and reject()
  // closes it so that RunCommand can return. If no dialog opens, shown stays false.
  SetDialogResponder([&](QDialog* dialog) {
    shown = qobject_cast<CAboutDlg*>(dialog) != nullptr;
    dialog->reject();
  });
  EXPECT_TRUE(frame->RunCommand(57664));
  EXPECT_TRUE(shown);
}

// The default links are the longest: each shows whole, drawn inside its label.
TEST_F(SmallDialogsTest, AboutLinksAreWideEnoughForTheirText) {
  ASSERT_TRUE(RegSetString(u"WebSite", u""));
  ASSERT_TRUE(RegSetString(u"SupportMail", u""));
  CAboutDlg about(frame.get());
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  for (int id : {IDC_ABOUT_HOMEPAGE, IDC_ABOUT_EMAIL}) {
    auto* link = FindCtrlAs<CLabelStatic>(&about, id);
    ASSERT_NE(link, nullptr);
    (void)link->grab();  // painted: its text bounds are known
    // TextBounds is the text's rectangle widened by 5 pixels at the sides and 2 above and below,
    // so this takes the margin off again. QRect's right() and bottom() are the last pixels inside,
    // hence the comparison with width() - 1: in a label 200 wide the text may reach pixel 199.
    const QRect drawn = link->TextBounds().adjusted(5, 2, -5, -2);
    EXPECT_LE(drawn.right(), link->width() - 1) << link->text().toStdString();
    EXPECT_LE(drawn.bottom(), link->height() - 1) << link->text().toStdString();
  }
  EXPECT_TRUE(FindCtrlAs<CLabelStatic>(&about, IDC_ABOUT_EMAIL)->text().endsWith(QStringLiteral(".example")));
}

TEST_F(SmallDialogsTest, OptionsStoreOnlyWhatChanged) {
  // 5 has the high bit clear, so the first sheet opens with the box ticked. Unticking stores
  // 0x80000000, the second sheet therefore opens unticked, and ticking it stores 0: the 5 does not
  // come back.
  ASSERT_TRUE(RegSetDword(u"CheckUpgrade", 5));
  ASSERT_TRUE(SetDefaultViewer(u"/usr/bin/less"));
  for (const bool tick : {false, true}) {
    COptionSheet sheet(frame.get());
    // Has to be set before DoModal, which blocks until the responder has closed the sheet. The
    // click flips the box, so its state beforehand is the opposite of tick.
    SetDialogResponder([&](QDialog* dialog) {
      auto* box = FindCtrlAs<QCheckBox>(dialog, IDC_OPT_UPDATE);
      EXPECT_EQ(box->isChecked(), !tick);
      box->click();
      FindCtrlAs<QLineEdit>(dialog, IDC_OPT_TEMP)->setText(QString::fromStdString(dir.str()));
      if (!tick) {
        EXPECT_TRUE(dialogtest::Screenshot(dialog, "options_sheet.png"));
      }
      // Control 1 accepts the sheet, which DoModal then reports as Accepted.
      EXPECT_TRUE(ClickCtrl(dialog, 1));
    });
    ASSERT_EQ(sheet.DoModal(), QDialog::Accepted);
    // Off stores the high bit alone; on again clears it and keeps nothing else.
    EXPECT_EQ(RegGetDword(u"CheckUpgrade", 1), tick ? 0u : 0x80000000u);
  }
  EXPECT_EQ(RegGetString(u"TempFolder").value_or(u""), platform::Utf8ToUtf16(dir.str()));
  // The viewer was not touched in either round, so it must still be the one set at the start.
  EXPECT_EQ(GetDefaultViewer(), u"/usr/bin/less");
}

// Ticking a file type in the list makes the program the desktop's default for it (as xdg-mime
// answers) and writes its type into the classes hive; "Remove All" gives it back.
TEST_F(SmallDialogsTest, OptionsTakeAndGiveBackFileTypes) {
  // The XDG folders are where a desktop keeps its default applications. Pointing them into the
  // temp folder keeps the test away from the user's own associations.
  const std::string config = (dir.path() / "xdg-config").string();
  const std::string data = (dir.path() / "xdg-data").string();
  testsupport::ScopedEnv configEnv("XDG_CONFIG_HOME", config);
  testsupport::ScopedEnv dataEnv("XDG_DATA_HOME", data);
  ASSERT_TRUE(RegSetString(u"Install_Dir", platform::Utf8ToUtf16(VB_BIN_DIR)));
  std::vector<std::u16string> messages;
  SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
    messages.emplace_back(text);
    return IDOK;
  });
  auto defaultForDiscImages = [&] {
    // With XDG_CURRENT_DESKTOP set, xdg-mime may ask that desktop's own tools; without it the
    // answer depends less on where the test runs.
    return testsupport::RunTool({"env", "-u", "XDG_CURRENT_DESKTOP", "xdg-mime", "query", "default", "application/x-cd-image"}).output;
  };
  // The order matters: the second round opens a new sheet, expects .iso to be ticked from the
  // first, and then gives it back.
  for (const bool take : {true, false}) {
    COptionSheet sheet(frame.get());
    SetDialogResponder([&](QDialog* dialog) {
      auto* list = FindCtrlAs<QListWidget>(dialog, IDC_OPT_ASSOCIATIONS);
      ASSERT_EQ(list->count(), static_cast<int>(kAssociationExtensions.size()));
      // value(0) yields a null pointer when nothing matches, where indexing an empty list would be
      // out of range.
      QListWidgetItem* iso = list->findItems(QStringLiteral(".iso"), Qt::MatchExactly).value(0);
      ASSERT_NE(iso, nullptr);
      EXPECT_EQ(iso->checkState() == Qt::Checked, !take);
      if (take) {
        iso->setCheckState(Qt::Checked);
      } else {
        EXPECT_TRUE(ClickCtrl(dialog, IDC_OPT_REMOVE_ALL));
        EXPECT_EQ(iso->checkState(), Qt::Unchecked);
      }
      EXPECT_TRUE(ClickCtrl(dialog, 1));
    });
    ASSERT_EQ(sheet.DoModal(), QDialog::Accepted);
    EXPECT_TRUE(messages.empty()) << platform::Utf16ToUtf8(messages.front());
    EXPECT_EQ(defaultForDiscImages(), take ? "velmorabinder.desktop\n" : "");
    const std::optional<platform::RegValue> type = platform::ReadHiveValue(platform::Hive::kClassesRoot, u".iso", u"");
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(platform::StringFromValue(*type), take ? u"Velmorabinder.ISO" : u"");
  }
  (void)platform::DeleteHiveValue(platform::Hive::kCurrentUser, kSettingsKey, u"Install_Dir");
}

// "Check for Updates": without a server the user is told that none is set and nothing is
// fetched; with one, a newer signed version is offered in the upgrade dialog, whose "Never
// remind" turns the automatic check off.
TEST_F(SmallDialogsTest, CheckForUpdatesOffersANewerSignedVersion) {
  std::vector<std::u16string> messages;
  SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
    messages.emplace_back(text);
    return IDOK;
  });
  ASSERT_TRUE(frame->RunCommand(ID_HELP_CHECK_UPDATES));
  // An assertion that stops the test, because the next line reads messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(u"No update server is set"), std::u16string::npos);

  const fs::path served = dir.path() / "served";
  fs::create_directories(served);
  testsupport::LoopbackServer server(served);
  ASSERT_TRUE(server.running());
  const testsupport::UpdateSigner signer;
  // The offer needs both settings below: the address of the server and the public key matching
  // this signer. Version 2.5 counts as newer because the program calls itself 1.0 in the About
  // box.
  signer.Publish(served, "2.5", "installer bytes", server.url() + "/setup.run");
  ASSERT_TRUE(RegSetString(u"UpdateServer", platform::Utf8ToUtf16(server.url())));
  ASSERT_TRUE(RegSetString(u"UpdatePublicKey", platform::Utf8ToUtf16(signer.publicKeyHex)));
  QString offered;
  SetDialogResponder([&](QDialog* dialog) {
    // qt_msgbox_label is the object name Qt gives to the text label of a QMessageBox.
    offered = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
    EXPECT_TRUE(ClickCtrl(dialog, 3));  // "Never remind"
  });
  ASSERT_TRUE(frame->RunCommand(ID_HELP_CHECK_UPDATES));
  // The check runs on its own thread and asks through the window's event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !offered.isEmpty(); }, 60000));
  EXPECT_TRUE(offered.contains(QStringLiteral("New Version: 2.5"))) << offered.toStdString();
  EXPECT_TRUE(offered.contains(QStringLiteral("visit our website"))) << offered.toStdString();
  // Needs a wait of its own: offered is filled before the button is clicked, so the first wait can
  // end before the choice is stored. Only the one bit is tested, whatever else the value holds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return (RegGetDword(u"CheckUpgrade", 0) & kNeverRemindBit) != 0; }, 60000));
  // Removed by hand, since the first half of this test relies on no server being set.
  for (std::u16string_view name : {u"UpdateServer", u"UpdatePublicKey", u"CheckUpgrade"}) {
    (void)platform::DeleteHiveValue(platform::Hive::kCurrentUser, kSettingsKey, name);
  }
}

// The window's recent files are emptied, in the menu's list and in the settings, at once.
TEST_F(SmallDialogsTest, OptionsClearTheOpenedFilesHistory) {
  const std::u16string path = platform::Utf8ToUtf16((dir.path() / "seen.iso").string());
  // Add writes through to the settings at once, with the newest path in Reopen0. The file itself
  // is never created; only its path matters here.
  g_recentFiles.Add(path);
  ASSERT_EQ(RegGetString(u"Reopen0").value_or(u""), path);
  COptionSheet sheet(frame.get());
  SetDialogResponder([&](QDialog* dialog) {
    EXPECT_TRUE(ClickCtrl(dialog, IDC_OPT_CLEAR_HISTORY));
    EXPECT_TRUE(g_recentFiles.Items().empty());
    // Leaves by control 2, not by the accepting 1: the history is already empty while the sheet is
    // open and does not wait for OK.
    EXPECT_TRUE(ClickCtrl(dialog, 2));
  });
  (void)sheet.DoModal();
  EXPECT_TRUE(g_recentFiles.Items().empty());
  EXPECT_EQ(RegGetString(u"Reopen0").value_or(u""), u"");
}

TEST_F(SmallDialogsTest, CommentViewerShowsTheCommentAndCopiesIt) {
  ImageDocument* doc = g_currentDocument;
  // Byte E9 is é in Windows-1252, which the viewer must turn into U+00E9. The space after it also
  // ends the hex escape; a hex digit there would be read as part of it.
  doc->archiveComment = "caf\xE9 comment";  // Windows-1252
  CCommentDlg dialog(doc, frame.get());
  EXPECT_EQ(dialog.Edit()->toPlainText(), QStringLiteral("caf\u00E9 comment"));
  EXPECT_TRUE(ClickCtrl(&dialog, IDC_COMMENT_VIEW_COPY));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("caf\u00E9 comment"));
  EXPECT_TRUE(dialogtest::Screenshot(&dialog, "comment_dialog.png"));
  doc->archiveComment.clear();
}

TEST_F(SmallDialogsTest, FileInformationCountsAndFixesDates) {
  fs::create_directories(dir.path() / "f" / "sub");
  testsupport::WriteFileBytes(dir.path() / "f" / "one.txt", "1");
  testsupport::WriteFileBytes(dir.path() / "f" / "two.txt", "22");
  testsupport::WriteFileBytes(dir.path() / "lone.txt", "333");
  frame->CloseDocument();
  frame->NewImageDocument(u"info.iso", false);
  // Fetched only now, because closing and creating a document replaces the current one.
  ImageDocument* doc = g_currentDocument;
  TreeEntry* folder = AddPathToDocument(doc->rootFolder, platform::Utf8ToUtf16((dir.path() / "f").string()));
  TreeEntry* lone = AddPathToDocument(doc->rootFolder, platform::Utf8ToUtf16((dir.path() / "lone.txt").string()));
  ASSERT_TRUE(folder != nullptr && lone != nullptr && folder->folder != nullptr);
  folder->fixedDate = 1000000000;
  lone->fixedDate = 1100000000;

  CFileInfoDlg alone(FileInfoSubject{FileInfoMode::kItems, doc->rootFolder, {folder}, {}, {}}, frame.get());
  // A folder chosen alone is not counted itself: one.txt and two.txt are the 2 files, sub the 1
  // folder.
  EXPECT_EQ(alone.Text(IDC_INFO_CONTENTS), QStringLiteral("2 Files, 1 Folders"));
  EXPECT_EQ(alone.Text(IDC_INFO_NAME), QStringLiteral("f"));
  CFileInfoDlg both(FileInfoSubject{FileInfoMode::kItems, doc->rootFolder, {folder, lone}, {}, {}}, frame.get());
  // With several items chosen the folder counts too: f and sub make 2 folders, and lone.txt is the
  // third file. The sizes 1 + 2 + 3 give the 6 bytes checked below.
  EXPECT_EQ(both.Text(IDC_INFO_CONTENTS), QStringLiteral("3 Files, 2 Folders"));
  EXPECT_EQ(both.Text(IDC_INFO_NAME), QStringLiteral("<Different Names>"));
  EXPECT_EQ(both.Text(IDC_INFO_DATE), QStringLiteral("<Different Date>"));
  EXPECT_TRUE(both.Text(IDC_INFO_SIZE).endsWith(QStringLiteral("(6 bytes)")));
  EXPECT_TRUE(dialogtest::Screenshot(&both, "file_information_dialog.png"));

  // "Use the date and time from the original file" drops the fixed dates of the whole folder.
  SetDialogResponder([](QDialog* dialog) {
    FindCtrlAs<QRadioButton>(dialog, IDC_INFO_ORIGINAL)->click();
    EXPECT_TRUE(ClickCtrl(dialog, 1));
  });
  CFileInfoDlg reset(FileInfoSubject{FileInfoMode::kItems, doc->rootFolder, {folder}, {}, {}}, frame.get());
  ASSERT_EQ(RunModalDialog(&reset), QDialog::Accepted);
  // 0 means that no date is fixed. The lone file was not among the dialog's items, so it keeps its
  // date.
  EXPECT_EQ(folder->fixedDate, 0);
  EXPECT_EQ(lone->fixedDate, 1100000000);
  EXPECT_NE(doc->modifiedMask, 0u);

  // A read-only image offers only "Keep current".
  doc->readOnly = 1;
  // Built after the flag is set, as the state of its controls is checked straight after
  // construction.
  CFileInfoDlg readOnly(FileInfoSubject{FileInfoMode::kItems, doc->rootFolder, {lone}, {}, {}}, frame.get());
  EXPECT_FALSE(FindCtrl(&readOnly, IDC_INFO_ORIGINAL)->isEnabled());
  EXPECT_FALSE(FindCtrl(&readOnly, IDC_INFO_SET_TO)->isEnabled());
  doc->readOnly = 0;
}

}  // namespace
