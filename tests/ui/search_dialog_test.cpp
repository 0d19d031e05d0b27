// The search dialog offscreen over an image made by xorriso: a text search fills the result list
// from the worker thread, Stop and closing during a search end the walk before the dialog goes,
// the "After" date counts from the day after, and Browse picks the start folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/main_frame.h"
#include "ui/commands/command_ids.h"
#include "ui/search/search_dialog.h"
#include "ui/ui_services.h"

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

QTreeWidgetItem* ResultNamed(const CSearchDlg* dialog, const QString& name) {
  for (int i = 0; i < dialog->Results()->topLevelItemCount(); ++i) {
    if (dialog->Results()->topLevelItem(i)->text(0) == name) return dialog->Results()->topLevelItem(i);
  }
  return nullptr;
}

QPoint RowCentre(const CSearchDlg* dialog, QTreeWidgetItem* row) { return dialog->Results()->visualItemRect(row).center(); }

// Opened from the Action menu with the keyboard, the search's results act as rows of the file
// list: a double click opens one (the desktop's opener gets the extracted copy), the right-click
// menu extracts the selection, and the Delete key deletes one from the document and the list.
TEST_F(SearchDialogTest, ResultsOpenExtractAndDeleteThroughTheUsersGestures) {
  // The desktop's opener: a stand-in first in PATH that copies the file it is given.
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir_.path() / "opened.txt";
  testsupport::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\ncp \"$1\" '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  const fs::path out = dir_.path() / "out";
  std::vector<std::u16string> boxes;
  SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
    boxes.emplace_back(text);
    return IDYES;
  });

  CMainFrame frame;
  frame.CloseDocument();
  ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(iso_.string())), 1);
  frame.show();
  QApplication::setActiveWindow(&frame);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

  bool searched = false;
  bool extractChosen = false;
  int extractDialogs = 0;
  SetDialogResponder([&](QDialog* shown) {
    if (auto* extract = qobject_cast<CExtractDlg*>(shown)) {
      ++extractDialogs;
      extract->PathCombo()->setEditText(QString::fromStdString(out.string()));
      ClickCtrl(extract, 1);
      return;
    }
    auto* dialog = qobject_cast<CSearchDlg*>(shown);
    if (dialog == nullptr) return;
    searched = true;
    QTest::keyClicks(dialog->TextEdit(), QStringLiteral("needle"));
    ASSERT_TRUE(ClickCtrl(dialog, CSearchDlg::kStart));
    WaitIdle(*dialog);
    ASSERT_EQ(dialog->Results()->topLevelItemCount(), 2);
    QWidget* rows = dialog->Results()->viewport();

    // Double click: the file is extracted and handed to the opener.
    QTreeWidgetItem* a = ResultNamed(dialog, QStringLiteral("a.txt"));
    ASSERT_NE(a, nullptr);
    dialogtest::DoubleClick(rows, RowCentre(dialog, a));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }, 10000));
    EXPECT_EQ(testsupport::RunTool({"cmp", opened.string(), (dir_.path() / "tree" / "docs" / "a.txt").string()}).exitCode,
              0);

    // Ctrl+A, then Extract from the right-click menu: both files, into the folder chosen.
    dialog->Results()->setFocus();
    QTest::keyClick(dialog->Results(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(dialog->SelectedEntries().size(), 2u);
    extractChosen = dialogtest::ChooseFromPopup([&] { dialogtest::RightClick(rows, RowCentre(dialog, a)); },
                                                ID_ACTION_EXTRACT);
    for (const char* path : {"docs/a.txt", "docs/old/b.txt"}) {
      const fs::path name = fs::path(path).filename();
      EXPECT_EQ(testsupport::RunTool({"cmp", (out / name).string(), (dir_.path() / "tree" / path).string()}).exitCode, 0)
          << path;
    }

    // Invert Selection from the same menu: both rows were selected, none is now.
    EXPECT_TRUE(dialogtest::ChooseFromPopup([&] { dialogtest::RightClick(rows, RowCentre(dialog, a)); },
                                            ID_EDIT_INVERT_SELECTION));
    EXPECT_TRUE(dialog->SelectedEntries().empty());

    // A right click below the results, one of them selected: it is on no result, so no menu
    // comes and the selection goes.
    QTest::mouseClick(rows, Qt::LeftButton, {}, RowCentre(dialog, a));
    ASSERT_EQ(dialog->SelectedEntries().size(), 1u);
    const QPoint below(10, rows->height() - 5);
    ASSERT_EQ(dialog->Results()->itemAt(below), nullptr);
    EXPECT_FALSE(dialogtest::WithPopup([&] { dialogtest::RightClick(rows, below); }, [](QMenu* menu) { menu->close(); }))
        << "a menu for the rows selected before";
    EXPECT_TRUE(dialog->SelectedEntries().empty());

    // Delete on one result: it leaves the document and the list.
    QTreeWidgetItem* b = ResultNamed(dialog, QStringLiteral("b.txt"));
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(rows, Qt::LeftButton, {}, RowCentre(dialog, b));
    QTest::keyClick(dialog->Results(), Qt::Key_Delete);
    QApplication::processEvents();
    EXPECT_EQ(ResultNamed(dialog, QStringLiteral("b.txt")), nullptr);
    EXPECT_NE(ResultNamed(dialog, QStringLiteral("a.txt")), nullptr);
    EXPECT_EQ(dialog->StatusLine()->text(), QStringLiteral("Found 1 files and 0 folders"));
    EXPECT_EQ(FindEntryByPath(g_currentDocument, g_currentDocument->rootFolder, u"/docs/old/b.txt"), nullptr);
    EXPECT_NE(FindEntryByPath(g_currentDocument, g_currentDocument->rootFolder, u"/docs/a.txt"), nullptr);
    dialog->reject();
  });
  // Action > Search in archive... from the keyboard.
  const bool searchChosen =
      dialogtest::ChooseFromPopup([&] { QTest::keyClick(&frame, Qt::Key_A, Qt::AltModifier); }, ID_SEARCH);
  SetDialogResponder({});
  SetMessageBoxResponder({});
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(searchChosen);
  EXPECT_TRUE(searched);
  EXPECT_TRUE(extractChosen);
  EXPECT_EQ(extractDialogs, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.front(), u"Are you sure to delete the selected item(s)?");
  EXPECT_TRUE(frame.windowTitle().endsWith(QLatin1Char('*')));
  ClearDocumentModified();
}

// Opened from the Action menu, the search is one of the white dialogs: white behind its
// controls and behind its check boxes, where a plain dialog shows the palette's grey.
TEST_F(SearchDialogTest, TheSearchDialogIsPaintedWhite) {
  CMainFrame frame;
  frame.CloseDocument();
  ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(iso_.string())), 1);
  frame.show();
  QApplication::setActiveWindow(&frame);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_NE(QApplication::palette().color(QPalette::Window), QColor(Qt::white)) << "a plain dialog would be white too";
  QRgb corner = 0;
  QRgb besideCheckBox = 0;
  SetDialogResponder([&](QDialog* shown) {
    auto* dialog = qobject_cast<CSearchDlg*>(shown);
    if (dialog == nullptr) return shown->reject();
    const QImage image = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    corner = image.pixel(1, 1);
    // The check box spans the row; its right end is the box's own (unpainted) background.
    const QCheckBox* box = dialog->SubfoldersCheck();
    besideCheckBox = image.pixel(box->mapTo(dialog, QPoint(box->width() - 2, box->height() / 2)));
    EXPECT_TRUE(dialogtest::Screenshot(dialog, "search_dialog.png"));
    dialog->reject();
  });
  const bool searchChosen =
      dialogtest::ChooseFromPopup([&] { QTest::keyClick(&frame, Qt::Key_A, Qt::AltModifier); }, ID_SEARCH);
  SetDialogResponder({});
  ASSERT_TRUE(searchChosen);
  EXPECT_EQ(corner, qRgb(255, 255, 255));
  EXPECT_EQ(besideCheckBox, qRgb(255, 255, 255));
}

// The labels with an access key name the box it moves to, so no "&" shows.
TEST_F(SearchDialogTest, LabelsShowTheirAccessKeys) {
  CMainFrame frame;
  CSearchDlg dialog(&frame);
  int marked = 0;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->text().contains(QLatin1Char('&'))) continue;
    ++marked;
    EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
  }
  EXPECT_EQ(marked, 2);
}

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

// A text search through an archive whose files are encrypted asks for the password from the
// search's worker: the prompt is the window's (the area's check fails any test on a dialog
// built elsewhere), and each way of leaving it ends the search without a false message.
// Cancel and Escape leave the encrypted files unsearched; the right password finds them; a
// wrong one is said to be wrong and searches nothing more.
TEST_F(SearchDialogTest, ThePasswordOfAnEncryptedArchiveIsAskedByTheWindowWhateverTheAnswer) {
  const fs::path tree = dir_.path() / "secret";
  fs::create_directories(tree / "in");
  testsupport::WriteFileBytes(tree / "in" / "k1.txt", "a NEEDLE inside\n");
  testsupport::WriteFileBytes(tree / "k2.txt", "another needle\n");
  testsupport::WriteFileBytes(tree / "plain.txt", "nothing here\n");
  enum class Answer { kCancel, kEscape, kRight, kWrong };
  struct Case {
    const char* type;
    Answer answer;
    int found;
  } cases[] = {{"-tzip", Answer::kCancel, 0}, {"-tzip", Answer::kEscape, 0}, {"-tzip", Answer::kRight, 2},
               {"-tzip", Answer::kWrong, 0},  {"-t7z", Answer::kCancel, 0},  {"-t7z", Answer::kEscape, 0},
               {"-t7z", Answer::kRight, 2}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " answer " + std::to_string(static_cast<int>(c.answer)));
    const fs::path archive = dir_.path() / ("s" + std::to_string(index++) + (c.type == std::string("-tzip") ? ".zip" : ".7z"));
    const auto made = testsupport::RunTool({"7z", "a", c.type, "-pS3cret", archive.string(), (tree / "in").string(),
                                            (tree / "k2.txt").string(), (tree / "plain.txt").string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<std::u16string> boxes;
    SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDCANCEL;
    });
    CMainFrame frame;
    frame.CloseDocument();
    ASSERT_EQ(frame.OpenDocument(platform::Utf8ToUtf16(archive.string())), 1);
    frame.show();
    QApplication::setActiveWindow(&frame);
    int prompts = 0;
    int found = -1;
    SetDialogResponder([&](QDialog* shown) {
      if (auto* prompt = qobject_cast<CEnterPasswordDlg*>(shown)) {
        ++prompts;
        QLineEdit* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
        ASSERT_NE(edit, nullptr);
        switch (c.answer) {
          case Answer::kCancel: EXPECT_TRUE(ClickCtrl(prompt, 2)); break;
          case Answer::kEscape: QTest::keyClick(edit, Qt::Key_Escape); break;
          case Answer::kRight:
          case Answer::kWrong:
            QTest::keyClicks(edit, c.answer == Answer::kRight ? QStringLiteral("S3cret") : QStringLiteral("nope"));
            QTest::keyClick(edit, Qt::Key_Return);
            break;
        }
        return;
      }
      auto* dialog = qobject_cast<CSearchDlg*>(shown);
      if (dialog == nullptr) return shown->reject();
      QTest::keyClicks(dialog->TextEdit(), QStringLiteral("needle"));
      ASSERT_TRUE(ClickCtrl(dialog, CSearchDlg::kStart));
      WaitIdle(*dialog);
      found = dialog->Results()->topLevelItemCount();
      dialog->reject();
    });
    const bool searchChosen =
        dialogtest::ChooseFromPopup([&] { QTest::keyClick(&frame, Qt::Key_A, Qt::AltModifier); }, ID_SEARCH);
    SetDialogResponder({});
    SetMessageBoxResponder({});
    ASSERT_TRUE(searchChosen);
    EXPECT_GE(prompts, 1);
    EXPECT_EQ(found, c.found);
    for (const std::u16string& box : boxes) {
      const std::string text = platform::Utf16ToUtf8(box);
      EXPECT_EQ(text.find("temporary"), std::string::npos) << text;
      if (c.answer != Answer::kWrong) ADD_FAILURE() << "a message after the prompt: " << text;
    }
    if (c.answer == Answer::kWrong) {
      EXPECT_TRUE(!boxes.empty() || prompts >= 2) << "a wrong password passed for right without a word";
    }
    frame.CloseDocument();
  }
}

}  // namespace
