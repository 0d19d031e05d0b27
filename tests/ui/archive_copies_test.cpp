// Items of an archive copied (or cut) and pasted inside the archive's own document, by the user's
// input on the real widgets offscreen. A copy reads the item of its original: a double click on
// it hands the desktop's opener its own bytes (the opener is a stand-in first in PATH that logs
// the path it is given and copies that file), also after the original's folder was deleted, and
// the document saved then keeps them (judged by 7z and unzip). A file pasted from another program
// opens too. For documents of a zip, a 7z and a tar.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/document_edit.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using windowtest::U16;
using windowtest::U8;

class ArchiveCopiesTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "unzip", "7z", "tar", "sh", "cp"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    WindowUserTest::SetUp();
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    log_ = dir.path() / "opened.log";
    copy_ = dir.path() / "opened.copy";
    // The copy takes its name only once whole: the test waits for that name.
    testsupport::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_.string() +
                                                      "'\ncp \"$1\" '" + copy_.string() + ".part' && mv '" + copy_.string() + ".part' '" +
                                                      copy_.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    oldPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    // Save As (a tar is saved in another format) is answered with `saveAs_`.
    SetFileDialogResponder([this](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      if (saveAs_.empty()) return std::nullopt;
      return FileDialogAnswer{U16(saveAs_.string()), 1};
    });
  }

  void TearDown() override {
    SetFileDialogResponder({});
    WindowUserTest::TearDown();
    if (!oldPath_.empty()) setenv("PATH", oldPath_.c_str(), 1);
  }

  // What the opener was handed since the last call: the name of the file, and whether it held
  // `expected` (a mismatch is told by its size, not printed whole). Waits for the opener, which
  // runs in a process of its own.
  std::string Opened(const std::string& expected) {
    const bool ran = QTest::qWaitFor([&] { return fs::exists(copy_); }, 10000);
    std::string logged = fs::exists(log_) ? testsupport::ReadFileBytes(log_) : std::string();
    const std::string bytes = ran ? testsupport::ReadFileBytes(copy_) : std::string();
    fs::remove(log_);
    fs::remove(copy_);
    if (!ran) return "(nothing opened)";
    if (!logged.empty() && logged.back() == '\n') logged.pop_back();
    return fs::path(logged).filename().string() + ": " +
           (bytes == expected ? std::string("the bytes expected") : std::to_string(bytes.size()) + " other bytes");
  }

  // A file of another program pasted with Ctrl+V into the folder shown.
  void PasteFromOutside(const fs::path& file) {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QApplication::clipboard()->setMimeData(data);
    ListKey(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowNamed(U16(file.filename().string())) >= 0; }, 10000));
  }

  fs::path log_;
  fs::path copy_;
  fs::path saveAs_;
  std::string oldPath_;
};

TEST_F(ArchiveCopiesTest, APastedCopyOrCutItemOpensAndIsSavedWithItsBytesAfterItsOldFolderIsDeleted) {
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "d");
  const std::string xBytes = testsupport::MakeFileContents("x", 70000);
  testsupport::WriteFileBytes(tree / "d" / "x.txt", xBytes);
  testsupport::WriteFileBytes(tree / "d" / "y.txt", "the other file\n");
  const fs::path outside = dir.path() / "new.txt";
  testsupport::WriteFileBytes(outside, "from another program\n");
  struct Case {
    std::string archive;
    std::vector<std::string> make;  // run in the tree
    std::string saved;              // where Ctrl+S writes the document
    Qt::Key take;                   // Ctrl+C copies x.txt, Ctrl+X cuts it
  };
  const std::vector<Case> cases = {
      {"t.zip", {"zip", "-q", "-r", "ARCHIVE", "d"}, "t.zip", Qt::Key_C},
      {"t.7z", {"7z", "a", "-bd", "ARCHIVE", "d"}, "t.7z", Qt::Key_C},
      // A tar cannot be written again: Save asks where its zip goes.
      {"t.tar", {"tar", "cf", "ARCHIVE", "d"}, "from-tar.zip", Qt::Key_C},
      {"cut.zip", {"zip", "-q", "-r", "ARCHIVE", "d"}, "cut.zip", Qt::Key_X},
      {"cut.7z", {"7z", "a", "-bd", "-ms=on", "ARCHIVE", "d"}, "cut.7z", Qt::Key_X},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", tree.string()};
    for (const std::string& arg : c.make) argv.push_back(arg == "ARCHIVE" ? (dir.path() / c.archive).string() : arg);
    ASSERT_EQ(testsupport::RunTool(argv).exitCode, 0);
    OpenAndShow(dir.path() / c.archive);
    image = dir.path() / c.archive;

    // d/x.txt copied (or moved) into the root.
    DoubleClickRow(u"d");
    ClickRow(u"x.txt");
    ListKey(c.take, Qt::ControlModifier);
    ListKey(Qt::Key_Backspace);
    ASSERT_EQ(ShownPath(), "\\");
    ListKey(Qt::Key_V, Qt::ControlModifier);
    ASSERT_GE(RowNamed(u"x.txt"), 0);
    DoubleClickRow(u"x.txt");
    EXPECT_EQ(Opened(xBytes), "x.txt: the bytes expected") << "pasted, its original's folder still there";
    DoubleClickRow(u"d");
    EXPECT_EQ(RowNamed(u"x.txt") >= 0, c.take == Qt::Key_C) << "the original stays where it was copied from";
    ListKey(Qt::Key_Backspace);

    // The original's folder deleted (the question answered Yes).
    ClickRow(u"d");
    ListKey(Qt::Key_Delete);
    ASSERT_LT(RowNamed(u"d"), 0);
    DoubleClickRow(u"x.txt");
    EXPECT_EQ(Opened(xBytes), "x.txt: the bytes expected") << "pasted, its original's folder deleted";

    PasteFromOutside(outside);
    DoubleClickRow(u"new.txt");
    EXPECT_EQ(Opened("from another program\n"), "new.txt: the bytes expected");

    const fs::path saved = dir.path() / c.saved;
    saveAs_ = saved;
    ListView()->setFocus();
    QTest::keyClick(ListView(), Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    saveAs_.clear();
    const auto listed = testsupport::RunTool({"7z", "l", "-ba", "-slt", saved.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::vector<std::string> paths;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Path = ", 0) == 0) paths.push_back(line.substr(7));
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"new.txt", "x.txt"}));
    const auto x = testsupport::RunTool({"7z", "x", "-so", saved.string(), "x.txt"});
    EXPECT_TRUE(x.exitCode == 0 && x.output == xBytes) << "7z: x.txt of " << saved;
    if (saved.extension() == ".zip") {
      const auto unzipped = testsupport::RunTool({"unzip", "-p", saved.string(), "x.txt"});
      EXPECT_TRUE(unzipped.exitCode == 0 && unzipped.output == xBytes) << "unzip: x.txt of " << saved;
    }
  }
  for (const std::u16string& box : boxes) {
    if (box.find(u"delete") == std::u16string::npos) ADD_FAILURE() << "message: " << U8(box);
  }
}

}  // namespace
