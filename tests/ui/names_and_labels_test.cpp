// Names and labels the user types into the window: names that no file system or archive can
// keep are refused with a message wherever a name is given; a FAT volume's label is written
// where other systems read it (checked by mlabel, fsck.fat and the boot sector's bytes); an
// archive, which has no label, refuses one; after a refusal and at start-up the keyboard is in
// a pane. Only clicks and keys on the real widgets.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>

#include "core/document_edit.h"
#include "operations/dialogs/name_change_dialog.h"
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
    // A letter beyond the BMP comes as one key with both halves.
    const QString letters = QString::fromStdString(text);
    for (qsizetype i = 0; i < letters.size(); ++i) {
      const qsizetype length = letters[i].isHighSurrogate() && i + 1 < letters.size() ? 2 : 1;
      QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, letters.mid(i, length), Qt::NoModifier);
      i += length - 1;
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
      if (where != Where::kTreeFolder) {  // (the tree's F2 leaves the list on \docs)
        EXPECT_EQ(rows, expected);
      }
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
    if (bits == 32) {
      EXPECT_EQ(bytes.substr(6 * 512 + 71, 11), "NEW LBL    ");  // the backup boot sector
    }

    RenameRoot("");
    TreeKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RootText(), "<No Label>");
    EXPECT_NE(Tool({"mlabel", "-s", "-i", image.string(), "::"}).find("has no label"), std::string::npos)
        << Tool({"mlabel", "-s", "-i", image.string(), "::"});
    EXPECT_EQ(testsupport::RunTool({"fsck.fat", "-n", image.string()}).exitCode, 0);
  }
}

// A FAT32 volume without a label whose root cluster is full: the new label entry grows the root
// by a cluster; mlabel reads the label, mdir still lists every file, fsck.fat is content.
TEST_F(NamesAndLabelsTest, FatLabelGrowsAFullFat32Root) {
  image = dir.path() / "full32.img";
  ASSERT_EQ(testsupport::RunTool({"mkfs.fat", "-C", "-F", "32", "-s", "1", image.string(), "40000"}).exitCode, 0);
  // 512-byte clusters hold 16 slots: sixteen 8.3 names fill the root's first cluster.
  std::vector<std::string> command = {"mcopy", "-i", image.string()};
  for (int i = 1; i <= 16; ++i) {
    const fs::path file = dir.path() / ("F" + std::to_string(100 + i) + ".TXT");
    testsupport::WriteFileBytes(file, "x");
    command.push_back(file.string());
  }
  command.push_back("::");
  ASSERT_EQ(testsupport::RunTool(command).exitCode, 0);
  OpenAndShow(image);
  ASSERT_EQ(RowNames().size(), 16u);
  boxes.clear();
  RenameRoot("GROWN");
  EXPECT_TRUE(boxes.empty());
  TreeKey(Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(Marked());
  EXPECT_EQ(RootText(), "GROWN");
  EXPECT_NE(Tool({"mlabel", "-s", "-i", image.string(), "::"}).find("Volume label is GROWN"), std::string::npos);
  const std::string listing = Tool({"mdir", "-b", "-i", image.string(), "::"});
  for (int i = 1; i <= 16; ++i) EXPECT_NE(listing.find("F" + std::to_string(100 + i) + ".TXT"), std::string::npos);
  const auto check = testsupport::RunTool({"fsck.fat", "-n", image.string()});
  EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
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

// A name longer than the image's Joliet names take is changed by the writer: the user is told
// old and new name before the save goes on, and the reopened image shows the new name (as
// xorriso reads it). "Do not display this message again" silences the rest of that save only.
TEST_F(NamesAndLabelsTest, SaveTellsWhichNamesTheImageCannotKeep) {
  const fs::path tree = dir.path() / "isotree";
  fs::create_directories(tree / "docs");
  testsupport::WriteFileBytes(tree / "readme.txt", "abc");
  testsupport::WriteFileBytes(tree / "other.txt", "abcde");
  testsupport::WriteFileBytes(tree / "docs" / "d.txt", "abcd");
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "do not display again" : "OK");
    image = dir.path() / (quiet ? "quiet.iso" : "long.iso");
    ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o", image.string(),
                                    tree.string()})
                  .exitCode,
              0);
    OpenAndShow(image);
    for (const auto& [row, letter] : {std::pair{u"readme.txt", 'L'}, std::pair{u"other.txt", 'M'}}) {
      ClickRow(row);
      ListKey(Qt::Key_F2);
      TypeAndReturn(std::string(255, letter));
    }
    std::vector<std::pair<std::string, std::string>> told;
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CFolderNameChangeDlg*>(dialog) == nullptr) return;  // the progress dialog goes by itself
      std::vector<std::string> names;
      for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>()) names.push_back(edit->text().toStdString());
      told.emplace_back(names.size() == 2 ? names[0] : "?", names.size() == 2 ? names[1] : "?");
      if (quiet) {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) QTest::mouseClick(box, Qt::LeftButton);
      }
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->isDefault()) QTest::mouseClick(button, Qt::LeftButton);
      }
    });
    ListKey(Qt::Key_S, Qt::ControlModifier);
    SetDialogResponder({});
    ASSERT_EQ(told.size(), quiet ? 1u : 2u);
    EXPECT_EQ(told[0].first.size(), 255u);
    EXPECT_LT(told[0].second.size(), 255u);
    EXPECT_FALSE(Marked());
    // The list shows what the writer stored, and so does xorriso.
    const std::string listing = Tool({"xorriso", "-indev", image.string(), "-find", "/"});
    for (const std::string& name : RowNames()) {
      EXPECT_NE(listing.find("'/" + name + "'"), std::string::npos) << name << "\n" << listing;
    }
    if (!quiet) {
      const std::vector<std::string> rows = RowNames();
      EXPECT_NE(std::find(rows.begin(), rows.end(), told[0].second), rows.end());
    }
  }
}

// Clicks the first button of each real message box or dialog that comes up, as a user who
// reads it and closes it.
class BoxCloser {
 public:
  BoxCloser() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible() || dialog->property("closed").toBool()) return;
      dialog->setProperty("closed", true);
      ++closed_;
      const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
      if (buttons.isEmpty()) {
        dialog->reject();
      } else {
        QTest::mouseClick(buttons.front(), Qt::LeftButton);
      }
    });
    timer_.start();
  }
  int Closed() const { return closed_; }

 private:
  QTimer timer_;
  int closed_ = 0;
};

// The keyboard is in a pane when the window comes up, after the name-clash message of a rename
// and after the Add Files dialog is closed: Delete is enabled and F2 opens the label editor at
// once, without a click into a pane first.
TEST_F(NamesAndLabelsTest, KeyboardStaysInThePaneAfterMessagesAndDialogs) {
  MakeZip("focus.zip");
  OpenAndShow(image);
  QApplication::processEvents();
  QTest::qWait(20);
  EXPECT_GT(frame->GetFocusedPane(), 0) << "at start-up";

  SetMessageBoxResponder({});
  BoxCloser closer;
  ClickRow(u"readme.txt");
  ListKey(Qt::Key_F2);
  TypeAndReturn("docs");
  QApplication::processEvents();
  EXPECT_EQ(closer.Closed(), 1);
  QTest::qWait(20);  // the user reads on
  EXPECT_EQ(frame->GetFocusedPane(), 2) << "after the name clash";
  EXPECT_TRUE(frame->Commands().IsEnabled(ID_EDIT_DELETE));

  // Add Files, once cancelled and once adding a file (its progress dialog comes and goes); the
  // file added is selected, F2 renames it at once.
  const fs::path added = dir.path() / "added.txt";
  testsupport::WriteFileBytes(added, "added\n");
  for (const bool add : {false, true}) {
    SCOPED_TRACE(add ? "a file added" : "cancelled");
    ClickRow(u"readme.txt");
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      if (!add) return std::nullopt;
      return FileDialogAnswer{U16(added.string()), 1};
    });
    ClickButton(frame->MainToolBar(), ID_ADD_TOOLBAR);
    SetFileDialogResponder({});
    QTest::qWait(50);
    EXPECT_EQ(RowNamed(u"added.txt") >= 0, add);
    EXPECT_EQ(frame->GetFocusedPane(), 2) << "after Add Files";
    EXPECT_TRUE(frame->Commands().IsEnabled(ID_EDIT_DELETE));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    QApplication::processEvents();
    EXPECT_NE(Editor(), nullptr) << "F2 after Add Files";
    if (QLineEdit* editor = Editor()) QTest::keyClick(editor, Qt::Key_Escape);
  }
  ClearDocumentModified();
}

// An ISO image keeps a label in its primary descriptor (32 Western European characters) or its
// Joliet one (16 others): such a label comes back from the saved file as typed (the window
// opens the saved file again); a longer one, or one beyond the BMP, is refused with a message
// and leaves no mark.
TEST_F(NamesAndLabelsTest, IsoLabelIsKeptAsTypedOrRefused) {
  const fs::path tree = dir.path() / "isotree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "readme.txt", "abc");
  struct Case {
    const char* label;
    bool kept;
  };
  const Case cases[] = {{"\u4e2d\u6587 disc", true},
                        {"Neu \u00e9t\u00e9 and more than sixteen", true},
                        {"A LABEL OF FORTY CHARACTERS FOR THE DISC", false},
                        {"\u4e2d\u6587 and more than sixteen", false},
                        {"\U0001F600", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    image = dir.path() / "labels.iso";
    fs::remove(image);
    ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o", image.string(),
                                    tree.string()})
                  .exitCode,
              0);
    OpenAndShow(image);
    boxes.clear();
    RenameRoot(c.label);
    EXPECT_EQ(boxes.size(), c.kept ? 0u : 1u);
    EXPECT_EQ(Marked(), c.kept);
    EXPECT_EQ(RootText(), c.kept ? c.label : "USER");
    if (!c.kept) continue;
    ListKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RootText(), c.label);
  }
}

// A label typed on the root of a compressed container (made by ztcmd convert of an xorriso ISO)
// is saved with the volume it wraps, whose sectors cannot be patched in place (a KVF's volume has
// no ISO descriptors at all): the window opening the saved file shows it, and ztcmd still lists
// the file's contents. A label longer than the volume keeps is refused with a message first.
TEST_F(NamesAndLabelsTest, ContainerLabelIsSavedIntoTheImageItWraps) {
  const std::string ztcmd = std::string(VB_BIN_DIR) + "/ztcmd";
  const fs::path tree = dir.path() / "kvftree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "readme.txt", "abc");
  const fs::path iso = dir.path() / "seed.iso";
  ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o", iso.string(),
                                  tree.string()})
                .exitCode,
            0);
  for (const std::string extension : {"kvf", "xdi", "daa"}) {
    SCOPED_TRACE(extension);
    image = dir.path() / ("labels." + extension);
    const auto made = testsupport::RunTool({ztcmd, "convert", iso.string(), "-o", image.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    OpenAndShow(image);
    ASSERT_EQ(RootText(), "USER");
    // Longer than any of these keeps: refused with a message, no mark.
    boxes.clear();
    RenameRoot("A LABEL OF FORTY CHARACTERS FOR THE DISC");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(RootText(), "USER");
    RenameRoot("NEWLBL");
    ASSERT_TRUE(Marked());
    ListKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(Marked());
    OpenAndShow(image);
    EXPECT_EQ(RootText(), "NEWLBL");
    EXPECT_NE(Tool({ztcmd, "list", image.string()}).find("readme.txt"), std::string::npos);
  }
}

}  // namespace
