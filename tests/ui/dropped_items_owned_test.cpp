// Files dropped on the window or pasted with Ctrl+V (as a file manager copies or cuts them) are
// the document's own from the moment they are added: the disk files may then go, be written
// again in place or be replaced, and Ctrl+S still writes what was dropped, over a file of the
// same name the user let it replace. 7z reads the saved file back. A file the document cannot
// keep a copy of (its copy fails part way) is named with the reason and not added; the
// document's own file of that name stays, and the rest of the drop still arrives.
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include "core/document_edit.h"
#include "core/temp_files.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;

class DroppedItemsOwnedTest : public windowtest::WindowUserTest {
 protected:
  void TearDown() override {
    SetDialogResponder({});
    QApplication::clipboard()->clear();
    WindowUserTest::TearDown();
  }

  // The user's zip (made by 7z): a k.bin of its own and keep.txt; opened and shown.
  void OpenUsersZip() {
    const fs::path tree = dir.path() / "user";
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "k.bin", "the zip's own k.bin\n");
    testsupport::WriteFileBytes(tree / "keep.txt", "kept\n");
    zip = dir.path() / "user.zip";
    fs::remove(zip);
    ASSERT_EQ(RunTool({"7z", "a", "-tzip", zip.string(), (tree / "k.bin").string(), (tree / "keep.txt").string()}).exitCode, 0);
    OpenAndShow(zip);
  }

  static QList<QUrl> UrlsOf(const std::vector<fs::path>& paths) {
    QList<QUrl> urls;
    for (const fs::path& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    return urls;
  }

  // Dropped on the list's background, or copied or cut in a file manager (its GNOME form) and
  // pasted there with Ctrl+V; the question about the zip's own k.bin answered Yes.
  void Bring(const std::vector<fs::path>& paths, const std::string& how) {
    SetDialogResponder([](QDialog* dialog) {
      if (qobject_cast<CFileExistsDlg*>(dialog) != nullptr) {
        EXPECT_TRUE(ClickCtrl(dialog, IDC_ANSWER_YES));
      }
    });
    const QPoint background(8, ListView()->viewport()->height() - 4);
    if (how == "drop") {
      QMimeData data;
      data.setUrls(UrlsOf(paths));
      ASSERT_TRUE(windowtest::DropFromOutside(ListView()->viewport(), background, &data));
    } else {
      QByteArray form = how == "cut" ? "cut" : "copy";
      for (const QUrl& url : UrlsOf(paths)) form += "\n" + url.toEncoded();
      auto* data = new QMimeData;
      data->setData(QStringLiteral("x-special/gnome-copied-files"), form);
      QApplication::clipboard()->setMimeData(data);
      QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, background);
      QTest::keyClick(ListView(), Qt::Key_V, Qt::ControlModifier);
    }
    // A drop is added once the window system's callback has returned.
    QTest::qWait(50);
    QApplication::processEvents();
    SetDialogResponder({});
  }

  std::string Saved(const std::string& name) const { return RunTool({"7z", "e", "-so", zip.string(), name}).output; }

  // Regular files in the work folder, wherever they lie in it.
  static size_t WorkFolderFiles() {
    const fs::path work = platform::Utf16ToUtf8(g_tempWorkFolder);
    std::error_code error;
    size_t files = 0;
    for (fs::recursive_directory_iterator it(work, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) ++files;
    }
    return files;
  }

  fs::path zip;
};

// A file over the zip's own k.bin and a folder with a file in it, dropped or pasted; then what a
// user does to the disk files before saving. Ctrl+S writes the bytes as they were dropped, and
// the document's copies go once the saved file is opened in its place.
TEST_F(DroppedItemsOwnedTest, WhatBecomesOfTheDiskFilesNeverReachesTheSave) {
  enum class Fate { kDeleted, kWrittenAgain, kReplaced, kMovedAway };
  struct Case {
    const char* how;
    Fate fate;
  };
  const Case cases[] = {{"drop", Fate::kDeleted},      {"copy", Fate::kWrittenAgain}, {"cut", Fate::kMovedAway},
                        {"drop", Fate::kReplaced},     {"drop", Fate::kWrittenAgain}, {"copy", Fate::kDeleted}};
  const std::string file = testsupport::MakeFileContents("k.bin", 200000);
  const std::string inner = testsupport::MakeFileContents("inner", 3000);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + ", fate " + std::to_string(static_cast<int>(c.fate)));
    boxes.clear();
    OpenUsersZip();
    const fs::path disk = dir.path() / ("disk" + std::to_string(++round));
    fs::create_directories(disk / "dir");
    testsupport::WriteFileBytes(disk / "k.bin", file);
    testsupport::WriteFileBytes(disk / "dir" / "inner.txt", inner);
    const size_t filesBefore = WorkFolderFiles();
    Bring({disk / "k.bin", disk / "dir"}, c.how);
    ASSERT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*'))) << "nothing was added";

    std::error_code ignored;
    switch (c.fate) {
      case Fate::kDeleted: fs::remove_all(disk, ignored); break;
      case Fate::kMovedAway: fs::rename(disk, dir.path() / ("bin" + std::to_string(round)), ignored); break;
      case Fate::kWrittenAgain:
        // In place: the same file, other bytes and another length.
        testsupport::WriteFileBytes(disk / "k.bin", "written again\n");
        testsupport::WriteFileBytes(disk / "dir" / "inner.txt", "written again\n");
        break;
      case Fate::kReplaced:
        for (const fs::path& path : {disk / "k.bin", disk / "dir" / "inner.txt"}) {
          testsupport::WriteFileBytes(path.string() + ".new", "a new file\n");
          fs::rename(path.string() + ".new", path, ignored);
        }
        break;
    }
    QTest::keyClick(ListView(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(Saved("k.bin"), file);
    EXPECT_EQ(Saved("dir/inner.txt"), inner);
    EXPECT_EQ(Saved("keep.txt"), "kept\n");
    EXPECT_EQ(WorkFolderFiles(), filesBefore) << "the copies outlived the document that held them";
  }
}

// A k.bin larger than the program may write a file (its copy stops part way with "File too
// large", as on a full disk) dropped with a small file over the zip's own k.bin: the user is told
// which file and why, goes on, and the small file arrives while the zip's own k.bin stays.
TEST_F(DroppedItemsOwnedTest, AFileTheDocumentCannotKeepIsNamedAndItsNamesakeStays) {
  OpenUsersZip();
  const fs::path disk = dir.path() / "disk";
  fs::create_directories(disk);
  testsupport::WriteFileBytes(disk / "k.bin", testsupport::MakeFileContents("big", 3 << 20));
  testsupport::WriteFileBytes(disk / "small.txt", "small\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  {
    const rlimit limited{1 << 20, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &before);
    Bring({disk / "k.bin", disk / "small.txt"}, "drop");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &before, nullptr);
  }
  ASSERT_EQ(boxes.size(), 1u);
  const std::string box = platform::Utf16ToUtf8(boxes.front());
  EXPECT_NE(box.find((disk / "k.bin").string()), std::string::npos) << box;
  EXPECT_NE(box.find("File too large"), std::string::npos) << box;
  boxes.clear();
  const TreeEntry* own = FindEntryByName(g_currentDocument->rootFolder, u"k.bin");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->size, std::string("the zip's own k.bin\n").size());
  QTest::keyClick(ListView(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
  EXPECT_EQ(Saved("k.bin"), "the zip's own k.bin\n");
  EXPECT_EQ(Saved("small.txt"), "small\n");
  EXPECT_EQ(Saved("keep.txt"), "kept\n");
}

}  // namespace
