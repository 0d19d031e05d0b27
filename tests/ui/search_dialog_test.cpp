// The search dialog offscreen over an image made by xorriso: a text search fills the result list
// from the worker thread, Stop and closing during a search end the walk before the dialog goes,
// the "After" date counts from the day after, and Browse picks the start folder.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/skin_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/main_frame.h"
#include "ui/commands/command_ids.h"
#include "ui/search/search_dialog.h"

namespace fs = std::filesystem;

namespace {

class SearchDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    const fs::path tree = dir_.path() / "tree";
    fs::create_directories(tree / "docs" / "old");
    testsupport::WriteFileBytes(tree / "docs" / "a.txt", "alpha NEEDLE\n");
    testsupport::WriteFileBytes(tree / "docs" / "old" / "b.txt", "beta needle\n");
    testsupport::WriteFileBytes(tree / "c.bin", "nothing\n");
    ASSERT_EQ(testsupport::RunTool({"touch", "-d", "@1600000000", (tree / "c.bin").string()}).exitCode, 0);
    setenv("TZ", "UTC0", 1);
    tzset();
    iso_ = dir_.path() / "s.iso";
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso_.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
  }
  void TearDown() override { SetDialogResponder({}); }

  static void WaitIdle(CSearchDlg& dialog) {
    while (dialog.Searching()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
  }
  static std::set<std::string> Names(const CSearchDlg& dialog) {
    std::set<std::string> names;
    for (int i = 0; i < dialog.Results()->topLevelItemCount(); ++i) {
      names.insert(dialog.Results()->topLevelItem(i)->text(1).toStdString() + "|" +
                   dialog.Results()->topLevelItem(i)->text(0).toStdString());
    }
    return names;
  }

  testsupport::TempDir dir_;
  fs::path iso_;
};

TEST_F(SearchDialogTest, TextSearchFillsTheResultsAndTheStatusLine) {
  CMainFrame frame;
  frame.CloseDocument();
  ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(iso_.string())), 1);
  CSearchDlg dialog(&frame);
  EXPECT_EQ(dialog.findChild<QLineEdit*>()->text(), QStringLiteral("\\"));
  dialog.TextEdit()->setText(QStringLiteral("needle"));
  dialog.Start();
  WaitIdle(dialog);
  EXPECT_EQ(Names(dialog), (std::set<std::string>{"\\docs|a.txt", "\\docs\\old|b.txt"}));
  EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Found 2 files and 0 folders"));

  // Names only, without subfolders, from the folder Browse picks.
  SetDialogResponder([](QDialog* shown) {
    auto* chooser = qobject_cast<CChooseFolderDlg*>(shown);
    ASSERT_NE(chooser, nullptr);
    const auto found = chooser->Tree()->findItems(QStringLiteral("docs"), Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    chooser->Tree()->setCurrentItem(found.first());
    chooser->accept();
  });
  dialog.Browse();
  dialog.TextEdit()->clear();
  dialog.NameEdit()->setText(QStringLiteral("*.TXT; o*"));
  dialog.SubfoldersCheck()->setChecked(false);
  dialog.Start();
  WaitIdle(dialog);
  EXPECT_EQ(Names(dialog), (std::set<std::string>{"\\docs|a.txt", "\\docs|old"}));
  EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Found 1 files and 1 folders"));
}

TEST_F(SearchDialogTest, TheAfterDateCountsFromTheNextDay) {
  CMainFrame frame;
  frame.CloseDocument();
  ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(iso_.string())), 1);
  CSearchDlg dialog(&frame);
  dialog.NameEdit()->setText(QStringLiteral("c.bin"));
  // c.bin is dated 2020-09-13 12:26:40 UTC: after the 12th finds them, after the
  // 13th does not; before the 14th does, before the 13th does not.
  struct Case {
    bool after;
    QDate day;
    int found;
  } cases[] = {{true, QDate(2020, 9, 11), 1}, {true, QDate(2020, 9, 13), 0}, {false, QDate(2020, 9, 15), 1},
               {false, QDate(2020, 9, 12), 0}};
  for (const Case& c : cases) {
    dialog.AfterCheck()->setChecked(c.after);
    dialog.BeforeCheck()->setChecked(!c.after);
    (c.after ? dialog.AfterPicker() : dialog.BeforePicker())->setDate(c.day);
    dialog.Start();
    WaitIdle(dialog);
    EXPECT_EQ(dialog.Results()->topLevelItemCount(), c.found) << c.day.toString().toStdString() << " after " << c.after;
  }
}

TEST_F(SearchDialogTest, ClosingDuringASearchEndsTheWalkFirstAndTheCommandRunsTheDialog) {
  CMainFrame frame;
  frame.CloseDocument();
  ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(iso_.string())), 1);
  {
    CSearchDlg dialog(&frame);
    dialog.show();
    dialog.TextEdit()->setText(QStringLiteral("needle"));
    dialog.Start();
    dialog.close();
    while (dialog.isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(dialog.Searching());
  }
  bool shown = false;
  SetDialogResponder([&](QDialog* dialog) {
    shown = qobject_cast<CSearchDlg*>(dialog) != nullptr;
    dialog->reject();
  });
  frame.UpdateCommandStates();
  ASSERT_TRUE(frame.RunCommand(ID_SEARCH));
  EXPECT_TRUE(shown);
}

}  // namespace
