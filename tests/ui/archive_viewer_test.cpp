// A file below the root of an archive opens in the viewer from every gesture, offscreen on the
// real widgets: a double click on its row, Enter, View with and View with Default Viewer from
// the right-click menu, and a double click on it among search results. The desktop's opener is
// a stand-in first in PATH that logs the path it is given and copies that file (whole before it
// appears under the name the test waits for); the test holds
// the copy against the file that went into the archive (made by zip and by 7z).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/temp_files.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/skin_dialog.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/search/search_dialog.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;

namespace {

class ArchiveViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "7z", "sh", "cp", "xorriso"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    tree_ = dir_.path() / "tree";
    fs::create_directories(tree_ / "a" / "b");
    testsupport::WriteFileBytes(tree_ / "a" / "f3.txt", testsupport::MakeFileContents("f3", 3000));
    testsupport::WriteFileBytes(tree_ / "a" / "b" / "f4.txt", testsupport::MakeFileContents("f4", 5000));
    testsupport::WriteFileBytes(tree_ / "top.txt", "top\n");
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    log_ = dir_.path() / "opened.log";
    copy_ = dir_.path() / "opened.copy";
    testsupport::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() +
                                                      "'\ncp \"$1\" '" + copy_.string() + ".part' && mv '" +
                                                      copy_.string() + ".part' '" + copy_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes_.emplace_back(text);
      return IDOK;
    });
    frame_ = std::make_unique<CMainFrame>();
  }

  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame_.reset();
    SetDialogResponder({});
    SetMessageBoxResponder({});
    if (!oldPath_.empty()) setenv("PATH", oldPath_.c_str(), 1);
  }

  void Open(const fs::path& archive) {
    frame_->CloseDocument();
    ASSERT_EQ(frame_->OpenDocument(platform::Utf8ToUtf16(archive.string())), 1);
    frame_->resize(1000, 700);
    frame_->show();
    QApplication::setActiveWindow(frame_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::processEvents();
  }

  CFileListCtrl* List() const { return MainFileView()->List(); }
  QAbstractItemView* ListView() const { return List()->ActiveView(); }
  QPoint RowPoint(std::u16string_view name) const {
    for (int row = 0; row < List()->Model()->rowCount(); ++row) {
      const TreeEntry* entry = List()->Model()->EntryAt(row);
      if (entry == nullptr || entry->name != name) continue;
      return ListView()->visualRect(List()->Model()->index(row, 0)).center();
    }
    ADD_FAILURE() << "no row " << platform::Utf16ToUtf8(name);
    return {};
  }

  // What the opener was handed since the last call: the logged path, and whether the copy it
  // made holds `expected`. Waits for the opener, which runs in a process of its own.
  std::string Opened(const fs::path& expected) {
    const bool ran = QTest::qWaitFor([&] { return fs::exists(copy_); }, 10000);
    std::string logged = fs::exists(log_) ? testsupport::ReadFileBytes(log_) : std::string();
    const bool same = ran && testsupport::ReadFileBytes(copy_) == testsupport::ReadFileBytes(expected);
    fs::remove(log_);
    fs::remove(copy_);
    if (!logged.empty() && logged.back() == '\n') logged.pop_back();
    return (same ? "same bytes: " : "NOT the file's bytes: ") + fs::path(logged).filename().string();
  }

  testsupport::TempDir dir_;
  fs::path tree_;
  fs::path log_;
  fs::path copy_;
  std::string oldPath_;
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::u16string> boxes_;
};

TEST_F(ArchiveViewerTest, FileBelowTheRootOpensFromEveryGesture) {
  struct Maker {
    std::string archive;
    std::vector<std::string> make;  // run in the tree
  };
  const std::vector<Maker> makers = {
      {"t.zip", {"zip", "-q", "-r", (dir_.path() / "t.zip").string(), "."}},
      {"t.7z", {"7z", "a", "-bd", (dir_.path() / "t.7z").string(), "."}},
  };
  const fs::path f3 = tree_ / "a" / "f3.txt";
  const std::string wanted = "same bytes: f3.txt";
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.archive);
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", tree_.string()};
    argv.insert(argv.end(), maker.make.begin(), maker.make.end());
    ASSERT_EQ(testsupport::RunTool(argv).exitCode, 0);
    Open(dir_.path() / maker.archive);

    dialogtest::DoubleClick(ListView()->viewport(), RowPoint(u"a"));
    QApplication::processEvents();
    ASSERT_NE(g_currentFolder, nullptr);
    ASSERT_NE(g_currentFolder->ownEntry, nullptr);
    ASSERT_EQ(g_currentFolder->ownEntry->name, u"a");

    dialogtest::DoubleClick(ListView()->viewport(), RowPoint(u"f3.txt"));
    EXPECT_EQ(Opened(f3), wanted) << "double click";

    QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, RowPoint(u"f3.txt"));
    QTest::keyClick(ListView(), Qt::Key_Return);
    EXPECT_EQ(Opened(f3), wanted) << "Enter";

    for (int command : {ID_ACTION_VIEW, ID_ACTION_VIEW_WITH, ID_ACTION_VIEW_DEFAULT}) {
      const bool chosen = dialogtest::ChooseFromPopup(
          [&] { dialogtest::RightClick(ListView()->viewport(), RowPoint(u"f3.txt")); }, command);
      QApplication::setActiveWindow(frame_.get());
      ASSERT_TRUE(chosen) << command;
      EXPECT_EQ(Opened(f3), wanted) << "menu command " << command;
    }

    // A file of a subfolder found by a search: a double click on the result.
    bool searched = false;
    SetDialogResponder([&](QDialog* shown) {
      auto* dialog = qobject_cast<CSearchDlg*>(shown);
      if (dialog == nullptr) return;
      searched = true;
      QTest::keyClicks(dialog->NameEdit(), QStringLiteral("f4.txt"));
      ASSERT_TRUE(ClickCtrl(dialog, CSearchDlg::kStart));
      while (dialog->Searching()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::processEvents();
      ASSERT_EQ(dialog->Results()->topLevelItemCount(), 1);
      QTreeWidgetItem* found = dialog->Results()->topLevelItem(0);
      dialogtest::DoubleClick(dialog->Results()->viewport(), dialog->Results()->visualItemRect(found).center());
      EXPECT_EQ(Opened(tree_ / "a" / "b" / "f4.txt"), "same bytes: f4.txt") << "search result";
      dialog->reject();
    });
    // Action > Search in archive... from the keyboard.
    const bool searchChosen =
        dialogtest::ChooseFromPopup([&] { QTest::keyClick(frame_.get(), Qt::Key_A, Qt::AltModifier); }, ID_SEARCH);
    SetDialogResponder({});
    QApplication::setActiveWindow(frame_.get());
    EXPECT_TRUE(searchChosen);
    EXPECT_TRUE(searched);
  }
  for (const std::u16string& box : boxes_) ADD_FAILURE() << "message: " << platform::Utf16ToUtf8(box);
}

// a/x.txt and b/x.txt of a zip (zip), a 7z (7z) and an ISO image (xorriso), opened one after
// the other by each gesture: every opening hands the opener a path of its own in the work
// folder, and when all are done each path still holds the bytes of its own file, whatever was
// opened after it. Closing the window takes the copies with the work folder.
TEST_F(ArchiveViewerTest, FilesOfOneNameFromTwoFoldersEachGetACopyOfTheirOwn) {
  const fs::path two = dir_.path() / "two";
  fs::create_directories(two / "a");
  fs::create_directories(two / "b");
  testsupport::WriteFileBytes(two / "a" / "x.txt", "AAA\n");
  testsupport::WriteFileBytes(two / "b" / "x.txt", "BBB\n");
  struct Maker {
    std::string document;
    std::vector<std::string> make;  // run in the folder `two`
  };
  const std::vector<Maker> makers = {
      {"two.zip", {"zip", "-q", "-r", (dir_.path() / "two.zip").string(), "a", "b"}},
      {"two.7z", {"7z", "a", "-bd", (dir_.path() / "two.7z").string(), "a", "b"}},
      {"two.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", (dir_.path() / "two.iso").string(), "."}},
  };
  enum class Gesture { kDoubleClick, kEnter, kView, kViewWith, kDefaultViewer };
  const std::vector<std::pair<Gesture, const char*>> gestures = {{Gesture::kDoubleClick, "double click"},
                                                                 {Gesture::kEnter, "Enter"},
                                                                 {Gesture::kView, "View"},
                                                                 {Gesture::kViewWith, "View with"},
                                                                 {Gesture::kDefaultViewer, "default viewer"}};
  // Every path handed over, with the bytes it must still hold at the end.
  std::vector<std::pair<std::string, std::string>> handed;
  auto openX = [&](const char* folder, Gesture gesture) {
    QTest::keyClick(ListView(), Qt::Key_Backspace);
    QApplication::processEvents();
    dialogtest::DoubleClick(ListView()->viewport(), RowPoint(platform::Utf8ToUtf16(folder)));
    QApplication::processEvents();
    const QPoint row = RowPoint(u"x.txt");
    switch (gesture) {
      case Gesture::kDoubleClick: dialogtest::DoubleClick(ListView()->viewport(), row); break;
      case Gesture::kEnter:
        QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, row);
        QTest::keyClick(ListView(), Qt::Key_Return);
        break;
      default: {
        const int command = gesture == Gesture::kView       ? ID_ACTION_VIEW
                            : gesture == Gesture::kViewWith ? ID_ACTION_VIEW_WITH
                                                            : ID_ACTION_VIEW_DEFAULT;
        QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, row);
        EXPECT_TRUE(dialogtest::ChooseFromPopup([&] { dialogtest::RightClick(ListView()->viewport(), row); }, command));
        QApplication::setActiveWindow(frame_.get());
      }
    }
    const size_t wanted = handed.size() + 1;
    auto lines = [&] {
      std::vector<std::string> paths;
      std::istringstream text(fs::exists(log_) ? testsupport::ReadFileBytes(log_) : std::string());
      for (std::string line; std::getline(text, line);) paths.push_back(line);
      return paths;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() == wanted; }, 10000)) << folder;
    handed.emplace_back(lines().back(), std::string(folder) == "a" ? "AAA\n" : "BBB\n");
  };
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.document);
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", two.string()};
    argv.insert(argv.end(), maker.make.begin(), maker.make.end());
    const auto made = testsupport::RunTool(argv);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    Open(dir_.path() / maker.document);
    for (const auto& [gesture, what] : gestures) {
      SCOPED_TRACE(what);
      openX("a", gesture);
      openX("b", gesture);
    }
  }
  const std::string work = platform::Utf16ToUtf8(g_tempWorkFolder);
  ASSERT_FALSE(work.empty());
  std::set<std::string> distinct;
  for (const auto& [path, bytes] : handed) {
    distinct.insert(path);
    EXPECT_EQ(path.rfind(work, 0), 0u) << path;
    EXPECT_EQ(fs::path(path).filename(), "x.txt");
    EXPECT_EQ(testsupport::ReadFileBytes(path), bytes) << path;
  }
  EXPECT_EQ(distinct.size(), handed.size());
  EXPECT_EQ(handed.size(), makers.size() * gestures.size() * 2);
  for (const std::u16string& box : boxes_) ADD_FAILURE() << "message: " << platform::Utf16ToUtf8(box);
  frame_.reset();
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
