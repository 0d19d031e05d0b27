// Copy, Cut and Paste in the window offscreen: files of another program pasted into a new
// archive and saved (7z lists them), items of an xorriso image copied out as files equal to
// bsdtar's and written once however often asked, a cut folder moving inside the document, and a
// paste into the folder the items came from refused with its message; items dragged out as files
// equal to 7z's extraction, and dragged onto a folder of the tree moved without writing a file;
// the cut look of rows and nodes, the drop-target highlight, and no rename editor from a click.
// The same transfers under a real X server are tests/ui_x11's.
#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QTableView>
#include <QLineEdit>
#include <QTest>
#include <QClipboard>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "dialogs_test_support.h"
#include "operations/save_document.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/slow_jobs.h"
#include "support/tools.h"
#include "support/tree_listing.h"
#include "ui/commands/command_ids.h"
#include "core/temp_files.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/drag_source.h"
#include "ui/editing/item_data_source.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace fs = std::filesystem;

namespace {

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    static const bool ready = [] {
      LoadArchiveLibrary(0);
      RegisterBuiltinModules();
      return true;
    }();
    (void)ready;
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return IDOK;
    });
    frame = std::make_unique<CMainFrame>();
  }
  void TearDown() override {
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    QApplication::clipboard()->clear();
    SetMessageBoxResponder({});
  }

  void OpenIso() {
    const fs::path tree = dir.path() / "src";
    fs::create_directories(tree / "docs" / "deep");
    fs::create_directories(tree / "other");
    testsupport::WriteFileBytes(tree / "readme.txt", "read me\n");
    testsupport::WriteFileBytes(tree / "docs" / "a.bin", testsupport::MakeFileContents("a", 300000));
    testsupport::WriteFileBytes(tree / "docs" / "deep" / "b.txt", "bee\n");
    iso = dir.path() / "j.iso";
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(U16(iso.string())), 1);
  }

  // Selects the rows of the shown folder with these names and gives the list the focus.
  void SelectRows(const std::vector<std::u16string>& names) {
    CFileListCtrl* list = MainFileView()->List();
    for (int row : list->SelectedRows()) list->SelectRow(row, false);
    for (int row = 0; row < list->Model()->rowCount(); ++row) {
      const TreeEntry* entry = list->Model()->EntryAt(row);
      if (entry != nullptr && std::find(names.begin(), names.end(), entry->name) != names.end()) list->SelectRow(row, true);
    }
    frame->SetFocusWidget(FramePane::kFileList, list);
    list->setFocus();
    frame->UpdateCommandStates();
  }

  // The window on the (offscreen) screen, so that clicks and keys reach the panes.
  void ShowFrame() {
    frame->resize(900, 640);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QApplication::setActiveWindow(frame.get());
    frame->activateWindow();
  }
  static QTableView* Table() { return MainFileView()->List()->DetailsView(); }
  static int RowOf(const std::u16string& name) {
    const FileListModel* model = MainFileView()->List()->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      if (model->EntryAt(row) != nullptr && model->EntryAt(row)->name == name) return row;
    }
    return -1;
  }
  static QPoint RowCentre(const std::u16string& name) {
    return Table()->visualRect(MainFileView()->List()->Model()->index(RowOf(name), 0)).center();
  }
  // Clicks the named rows, the first plainly and the others with Ctrl, as a user selects them.
  static void ClickRows(const std::vector<std::u16string>& names) {
    bool first = true;
    for (const std::u16string& name : names) {
      QTest::mouseClick(Table()->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier, RowCentre(name));
      first = false;
    }
  }
  static bool RowCut(const std::u16string& name) {
    const FileListModel* model = MainFileView()->List()->Model();
    return model->index(RowOf(name), 0).data(FileListModel::CutRole).toInt() == 1;
  }
  static bool NodeDimmed(TreeFolder* folder) {
    const QModelIndex node = MainTreeView()->Model()->IndexForFolder(folder);
    const QVariant brush = node.data(Qt::ForegroundRole);
    return brush.isValid() && brush.value<QBrush>().color() == QApplication::palette().color(QPalette::Disabled, QPalette::Text);
  }

  testsupport::TempDir dir;
  fs::path iso;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
};

TEST_F(ClipboardTest, FilesOfAnotherProgramArePastedAndSavedAsZip) {
  std::vector<std::pair<std::string, size_t>> files = {{"one.txt", 10}, {"two.bin", 70000}, {"drei \u00fc.dat", 1}};
  QList<QUrl> urls;
  for (const auto& [name, size] : files) {
    testsupport::WriteFileBytes(dir.path() / name, testsupport::MakeFileContents(name, size));
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString((dir.path() / name).string())));
  }
  auto* data = new QMimeData;
  data->setUrls(urls);
  QApplication::clipboard()->setMimeData(data);
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_PASTE));
  const fs::path zip = dir.path() / "pasted.zip";
  ASSERT_EQ(SaveDocument(U16(zip.string()), -1), 0);
  const auto listed = testsupport::RunTool({"7z", "l", "-ba", "-slt", zip.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  for (const auto& [name, size] : files) {
    const std::string item = "Path = " + name + "\nFolder = -\nSize = " + std::to_string(size) + "\n";
    EXPECT_NE(listed.output.find(item), std::string::npos) << item << listed.output;
  }
}

// Files a file manager copied or cut, offered as a uri-list or only in the GNOME form, pasted
// with Ctrl+V into the list: each arrives under its exact name (a blank, a byte that is no
// character, a backslash), and a cut leaves the disk files where they are.
TEST_F(ClipboardTest, FilesAFileManagerCopiedOrCutArePastedWithCtrlVUnderTheirExactNames) {
  struct Offer {
    const char* what;
    const char* gnomeVerb;  // null: a uri-list alone
  };
  const Offer offers[] = {{"uri-list", nullptr}, {"GNOME copy", "copy"}, {"GNOME cut", "cut"}};
  const std::vector<std::string> names = {"with blanks .txt", "m\xe9.txt", "x\\y.txt"};
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.what);
    OpenIso();
    ShowFrame();
    const fs::path from = dir.path() / (std::string("fm-") + (offer.gnomeVerb != nullptr ? offer.gnomeVerb : "list"));
    fs::create_directories(from);
    QByteArray lines;
    for (const std::string& name : names) {
      testsupport::WriteFileBytes(from / name, name);
      const std::string bytes = (from / name).string();
      lines += "\n" + ("file://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/"));
    }
    auto* data = new QMimeData;
    if (offer.gnomeVerb == nullptr) {
      data->setData(QStringLiteral("text/uri-list"), lines.mid(1).replace('\n', "\r\n") + "\r\n");
    } else {
      data->setData(QStringLiteral("x-special/gnome-copied-files"), offer.gnomeVerb + lines);
    }
    QApplication::clipboard()->setMimeData(data);
    Table()->setFocus();
    QTest::keyClick(Table(), Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
    for (const std::string& name : names) {
      const TreeEntry* arrived = FindEntryByName(g_currentDocument->rootFolder, U16(name));
      ASSERT_NE(arrived, nullptr) << name;
      EXPECT_EQ(arrived->size, name.size()) << name;
      EXPECT_TRUE(fs::exists(from / name)) << name;
    }
    EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
    ClearDocumentModified();
  }
}

TEST_F(ClipboardTest, CopiedItemsAreWrittenOnceAndEqualBsdtar) {
  OpenIso();
  SelectRows({u"readme.txt", u"docs"});
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_COPY));
  auto* source = ClipboardSource();
  ASSERT_NE(source, nullptr);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(data->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
  const QList<QUrl> urls = data->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_EQ(data->urls(), urls);
  EXPECT_EQ(source->ExtractionCount(), 1);
  const fs::path folder = fs::path(urls[0].toLocalFile().toStdString()).parent_path();
  for (const char* path : {"readme.txt", "docs/a.bin", "docs/deep/b.txt"}) {
    const auto expected = testsupport::RunTool({"bsdtar", "-xOf", iso.string(), path});
    ASSERT_EQ(expected.exitCode, 0) << path;
    EXPECT_EQ(testsupport::ReadFileBytes(folder / path), expected.output) << path;
  }
  EXPECT_EQ(std::string(data->data(QStringLiteral("x-special/gnome-copied-files")).left(5)), "copy\n");
}

TEST_F(ClipboardTest, ACutFolderMovesAndAPasteIntoItsOwnFolderIsRefused) {
  OpenIso();
  SelectRows({u"readme.txt"});
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_COPY));
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_PASTE));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"The destination folder is the same as the source folder.");
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);

  SelectRows({u"docs"});
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_CUT));
  ASSERT_TRUE(MainTreeView()->ShowFolderByPath(u"\\other"));
  SelectRows({});
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_PASTE));
  ImageDocument* doc = g_currentDocument;
  EXPECT_EQ(FindFolderByPath(doc, doc->rootFolder, u"/docs"), nullptr);
  TreeFolder* moved = FindFolderByPath(doc, doc->rootFolder, u"/other/docs/deep");
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(FindEntryByName(moved, u"b.txt"), nullptr);
  EXPECT_NE(doc->modifiedMask & kModifiedEntries, 0u);
  // Everything cut has arrived: the clipboard holds nothing of ours any more.
  EXPECT_EQ(ClipboardSource(), nullptr);
  // With nothing selected Copy leaves the clipboard alone.
  auto* other = new QMimeData;
  other->setText(QStringLiteral("kept"));
  QApplication::clipboard()->setMimeData(other);
  SelectRows({});
  (void)frame->RunCommand(ID_EDIT_COPY);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

// The drag's data asked for as a file manager asks at the drop: the files written equal what 7z
// extracts, and a second request writes nothing more.
TEST_F(ClipboardTest, DraggedOutItemsBecomeFilesEqualTo7zExtraction) {
  OpenIso();
  SelectRows({u"readme.txt", u"docs"});
  std::unique_ptr<CItemDataSource> source(CollectFocusedItems(frame.get(), false));
  ASSERT_NE(source, nullptr);
  source->StartDrag();
  EXPECT_EQ(source->ExtractionCount(), 0);
  const QList<QUrl> urls = source->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_EQ(source->urls(), urls);
  EXPECT_EQ(source->ExtractionCount(), 1);
  const fs::path dragged = fs::path(urls[0].toLocalFile().toStdString()).parent_path();
  const fs::path expected = dir.path() / "by7z";
  const auto extracted = testsupport::RunTool({"7z", "x", "-o" + expected.string(), iso.string(), "readme.txt", "docs"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  const auto diff = testsupport::RunTool({"diff", "-r", expected.string(), dragged.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output;
}

// A target asks for the files and, while their extraction's progress dialog runs events, the
// window system deletes the source under it: the drag ends (its target stopped waiting), or
// another program takes the clipboard. The request still gets the files, equal to bsdtar's;
// the ended drag is reported; and the next drag or copy of the same items hands out the files
// written without writing them again, until an edit of the document makes them stale.
TEST_F(ClipboardTest, ASourceEndedDuringItsExtractionIsSurvivedAndItsFilesServeTheNextTransfer) {
  struct Case {
    const char* label;
    bool drag;
    const char* message;  // what the user is told afterwards, or null
  };
  const std::vector<Case> cases = {
      {"the drag ends", true, "drag them there again"},
      {"another program takes the clipboard", false, nullptr},
  };
  OpenIso();
  ShowFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    boxes.clear();
    ClickRows({u"readme.txt", u"docs"});
    QPointer<CItemDataSource> source;
    QPointer<QDrag> drag;
    if (c.drag) {
      source = CollectFocusedItems(frame.get(), false);
      ASSERT_NE(source, nullptr);
      source->StartDrag();
      // As the drag loop leaves it: the window system's drag owns the source.
      drag = new QDrag(Table());
      drag->setMimeData(source);
    } else {
      QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
      source = ClipboardSource();
      ASSERT_NE(source, nullptr);
    }
    QByteArray list;
    {
      testsupport::SlowJobs slow(std::chrono::milliseconds(400));
      QTimer::singleShot(100, [&] {
        ASSERT_NE(g_progressWindow.load(), nullptr) << "inside the extraction's progress loop";
        if (c.drag) {
          drag->deleteLater();
        } else {
          auto* other = new QMimeData;
          other->setText(QStringLiteral("another program"));
          QApplication::clipboard()->setMimeData(other);
        }
      });
      list = static_cast<QMimeData*>(source.data())->data(QStringLiteral("text/uri-list"));
    }
    EXPECT_EQ(source, nullptr);
    QTest::qWait(20);
    const QList<QByteArray> lines = list.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << list.toStdString();
    const fs::path folder = fs::path(QUrl::fromEncoded(lines[0].trimmed()).toLocalFile().toStdString()).parent_path();
    for (const char* path : {"readme.txt", "docs/a.bin", "docs/deep/b.txt"}) {
      const auto expected = testsupport::RunTool({"bsdtar", "-xOf", iso.string(), path});
      EXPECT_EQ(testsupport::ReadFileBytes(folder / path), expected.output) << path;
    }
    if (c.message != nullptr) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(platform::Utf16ToUtf8(boxes[0]).find(c.message), std::string::npos) << platform::Utf16ToUtf8(boxes[0]);
    } else {
      EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
    }
    // Copied again, the same items are ready at once.
    QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(ClipboardSource(), nullptr);
    const QList<QUrl> again = ClipboardSource()->urls();
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0], QUrl::fromEncoded(lines[0].trimmed()));
    EXPECT_EQ(ClipboardSource()->ExtractionCount(), 0);
    QApplication::clipboard()->clear();
  }
  // Files kept ready are stale once the document was edited: a copy writes them anew.
  ClickRows({u"readme.txt"});
  QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
  {
    testsupport::SlowJobs slow(std::chrono::milliseconds(300));
    QTimer::singleShot(100, [] { QApplication::clipboard()->clear(); });
    ASSERT_EQ(ClipboardSource()->urls().size(), 1);
  }
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_NEW_FOLDER));
  // The new folder's name editor, when one opened, takes the name as it stands.
  if (QWidget* editor = Table()->viewport()->findChild<QLineEdit*>()) QTest::keyClick(editor, Qt::Key_Return);
  ClickRows({u"readme.txt"});
  QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_NE(ClipboardSource(), nullptr);
  EXPECT_EQ(ClipboardSource()->urls().size(), 1);
  EXPECT_EQ(ClipboardSource()->ExtractionCount(), 1);
}

// Items of the file list dropped on another folder of the tree move there once the drag has
// ended; nothing is written to the work folder. A drop on their own folder does nothing.
TEST_F(ClipboardTest, OwnItemsDroppedOnATreeFolderMoveWithoutWritingFiles) {
  OpenIso();
  SelectRows({u"readme.txt", u"docs"});
  std::unique_ptr<CItemDataSource> source(CollectFocusedItems(frame.get(), false));
  ASSERT_NE(source, nullptr);
  source->StartDrag();
  CFolderTreeCtrl* tree = MainTreeView()->Tree();
  ImageDocument* doc = g_currentDocument;
  auto dropOn = [&](TreeFolder* folder) {
    const QModelIndex index = MainTreeView()->Model()->IndexForFolder(folder);
    tree->scrollTo(index);
    const QPoint at = tree->visualRect(index).center();
    QDragEnterEvent move(at, Qt::CopyAction | Qt::MoveAction, source.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, source.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    FinishItemDrag(source.get());
  };
  dropOn(doc->rootFolder);
  EXPECT_EQ(doc->modifiedMask, 0u);
  EXPECT_TRUE(boxes.empty());
  TreeFolder* other = FindFolderByPath(doc, doc->rootFolder, u"/other");
  ASSERT_NE(other, nullptr);
  dropOn(other);
  EXPECT_EQ(FindFolderByPath(doc, doc->rootFolder, u"/docs"), nullptr);
  EXPECT_EQ(FindEntryByName(doc->rootFolder, u"readme.txt"), nullptr);
  EXPECT_NE(FindEntryByName(other, u"readme.txt"), nullptr);
  EXPECT_NE(FindFolderByPath(doc, doc->rootFolder, u"/other/docs/deep"), nullptr);
  EXPECT_NE(doc->modifiedMask & kModifiedEntries, 0u);
  EXPECT_EQ(source->ExtractionCount(), 0);
  const fs::path work = platform::Utf16ToUtf8(g_tempWorkFolder);
  EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << work;
}

// A folder of 2,000 files with non-ASCII names dropped from outside with Shift held down (which a
// file manager reads as "move"): everything is added, and the saved image lists as find does.
TEST_F(ClipboardTest, DroppedFolderIsAddedWhateverTheModifiersAndSavesAsFindLists) {
  const fs::path outside = dir.path() / "drop" / "Gr\u00fc\u00dfe";
  for (int folder = 0; folder < 20; ++folder) {
    const fs::path sub = outside / ("\u00e9t\u00e9-" + std::to_string(folder));
    fs::create_directories(sub);
    for (int file = 0; file < 100; ++file) testsupport::WriteFileBytes(sub / ("f\u00f8" + std::to_string(file) + ".txt"), "x");
  }
  frame->CloseDocument();
  frame->NewImageDocument(u"", false);
  QAbstractItemView* view = MainFileView()->List()->DetailsView();
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(outside.string()))});
  QDragEnterEvent enter(QPoint(5, 200), Qt::MoveAction | Qt::CopyAction, data, Qt::NoButton, Qt::ShiftModifier);
  QApplication::sendEvent(view->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 200), Qt::MoveAction | Qt::CopyAction, data, Qt::NoButton, Qt::ShiftModifier);
  QApplication::sendEvent(view->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  QCoreApplication::processEvents();
  delete data;
  const fs::path image = dir.path() / "dropped.iso";
  ASSERT_EQ(SaveDocument(U16(image.string()), -1), 0);
  const std::set<std::string> ours = testsupport::IsoinfoJolietPaths(image.string());
  const std::set<std::string> theirs = testsupport::FindPathsBelowParent(outside.string());
  EXPECT_EQ(theirs.size(), 2021u);
  EXPECT_EQ(ours, theirs);
}

// Ctrl+X draws the cut rows and the cut folder's node dimmed (a picture goes to the build
// folder); a later Ctrl+C of another row puts the cut look away. The root cut from the tree dims
// every folder node below it.
TEST_F(ClipboardTest, ACutShowsItsRowsAndNodesDimmedUntilACopyReplacesIt) {
  OpenIso();
  ShowFrame();
  ImageDocument* doc = g_currentDocument;
  TreeFolder* docs = FindFolderByPath(doc, doc->rootFolder, u"/docs");
  TreeFolder* other = FindFolderByPath(doc, doc->rootFolder, u"/other");
  ClickRows({u"readme.txt", u"docs"});
  QTest::keyClick(Table(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(RowCut(u"readme.txt"));
  EXPECT_TRUE(RowCut(u"docs"));
  EXPECT_FALSE(RowCut(u"other"));
  EXPECT_TRUE(NodeDimmed(docs));
  EXPECT_FALSE(NodeDimmed(other));
  EXPECT_TRUE(dialogtest::Screenshot(frame.get(), "cut_rows.png"));
  // Shown again (the folder left and entered) the rows are still cut.
  ASSERT_TRUE(MainTreeView()->ShowFolderByPath(u"\\other"));
  ASSERT_TRUE(MainTreeView()->ShowFolderByPath(u"\\"));
  EXPECT_TRUE(RowCut(u"readme.txt"));
  ClickRows({u"other"});
  QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(RowCut(u"readme.txt"));
  EXPECT_FALSE(RowCut(u"docs"));
  EXPECT_FALSE(NodeDimmed(docs));
  // The root cut from the tree: its children, folders and files.
  CFolderTreeCtrl* tree = MainTreeView()->Tree();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(MainTreeView()->Model()->RootIndex()).center());
  QTest::keyClick(tree, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(NodeDimmed(docs));
  EXPECT_TRUE(NodeDimmed(other));
  EXPECT_TRUE(RowCut(u"readme.txt"));
  ASSERT_NE(ClipboardSource(), nullptr);
  EXPECT_EQ(ClipboardSource()->Items().size(), 3u);
}

// Files of another program dragged over the panes: the folder node or folder row under the
// pointer is drawn as the drop target, a file row is not, leaving takes the mark away, and the
// drop lands in the highlighted folder.
TEST_F(ClipboardTest, FilesDraggedOverThePanesHighlightTheFolderTheyWouldGoTo) {
  OpenIso();
  ShowFrame();
  ImageDocument* doc = g_currentDocument;
  TreeFolder* other = FindFolderByPath(doc, doc->rootFolder, u"/other");
  testsupport::WriteFileBytes(dir.path() / "new.txt", "new\n");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir.path() / "new.txt").string()))});
  CFolderTreeCtrl* tree = MainTreeView()->Tree();
  CFileListCtrl* list = MainFileView()->List();
  // As the pointer crosses into a pane: the pane is entered, then moved over.
  const auto moveOver = [&](QWidget* viewport, const QPoint& at) {
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    return move.isAccepted();
  };
  const QModelIndex node = MainTreeView()->Model()->IndexForFolder(other);
  EXPECT_TRUE(moveOver(tree->viewport(), tree->visualRect(node).center()));
  EXPECT_EQ(tree->DropHighlight(), node);
  EXPECT_TRUE(dialogtest::Screenshot(frame.get(), "drop_highlight_tree.png"));
  // Over the list: a folder row takes the mark, the tree's goes.
  EXPECT_TRUE(moveOver(Table()->viewport(), RowCentre(u"docs")));
  EXPECT_FALSE(tree->DropHighlight().isValid());
  EXPECT_EQ(list->Model()->DropRow(), RowOf(u"docs"));
  EXPECT_TRUE(dialogtest::Screenshot(frame.get(), "drop_highlight_list.png"));
  // A file row is no target.
  EXPECT_TRUE(moveOver(Table()->viewport(), RowCentre(u"readme.txt")));
  EXPECT_EQ(list->Model()->DropRow(), -1);
  EXPECT_TRUE(moveOver(Table()->viewport(), RowCentre(u"docs")));
  QDragLeaveEvent leave;
  QApplication::sendEvent(Table()->viewport(), &leave);
  EXPECT_EQ(list->Model()->DropRow(), -1);
  // Dropped on the folder row: the file goes into that folder, and no mark is left.
  EXPECT_TRUE(moveOver(Table()->viewport(), RowCentre(u"docs")));
  QDropEvent drop(QPointF(RowCentre(u"docs")), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Table()->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(list->Model()->DropRow(), -1);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return FindEntryByPath(doc, doc->rootFolder, u"/docs/new.txt") != nullptr;
  }, 30000));
}

// What a drag from another window of the program looks like to this one: its items' format and
// a file list that the other window writes only once the drop asks for it (a request during
// the drag gets nothing).
class AnotherWindowsItems : public QMimeData {
 public:
  explicit AnotherWindowsItems(QList<QUrl> urls) : urls_(std::move(urls)) {}
  void Drop() { dropped_ = true; }
  QStringList formats() const override {
    return {QString::fromLatin1(kOwnItemsMimeType), QStringLiteral("text/uri-list")};
  }
  bool hasFormat(const QString& type) const override { return formats().contains(type); }

 protected:
  QVariant retrieveData(const QString& type, QMetaType) const override {
    if (type == QString::fromLatin1(kOwnItemsMimeType)) return QByteArray("1");
    if (type != QStringLiteral("text/uri-list") || !dropped_) return {};
    QVariantList list;
    for (const QUrl& url : urls_) list.push_back(url);
    return list;
  }

 private:
  QList<QUrl> urls_;
  bool dropped_ = false;
};

// Items of another window dropped on a folder row, the list's background or a folder node are
// added there, as any program's files: the document stays open and unchanged but for them.
TEST_F(ClipboardTest, ItemsOfAnotherWindowAreAddedWhereTheyAreDropped) {
  OpenIso();
  ShowFrame();
  ImageDocument* doc = g_currentDocument;
  const std::u16string path = doc->imagePath;
  const fs::path written = dir.path() / "items-of-another" / "k1.txt";
  fs::create_directories(written.parent_path());
  testsupport::WriteFileBytes(written, "k one\n");
  CFolderTreeCtrl* tree = MainTreeView()->Tree();
  struct Case {
    const char* label;
    bool onTree;
    std::u16string expected;
  } cases[] = {{"a folder row", false, u"/docs/k1.txt"},
               {"the list's background", false, u"/k1.txt"},
               {"a folder node", true, u"/other/k1.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QWidget* viewport = c.onTree ? tree->viewport() : Table()->viewport();
    QPoint at;
    if (c.onTree) {
      at = tree->visualRect(MainTreeView()->Model()->IndexForFolder(FindFolderByPath(doc, doc->rootFolder, u"/other"))).center();
    } else if (c.expected == u"/docs/k1.txt") {
      at = RowCentre(u"docs");
    } else {
      at = QPoint(8, Table()->viewport()->height() - 4);
    }
    AnotherWindowsItems data({QUrl::fromLocalFile(QString::fromStdString(written.string()))});
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    EXPECT_TRUE(move.isAccepted());
    data.Drop();
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return FindEntryByPath(doc, doc->rootFolder, c.expected) != nullptr; }, 30000));
    EXPECT_EQ(g_currentDocument, doc);
    EXPECT_EQ(doc->imagePath, path);
  }
  EXPECT_NE(FindEntryByPath(doc, doc->rootFolder, u"/readme.txt"), nullptr);
  EXPECT_NE(FindEntryByPath(doc, doc->rootFolder, u"/docs/deep/b.txt"), nullptr);
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
  EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.front());
}

// A click on the selected row (or node) is no rename gesture: it may start a drag, and Delete
// pressed after it deletes rather than editing a name. Rename still opens the editor.
TEST_F(ClipboardTest, ClickingASelectedRowOrNodeOpensNoEditor) {
  OpenIso();
  ShowFrame();
  ClickRows({u"readme.txt"});
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  ClickRows({u"readme.txt"});
  QTest::qWait(QApplication::doubleClickInterval() + 300);
  EXPECT_EQ(Table()->viewport()->findChild<QLineEdit*>(), nullptr);
  CFolderTreeCtrl* tree = MainTreeView()->Tree();
  const QModelIndex docs = MainTreeView()->Model()->IndexForFolder(
      FindFolderByPath(g_currentDocument, g_currentDocument->rootFolder, u"/docs"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(docs).center());
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(docs).center());
  QTest::qWait(QApplication::doubleClickInterval() + 300);
  EXPECT_EQ(tree->viewport()->findChild<QLineEdit*>(), nullptr);
  // The list shows docs now.
  ClickRows({u"a.bin"});
  frame->UpdateCommandStates();
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_RENAME));
  EXPECT_NE(Table()->viewport()->findChild<QLineEdit*>(), nullptr);
}

}  // namespace
