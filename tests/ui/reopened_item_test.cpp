// Files of a zip archive made by zip, opened and extracted through the user's gestures in the
// file list: opening a file a second time gives a fresh copy without a question and leaves the
// viewer's changed copy alone; extracting over a file that exists takes the Extract dialog's
// "overwrite" choice, and without it asks the question that shows the file on disk.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;

namespace {

class ReopenedItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    static const bool ready = [] {
      LoadArchiveLibrary(0);
      RegisterBuiltinModules();
      return true;
    }();
    (void)ready;
    const fs::path source = dir_.path() / "src";
    fs::create_directories(source);
    testsupport::WriteFileBytes(source / "a.txt", testsupport::MakeFileContents("a", 5000));
    testsupport::WriteFileBytes(source / "b.txt", "bravo\n");
    zip_ = dir_.path() / "z.zip";
    const auto made = testsupport::RunTool({"zip", "-q", "-j", zip_.string(), (source / "a.txt").string(),
                                            (source / "b.txt").string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // The desktop's opener: a stand-in first in PATH that notes the file it is given.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    log_ = dir_.path() / "opened.log";
    testsupport::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes_.emplace_back(text);
      return IDOK;
    });
    frame_ = std::make_unique<CMainFrame>();
    frame_->CloseDocument();
    ASSERT_EQ(frame_->OpenDocument(platform::Utf8ToUtf16(zip_.string())), 1);
    frame_->show();
    QApplication::setActiveWindow(frame_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override {
    SetDialogResponder({});
    SetMessageBoxResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame_.reset();
    setenv("PATH", oldPath_.c_str(), 1);
  }

  static QTableView* Table() { return MainFileView()->List()->DetailsView(); }
  static QPoint RowCentre(std::u16string_view name) {
    const FileListModel* model = MainFileView()->List()->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->EntryAt(row) != nullptr && model->EntryAt(row)->name == name) {
        return Table()->visualRect(model->index(row, 0)).center();
      }
    }
    ADD_FAILURE() << "no row";
    return {};
  }
  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> lines;
    std::string text = fs::exists(log_) ? testsupport::ReadFileBytes(log_) : std::string();
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  testsupport::TempDir dir_;
  fs::path zip_;
  fs::path log_;
  std::string oldPath_;
  std::vector<std::u16string> boxes_;
  std::unique_ptr<CMainFrame> frame_;
};

// A double click opens the file; a second double click opens a fresh copy of it beside the
// first without a question, and the copy the viewer changed keeps its change.
TEST_F(ReopenedItemTest, OpeningAFileTwiceGivesAFreshCopyAndKeepsTheChangedOne) {
  std::vector<std::string> dialogs;
  SetDialogResponder([&](QDialog* shown) {
    // The extraction's progress runs its course; any other dialog is a question.
    if (qobject_cast<CProgressDlg*>(shown) != nullptr) return;
    dialogs.push_back(shown->metaObject()->className());
    shown->reject();
  });
  dialogtest::DoubleClick(Table()->viewport(), RowCentre(u"a.txt"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return OpenedPaths().size() == 1; }, 10000));
  const fs::path copy = OpenedPaths()[0];
  ASSERT_TRUE(fs::exists(copy));
  // The viewer changed its copy.
  testsupport::WriteFileBytes(copy, "changed by the viewer\n");
  dialogtest::DoubleClick(Table()->viewport(), RowCentre(u"a.txt"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return OpenedPaths().size() == 2; }, 10000));
  const fs::path second = OpenedPaths()[1];
  EXPECT_NE(second, copy);
  EXPECT_EQ(second.filename(), "a.txt");
  EXPECT_EQ(testsupport::ReadFileBytes(second), testsupport::MakeFileContents("a", 5000));
  EXPECT_EQ(testsupport::ReadFileBytes(copy), "changed by the viewer\n");
  EXPECT_TRUE(dialogs.empty()) << dialogs.front();
  EXPECT_TRUE(boxes_.empty());
}

// Extract (the toolbar command and its dialog) into a folder that holds the file already: with
// "overwrite" ticked the file is replaced without a question; without it the question names the
// file on disk with its size, and No keeps the file.
TEST_F(ReopenedItemTest, ExtractingOverAnExistingFileFollowsTheDialogsChoice) {
  struct Case {
    bool overwrite;
    bool asked;
    std::string after;
  };
  const std::vector<Case> cases{{true, false, "bravo\n"}, {false, true, "old\n"}};
  for (const Case& c : cases) {
    const fs::path out = dir_.path() / (c.overwrite ? "out1" : "out2");
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "b.txt", "old\n");
    bool asked = false;
    QString existingSize;
    SetDialogResponder([&](QDialog* shown) {
      if (auto* extract = qobject_cast<CExtractDlg*>(shown)) {
        extract->PathCombo()->setEditText(QString::fromStdString(out.string()));
        FindCtrlAs<QCheckBox>(extract, IDC_OVERWRITE_EXISTING)->setChecked(c.overwrite);
        ASSERT_TRUE(ClickCtrl(extract, 1));
      } else if (auto* exists = qobject_cast<CFileExistsDlg*>(shown)) {
        asked = true;
        existingSize = FindCtrlAs<QLabel>(exists, IDC_EXISTING_SIZE)->text();
        ASSERT_TRUE(ClickCtrl(exists, IDC_ANSWER_NO));
      } else if (qobject_cast<CProgressDlg*>(shown) == nullptr) {
        ADD_FAILURE() << shown->metaObject()->className();
        shown->reject();
      }
    });
    QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, RowCentre(u"b.txt"));
    CSkinToolButton* extract = frame_->MainToolBar()->Button(ID_ACTION_EXTRACT);
    ASSERT_NE(extract, nullptr);
    QTest::mouseClick(extract, Qt::LeftButton, {}, QPoint(extract->width() / 3, extract->height() / 2));
    EXPECT_EQ(asked, c.asked) << c.overwrite;
    if (c.asked) {
      EXPECT_EQ(existingSize, QStringLiteral("0.1 KB(4 bytes)"));
    }
    EXPECT_EQ(testsupport::ReadFileBytes(out / "b.txt"), c.after) << c.overwrite;
  }
}

}  // namespace
