// Names and labels the user types into the window: names that no file system or archive can
// keep are refused with a message wherever a name is given; a FAT volume's label is written
// where other systems read it (checked by mlabel, fsck.fat and the boot sector's bytes); an
// archive, which has no label, refuses one; after a refusal and at start-up the keyboard is in
// a pane. Only clicks and keys on the real widgets.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <fstream>

#include "core/document_edit.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using windowtest::U16;
using windowtest::U8;

class NamesAndLabelsTest : public windowtest::WindowUserTest {
 protected:
  void MakeZip(const std::string& name, const char* type = "-tzip") {
    const fs::path tree = dir.path() / "tree";
    for (const char* file : {"readme.txt", "docs/d1.txt", "docs/d2.txt"}) {
      fs::create_directories((tree / file).parent_path());
      testsupport::WriteFileBytes(tree / file, testsupport::MakeFileContents(file, 120));
    }
    image = dir.path() / name;
    const auto made =
        testsupport::RunTool({"7z", "a", type, image.string(), (tree / "readme.txt").string(), (tree / "docs").string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }

  // A FAT volume made by mkfs.fat (FAT 12, 16 or 32) holding one file, labelled FATLBL.
  void MakeFat(int bits) {
    image = dir.path() / ("fat" + std::to_string(bits) + ".img");
    const char* size = bits == 32 ? "40000" : bits == 16 ? "8192" : "1440";
    const auto made = testsupport::RunTool(
        {"mkfs.fat", "-C", "-F", std::to_string(bits), "-s", "1", "-n", "FATLBL", image.string(), size});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    const fs::path file = dir.path() / "one.txt";
    testsupport::WriteFileBytes(file, "one\n");
    const auto copied = testsupport::RunTool({"mcopy", "-i", image.string(), file.string(), "::"});
    ASSERT_EQ(copied.exitCode, 0) << copied.errors;
  }

  QLineEdit* Editor() const {
    for (QAbstractItemView* view : {ListView(), static_cast<QAbstractItemView*>(Tree())}) {
      for (QLineEdit* editor : view->viewport()->findChildren<QLineEdit*>()) {
        if (editor->isVisible()) return editor;
      }
    }
    return nullptr;
  }
  // Types `text` over the open label editor and presses Return.
  void TypeAndReturn(const std::string& text) {
    QApplication::processEvents();
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr) << "no label editor";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    for (const QChar letter : QString::fromStdString(text)) {
      QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(letter), Qt::NoModifier);
    }
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
  }
  bool Marked() const { return frame->windowTitle().endsWith(u'*'); }
  std::string RootText() const {
    return MainTreeView()->Model()->data(MainTreeView()->Model()->RootIndex(), Qt::DisplayRole).toString().toStdString();
  }
  void RenameRoot(const std::string& text) {
    ClickNode(MainTreeView()->Model()->RootIndex());
    TreeKey(Qt::Key_F2);
    TypeAndReturn(text);
  }
  std::string Tool(const std::vector<std::string>& command) {
    const auto run = testsupport::RunTool(command);
    return run.output + run.errors;
  }
};

// ".", ".." and an empty or blank name are refused with a message wherever the user names an
// item (the list's F2 on a file and on a folder, the tree's F2, a new folder's name), and
// nothing changes: the zip's files stay, the title gets no mark.
TEST_F(NamesAndLabelsTest, DotNamesAndEmptyNamesAreRefusedWithAMessageEverywhere) {
  enum class Where { kListFile, kListFolder, kTreeFolder, kNewFolder };
  const std::pair<Where, const char*> places[] = {{Where::kListFile, "list F2 on a file"},
                                                  {Where::kListFolder, "list F2 on a folder"},
                                                  {Where::kTreeFolder, "tree F2 on a folder"},
                                                  {Where::kNewFolder, "New Folder"}};
  MakeZip("names.zip");
  for (const auto& [where, what] : places) {
    for (const char* name : {"..", ".", "", "   ", " .. "}) {
      SCOPED_TRACE(std::string(what) + " named \"" + name + "\"");
      OpenAndShow(image);
      boxes.clear();
      switch (where) {
        case Where::kListFile:
          ClickRow(u"readme.txt");
          ListKey(Qt::Key_F2);
          break;
        case Where::kListFolder:
          ClickRow(u"docs");
          ListKey(Qt::Key_F2);
          break;
        case Where::kTreeFolder:
          ClickNode(NodeOf(u"\\docs"));
          TreeKey(Qt::Key_F2);
          break;
        case Where::kNewFolder: {
          ListView()->setFocus();
          const QPoint background(8, ListView()->viewport()->height() - 4);
          ASSERT_TRUE(Choose([&] { dialogtest::RightClick(ListView()->viewport(), background); }, ID_EDIT_NEW_FOLDER));
          // The offscreen platform ends the editor when it gives the keyboard back to the
          // window after the menu; F2 on the new row opens it again.
          if (Editor() == nullptr) ListKey(Qt::Key_F2);
          break;
        }
      }
      TypeAndReturn(name);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(U8(boxes[0]).find("cannot be named \".\" or \"..\""), std::string::npos) << U8(boxes[0]);
      std::vector<std::string> rows = RowNames();
      std::sort(rows.begin(), rows.end());
      std::vector<std::string> expected = {"docs", "readme.txt"};
      if (where == Where::kNewFolder) expected = {"New Folder", "docs", "readme.txt"};
      if (where == Where::kTreeFolder) rows = {};  // the list shows \docs
      if (where != Where::kTreeFolder) EXPECT_EQ(rows, expected);
      TreeFolder* docs = FindFolderByPath(g_currentDocument, g_currentDocument->rootFolder, u"/docs");
      ASSERT_NE(docs, nullptr);
      EXPECT_NE(FindEntryByName(docs, u"d1.txt"), nullptr);
      EXPECT_EQ(Marked(), where == Where::kNewFolder);
      // The keyboard is back in the pane that was being edited: F2 and Delete work at once.
      EXPECT_GT(frame->GetFocusedPane(), 0);
      ClearDocumentModified();
    }
  }
}

// A FAT volume's new label is written to the boot sector (FAT12/16 at 43, FAT32 at 71 and its
// backup) and to the root's label entry: mlabel and the reopened window show it, fsck.fat finds
// nothing wrong. A label FAT cannot hold is refused with a message and leaves no mark; an
// emptied one removes the label.
TEST_F(NamesAndLabelsTest, FatLabelIsWrittenWhereOtherSystemsReadIt) {
  for (int bits : {12, 16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    MakeFat(bits);
    OpenAndShow(image);
    ASSERT_EQ(RootText(), "FATLBL");

    boxes.clear();
    RenameRoot("Too long label");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RootText(), "FATLBL");

    RenameRoot("new lbl");
    EXPECT_TRUE(Marked());
    EXPECT_EQ(RootText(), "NEW LBL");
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RootText(), "NEW LBL");
    EXPECT_NE(Tool({"mlabel", "-s", "-i", image.string(), "::"}).find("Volume label is NEW LBL"), std::string::npos)
        << Tool({"mlabel", "-s", "-i", image.string(), "::"});
    const auto check = testsupport::RunTool({"fsck.fat", "-n", image.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    const std::string bytes = testsupport::ReadFileBytes(image);
    ASSERT_GT(bytes.size(), 7u * 512);
    EXPECT_EQ(bytes.substr(bits == 32 ? 71 : 43, 11), "NEW LBL    ");
    if (bits == 32) EXPECT_EQ(bytes.substr(6 * 512 + 71, 11), "NEW LBL    ");

    RenameRoot("");
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RootText(), "<No Label>");
    EXPECT_NE(Tool({"mlabel", "-s", "-i", image.string(), "::"}).find("has no label"), std::string::npos)
        << Tool({"mlabel", "-s", "-i", image.string(), "::"});
    EXPECT_EQ(testsupport::RunTool({"fsck.fat", "-n", image.string()}).exitCode, 0);
  }
}

// A zip or 7z has no label: renaming its root is refused with a message, leaves no mark and
// Save grey, and closing the window asks nothing.
TEST_F(NamesAndLabelsTest, ArchiveRootRenameIsRefusedAndTheWindowCloses) {
  for (const char* type : {"-tzip", "-t7z"}) {
    SCOPED_TRACE(type);
    MakeZip(std::string("root") + (type[2] == 'z' ? ".zip" : ".7z"), type);
    OpenAndShow(image);
    const std::string shown = RootText();
    boxes.clear();
    RenameRoot("NEWLABEL");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(U8(boxes[0]).find("no volume label"), std::string::npos);
    EXPECT_EQ(RootText(), shown);
    EXPECT_FALSE(Marked());
    EXPECT_FALSE(frame->Commands().IsEnabled(ID_FILE_SAVE));
    boxes.clear();
    EXPECT_TRUE(frame->close());
    EXPECT_TRUE(boxes.empty());
    frame->show();
  }
}

}  // namespace
