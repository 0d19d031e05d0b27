// An archive whose files are encrypted (made by 7z with a password), saved under a new name with
// File > Save As once the password was given at the save's question: the window opens the file
// it wrote again with that password, asks nothing more, and shows that file, not an empty new
// archive; 7z reads the file written with the same password.
#include <QLineEdit>

#include "core/document_edit.h"

#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;
using windowtest::U8;

class EncryptedReopenTest : public windowtest::WindowUserTest {
 protected:
  void TearDown() override {
    SetFileDialogResponder({});
    SetDialogResponder({});
    WindowUserTest::TearDown();
  }
};

TEST_F(EncryptedReopenTest, SaveAsOpensTheWrittenArchiveWithThePasswordGiven) {
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "in");
  testsupport::WriteFileBytes(tree / "in" / "k1.txt", "secret contents\n");
  for (const std::string type : {"7z", "zip"}) {
    SCOPED_TRACE(type);
    const fs::path archive = dir.path() / ("locked." + type);
    const auto made = RunTool({"7z", "a", "-t" + type, "-pS3cret", archive.string(), (tree / "in").string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    OpenAndShow(archive);
    boxes.clear();
    int prompts = 0;
    SetDialogResponder([&](QDialog* dialog) {
      auto* prompt = qobject_cast<CEnterPasswordDlg*>(dialog);
      if (prompt == nullptr) return;
      // The first question is the save's; a second one would be answered with Cancel.
      if (++prompts > 1) return prompt->reject();
      auto* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
      ASSERT_NE(edit, nullptr);
      QTest::keyClicks(edit, QStringLiteral("S3cret"));
      QTest::keyClick(edit, Qt::Key_Return);
    });
    const fs::path saved = dir.path() / ("again." + type);
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{U16(saved.string()), 1};
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetDialogResponder({});
    SetFileDialogResponder({});
    EXPECT_LE(prompts, 1);
    for (const std::u16string& box : boxes) ADD_FAILURE() << "said: " << U8(box);
    ASSERT_NE(g_currentDocument, nullptr);
    EXPECT_EQ(U8(g_currentDocument->imagePath), saved.string());
    EXPECT_EQ(RowNames(), std::vector<std::string>{"in"});
    const auto tested = RunTool({"7z", "t", "-pS3cret", saved.string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
  }
}

// The same archive opened again over unsaved changes: the changes are given up (No), the password
// asked for is wrong and the user gives up (Cancel). The window then shows a clean new archive,
// and its path box, list and title all name that one document.
TEST_F(EncryptedReopenTest, WrongPasswordOnReopenLeavesACleanNewArchive) {
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "k1.txt", "secret contents\n");
  testsupport::WriteFileBytes(tree / "k2.txt", "more secret contents\n");
  const fs::path archive = dir.path() / "locked.7z";
  const auto made = RunTool({"7z", "a", "-t7z", "-pX", "-mhe=on", archive.string(), (tree / "k1.txt").string(),
                             (tree / "k2.txt").string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The names are encrypted too: each opening asks for the password.
  QString password = QStringLiteral("X");
  SetDialogResponder([&](QDialog* dialog) {
    auto* prompt = qobject_cast<CEnterPasswordDlg*>(dialog);
    if (prompt == nullptr) return;
    auto* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, password);
    QTest::keyClick(edit, Qt::Key_Return);
  });
  OpenAndShow(archive);
  ClickRow(u"k2.txt");
  ListKey(Qt::Key_Delete);
  ASSERT_NE(g_currentDocument->modifiedMask, 0u);

  boxes.clear();
  SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
    boxes.emplace_back(text);
    return boxes.size() == 1 ? IDNO : IDCANCEL;
  });
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{U16(archive.string()), 1};
  });
  password = QStringLiteral("wrong");
  ListKey(Qt::Key_O, Qt::ControlModifier);
  SetDialogResponder({});
  SetFileDialogResponder({});
  QApplication::processEvents();

  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(g_currentDocument->imagePath.empty()) << U8(g_currentDocument->imagePath);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  EXPECT_EQ(frame->windowTitle().toStdString(), "Velmorabinder - New Archive.zip");
  EXPECT_TRUE(RowNames().empty());
  EXPECT_EQ(PanesDisagreement(), "");
}

}  // namespace
