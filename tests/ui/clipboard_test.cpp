// Copy, Cut and Paste in the window offscreen: files of another program pasted into a new
// archive and saved (7z lists them), items of an xorriso image copied out as files equal to
// bsdtar's and written once however often asked, a cut folder moving inside the document, and a
// paste into the folder the items came from refused with its message.
#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QTableView>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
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
#include "support/tools.h"
#include "support/tree_listing.h"
#include "ui/commands/command_ids.h"
#include "ui/editing/item_data_source.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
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

}  // namespace
