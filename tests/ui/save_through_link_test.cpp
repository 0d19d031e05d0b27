// Saves through a symbolic link in the window, by a user's keys and clicks offscreen: a zip
// opened through a link with Ctrl+O, an item deleted with the Delete key, then Ctrl+S: the link
// stays the link it was and the file it names holds the change (7z lists it), whether the link is
// relative, absolute or the first of a chain. Save As onto a dangling link makes the file it
// names; onto links that lead round it is refused with a message naming the link, and nothing is
// written. Nothing hidden is left beside the link or the file.
#include <algorithm>

#include "core/document_edit.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;

class SaveThroughLinkTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
    WindowUserTest::SetUp();
    frame->resize(1000, 700);
    frame->show();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }
  void TearDown() override {
    SetFileDialogResponder({});
    WindowUserTest::TearDown();
  }

  // A zip of a.txt and b.txt made by 7z at `path`.
  void MakeZip(const fs::path& path) {
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "a.txt", testsupport::MakeFileContents("a.txt", 500));
    testsupport::WriteFileBytes(tree / "b.txt", testsupport::MakeFileContents("b.txt", 700));
    fs::create_directories(path.parent_path());
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip \"$1\" a.txt b.txt", tree.string(), path.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  }

  // Every file dialog is answered with `path`, as a user picks it.
  void AnswerFileDialogsWith(const fs::path& path) {
    SetFileDialogResponder([path](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{U16(path.string()), request.filterIndex};
    });
  }

  static std::string Listed(const fs::path& archive) { return RunTool({"7z", "l", "-slt", archive.string()}).output; }

  // What the link holds; empty when it is no link any more.
  static fs::path LinkContent(const fs::path& link) {
    std::error_code error;
    fs::path content = fs::read_symlink(link, error);
    return error ? fs::path() : content;
  }

  static bool HoldsHiddenFile(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.path().filename().string().rfind(".vbx", 0) == 0) return true;
    }
    return false;
  }

  size_t BoxesSaying(const std::string& first, const std::string& second) const {
    return static_cast<size_t>(std::count_if(boxes.begin(), boxes.end(), [&](const std::u16string& text) {
      const std::string utf8 = windowtest::U8(text);
      return utf8.find(first) != std::string::npos && utf8.find(second) != std::string::npos;
    }));
  }
};

TEST_F(SaveThroughLinkTest, CtrlSOfAFileOpenedThroughALinkReplacesTheFileItNames) {
  struct Case {
    const char* label;
    std::vector<fs::path> chain;  // what the chosen link holds, then the hops after it
  };
  const fs::path real = dir.path() / "real";
  const std::vector<Case> cases{
      {"relative", {"real/rel.zip"}},
      {"absolute", {real / "abs.zip"}},
      {"a chain of two", {"hop.zip", real / "chain.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path link = dir.path() / ("doc-" + c.chain.back().stem().string() + ".zip");
    const fs::path named = real / c.chain.back().filename();
    MakeZip(named);
    fs::path at = link;
    for (const fs::path& content : c.chain) {
      fs::create_symlink(content, at);
      at = dir.path() / content;
    }
    AnswerFileDialogsWith(link);
    ListKey(Qt::Key_O, Qt::ControlModifier);
    ASSERT_NE(RowNamed(u"a.txt"), -1) << "Ctrl+O did not open " << link;
    ClickRow(u"a.txt");
    ListKey(Qt::Key_Delete);
    ASSERT_EQ(RowNamed(u"a.txt"), -1);
    ASSERT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    ListKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << "the save did not happen";
    at = link;
    for (const fs::path& content : c.chain) {
      EXPECT_EQ(LinkContent(at), content) << at;
      at = dir.path() / content;
    }
    const std::string listed = Listed(named);
    EXPECT_EQ(listed.find("Path = a.txt"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Path = b.txt"), std::string::npos) << listed;
    EXPECT_EQ(RunTool({"7z", "t", named.string()}).exitCode, 0);
    EXPECT_FALSE(HoldsHiddenFile(dir.path()));
    EXPECT_FALSE(HoldsHiddenFile(real));
  }
}

TEST_F(SaveThroughLinkTest, SaveAsOntoADanglingLinkMakesTheFileAndOntoALoopIsRefused) {
  MakeZip(dir.path() / "start.zip");
  OpenAndShow(dir.path() / "start.zip");
  ClickRow(u"b.txt");
  ListKey(Qt::Key_Delete);
  ASSERT_EQ(RowNamed(u"b.txt"), -1);

  // Links that lead round: refused, by name and why; the document keeps its changes.
  const fs::path loop = dir.path() / "loop.zip";
  fs::create_symlink("loop2.zip", loop);
  fs::create_symlink("loop.zip", dir.path() / "loop2.zip");
  AnswerFileDialogsWith(loop);
  boxes.clear();
  ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
  EXPECT_EQ(BoxesSaying(loop.string(), "loop"), 1u);
  EXPECT_EQ(LinkContent(loop), fs::path("loop2.zip"));
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));

  // A dangling link: the file it names is made, and the link then leads to it.
  const fs::path named = dir.path() / "made" / "new.zip";
  fs::create_directories(named.parent_path());
  const fs::path dangling = dir.path() / "dangling.zip";
  fs::create_symlink("made/new.zip", dangling);
  AnswerFileDialogsWith(dangling);
  ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
  EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*')));
  EXPECT_EQ(LinkContent(dangling), fs::path("made/new.zip"));
  ASSERT_TRUE(fs::is_regular_file(named));
  const std::string listed = Listed(named);
  EXPECT_NE(listed.find("Path = a.txt"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Path = b.txt"), std::string::npos) << listed;
  EXPECT_FALSE(HoldsHiddenFile(dir.path()));
  EXPECT_FALSE(HoldsHiddenFile(named.parent_path()));
}

}  // namespace
