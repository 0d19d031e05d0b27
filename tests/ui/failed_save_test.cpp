// A save of an edited zip that fails on a member it cannot read (a CRC that does not match): the
// file is left as it was, and the window is left where it was before the save. Ctrl+S tries again
// and says why it fails again, Save As writes a new file without the member and names it, and the
// title keeps its mark until then. (A wrong password is no damage: wrong_password_save_test.)
// Archives of other makers with one byte of packed data changed (a zip Info-ZIP streamed, a
// solid 7z of bsdtar) saved as another kind at once: each member 7z's test finds damaged is
// named by its path, and every other member is written.
#include <QLineEdit>
#include <QListWidget>

#include "core/document_edit.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "support/sevenzip_listing.h"
#include "support/tree_contents.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;
using windowtest::U8;

class FailedSaveTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
    WindowUserTest::SetUp();
    // A progress window kept open for its messages is read and closed, as a user does.
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [this] {
      auto* progress = qobject_cast<CProgressDlg*>(QApplication::activeModalWidget());
      if (progress == nullptr || !progress->IsFinishedAndKeptOpen()) return;
      if (auto* list = FindCtrlAs<QListWidget>(progress, IDC_MESSAGE_LIST)) {
        for (int i = 0; i < list->count(); ++i) boxes.push_back(U16(list->item(i)->text().toStdString()));
      }
      ClickCtrl(progress, IDCANCEL_CTRL);
    });
    poll.start();
  }
  void TearDown() override {
    poll.stop();
    SetFileDialogResponder({});
    SetDialogResponder({});
    WindowUserTest::TearDown();
  }

  // A zip of two stored members, one byte of s.txt changed (its CRC fails).
  fs::path MakeZip() {
    const fs::path tree = dir.path() / "crc";
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "good.txt", "good contents\n");
    testsupport::WriteFileBytes(tree / "s.txt", std::string(2000, 'S'));
    const fs::path zip = dir.path() / "crc.zip";
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip -mx0 \"$1\" good.txt s.txt", tree.string(),
                               zip.string()});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    std::string bytes = testsupport::ReadFileBytes(zip);
    const size_t at = bytes.find(std::string(100, 'S'));
    EXPECT_NE(at, std::string::npos);
    bytes[at + 50] = 'T';
    testsupport::WriteFileBytes(zip, bytes);
    EXPECT_NE(RunTool({"7z", "t", zip.string()}).exitCode, 0) << "7z finds no CRC error";
    return zip;
  }

  void RenameRow(std::u16string_view from, const QString& to) {
    ClickRow(from);
    ListKey(Qt::Key_F2);
    QLineEdit* editor = ListView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, to);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
  }

  size_t BoxesNaming(const std::string& part) const {
    size_t count = 0;
    for (const std::u16string& box : boxes) count += U8(box).find(part) != std::string::npos ? 1 : 0;
    return count;
  }

  QTimer poll;
};

TEST_F(FailedSaveTest, AfterASaveFailedOnAMemberSaveTriesAgainAndSaveAsWritesTheRest) {
  const fs::path zip = MakeZip();
  const std::string original = testsupport::ReadFileBytes(zip);
  OpenAndShow(zip);
  RenameRow(u"good.txt", QStringLiteral("g2.txt"));
  ASSERT_NE(RowNamed(u"g2.txt"), -1);
  ASSERT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));

  ListKey(Qt::Key_S, Qt::ControlModifier);
  const size_t firstFailure = boxes.size();
  EXPECT_GE(firstFailure, 1u) << "the failed save said nothing";
  EXPECT_GE(BoxesNaming("s.txt"), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(zip), original) << "the file was changed";
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
  EXPECT_NE(RowNamed(u"g2.txt"), -1);

  // Again: it tries and says so again.
  ListKey(Qt::Key_S, Qt::ControlModifier);
  EXPECT_GT(boxes.size(), firstFailure) << "the second Save did nothing and said nothing";
  EXPECT_EQ(testsupport::ReadFileBytes(zip), original);
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));

  // Save As elsewhere: written without the member it cannot read, which is named.
  const fs::path elsewhere = dir.path() / "elsewhere-crc.zip";
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{U16(elsewhere.string()), request.filterIndex};
  });
  const size_t beforeSaveAs = boxes.size();
  ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
  SetFileDialogResponder({});
  ASSERT_TRUE(fs::exists(elsewhere)) << "Save As wrote nothing";
  const auto listed = RunTool({"7z", "l", "-slt", elsewhere.string()});
  EXPECT_NE(listed.output.find("Path = g2.txt"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("Path = s.txt"), std::string::npos) << listed.output;
  EXPECT_GT(boxes.size(), beforeSaveAs);
  EXPECT_EQ(testsupport::ReadFileBytes(zip), original);
  ClearDocumentModified();
}

// The first save of such an archive, into another kind with File > Save As: the progress window
// names each damaged member by its path with the library's verdict, 7z reads every other member
// back from the output, byte for byte. Ctrl+S of the edited streamed zip leaves it as it was
// and names its damaged member by its path.
TEST_F(FailedSaveTest, SaveAsAnotherKindNamesEachDamagedMemberByItsPathAndWritesTheRest) {
  for (const char* tool : {"zip", "bsdtar"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "sub" / "deep");
  testsupport::TreeContents contents{{"f1.txt", "hello one\n"},
                                     {"sub/f2.txt", testsupport::MakeFileContents("f2", 40000)},
                                     {"sub/deep/rand.bin", testsupport::MakeFileContents("rand", 70000)}};
  for (int k = 0; k < 4; ++k) {
    const std::string name = "sub/deep/r" + std::to_string(k) + ".bin";
    contents[name] = testsupport::MakeFileContents(name, 30000);
  }
  for (const auto& [name, bytes] : contents) testsupport::WriteFileBytes(tree / name, bytes);
  const fs::path zip = dir.path() / "stream.zip";
  const fs::path solid = dir.path() / "solid.7z";
  ASSERT_EQ(RunTool({"sh", "-c", "cd \"$0\" && zip -q -r - f1.txt sub > \"$1\"", tree.string(), zip.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"bsdtar", "--format", "7zip", "-cf", solid.string(), "-C", tree.string(), "."}).exitCode, 0);
  {
    // Inside sub/f2.txt's data (random bytes, which deflate keeps as they are); a third of the
    // way into the solid block.
    std::string bytes = testsupport::ReadFileBytes(zip);
    const size_t at = bytes.find(contents["sub/f2.txt"].substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 20000] ^= 0x5A;
    testsupport::WriteFileBytes(zip, bytes);
    bytes = testsupport::ReadFileBytes(solid);
    bytes[32 + bytes.size() / 3] ^= 0x5A;
    testsupport::WriteFileBytes(solid, bytes);
  }
  struct Case {
    fs::path source;
    std::string output;
    int filter;  // the row of the Save As dialog's list of kinds
  };
  const Case cases[] = {{zip, "stream.iso", 1}, {zip, "stream.7z", 7}, {solid, "solid.iso", 1}, {solid, "solid.zip", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::set<std::string> damaged = testsupport::SevenZipDamagedItems(c.source.string());
    ASSERT_FALSE(damaged.empty());
    ASSERT_LT(damaged.size(), contents.size());
    boxes.clear();
    OpenAndShow(c.source);
    const fs::path output = dir.path() / c.output;
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{U16(output.string()), c.filter};
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
    for (const std::string& path : damaged) {
      const size_t named = BoxesNaming("Skipping " + path + " ...    CRC failed!") +
                           BoxesNaming("Skipping " + path + " ...    Data error!");
      EXPECT_EQ(named, 1u) << path << " is not named once by its path";
    }
    ASSERT_TRUE(fs::exists(output)) << "Save As wrote nothing";
    const fs::path unpacked = dir.path() / (c.output + ".out");
    const auto x = RunTool({"7z", "x", "-bd", "-y", "-o" + unpacked.string(), output.string()});
    EXPECT_EQ(x.exitCode, 0) << x.output << x.errors;
    testsupport::TreeContents kept{{"sub", "<dir>"}, {"sub/deep", "<dir>"}};
    for (const auto& [name, bytes] : contents) {
      if (damaged.count(name) == 0) kept[name] = bytes;
    }
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(unpacked), kept), "");
    ClearDocumentModified();
  }

  boxes.clear();
  const std::string original = testsupport::ReadFileBytes(zip);
  OpenAndShow(zip);
  RenameRow(u"f1.txt", QStringLiteral("g1.txt"));
  ASSERT_NE(RowNamed(u"g1.txt"), -1);
  ListKey(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(BoxesNaming("sub/f2.txt"), 1u) << "Ctrl+S did not name the damaged member by its path";
  EXPECT_EQ(testsupport::ReadFileBytes(zip), original) << "the file was changed";
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
  ClearDocumentModified();
}

}  // namespace
