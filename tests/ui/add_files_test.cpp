// Adding files in the window offscreen: the file-and-folder chooser returns files and folders
// together, the adding job puts them into the document (checked on the saved image with isoinfo
// and bsdtar against find), name clashes and Cancel give the right tree, and New Folder, Rename
// and Delete edit a zip that 7z then lists.
#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/save_document.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_listing.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/add_files_job.h"
#include "ui/editing/file_folder_chooser.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::set<std::string> IsoJolietPaths(const fs::path& image) { return testsupport::IsoinfoJolietPaths(image.string()); }
std::set<std::string> FindPaths(const fs::path& top) { return testsupport::FindPathsBelowParent(top.string()); }

class AddingJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return text == u"Are you sure to cancel?" ? cancelReply : IDYES;
    });
    frame = std::make_unique<CMainFrame>();
  }
  void TearDown() override {
    SetDialogResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
  }

  fs::path SaveIso() {
    const fs::path image = dir.path() / "out.iso";
    fs::remove(image);
    EXPECT_EQ(SaveDocument(U16(image.string()), -1), 0);
    return image;
  }

  testsupport::TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
  int cancelReply = IDYES;
};

// Two folders and a file selected in the chooser's list come back as three paths, folders
// included; added and saved, the image lists as find does.
TEST_F(AddingJobTest, FoldersAndAFileChosenTogetherAreAddedAndSavedAsFindLists) {
  const fs::path source = dir.path() / "pick";
  for (const char* sub : {"tree1/deep/er", "Gr\u00fc\u00dfe/\u00e9t\u00e9", "unpicked"}) fs::create_directories(source / sub);
  testsupport::WriteFileBytes(source / "tree1/a.txt", "a");
  testsupport::WriteFileBytes(source / "tree1/deep/er/b.bin", testsupport::MakeFileContents("b", 5000));
  testsupport::WriteFileBytes(source / "Gr\u00fc\u00dfe/\u00e9t\u00e9/\u00f8.txt", "o");
  testsupport::WriteFileBytes(source / "loose.txt", "loose");
  testsupport::WriteFileBytes(source / "unpicked/no.txt", "no");
  frame->CloseDocument();
  frame->NewImageDocument(u"", false);

  QString mirrored;
  SetDialogResponder([&](QDialog* dialog) {
    auto* chooser = qobject_cast<CFileFolderSelect*>(dialog);
    if (chooser == nullptr) return;
    QSignalSpy loaded(chooser->FileModel(), &ChooserFolderModel::directoryLoaded);
    chooser->SetFolder(QString::fromStdString(source.string()));
    if (chooser->FileModel()->rowCount(chooser->ItemList()->rootIndex()) < 4) {
      ASSERT_TRUE(loaded.wait(20000));
    }
    QTreeView* list = chooser->ItemList();
    for (const char* name : {"tree1", "Gr\u00fc\u00dfe", "loose.txt"}) {
      const QModelIndex index = chooser->FileModel()->index(QString::fromStdString((source / name).string()));
      ASSERT_TRUE(index.isValid()) << name;
      list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    mirrored = chooser->NameBox()->text();
    ClickCtrl(dialog, IDOK);
  });
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_ADD_FILES));
  SetDialogResponder({});
  // In the order chosen, each name relative to the folder shown.
  EXPECT_EQ(mirrored, QString::fromUtf8("\"tree1\" \"Gr\u00fc\u00dfe\" \"loose.txt\""));
  EXPECT_NE(g_currentDocument->modifiedMask & kModifiedEntries, 0u);
  // What arrived in the folder shown is what the list selects.
  std::set<std::string> selected;
  CFileListCtrl* list = MainFileView()->List();
  for (int row : list->SelectedRows()) selected.insert(platform::Utf16ToUtf8(list->Model()->EntryAt(row)->name.str()));
  EXPECT_EQ(selected, (std::set<std::string>{"tree1", "Gr\u00fc\u00dfe", "loose.txt"}));

  std::set<std::string> expected;
  for (const char* name : {"tree1", "Gr\u00fc\u00dfe", "loose.txt"}) expected.merge(FindPaths(source / name));
  EXPECT_EQ(IsoJolietPaths(SaveIso()), expected);
  EXPECT_TRUE(boxes.empty());
}

// Names that are not valid UTF-8 are listed (a stray byte shown as U+FFFD) and chosen exactly:
// a file clicked in the list, or one inside such a folder opened by a double click, is the
// file added, as osirrox finds in the saved image; the next Add opens in that folder again.
TEST_F(AddingJobTest, TheChooserListsAndAddsNamesThatAreNotUtf8) {
  const fs::path source = dir.path() / "stray";
  const std::string strayFile = "m\xe9.txt";
  const std::string strayFolder = "d\xff";
  fs::create_directories(source / strayFolder);
  testsupport::WriteFileBytes(source / strayFile, "stray file\n");
  testsupport::WriteFileBytes(source / strayFolder / "in.txt", "in stray folder\n");
  testsupport::WriteFileBytes(source / "plain.txt", "plain\n");
  struct Case {
    const char* label;
    std::vector<QString> opened;  // folders double-clicked first
    QString picked;
    std::string contents;
    bool inLastFolder = false;  // the chooser is left where it opens
  };
  const std::vector<Case> cases = {
      {"a file", {}, QString::fromUtf8("m\uFFFD.txt"), "stray file\n"},
      {"in a folder", {QString::fromUtf8("d\uFFFD")}, QStringLiteral("in.txt"), "in stray folder\n"},
      {"in the folder shown last", {}, QStringLiteral("in.txt"), "in stray folder\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    frame->CloseDocument();
    frame->NewImageDocument(u"", false);
    QString shownFolder;
    SetDialogResponder([&](QDialog* dialog) {
      auto* chooser = qobject_cast<CFileFolderSelect*>(dialog);
      if (chooser == nullptr) return;
      if (!c.inLastFolder) chooser->SetFolder(QString::fromStdString(source.string()));
      QTreeView* list = chooser->ItemList();
      const auto rowCentre = [&](const QString& name) {
        const QModelIndex index = chooser->FileModel()->index(chooser->Folder() + u'/' + name);
        EXPECT_TRUE(index.isValid()) << name.toStdString();
        return list->visualRect(index).center();
      };
      for (const QString& folder : c.opened) {
        const QPoint at = rowCentre(folder);
        dialogtest::DoubleClick(list->viewport(), at);
      }
      shownFolder = chooser->Folder();
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(c.picked));
      ClickCtrl(dialog, IDOK);
      if (chooser->isVisible()) ClickCtrl(dialog, IDCANCEL);
    });
    ASSERT_TRUE(frame->RunCommand(ID_EDIT_ADD_FILES));
    SetDialogResponder({});
    EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
    if (!c.opened.empty()) {
      EXPECT_EQ(shownFolder, QString::fromStdString(source.string()) + u'/' + c.opened.back());
    }
    const fs::path unpacked = dir.path() / "unpacked";
    fs::remove_all(unpacked);
    const auto run = testsupport::RunTool({"osirrox", "-indev", SaveIso().string(), "-extract", "/", unpacked.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> contents;
    for (const auto& item : fs::recursive_directory_iterator(unpacked)) {
      if (item.is_regular_file()) contents.push_back(testsupport::ReadFileBytes(item.path()));
    }
    EXPECT_EQ(contents, std::vector<std::string>{c.contents});
  }
}

// What the name box holds when OK is pressed.
TEST_F(AddingJobTest, TheNameBoxIsReadAsTheChooserRules) {
  const fs::path folder = dir.path() / "names";
  fs::create_directories(folder / "sub");
  testsupport::WriteFileBytes(folder / "in.txt", "x");
  const std::string longName(200, 'n');
  testsupport::WriteFileBytes(folder / longName, "x");
  const fs::path outside = dir.path() / "elsewhere.iso";
  testsupport::WriteFileBytes(outside, "x");
  std::string tooMany;
  // Each name takes one more unit quoted in the box than as a record: a little over the bound.
  while (tooMany.size() <= CFileFolderSelect::kMaxSelectionChars + CFileFolderSelect::kMaxSelectionChars / 50) tooMany += "\"" + longName + "\" ";

  struct Case {
    std::string text;
    bool accepted;
    std::vector<std::string> paths;
    std::string box;
  };
  const std::vector<Case> cases = {
      {"\"in.txt\" \"sub\"", true, {(folder / "in.txt").string(), (folder / "sub").string()}, ""},
      {"in.txt", true, {(folder / "in.txt").string()}, ""},
      {"\"" + outside.string() + "\"", true, {outside.string()}, ""},
      {"\"in.txt\" \"gone.txt\"", false, {}, "gone.txt\r\nThe above file name is invalid."},
      {"*.iso", false, {}, ""},
      {tooMany, false, {}, "Too many files selected."},
  };
  for (const Case& c : cases) {
    boxes.clear();
    CFileFolderSelect chooser(QStringLiteral("Add Files and Folders"), QStringLiteral("Add"),
                              {{QStringLiteral("All Files"), QStringLiteral("*.*")}}, true, frame.get());
    bool stayedOpen = false;
    SetDialogResponder([&](QDialog* dialog) {
      auto* open = qobject_cast<CFileFolderSelect*>(dialog);
      open->SetFolder(QString::fromStdString(folder.string()));
      open->NameBox()->setText(QString::fromStdString(c.text));
      ClickCtrl(dialog, IDOK);
      stayedOpen = dialog->isVisible();
      if (stayedOpen) dialog->reject();
    });
    const int result = chooser.DoModal();
    SetDialogResponder({});
    EXPECT_EQ(result == QDialog::Accepted, c.accepted) << c.text.substr(0, 60);
    EXPECT_EQ(stayedOpen, !c.accepted) << c.text.substr(0, 60);
    std::vector<std::string> paths;
    if (result == QDialog::Accepted) {
      for (const std::u16string& path : chooser.GetPathNames()) paths.push_back(platform::Utf16ToUtf8(path));
    }
    EXPECT_EQ(paths, c.paths) << c.text.substr(0, 60);
    EXPECT_EQ(boxes.empty() ? std::string() : platform::Utf16ToUtf8(boxes.front()), c.box) << c.text.substr(0, 60);
    if (c.text == "*.iso") {
      EXPECT_EQ(chooser.FileModel()->nameFilters(), QStringList{QStringLiteral("*.iso")});
    }
  }
}

// A folder of 30 files and a file whose name is taken already, added in that order: the name
// clash comes after the folder is in. Skip keeps the old file, Overwrite takes the new one, and
// a job stopped by the user (Cancel at the question, or the job's Cancel at its start or during
// the question) keeps what it had added before it stopped.
TEST_F(AddingJobTest, NameClashAnswersAndCancelGiveTheRightTree) {
  const fs::path before = dir.path() / "before";
  const fs::path after = dir.path() / "after";
  fs::create_directories(before);
  fs::create_directories(after / "src" / "inner");
  testsupport::WriteFileBytes(before / "dup.txt", "old contents\n");
  for (int i = 0; i < 30; ++i) testsupport::WriteFileBytes(after / "src" / "inner" / ("f" + std::to_string(i)), "f");
  testsupport::WriteFileBytes(after / "dup.txt", "new and longer contents\n");
  const std::set<std::string> allOfSrc = FindPaths(after / "src");

  enum class Src { kAll, kPart };
  struct Case {
    const char* name;
    bool cancelAtStart;   // the job's Cancel before its first entry
    int cancelReply;      // the answer to "Are you sure to cancel?"
    bool cancelAtClash;   // the job's Cancel while the clash question is up
    int clashAnswer;      // the clash dialog's button, 0: the question never comes
    bool ranToEnd;
    Src src;
    const char* dup;
  };
  const Case cases[] = {
      {"skip", false, IDYES, false, IDC_ANSWER_NO, true, Src::kAll, "old contents\n"},
      {"overwrite", false, IDYES, false, IDC_ANSWER_YES, true, Src::kAll, "new and longer contents\n"},
      {"cancel at the question", false, IDYES, false, IDC_ANSWER_CANCEL, false, Src::kAll, "old contents\n"},
      {"cancel at start", true, IDYES, false, 0, false, Src::kPart, "old contents\n"},
      {"cancel declined", true, IDNO, false, IDC_ANSWER_YES, true, Src::kAll, "new and longer contents\n"},
      {"cancel during the question", false, IDYES, true, IDC_ANSWER_YES, false, Src::kAll,
       "new and longer contents\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame->CloseDocument();
    frame->NewImageDocument(u"", false);
    ImageDocument* doc = g_currentDocument;
    ASSERT_NE(AddPathToDocument(doc->rootFolder, U16((before / "dup.txt").string())), nullptr);
    ClearDocumentModified();
    cancelReply = c.cancelReply;
    int clashQuestions = 0;
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CAddFilesProgressDlg*>(dialog) != nullptr) {
        if (c.cancelAtStart) dialog->reject();
        return;
      }
      if (qobject_cast<CFileExistsDlg*>(dialog) == nullptr) return;
      ++clashQuestions;
      // The folder is in while the job still runs: the title says the document changed.
      EXPECT_TRUE(QTest::qWaitFor([&] { return frame->windowTitle().endsWith(QLatin1Char('*')); }, 5000))
          << frame->windowTitle().toStdString();
      if (c.cancelAtClash) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (auto* progress = qobject_cast<CAddFilesProgressDlg*>(widget)) {
            ASSERT_TRUE(ClickCtrl(progress, IDCANCEL));
          }
        }
      }
      ASSERT_TRUE(ClickCtrl(dialog, c.clashAnswer));
    });
    AddFilesRequest request;
    request.target = doc->rootFolder;
    request.paths = {U16((after / "src").string()), U16((after / "dup.txt").string())};
    const int ran = RunAddFilesJob(frame.get(), std::move(request));
    SetDialogResponder({});
    EXPECT_EQ(clashQuestions, c.clashAnswer != 0 ? 1 : 0);
    EXPECT_EQ(ran, c.ranToEnd ? 1 : 0);
    // Whatever was added is a change of the document, also when the job was stopped.
    EXPECT_NE(doc->modifiedMask, 0u);
    EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();

    const fs::path image = SaveIso();
    std::set<std::string> listed = IsoJolietPaths(image);
    EXPECT_EQ(listed.erase("/dup.txt"), 1u);
    if (c.src == Src::kAll) {
      EXPECT_EQ(listed, allOfSrc);
    } else {
      // Stopped at its first entry: the folder is kept with what it got, never all of it.
      EXPECT_EQ(listed.count("/src"), 1u);
      EXPECT_LT(listed.size(), allOfSrc.size());
      for (const std::string& path : listed) EXPECT_EQ(allOfSrc.count(path), 1u) << path;
    }
    const auto dup = testsupport::RunTool({"bsdtar", "-xOf", image.string(), "dup.txt"});
    EXPECT_EQ(dup.output, c.dup);
  }
}

// New Folder starts the label edit of its row, Rename the edit of the one selected row, Delete
// removes the selection; saved as a zip, 7z lists the result. Rename needs exactly one row.
TEST_F(AddingJobTest, NewFolderRenameAndDeleteShowInTheSavedZip) {
  for (const char* name : {"a.txt", "c.txt"}) testsupport::WriteFileBytes(dir.path() / name, name);
  frame->CloseDocument();
  frame->NewArchiveDocument(u"edit.zip", 1);
  for (const char* name : {"a.txt", "c.txt"}) {
    ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16((dir.path() / name).string())), nullptr);
  }
  // The commands act on the pane that has the keyboard focus: the window must be active.
  frame->show();
  QApplication::setActiveWindow(frame.get());
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  CISOFileView* files = MainFileView();
  files->ShowFolder(g_currentFolder, true);
  CFileListCtrl* list = files->List();
  frame->SetFocusWidget(FramePane::kFileList, list);

  const auto selectOnly = [&](const std::vector<std::u16string>& names) {
    for (int row : list->SelectedRows()) list->SelectRow(row, false);
    for (int row = 0; row < list->Model()->rowCount(); ++row) {
      const TreeEntry* entry = list->Model()->EntryAt(row);
      for (const std::u16string& name : names) {
        if (entry != nullptr && entry->name == name) list->SelectRow(row, true);
      }
    }
    list->ActiveView()->setFocus();
    frame->UpdateCommandStates();
  };
  const auto typeIntoEditor = [&](const QString& text) {
    auto* editor = list->ActiveView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits the text in a queued call; the closed editor goes away after it, so the
    // next edit finds only its own.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };

  struct RenameRule {
    std::vector<std::u16string> rows;
    bool enabled;
  };
  for (const RenameRule& rule : {RenameRule{{}, false}, RenameRule{{u"a.txt"}, true}, RenameRule{{u"a.txt", u"c.txt"}, false}}) {
    selectOnly(rule.rows);
    EXPECT_EQ(frame->Commands().IsEnabled(ID_EDIT_RENAME), rule.enabled) << rule.rows.size();
  }

  selectOnly({});
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_NEW_FOLDER));
  typeIntoEditor(QStringLiteral("Fresh folder"));
  selectOnly({u"a.txt"});
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_RENAME));
  typeIntoEditor(QStringLiteral("b.txt"));
  selectOnly({u"c.txt"});
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_DELETE));

  const fs::path zip = dir.path() / "edited.zip";
  ASSERT_EQ(SaveDocument(U16(zip.string()), -1), 0);
  const auto listed = testsupport::RunTool({"7z", "l", "-ba", "-slt", zip.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  std::set<std::string> paths;
  std::istringstream in(listed.output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Path = ", 0) == 0) paths.insert(line.substr(7));
  }
  EXPECT_EQ(paths, (std::set<std::string>{"Fresh folder", "b.txt"}));
  EXPECT_NE(listed.output.find("Path = Fresh folder\nFolder = +"), std::string::npos) << listed.output;
}

// With the folder tree focused, Rename edits the selected folder's node and Edit volume label
// the root's; isoinfo reads both back from the saved image.
TEST_F(AddingJobTest, TreeRenameAndVolumeLabelShowInTheSavedImage) {
  fs::create_directories(dir.path() / "old name" / "inner");
  testsupport::WriteFileBytes(dir.path() / "old name" / "inner" / "x.txt", "x");
  frame->CloseDocument();
  frame->NewImageDocument(u"", false);
  ImageDocument* doc = g_currentDocument;
  ASSERT_NE(AddPathToDocument(doc->rootFolder, U16((dir.path() / "old name").string())), nullptr);
  frame->show();
  QApplication::setActiveWindow(frame.get());
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  CISOTreeView* tree = MainTreeView();
  tree->RebuildSubfolders(doc->rootFolder);
  frame->SetFocusWidget(FramePane::kFolderTree, tree->Tree());
  const auto typeIntoEditor = [&](const QString& text) {
    auto* editor = tree->Tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };

  TreeFolder* folder = FindFolderByPath(doc, doc->rootFolder, u"/old name");
  ASSERT_NE(folder, nullptr);
  tree->Tree()->setFocus();
  tree->Tree()->setCurrentIndex(tree->Model()->IndexForFolder(folder));
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_RENAME));
  typeIntoEditor(QStringLiteral("new name"));
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_VOLUME_LABEL));
  typeIntoEditor(QStringLiteral("MYLABEL"));

  const fs::path image = SaveIso();
  EXPECT_EQ(IsoJolietPaths(image), (std::set<std::string>{"/new name", "/new name/inner", "/new name/inner/x.txt"}));
  const auto described = testsupport::RunTool({"isoinfo", "-d", "-i", image.string()});
  EXPECT_NE(described.output.find("Volume id: MYLABEL\n"), std::string::npos) << described.output;
}

// Names a quoted list must carry with care, picked in the chooser's list by a click and Add, or
// by a double click, after Add Files and Folders from the list's menu: a quote of the name's own
// (the list quotes every name), and blanks at a name's ends. Each is the file added, as osirrox
// finds in the saved image, and nothing is said.
class ChooserPickTest : public windowtest::WindowUserTest {};

TEST_F(ChooserPickTest, NamesHoldingQuotesOrEndBlanksArePickedExactly) {
  const fs::path source = dir.path() / "quoted";
  fs::create_directories(source);
  struct Case {
    const char* name;
    bool doubleClick;
  };
  const Case cases[] = {{"q\"t.txt", false}, {"\"both\".txt", true}, {" lead.txt", false}, {"trail.txt ", true}};
  for (const Case& c : cases) testsupport::WriteFileBytes(source / c.name, std::string(c.name) + "\n");
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "seed.txt", "seed\n");
  image = dir.path() / "start.iso";
  ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", image.string(), tree.string()}).exitCode, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAndShow(image);
    boxes.clear();
    SetDialogResponder([&](QDialog* dialog) {
      auto* chooser = qobject_cast<CFileFolderSelect*>(dialog);
      if (chooser == nullptr) return;
      auto* folderBox = FindCtrlAs<QLineEdit>(chooser, IDC_CHOOSER_FOLDER);
      QTest::keyClick(folderBox, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(folderBox, QString::fromStdString(source.string()));
      QTest::keyClick(folderBox, Qt::Key_Return);
      const QModelIndex index = chooser->FileModel()->index(chooser->Folder() + u'/' + QString::fromUtf8(c.name));
      EXPECT_TRUE(index.isValid());
      const QPoint at = chooser->ItemList()->visualRect(index).center();
      if (c.doubleClick) {
        dialogtest::DoubleClick(chooser->ItemList()->viewport(), at);
      } else {
        QTest::mouseClick(chooser->ItemList()->viewport(), Qt::LeftButton, {}, at);
        ClickCtrl(dialog, IDOK);
      }
      if (chooser->isVisible()) ClickCtrl(dialog, IDCANCEL);
    });
    const QPoint blank(8, ListView()->viewport()->height() - 4);
    ASSERT_TRUE(Choose([&] { dialogtest::RightClick(ListView()->viewport(), blank); }, ID_EDIT_ADD_FILES));
    SetDialogResponder({});
    for (const std::u16string& box : boxes) ADD_FAILURE() << "said: " << platform::Utf16ToUtf8(box);
    const fs::path saved = dir.path() / "saved.iso";
    fs::remove(saved);
    ASSERT_EQ(SaveDocument(U16(saved.string()), -1), 0);
    const fs::path unpacked = dir.path() / "unpacked";
    fs::remove_all(unpacked);
    const auto run = testsupport::RunTool({"osirrox", "-indev", saved.string(), "-extract", "/", unpacked.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::multiset<std::string> contents;
    for (const auto& item : fs::recursive_directory_iterator(unpacked)) {
      if (item.is_regular_file()) contents.insert(testsupport::ReadFileBytes(item.path()));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"seed\n", std::string(c.name) + "\n"}));
    ClearDocumentModified();
  }
}

}  // namespace
