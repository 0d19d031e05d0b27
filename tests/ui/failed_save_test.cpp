// A save of an edited zip that fails on a member it cannot read (a CRC that does not match, a
// wrong password typed at the save's question): the file is left as it was, and the window is
// left where it was before the save. Ctrl+S tries again and says why it fails again, Save As
// writes a new file without the member and names it, and the title keeps its mark until then.
// Archives of other makers with one byte of packed data changed (a zip Info-ZIP streamed, a
// solid 7z of bsdtar) saved as another kind at once: each member 7z's test finds damaged is
// named by its path, and every other member is written.
#include <QLineEdit>
#include <QListWidget>

#include "core/document_edit.h"
#include "operations/dialogs/password_dialog.h"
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

  // A zip of two stored members; `damaged` has one byte of s.txt changed (its CRC fails),
  // else s.txt is encrypted with the password "PW".
  fs::path MakeZip(bool damaged) {
    const fs::path tree = dir.path() / (damaged ? "crc" : "pw");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "good.txt", "good contents\n");
    testsupport::WriteFileBytes(tree / "s.txt", std::string(2000, 'S'));
    const fs::path zip = dir.path() / (damaged ? "crc.zip" : "pw.zip");
    // Without damage, s.txt alone is encrypted (added in a second run with the password).
    std::vector<std::string> command = {
        "sh", "-c",
        damaged ? "cd \"$0\" && exec 7z a -bd -tzip -mx0 \"$1\" good.txt s.txt"
                : "cd \"$0\" && 7z a -bd -tzip -mx0 \"$1\" good.txt && exec 7z a -bd -tzip -mx0 -pPW \"$1\" s.txt",
        tree.string(), zip.string()};
    const auto made = RunTool(command);
    EXPECT_EQ(made.exitCode, 0) << made.output;
    if (damaged) {
      std::string bytes = testsupport::ReadFileBytes(zip);
      const size_t at = bytes.find(std::string(100, 'S'));
      EXPECT_NE(at, std::string::npos);
      bytes[at + 50] = 'T';
      testsupport::WriteFileBytes(zip, bytes);
      EXPECT_NE(RunTool({"7z", "t", zip.string()}).exitCode, 0) << "7z finds no CRC error";
    }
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
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "a member whose CRC fails" : "a wrong password at the save");
    boxes.clear();
    const fs::path zip = MakeZip(damaged);
    const std::string original = testsupport::ReadFileBytes(zip);
    OpenAndShow(zip);
    // The save's password question gets a wrong answer each time.
    SetDialogResponder([](QDialog* shown) {
      if (auto* prompt = qobject_cast<CEnterPasswordDlg*>(shown)) {
        QLineEdit* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
        QTest::keyClicks(edit, QStringLiteral("wrong"));
        QTest::keyClick(edit, Qt::Key_Return);
      }
    });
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
    const fs::path elsewhere = dir.path() / (damaged ? "elsewhere-crc.zip" : "elsewhere-pw.zip");
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{U16(elsewhere.string()), request.filterIndex};
    });
    const size_t beforeSaveAs = boxes.size();
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
    ASSERT_TRUE(fs::exists(elsewhere)) << "Save As wrote nothing";
    const auto listed = RunTool({"7z", "l", "-slt", "-pPW", elsewhere.string()});
    EXPECT_NE(listed.output.find("Path = g2.txt"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Path = s.txt"), std::string::npos) << listed.output;
    EXPECT_GT(boxes.size(), beforeSaveAs);
    EXPECT_EQ(testsupport::ReadFileBytes(zip), original);
    SetDialogResponder({});
    ClearDocumentModified();
  }
}


// A wrong password is no damage: the member is asked for again at the next Ctrl+S, read with the
// right password and written whole.
TEST_F(FailedSaveTest, AWrongPasswordAtTheSaveIsAskedAgainAndTheNextSaveKeepsTheMember) {
  struct Case {
    const char* name;
    const char* type;
    const char* cipher;  // the switch of the encryption method, empty for the format's own
  };
  const Case cases[] = {
      {"zipcrypto.zip", "-tzip", "-mem=ZipCrypto"},
      {"aes.zip", "-tzip", "-mem=AES256"},
      {"aes.7z", "-t7z", ""},
  };
  const std::string secret(2000, 'S');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    const fs::path tree = dir.path() / (std::string(c.name) + ".d");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "good.txt", "good contents\n");
    testsupport::WriteFileBytes(tree / "s.txt", secret);
    const fs::path archive = dir.path() / c.name;
    const auto made = RunTool({"sh", "-c",
                               "cd \"$0\" && 7z a -bd \"$2\" \"$1\" good.txt && exec 7z a -bd \"$2\" $3 -pPW \"$1\" s.txt",
                               tree.string(), archive.string(), c.type, c.cipher});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    OpenAndShow(archive);
    // The first question gets a wrong answer, every later one the right one.
    int asked = 0;
    SetDialogResponder([&asked](QDialog* shown) {
      if (auto* prompt = qobject_cast<CEnterPasswordDlg*>(shown)) {
        QLineEdit* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
        QTest::keyClicks(edit, ++asked == 1 ? QStringLiteral("wrong") : QStringLiteral("PW"));
        QTest::keyClick(edit, Qt::Key_Return);
      }
    });
    RenameRow(u"good.txt", QStringLiteral("g2.txt"));
    ASSERT_NE(RowNamed(u"g2.txt"), -1);

    ListKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_GE(BoxesNaming("s.txt"), 1u) << "the failed save did not name the member";
    EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));

    ListKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(asked, 2) << "the second save did not ask for the password again";
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << "the second save failed";
    const auto tested = RunTool({"7z", "t", "-pPW", archive.string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    const auto listed = RunTool({"7z", "l", "-slt", "-pPW", archive.string()});
    EXPECT_NE(listed.output.find("Path = g2.txt"), std::string::npos) << listed.output;
    const auto member = RunTool({"7z", "x", "-so", "-pPW", archive.string(), "s.txt"});
    EXPECT_EQ(member.exitCode, 0);
    EXPECT_EQ(member.output, secret);
    SetDialogResponder({});
    ClearDocumentModified();
  }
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
