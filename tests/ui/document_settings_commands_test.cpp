// What a user sets on an opened document from the window, offscreen, checked on the saved file
// with outside tools: the zip comment shown in the comment pane and edited on the comment page,
// kept in the code page the zip uses (python's zipfile reads the bytes, unzip tests the archive);
// Add Password (7z lists the entries encrypted; a password with an emoji is refused, naming it);
// Edit Volume Label (isoinfo reads the label).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/prop_page_comment.h"
#include "operations/dialogs/set_password_dialog.h"
#include "operations/save_document.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/commands/command_ids.h"
#include "ui/dialogs_test_support.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/comment_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

class DocumentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDOK;
    });
    frame = std::make_unique<CMainFrame>();
    frame->resize(900, 700);
    frame->show();
  }
  void TearDown() override {
    SetDialogResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
  }

  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  // Runs python3 with the script; its standard output.
  std::string Python(const std::string& script) {
    const auto run = RunTool({"python3", "-c", script});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return run.output;
  }

  testsupport::TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
};

// Each zip is made by python's zipfile: its entry name decides the UTF-8 flag, the comment is
// stored as the given bytes. The comment is shown decoded, replaced through the comment page,
// and saved in the code page the zip's comment is kept in.
TEST_F(DocumentSettingsTest, ZipCommentsShowAndSaveInTheirCodePage) {
  struct Case {
    const char* label;
    const char* entryName;     // non-ASCII: zipfile sets the UTF-8 flag
    const char* commentCodec;  // how the comment's bytes are written
    const char* comment;       // UTF-8 here
    const char* newComment;
    const char* savedCodec;    // how the new comment must come back
  };
  const Case cases[] = {
      {"utf8-flagged", "gr\u00fc\u00dfe.txt", "utf-8", "Gr\u00fc\u00dfe \u2605 aus Z\u00fcrich", "Neu \u2605 \u00e4\u00f6\u00fc", "utf-8"},
      {"cp437", "plain.txt", "cp437", "Caf\u00e9 \u2591\u2592\u2593 \u00c7a", "Neu \u2591 \u00e9t\u00e9", "cp437"},
      {"cp437-then-beyond", "plain.txt", "cp437", "\u2554\u2550\u2557 box", "\u2605 not in 437", "utf-8"},
      {"unflagged-utf8", "plain.txt", "utf-8", "na\u00efve \u00fcn\u00efc\u00f6de", "plain ascii", "ascii"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string zip = Path(std::string(c.label) + ".zip");
    Python("import zipfile\nz = zipfile.ZipFile('" + zip + "', 'w')\nz.writestr('" + c.entryName +
           "', b'data')\nz.comment = '" + c.comment + "'.encode('" + c.commentCodec + "')\nz.close()\n");
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(U16(zip)), 1);
    auto* pane = frame->findChild<CISOCommentsView*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->Edit()->toPlainText(), QString::fromUtf8(c.comment));

    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      ASSERT_NE(sheet, nullptr);
      auto* edit = FindCtrlAs<QPlainTextEdit>(static_cast<QWidget*>(sheet->Comment()), IDC_COMMENT_TEXT);
      EXPECT_EQ(edit->toPlainText(), QString::fromUtf8(c.comment));
      edit->setPlainText(QString::fromUtf8(c.newComment));
      EXPECT_TRUE(ClickCtrl(sheet, 1));
    });
    frame->UpdateCommandStates();
    ASSERT_TRUE(frame->RunCommand(ID_ARCHIVE_SETTINGS));
    SetDialogResponder({});
    EXPECT_EQ(pane->Edit()->toPlainText(), QString::fromUtf8(c.newComment));
    const std::string saved = Path(std::string(c.label) + "-saved.zip");
    ASSERT_EQ(SaveDocument(U16(saved), -1), 0);
    const auto tested = RunTool({"unzip", "-tq", saved});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    const std::string same = Python("import zipfile\nz = zipfile.ZipFile('" + saved + "')\nprint(z.comment == '" +
                                    c.newComment + "'.encode('" + c.savedCodec + "'))\n");
    EXPECT_EQ(same, "True\n");
  }
}

TEST_F(DocumentSettingsTest, AddPasswordEncryptsTheSavedEntries) {
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "secret.txt", testsupport::MakeFileContents("s", 5000));
  const auto made = RunTool({"7z", "a", "-tzip", Path("plain.zip"), (src / "secret.txt").string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  ASSERT_EQ(frame->OpenDocument(U16(Path("plain.zip"))), 1);
  SetDialogResponder([](QDialog* dialog) {
    auto* password = qobject_cast<CSetPasswordDlg*>(dialog);
    ASSERT_NE(password, nullptr);
    // A character the ANSI code page has not (an emoji) is named, and the dialog stays open.
    for (const QString& typed : {QStringLiteral("a\U0001F600"), QStringLiteral("PW")}) {
      FindCtrlAs<QLineEdit>(password, IDC_SET_PASSWORD_EDIT)->setText(typed);
      FindCtrlAs<QLineEdit>(password, IDC_SET_PASSWORD_CONFIRM)->setText(typed);
      EXPECT_TRUE(ClickCtrl(password, 1));
    }
  });
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_PASSWORD_SET));
  SetDialogResponder({});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"A password is stored in the ANSI code page (Windows-1252), which has no such character: "
                      u"\"\U0001F600\"");
  EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  ASSERT_EQ(SaveDocument(U16(Path("locked.zip")), -1), 0);
  const auto listed = RunTool({"7z", "l", "-slt", "-pPW", Path("locked.zip")});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_NE(listed.output.find("Path = secret.txt"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Encrypted = +"), std::string::npos) << listed.output;
  EXPECT_EQ(RunTool({"7z", "t", "-pPW", Path("locked.zip")}).exitCode, 0);
}

TEST_F(DocumentSettingsTest, EditVolumeLabelRenamesTheRootAndIsoinfoReadsIt) {
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "a.txt", "a\n");
  const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "OLDLABEL", "-o", Path("in.iso"), src.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  ASSERT_EQ(frame->OpenDocument(U16(Path("in.iso"))), 1);
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_VOLUME_LABEL));
  CFolderTreeCtrl* tree = MainTreeView()->Tree();
  auto* editor = tree->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QStringLiteral("OLDLABEL"));
  editor->setText(QStringLiteral("NEW_LABEL"));
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(SaveDocument(U16(Path("out.iso")), -1), 0);
  const auto info = RunTool({"isoinfo", "-d", "-i", Path("out.iso")});
  ASSERT_EQ(info.exitCode, 0) << info.errors;
  EXPECT_NE(info.output.find("Volume id: NEW_LABEL"), std::string::npos) << info.output;
}

}  // namespace
