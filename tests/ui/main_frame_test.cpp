// The main window driven offscreen: start-up state, opening an image made by xorriso, saving a
// renamed label (checked with isoinfo and cmp), Save As to zip (checked with 7z), saving an
// image with a folder that could not be read, the save question, the keys the tree and the list pass on, and a screenshot for review.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QSplitter>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "burn_window_test_support.h"
#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/file_filters.h"
#include "platform/utf.h"
#include "dialogs_test_support.h"
#include "support/fixture_tree.h"
#include "support/pax_sparse_map.h"
#include "support/tools.h"
#include "ui/commands/command_ids.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/item_data_source.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "operations/dialogs/qt_text.h"
#include "ui/startup.h"
#include "ui/status_bar.h"
#include "ui/ui_services.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_view.h"
#include "ui/views/file_list_model.h"
#include "ui/views/main_views.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

QApplication* EnsureApplication() {
  if (qApp != nullptr) return qobject_cast<QApplication*>(qApp);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static TempDir config;
  setenv("VELMORABINDER_CONFIG_DIR", config.str().c_str(), 1);
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// What start-up prepares before the window: the archive library and the built-in readers.
void PrepareEngines() {
  static const bool done = [] {
    LoadArchiveLibrary(0);
    RegisterBuiltinModules();
    return true;
  }();
  (void)done;
}

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// An ISO made by xorriso with Joliet names and the label OLD: two folders, a nested one, files.
void MakeImage(const fs::path& source, const fs::path& image, const std::vector<std::string>& extra = {}) {
  fs::create_directories(source / "docs" / "deep");
  fs::create_directories(source / "pics");
  testsupport::WriteFileBytes(source / "readme.txt", testsupport::MakeFileContents("readme", 1000));
  testsupport::WriteFileBytes(source / "docs" / "a.bin", testsupport::MakeFileContents("a", 5000));
  testsupport::WriteFileBytes(source / "docs" / "deep" / "b.bin", testsupport::MakeFileContents("b", 70000));
  testsupport::WriteFileBytes(source / "pics" / "c.dat", testsupport::MakeFileContents("c", 3));
  std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-J", "-V", "OLD"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (const std::string& arg : {std::string("-o"), image.string(), source.string()}) argv.push_back(arg);
  const auto made = RunTool(argv);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// The folder paths isoinfo lists (a path is a folder when another path lies below it).
std::set<std::string> IsoinfoFolders(const fs::path& image) {
  const auto listed = RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
  std::vector<std::string> paths;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  std::set<std::string> folders;
  for (const std::string& path : paths) {
    for (const std::string& other : paths) {
      if (other.size() > path.size() + 1 && other.compare(0, path.size(), path) == 0 && other[path.size()] == '/') {
        folders.insert(path);
      }
    }
  }
  return folders;
}

// Every folder path below the tree's root node, as "/a/b".
void CollectTreePaths(const QAbstractItemModel* model, const QModelIndex& parent, const std::string& prefix,
                      std::set<std::string>* out) {
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex child = model->index(row, 0, parent);
    const std::string path = prefix + "/" + model->data(child, Qt::DisplayRole).toString().toStdString();
    out->insert(path);
    CollectTreePaths(model, child, path, out);
  }
}

std::string IsoinfoVolumeId(const fs::path& image) {
  const auto info = RunTool({"isoinfo", "-d", "-i", image.string()});
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Volume id:", 0) == 0) {
      std::string id = line.substr(10);
      id.erase(0, id.find_first_not_of(' '));
      id.erase(id.find_last_not_of(' ') + 1);
      return id;
    }
  }
  return {};
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    PrepareEngines();
    SetMessageBoxResponder([this](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      return messageAnswer != 0 ? messageAnswer : ((style & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL);
    });
    SetFileDialogResponder([this](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      requests.push_back(request);
      if (dialogAnswers.empty()) return std::nullopt;
      FileDialogAnswer answer = dialogAnswers.front();
      dialogAnswers.erase(dialogAnswers.begin());
      return answer;
    });
    frame = std::make_unique<CMainFrame>();
  }

  void TearDown() override {
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
    SetFileDialogResponder({});
  }

  void OpenFixtureImage(const std::vector<std::string>& extra = {}) {
    MakeImage(dir.path() / "src", image, extra);
    ASSERT_EQ(frame->OpenDocument(U16(image.string())), 1);
  }

  void ShowActive() {
    frame->show();
    QApplication::setActiveWindow(frame.get());
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QApplication::processEvents();
  }

  void SaveRenamedRootAndCompare();

  // Each progress window that stays open with what it names adds its messages to `messages`
  // and is closed, as the user reads and closes it.
  static void CollectProgressMessages(QString* messages) {
    SetDialogResponder([messages](QDialog* dialog) {
      auto* progress = qobject_cast<CProgressDlg*>(dialog);
      if (progress == nullptr) return;
      auto* poll = new QTimer(progress);
      QObject::connect(poll, &QTimer::timeout, progress, [messages, progress, poll] {
        if (!progress->IsFinishedAndKeptOpen()) return;
        poll->stop();
        *messages += progress->MessagesText();
        ClickCtrl(progress, IDCANCEL_CTRL);
      });
      poll->start(20);
    });
  }

  TempDir dir;
  fs::path image = dir.path() / "old.iso";
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
  int messageAnswer = 0;
  std::vector<FileDialogRequest> requests;
  std::vector<FileDialogAnswer> dialogAnswers;
};

TEST_F(MainFrameTest, BareStartShowsANewZipArchiveAndItsTotals) {
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->kind, DOC_KIND_ARCHIVE);
  EXPECT_EQ(g_currentDocument->archiveSubKind, 1);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmorabinder - New Archive.zip"));
  frame->StatusBar()->UpdateCounts();
  EXPECT_EQ(ToQString(frame->StatusBar()->TotalText()).left(17), QStringLiteral("Total 0 objects, "));
  // Nothing changed yet: Save is off, Save As on.
  EXPECT_FALSE(frame->Action(ID_FILE_SAVE)->isEnabled());
  EXPECT_TRUE(frame->Action(ID_FILE_SAVE_AS)->isEnabled());
  // Every command keeps its numeric id.
  EXPECT_EQ(frame->Action(ID_FILE_OPEN)->data().toInt(), 32846);
}

TEST_F(MainFrameTest, OpeningAnImageShowsTheTreeIsoinfoLists) {
  OpenFixtureImage();
  EXPECT_EQ(frame->windowTitle(), ToQString(u"Velmorabinder - " + U16(image.string())));
  ASSERT_NE(MainTreeView(), nullptr);
  const QAbstractItemModel* model = MainTreeView()->Tree()->model();
  ASSERT_EQ(model->rowCount(), 1);  // the root node
  std::set<std::string> shown;
  CollectTreePaths(model, model->index(0, 0), "", &shown);
  EXPECT_EQ(shown, IsoinfoFolders(image));
  EXPECT_EQ(shown, (std::set<std::string>{"/docs", "/docs/deep", "/pics"}));
  // The root folder holds two folders and one file of 1000 bytes.
  frame->StatusBar()->UpdateCounts();
  EXPECT_EQ(ToQString(frame->StatusBar()->TotalText()).left(17), QStringLiteral("Total 3 objects, "));
  EXPECT_TRUE(ToQString(frame->StatusBar()->TotalText()).contains(QStringLiteral("(1,000 bytes)")))
      << ToQString(frame->StatusBar()->TotalText()).toStdString();
}

// An .iso.xz chosen with File > Open shows what the plain image shows: the folders isoinfo lists
// (no folder of boot images), the image's El Torito record. Saving it after an edit never
// writes into the compressed file: Save asks where the image goes.
TEST_F(MainFrameTest, AnImageInsideAnXzStreamOpensAsTheImageAndSavesElsewhere) {
  if (!testsupport::ToolAvailable("xz")) GTEST_SKIP() << "xz missing";
  MakeImage(dir.path() / "src", image, {"-e", "docs/a.bin", "-no-emul-boot", "-isohybrid-gpt-basdat"});
  ASSERT_EQ(RunTool({"xz", "-k", image.string()}).exitCode, 0);
  const fs::path packed = image.string() + ".xz";
  const std::string packedBytes = testsupport::ReadFileBytes(packed);

  dialogAnswers.push_back({U16(packed.string()), 1});
  frame->Action(ID_FILE_OPEN)->trigger();
  EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.empty() ? u"" : boxes[0]);
  EXPECT_EQ(frame->windowTitle(), ToQString(u"Velmorabinder - " + U16(packed.string())));
  const QAbstractItemModel* model = MainTreeView()->Tree()->model();
  ASSERT_EQ(model->rowCount(), 1);
  std::set<std::string> shown;
  CollectTreePaths(model, model->index(0, 0), "", &shown);
  EXPECT_EQ(shown, IsoinfoFolders(image));
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_NE(g_currentDocument->bootCatalog, nullptr) << "the El Torito record was not read";

  ASSERT_EQ(RenameVolumeLabel(u"NEW"), 1);
  requests.clear();
  frame->Action(ID_FILE_SAVE)->trigger();  // the save dialog is cancelled
  EXPECT_EQ(requests.size(), 1u) << "Save did not ask where the image goes";
  EXPECT_TRUE(testsupport::ReadFileBytes(packed) == packedBytes) << "the compressed file was written";
}

// A FAT volume (mkfs.fat, folders by mmd) inside an xz stream, chosen with File > Open, shows the
// folders mtools lists, read by the program's own FAT reader, and opens read-only: nothing is
// written back into the compressed file.
TEST_F(MainFrameTest, AFatVolumeInsideAnXzStreamShowsItsFolders) {
  for (const char* tool : {"xz", "mkfs.fat", "mmd"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path fat = dir.path() / "volume.img";
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", "16", fat.string(), "20480"}).exitCode, 0);
  ASSERT_EQ(RunTool({"mmd", "-i", fat.string(), "::Café", "::Café/Inner", "::Other"}).exitCode, 0);
  ASSERT_EQ(RunTool({"xz", "-k", fat.string()}).exitCode, 0);
  const fs::path packed = fat.string() + ".xz";

  dialogAnswers.push_back({U16(packed.string()), 1});
  frame->Action(ID_FILE_OPEN)->trigger();
  EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.empty() ? u"" : boxes[0]);
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->kind, DOC_KIND_PARTITION);
  EXPECT_NE(g_currentDocument->readOnly, 0);
  const QAbstractItemModel* model = MainTreeView()->Tree()->model();
  ASSERT_EQ(model->rowCount(), 1);
  std::set<std::string> shown;
  CollectTreePaths(model, model->index(0, 0), "", &shown);
  EXPECT_EQ(shown, (std::set<std::string>{"/Café", "/Café/Inner", "/Other"}));
}

void MainFrameTest::SaveRenamedRootAndCompare() {
  ASSERT_NE(g_currentDocument, nullptr);
  const fs::path before = dir.path() / "before.iso";
  fs::copy_file(image, before);
  ASSERT_EQ(RenameVolumeLabel(u"NEW"), 1);
  EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
  ASSERT_TRUE(frame->Action(ID_FILE_SAVE)->isEnabled());
  ASSERT_TRUE(frame->RunCommand(ID_FILE_SAVE));
  EXPECT_TRUE(requests.empty());  // saved in place, no dialog
  EXPECT_EQ(IsoinfoVolumeId(image), "NEW");
  // The document was opened again from the file: unmodified, same path.
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*')));

  // cmp -l: every changed byte lies in a volume identifier field (bytes 40-71) of a volume
  // descriptor (sectors 16 on).
  const auto compared = RunTool({"cmp", "-l", before.string(), image.string()});
  ASSERT_EQ(compared.exitCode, 1);
  std::istringstream lines(compared.output);
  int changed = 0;
  for (std::string line; std::getline(lines, line);) {
    const long offset = std::stol(line) - 1;
    const long sector = offset / 2048;
    const long within = offset % 2048;
    EXPECT_GE(sector, 16) << line;
    EXPECT_LT(sector, 32) << line;
    EXPECT_TRUE(within >= 40 && within < 72) << line << " sector " << sector << " byte " << within;
    ++changed;
  }
  EXPECT_GT(changed, 0);
  EXPECT_EQ(fs::file_size(before), fs::file_size(image));
}

// xorriso's own image: its data preparer text is longer than 64 characters.
TEST_F(MainFrameTest, SavingARenamedRootChangesOnlyTheLabel) {
  OpenFixtureImage();
  SaveRenamedRootAndCompare();
}

// The same with texts that fit every descriptor's fields.
TEST_F(MainFrameTest, SavingARenamedRootWithShortTextsChangesOnlyTheLabel) {
  OpenFixtureImage({"-preparer", "TESTS", "-A", "APP"});
  SaveRenamedRootAndCompare();
}

TEST_F(MainFrameTest, SaveAsZipWritesAnArchive7zLists) {
  OpenFixtureImage();
  const fs::path zip = dir.path() / "out";
  // The "Zip Archives" filter (the sixth for an ISO) chosen and a name without extension:
  // ".zip" is appended.
  dialogAnswers.push_back({U16(zip.string()), 6});
  ASSERT_TRUE(frame->RunCommand(ID_FILE_SAVE_AS));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  // The name keeps the image's own extension, whose filter is shown first.
  EXPECT_EQ(requests[0].initialName, u"old.iso");
  EXPECT_EQ(requests[0].filterIndex, 1);
  const fs::path written = dir.path() / "out.zip";
  std::string listing;
  for (const auto& item : fs::directory_iterator(dir.path())) listing += item.path().filename().string() + " ";
  ASSERT_TRUE(fs::exists(written)) << listing << (boxes.empty() ? std::string() : platform::Utf16ToUtf8(boxes[0]));
  const auto listed = RunTool({"7z", "l", "-ba", "-slt", written.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  for (const char* path : {"Path = readme.txt", "Path = docs/a.bin", "Path = docs/deep/b.bin", "Path = pics/c.dat"}) {
    EXPECT_NE(listed.output.find(path), std::string::npos) << path << "\n" << listed.output;
  }
  const auto tested = RunTool({"7z", "t", written.string()});
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  // The saved archive is the document now.
  EXPECT_EQ(frame->windowTitle(), ToQString(u"Velmorabinder - " + U16(written.string())));
}

// Save As offers what the document can be written as, and shows the filter of its own
// extension first.
TEST_F(MainFrameTest, SaveAsFiltersFollowTheDocumentKind) {
  const QStringList everything = {
      QStringLiteral("Standard ISO Images (*.iso)"), QStringLiteral("BIN Image Files (*.bin)"),
      QStringLiteral("DAA Image Files (*.daa)"),     QStringLiteral("Extended Disc Image Files (*.xdi)"),
      QStringLiteral("Mountable Archives (*.kvf)"),  QStringLiteral("Zip Archives (*.zip)"),
      QStringLiteral("7z Archives (*.7z)")};
  struct Case {
    int newCommand;  // 0: the opened ISO
    std::u16string initialName;
    int filterIndex;
  };
  const Case cases[] = {
      {0, u"old.iso", 1},
      {ID_FILE_NEW_ZIP, u"New Archive.zip", 6},
      {ID_FILE_NEW_7Z, u"New Archive.7z", 7},
      {ID_FILE_NEW_KVF, u"New Archive.kvf", 5},
      {ID_FILE_NEW_XDI, u"New Archive.xdi", 4},
      {ID_FILE_NEW_IMAGE, u"New Archive.iso", 1},
  };
  OpenFixtureImage();
  for (const Case& c : cases) {
    if (c.newCommand != 0) {
      ASSERT_TRUE(frame->RunCommand(c.newCommand));
    }
    requests.clear();
    frame->RunCommand(ID_FILE_SAVE_AS);  // cancelled
    ASSERT_EQ(requests.size(), 1u) << c.newCommand;
    EXPECT_EQ(ToQtNameFilters(requests[0].filters), everything) << c.newCommand;
    EXPECT_EQ(requests[0].initialName, c.initialName) << c.newCommand;
    EXPECT_EQ(requests[0].filterIndex, c.filterIndex) << c.newCommand;
  }
}

// Ctrl+S over the document's own file asks nothing: only the renamed file's name changes, every
// file's bytes stay.
TEST_F(MainFrameTest, SavingOverItsOwnFileAsksNothing) {
  OpenFixtureImage();
  ShowActive();
  TreeEntry* readme = nullptr;
  for (TreeEntry* e = g_currentDocument->rootFolder->firstEntry; e != nullptr; e = e->nextEntry) {
    if (e->name == u"readme.txt") readme = e;
  }
  ASSERT_NE(readme, nullptr);
  ASSERT_EQ(RenameListItem(readme, u"renamed.txt"), 0);
  MainFileView()->List()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.empty() ? std::u16string() : boxes[0]);
  EXPECT_TRUE(requests.empty());
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  const auto listed = RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
  EXPECT_NE(listed.output.find("/renamed.txt"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("/readme.txt"), std::string::npos) << listed.output;
  const fs::path out = dir.path() / "out";
  const auto extracted = RunTool({"osirrox", "-indev", image.string(), "-extract", "/", out.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  const fs::path src = dir.path() / "src";
  const std::pair<fs::path, fs::path> same[] = {{src / "readme.txt", out / "renamed.txt"},
                                                {src / "docs" / "a.bin", out / "docs" / "a.bin"},
                                                {src / "docs" / "deep" / "b.bin", out / "docs" / "deep" / "b.bin"},
                                                {src / "pics" / "c.dat", out / "pics" / "c.dat"}};
  for (const auto& [before, after] : same) {
    const auto compared = RunTool({"cmp", "-l", before.string(), after.string()});
    EXPECT_EQ(compared.exitCode, 0) << after << "\n" << compared.output;
  }
}

TEST_F(MainFrameTest, CancelToTheSaveQuestionKeepsEverything) {
  OpenFixtureImage();
  const std::string bytesBefore = testsupport::ReadFileBytes(image);
  ASSERT_EQ(RenameVolumeLabel(u"CHANGED"), 1);
  ImageDocument* doc = g_currentDocument;
  messageAnswer = IDCANCEL;
  for (int command : {ID_FILE_CLOSE, ID_FILE_NEW_ZIP, ID_FILE_OPEN}) {
    boxes.clear();
    frame->RunCommand(command);
    ASSERT_EQ(boxes.size(), 1u) << command;
    EXPECT_EQ(boxes[0], u"The current file has been changed. Do you want to save it?");
    EXPECT_EQ(g_currentDocument, doc) << command;
    EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  }
  EXPECT_TRUE(requests.empty());  // Open asked nothing more
  frame->show();
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(g_currentDocument, doc);
  EXPECT_EQ(testsupport::ReadFileBytes(image), bytesBefore);
  // "No" goes on without saving.
  messageAnswer = IDNO;
  frame->RunCommand(ID_FILE_CLOSE);
  EXPECT_NE(g_currentDocument, doc);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmorabinder - New Archive.zip"));
  EXPECT_EQ(testsupport::ReadFileBytes(image), bytesBefore);
}

// A change saved through the question that every way of leaving the document asks ("Yes"):
// the image holds the change (isoinfo), and the window then shows a document with nothing to
// save, also when the file dialog of Open was cancelled after the save.
TEST_F(MainFrameTest, ASaveThroughTheSaveQuestionLeavesNothingMarked) {
  const fs::path other = dir.path() / "other.iso";
  struct Case {
    const char* what;
    std::function<void()> leave;
    bool windowStays;
  };
  auto fromFileMenu = [this](int command) {
    QApplication::setActiveWindow(frame.get());
    EXPECT_TRUE(dialogtest::ChooseFromPopup([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, command));
  };
  auto listKey = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QAbstractItemView* list = MainFileView()->List()->ActiveView();
    list->setFocus();
    QTest::keyClick(list, key, modifiers);
    QApplication::processEvents();
  };
  const std::vector<Case> cases = {
      {"Ctrl+O, then Cancel in the file dialog", [&] { listKey(Qt::Key_O, Qt::ControlModifier); }, true},
      {"Ctrl+O, then another image",
       [&] {
         dialogAnswers.push_back({U16(other.string()), 1});
         listKey(Qt::Key_O, Qt::ControlModifier);
       },
       true},
      {"the toolbar's New", [&] {
         CSkinToolButton* button = frame->MainToolBar()->Button(ID_FILE_NEW_TOOLBAR);
         ASSERT_NE(button, nullptr);
         QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
       }, true},
      {"File > Close", [&] { fromFileMenu(ID_FILE_CLOSE); }, true},
      {"File > Recent Files > 1",
       [&] {
         QApplication::setActiveWindow(frame.get());
         bool chosen = false;
         dialogtest::WithPopup([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, [&](QMenu* menu) {
           for (int step = 0; step < 40 && !chosen; ++step) {
             QTest::keyClick(menu, Qt::Key_Down);
             const QAction* active = menu->activeAction();
             QMenu* sub = active != nullptr ? active->menu() : nullptr;
             if (sub == nullptr || sub->actions().isEmpty() || sub->actions().front()->data().toInt() != ID_FILE_RECENT_FIRST) {
               continue;
             }
             QTest::keyClick(menu, Qt::Key_Right);
             chosen = dialogtest::ChooseInMenu(sub, ID_FILE_RECENT_FIRST);
           }
         });
         EXPECT_TRUE(chosen);
       },
       true},
      {"an image dropped on the window",
       [&] {
         QMimeData data;
         data.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
         // On the status bar: the panes add what is dropped on them.
         const QWidget* statusBar = frame->statusBar();
         const QPointF at(statusBar->mapTo(frame.get(), statusBar->rect().center()));
         QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(frame.get(), &enter);
         QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(frame.get(), &drop);
         QTRY_VERIFY(g_currentDocument != nullptr && g_currentDocument->imagePath == U16(other.string()));
       },
       true},
      {"File > Exit", [&] { fromFileMenu(ID_APP_EXIT); }, false},
  };
  MakeImage(dir.path() / "other-src", other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "src");
    fs::remove(image);
    MakeImage(dir.path() / "src", image);
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(U16(image.string())), 1);
    ShowActive();
    QTRY_VERIFY(frame->StartupDone());
    // The user's change: readme.txt deleted with the Delete key, the question answered Yes.
    messageAnswer = IDYES;
    CFileListCtrl* list = MainFileView()->List();
    int row = -1;
    for (int r = 0; r < list->Model()->rowCount(); ++r) {
      if (list->Model()->EntryAt(r) != nullptr && list->Model()->EntryAt(r)->name == u"readme.txt") row = r;
    }
    ASSERT_GE(row, 0);
    QTest::mouseClick(list->ActiveView()->viewport(), Qt::LeftButton, {},
                      list->ActiveView()->visualRect(list->Model()->index(row, 0)).center());
    listKey(Qt::Key_Delete, {});
    ASSERT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    boxes.clear();
    requests.clear();
    c.leave();
    QApplication::processEvents();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], u"The current file has been changed. Do you want to save it?");
    const auto listed = RunTool({"isoinfo", "-J", "-f", "-i", image.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_EQ(listed.output.find("/readme.txt"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("/docs/a.bin"), std::string::npos) << listed.output;
    if (!c.windowStays) {
      EXPECT_FALSE(frame->isVisible());
      continue;
    }
    ASSERT_NE(g_currentDocument, nullptr);
    EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();
    frame->UpdateCommandStates();
    QApplication::processEvents();
    CSkinToolButton* save = frame->MainToolBar()->Button(ID_FILE_SAVE);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    if (std::string(c.what).find("Cancel") != std::string::npos) {
      // The window shows the image as saved.
      EXPECT_EQ(g_currentDocument->imagePath, U16(image.string()));
      EXPECT_EQ(FindEntryByName(g_currentDocument->rootFolder, u"readme.txt"), nullptr);
    }
  }
}

TEST_F(MainFrameTest, KeysOfTheTreeAndListRunTheirCommandOnce) {
  OpenFixtureImage();
  ShowActive();
  QWidget* tree = MainTreeView()->Tree();
  QWidget* list = MainFileView()->List();
  struct Case {
    QWidget* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    size_t dialogs;  // open or save dialogs expected
  };
  const std::vector<Case> cases = {
      {tree, Qt::Key_O, Qt::ControlModifier, 1},
      {list, Qt::Key_O, Qt::ControlModifier, 1},
      {frame.get(), Qt::Key_O, Qt::ControlModifier, 1},
      // Function keys are not letters: Ctrl+F4 is not Save, Ctrl+F7 not Paste.
      {tree, Qt::Key_F4, Qt::ControlModifier, 0},
      {list, Qt::Key_F7, Qt::ControlModifier, 0},
      {list, Qt::Key_F15, Qt::ControlModifier, 0},
  };
  for (const Case& c : cases) {
    requests.clear();
    c.target->setFocus();
    QApplication::processEvents();
    QTest::keyClick(c.target, c.key, c.modifiers);
    QApplication::processEvents();
    EXPECT_EQ(requests.size(), c.dialogs) << "key " << c.key;
  }
  // Ctrl+S on a changed document without a file asks for a name once.
  frame->RunCommand(ID_FILE_NEW_ZIP);
  SetDocumentModified(kModifiedEntries);
  requests.clear();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].initialName, u"New Archive.zip");
}

// Extract with nothing selected takes the whole image; the files equal what osirrox extracts.
TEST_F(MainFrameTest, ExtractCommandWithNothingSelectedExtractsTheWholeImage) {
  OpenFixtureImage();
  const fs::path ours = dir.path() / "ours";
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directories(ours);
  int extractDialogs = 0;
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* extract = qobject_cast<CExtractDlg*>(dialog)) {
      ++extractDialogs;
      extract->PathCombo()->setEditText(QString::fromStdString(ours.string()));
      ClickCtrl(extract, 1);
    }
  });
  MainFileView()->List()->setFocus();
  ASSERT_TRUE(frame->RunCommand(ID_ACTION_EXTRACT));
  SetDialogResponder(nullptr);
  EXPECT_EQ(extractDialogs, 1);
  const auto extracted = RunTool({"osirrox", "-indev", image.string(), "-extract", "/", theirs.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  const auto compared = RunTool({"diff", "-r", ours.string(), theirs.string()});
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
}

// Entries the extraction cannot write are listed in the progress window, which stays open
// with them; the rest is written: a tar (tar) with a link to a folder outside and a file below
// it, an ISO 9660 image (genisoimage, one name patched to "..") whose reader left that entry
// out of the tree, a tar whose sparse file's map asks for more data than the member holds (GNU
// tar fails on it), and an NTFS volume whose record of one file holds a resident value longer
// than its attribute (ntfscat refuses it). The extraction starts from the toolbar's button.
TEST_F(MainFrameTest, ExtractListsTheEntriesItCannotWriteInTheProgressWindow) {
  const fs::path src = dir.path() / "src";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(src / "iso");
  fs::create_directories(outside);
  testsupport::WriteFileBytes(src / "a.txt", "a");
  testsupport::WriteFileBytes(src / "z.txt", "z");
  fs::create_directory_symlink(outside, src / "lnk");
  const fs::path tar = dir.path() / "link.tar";
  ASSERT_EQ(RunTool({"tar", "-C", src.string(), "-cf", tar.string(), "a.txt", "lnk"}).exitCode, 0);
  fs::remove(src / "lnk");
  fs::create_directories(src / "lnk");
  testsupport::WriteFileBytes(src / "lnk" / "file", "through the link");
  ASSERT_EQ(RunTool({"tar", "-C", src.string(), "-rf", tar.string(), "lnk/file", "z.txt"}).exitCode, 0);
  testsupport::WriteFileBytes(src / "iso" / "ZZ", "dot dot");
  testsupport::WriteFileBytes(src / "iso" / "OK.TXT", "ok");
  const fs::path iso = dir.path() / "dots.iso";
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-N", "-o", iso.string(), (src / "iso").string()}).exitCode, 0);
  {
    // Without version numbers a name without a dot ends in one: "ZZ." becomes "..".
    std::string bytes = testsupport::ReadFileBytes(iso);
    const size_t at = bytes.find(std::string("\x03ZZ.", 4));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string("\x02..\0", 4));
    testsupport::WriteFileBytes(iso, bytes);
  }
  struct Case {
    fs::path document;
    std::string named;
    std::set<std::string> written;
  };
  // A sparse file whose second region's length is raised from 4096 to 409600 in its map.
  fs::create_directories(src / "sparse");
  {
    std::ofstream holes(src / "sparse" / "holes.bin", std::ios::binary);
    holes << std::string(4096, 'a');
    holes.seekp(598016);
    holes << std::string(4096, 'b');
  }
  fs::resize_file(src / "sparse" / "holes.bin", 1u << 20);
  testsupport::WriteFileBytes(src / "sparse" / "after.txt", "after");
  const fs::path sparse = dir.path() / "sparse.tar";
  ASSERT_EQ(RunTool({"tar", "--sparse", "--format=pax", "-C", (src / "sparse").string(), "-cf", sparse.string(),
                     "holes.bin", "after.txt"}).exitCode, 0);
  {
    std::string bytes = testsupport::ReadFileBytes(sparse);
    ASSERT_TRUE(testsupport::ReplaceSparseMapNumber(bytes, "598016", "4096", "409600"));
    testsupport::WriteFileBytes(sparse, bytes);
  }
  ASSERT_NE(RunTool({"tar", "-xf", sparse.string(), "-C", dir.path().string(), "-O"}).exitCode, 0);
  const fs::path ntfs = dir.path() / "fields.ntfs";
  testsupport::WriteFileBytes(ntfs, "");
  fs::resize_file(ntfs, 8u << 20);
  ASSERT_EQ(RunTool({"mkntfs", "-F", "-f", "-q", ntfs.string()}).exitCode, 0);
  for (const char* name : {"small.txt", "kept.txt"}) {
    testsupport::WriteFileBytes(src / name, name);
    ASSERT_EQ(RunTool({"ntfscp", ntfs.string(), (src / name).string(), name}).exitCode, 0);
  }
  const auto inode = RunTool({"ntfsinfo", "-F", "/small.txt", ntfs.string()});
  const size_t number = inode.output.find("Dumping Inode ");
  ASSERT_NE(number, std::string::npos) << inode.output;
  const std::string record = std::to_string(std::stoul(inode.output.substr(number + 14)));
  ASSERT_EQ(RunTool({"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_ntfs_fields.py", ntfs.string(),
                     record + ":value-length:80"}).exitCode, 0);
  ASSERT_NE(RunTool({"ntfscat", "-i", record, ntfs.string()}).exitCode, 0);
  const Case cases[] = {
      {tar, "Skipping lnk/file ...    A file or link of that name stands where a folder must be.", {"a.txt", "lnk", "z.txt"}},
      {iso, "Skipping .. ...    The file name is not allowed!", {"OK.TXT"}},
      {sparse,
       "Skipping holes.bin ...    The data of this sparse file end before its map does: the archive is damaged or cut "
       "short.",
       {"after.txt"}},
      {ntfs, "Skipping small.txt ...    The entry's record in the image is damaged: the entry cannot be read.",
       {"kept.txt"}},
  };
  ShowActive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.filename().string());
    ASSERT_EQ(frame->OpenDocument(U16(c.document.string())), 1);
    const fs::path out = dir.path() / ("out-" + c.document.filename().string());
    QString messages;
    bool keptOpen = false;
    SetDialogResponder([&](QDialog* dialog) {
      if (auto* extract = qobject_cast<CExtractDlg*>(dialog)) {
        extract->PathCombo()->setEditText(QString::fromStdString(out.string()));
        ClickCtrl(extract, 1);
        return;
      }
      auto* progress = qobject_cast<CProgressDlg*>(dialog);
      if (progress == nullptr) return;
      auto* poll = new QTimer(progress);
      QObject::connect(poll, &QTimer::timeout, progress, [&, progress, poll] {
        if (!progress->IsFinishedAndKeptOpen()) return;
        poll->stop();
        keptOpen = true;
        messages = progress->MessagesText();
        ClickCtrl(progress, IDCANCEL_CTRL);
      });
      poll->start(20);
    });
    MainFileView()->List()->setFocus();
    QApplication::processEvents();
    CSkinToolButton* extract = frame->MainToolBar()->Button(ID_ACTION_EXTRACT);
    ASSERT_NE(extract, nullptr);
    ASSERT_TRUE(extract->isEnabled());
    QTest::mouseClick(extract, Qt::LeftButton);
    SetDialogResponder(nullptr);
    EXPECT_TRUE(keptOpen);
    EXPECT_EQ(messages.toStdString(), c.named + "\r\n");
    std::set<std::string> written;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
      if (!item.is_directory()) written.insert(fs::relative(item.path(), out).string());
    }
    EXPECT_EQ(written, c.written);
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// An image (xorriso, one folder's record damaged by the tests' script) whose folder BROKEN
// could not be read, changed and saved: Ctrl+S names the folder in the progress window and
// leaves the image as it was (it still holds the folder's contents), the document still
// changed; Save As writes a zip of everything else (7z lists it) and names the folder too.
TEST_F(MainFrameTest, SavingAnImageWithAFolderItCouldNotReadNamesItAndKeepsTheImage) {
  const fs::path src = dir.path() / "src";
  fs::create_directories(src / "BROKEN");
  fs::create_directories(src / "FINE");
  testsupport::WriteFileBytes(src / "BROKEN" / "lost.txt", "lost");
  testsupport::WriteFileBytes(src / "FINE" / "kept.txt", "kept");
  testsupport::WriteFileBytes(src / "top.txt", "top");
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "--norock", "-o", image.string(), src.string()}).exitCode, 0);
  const auto damaged =
      RunTool({"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_iso_folder.py", image.string(), "BROKEN"});
  ASSERT_EQ(damaged.exitCode, 0) << damaged.errors;
  const std::string bytesBefore = testsupport::ReadFileBytes(image);
  ASSERT_EQ(frame->OpenDocument(U16(image.string())), 1);
  ShowActive();
  TreeEntry* top = nullptr;
  for (TreeEntry* e = g_currentDocument->rootFolder->firstEntry; e != nullptr; e = e->nextEntry) {
    if (e->name == u"TOP.TXT") top = e;
  }
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(RenameListItem(top, u"renamed.txt"), 0);

  // The progress window stays open with what it names; the test reads it and closes it.
  QString messages;
  CollectProgressMessages(&messages);
  const QString named =
      QStringLiteral("Skipping BROKEN ...    The folder could not be read: its contents are missing.\r\n");
  boxes.clear();
  MainFileView()->List()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(messages, named);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], U16(image.string()) + u"\r\n\r\nThe file was not replaced: the entries named were not "
                                            u"written, and it still holds them.");
  EXPECT_EQ(testsupport::ReadFileBytes(image), bytesBefore);
  ASSERT_NE(g_currentDocument, nullptr);
  EXPECT_NE(g_currentDocument->modifiedMask, 0u);

  messages.clear();
  const fs::path zip = dir.path() / "rest.zip";
  dialogAnswers.push_back({U16(zip.string()), 6});  // the "Zip Archives" filter
  frame->RunCommand(ID_FILE_SAVE_AS);
  SetDialogResponder(nullptr);
  EXPECT_EQ(messages, named);
  const auto listed = RunTool({"7z", "l", "-ba", "-slt", zip.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  std::set<std::string> paths;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Path = ", 0) == 0) paths.insert(line.substr(7));
  }
  EXPECT_EQ(paths, (std::set<std::string>{"BROKEN", "FINE", "FINE/KEPT.TXT", "renamed.txt"}));

  // The user deletes the folder that could not be read: what was missing goes with it, and
  // Ctrl+S now saves the image whole, naming nothing.
  CFileListCtrl* list = MainFileView()->List();
  int brokenRow = -1;
  for (int row = 0; row < list->Model()->rowCount(); ++row) {
    if (list->Model()->EntryAt(row)->name == u"BROKEN") brokenRow = row;
  }
  ASSERT_GE(brokenRow, 0);
  list->Selection()->clearSelection();
  list->SelectRow(brokenRow, true);
  list->ActiveView()->setFocus();
  messageAnswer = IDYES;
  QTest::keyClick(list->ActiveView(), Qt::Key_Delete);
  messageAnswer = 0;
  boxes.clear();
  messages.clear();
  SetDialogResponder([](QDialog* dialog) {
    if (auto* progress = qobject_cast<CProgressDlg*>(dialog); progress != nullptr && progress->IsFinishedAndKeptOpen()) {
      ClickCtrl(progress, IDCANCEL_CTRL);
    }
  });
  QTest::keyClick(list->ActiveView(), Qt::Key_S, Qt::ControlModifier);
  QApplication::processEvents();
  SetDialogResponder(nullptr);
  EXPECT_TRUE(boxes.empty()) << platform::Utf16ToUtf8(boxes.empty() ? u"" : boxes[0]);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  const auto found = RunTool({"xorriso", "-indev", image.string(), "-find", "/", "-type", "f"});
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_NE(found.output.find("/FINE/KEPT.TXT"), std::string::npos) << found.output;
  EXPECT_NE(found.output.find("/renamed.txt"), std::string::npos) << found.output;
  EXPECT_EQ(found.output.find("BROKEN"), std::string::npos) << found.output;
}

// An ext2 volume (mke2fs -d) whose f.bin starts past the volume (debugfs "sif"): Save As, picked
// from the File menu, names the file and the reason in the progress window, writes everything
// else (xorriso reads it back), and the file leaves the file list; a second Save As names it
// again as a file left out.
TEST_F(MainFrameTest, SavingAnImageWithAFileItCannotReadNamesItAndWritesTheRest) {
  for (const char* tool : {"mke2fs", "debugfs"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "a.txt", "alpha");
  testsupport::WriteFileBytes(src / "f.bin", testsupport::MakeFileContents("f", 20000));
  testsupport::WriteFileBytes(src / "z.txt", "omega");
  const fs::path ext2 = dir.path() / "e2.img";
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src.string(), ext2.string(), "1M"}).exitCode, 0);
  ASSERT_EQ(RunTool({"debugfs", "-w", "-R", "sif f.bin block[0] 10000000", ext2.string()}).exitCode, 0);
  ASSERT_EQ(frame->OpenDocument(U16(ext2.string())), 1);
  ShowActive();

  QString messages;
  CollectProgressMessages(&messages);
  const fs::path first = dir.path() / "rest.iso";
  dialogAnswers.push_back({U16(first.string()), 1});
  ASSERT_TRUE(dialogtest::TriggerMenuCommand(frame.get(), ID_FILE_SAVE_AS));
  EXPECT_TRUE(messages.startsWith(QStringLiteral("Skipping f.bin ...    "))) << messages.toStdString();
  EXPECT_TRUE(messages.contains(QStringLiteral("damaged"))) << messages.toStdString();
  const auto found = RunTool({"xorriso", "-indev", first.string(), "-find", "/", "-type", "f"});
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_NE(found.output.find("/a.txt"), std::string::npos) << found.output;
  EXPECT_NE(found.output.find("/z.txt"), std::string::npos) << found.output;
  EXPECT_EQ(found.output.find("f.bin"), std::string::npos) << found.output;
  CFileListCtrl* list = MainFileView()->List();
  for (int row = 0; row < list->Model()->rowCount(); ++row) EXPECT_NE(list->Model()->EntryAt(row)->name, u"f.bin");

  messages.clear();
  const fs::path second = dir.path() / "again.iso";
  dialogAnswers.push_back({U16(second.string()), 1});
  ASSERT_TRUE(dialogtest::TriggerMenuCommand(frame.get(), ID_FILE_SAVE_AS));
  SetDialogResponder(nullptr);
  EXPECT_EQ(messages, QStringLiteral("Skipping f.bin ...    The file's data could not be read.\r\n"));
  EXPECT_TRUE(fs::exists(second));
}

// A changed document is not extracted: the user is told to save first.
TEST_F(MainFrameTest, ExtractRefusesAChangedDocument) {
  OpenFixtureImage();
  ASSERT_EQ(RenameVolumeLabel(u"X"), 1);
  int extractDialogs = 0;
  SetDialogResponder([&](QDialog* dialog) {
    if (qobject_cast<CExtractDlg*>(dialog) != nullptr) ++extractDialogs;
    dialog->reject();
  });
  frame->RunCommand(ID_ACTION_EXTRACT);
  SetDialogResponder(nullptr);
  EXPECT_EQ(extractDialogs, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"The current file has been changed. You need save it first.");
}

TEST_F(MainFrameTest, FocusedPaneFollowsTheKeyboardFocus) {
  OpenFixtureImage();
  ShowActive();
  MainTreeView()->Tree()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(frame->GetFocusedPane(), 1);
  EXPECT_EQ(GetFocusedPane(), ViewPane::kFolderTree);
  MainFileView()->List()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(frame->GetFocusedPane(), 2);
}

// The path box may lose the keyboard only while the window is torn down; that focus change must
// not reach panes already destroyed.
TEST_F(MainFrameTest, ClosingTheWindowWithThePathBoxFocusedEndsCleanly) {
  ShowActive();
  QWidget* pathBox = frame->NavigationBar()->EditBox();
  // A run that mails its file hides the window before it ends; a late activation can still give
  // the hidden window the keyboard.
  frame->hide();
  QApplication::processEvents();
  QApplication::setActiveWindow(frame.get());
  pathBox->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), pathBox);
  frame.reset();
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST_F(MainFrameTest, AWorkersMessageBoxIsAnsweredOnTheUiThread) {
  std::atomic<bool> onUiThread{false};
  const std::thread::id uiThread = std::this_thread::get_id();
  SetMessageBoxResponder([&](std::u16string_view, unsigned, std::u16string_view) {
    onUiThread = std::this_thread::get_id() == uiThread;
    return IDYES;
  });
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = GetViewServices().ShowMessageBox(u"question?", MB_YESNO, {}, false); });
  while (answer.load() == 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(answer.load(), IDYES);
  EXPECT_TRUE(onUiThread.load());
}

TEST_F(MainFrameTest, StatusBarCountsOnceForABurstOfRequests) {
  CMainStatusBar* bar = frame->StatusBar();
  QApplication::processEvents();
  const int before = bar->RecountCount();
  for (int i = 0; i < 10; ++i) bar->ScheduleUpdate();
  QTRY_COMPARE(bar->RecountCount(), before + 1);
  QApplication::processEvents();
  EXPECT_EQ(bar->RecountCount(), before + 1);
}

// Enter opens the folder row, Backspace and Alt+Up go back up, from the list and from the tree;
// Tab leaves the list for the next pane instead of moving between its cells.
TEST_F(MainFrameTest, EnterBackspaceAltUpAndTabMoveThroughTheFolders) {
  OpenFixtureImage();
  ShowActive();
  CFileListCtrl* list = MainFileView()->List();
  QWidget* listView = list->ActiveView();
  QWidget* tree = MainTreeView()->Tree();
  auto rowNamed = [&](std::u16string_view name) {
    for (int row = 0; row < list->Model()->rowCount(); ++row) {
      if (list->Model()->EntryAt(row)->name == name) return row;
    }
    return -1;
  };
  auto currentName = [] {
    if (g_currentFolder == nullptr) return std::u16string(u"-");
    if (g_currentFolder == g_currentDocument->rootFolder) return std::u16string(u"/");
    return g_currentFolder->ownEntry != nullptr ? g_currentFolder->ownEntry->name.str() : std::u16string(u"?");
  };
  ASSERT_EQ(g_currentFolder, g_currentDocument->rootFolder);
  const std::u16string rootName = u"/";
  struct Case {
    QWidget* target;
    std::u16string select;  // a row of the list to select first
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::u16string folder;  // the folder shown afterwards
  };
  const std::vector<Case> cases = {
      {listView, u"docs", Qt::Key_Return, Qt::NoModifier, u"docs"},
      {listView, u"deep", Qt::Key_Enter, Qt::KeypadModifier, u"deep"},
      {listView, u"", Qt::Key_Backspace, Qt::NoModifier, u"docs"},
      {listView, u"", Qt::Key_Up, Qt::AltModifier, rootName},
      {listView, u"", Qt::Key_Backspace, Qt::NoModifier, rootName},  // the root has no parent
      {listView, u"pics", Qt::Key_Return, Qt::NoModifier, u"pics"},
      {tree, u"", Qt::Key_Backspace, Qt::NoModifier, rootName},
      {listView, u"docs", Qt::Key_Return, Qt::NoModifier, u"docs"},
      {tree, u"", Qt::Key_Up, Qt::AltModifier, rootName},
  };
  for (const Case& c : cases) {
    if (!c.select.empty()) {
      const int row = rowNamed(c.select);
      ASSERT_GE(row, 0) << platform::Utf16ToUtf8(c.select);
      list->Selection()->clearSelection();
      list->SelectRow(row, true);
    }
    c.target->setFocus();
    QApplication::processEvents();
    QTest::keyClick(c.target, c.key, c.modifiers);
    QApplication::processEvents();
    EXPECT_EQ(platform::Utf16ToUtf8(currentName()), platform::Utf16ToUtf8(c.folder)) << "key " << c.key;
    // The tree follows the list.
    EXPECT_EQ(MainTreeView()->SelectedFolder(), g_currentFolder) << "key " << c.key;
  }
  // Tab: tree, then the list, then out of the list.
  tree->setFocus();
  QApplication::processEvents();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(frame->GetFocusedPane(), 2);
  EXPECT_EQ(QApplication::focusWidget(), listView);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_NE(frame->GetFocusedPane(), 2) << "Tab stays in the list";
}

// A Video CD opens with its MPEG tracks in the track pane, in the video columns.
TEST_F(MainFrameTest, AVideoCdShowsItsTracksInVideoColumns) {
  const fs::path mpeg = dir.path() / "clip.mpg";
  const fs::path cue = dir.path() / "vcd.cue";
  const fs::path bin = dir.path() / "vcd.bin";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc", "-t", "1",
                                 "-target", "pal-vcd", mpeg.string()},
        std::vector<std::string>{"vcdimager", "-q", "-t", "vcd2", "-c", cue.string(), "-b", bin.string(),
                                 mpeg.string(), mpeg.string()}}) {
    const auto made = RunTool(argv);
    ASSERT_EQ(made.exitCode, 0) << argv[0] << ": " << made.errors;
  }
  frame->resize(900, 640);
  ShowActive();
  ASSERT_EQ(frame->OpenDocument(U16(cue.string())), 1);
  QApplication::processEvents();
  EXPECT_EQ(g_viewKind, VIEW_KIND_VIDEO_CD);
  CISOFileView* tracks = MainTrackView();
  ASSERT_NE(tracks, nullptr);
  EXPECT_TRUE(tracks->isVisible());
  EXPECT_EQ(tracks->Mode(), 3);
  const QAbstractItemModel* model = tracks->List()->Model();
  QStringList titles;
  for (int c = 0; c < model->columnCount(); ++c) titles << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(titles, (QStringList{QStringLiteral("Track"), QStringLiteral("Title"), QStringLiteral("Duration"),
                                 QStringLiteral("Pause"), QStringLiteral("Size")}));
  // Two MPEG tracks, numbered 2 and 3 after the data track, with a video duration "mm:ss:ff".
  ASSERT_EQ(model->rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(model->data(model->index(row, 0), Qt::DisplayRole).toString(), QString::number(row + 2));
    const QString duration = model->data(model->index(row, 2), Qt::DisplayRole).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(duration).hasMatch())
        << duration.toStdString();
  }
  // An ISO opened next puts the pane away again.
  frame->CloseDocument();
  OpenFixtureImage();
  QApplication::processEvents();
  EXPECT_FALSE(tracks->isVisible());
}

// Video CDs made by vcdimager from MPEG clips that ffmpeg encodes, one clip per track.
class VideoCdFrameTest : public MainFrameTest {
 protected:
  // The clips, each from another ffmpeg test source so every track differs; the CUE sheet.
  fs::path MakeDisc(const char* kind, const char* target, std::initializer_list<const char*> sources) {
    std::vector<std::string> argv = {"vcdimager", "-q", "-t", kind, "-c", (dir.path() / "disc.cue").string(), "-b",
                                     (dir.path() / "disc.bin").string()};
    for (const char* source : sources) {
      clips.push_back(dir.path() / (std::string(source) + ".mpg"));
      const auto made = RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", std::string(source) + "=d=1",
                                 "-target", target, clips.back().string()});
      EXPECT_EQ(made.exitCode, 0) << made.errors;
      argv.push_back(clips.back().string());
    }
    const auto made = RunTool(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return dir.path() / "disc.cue";
  }

  // Opens the disc in the shown window with the track list focused and `row` selected.
  void OpenWithTrackSelected(const fs::path& cue, int row) {
    frame->resize(900, 640);
    ShowActive();
    ASSERT_EQ(frame->OpenDocument(U16(cue.string())), 1);
    CFileListCtrl* tracks = MainTrackView()->List();
    tracks->ActiveView()->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(frame->GetFocusedPane(), 3);
    tracks->SelectRow(row, true);
  }

  // The track names of the MPEG folder of the open document.
  std::vector<std::u16string> TrackFiles(std::u16string_view folder) {
    std::vector<std::u16string> names;
    const TreeEntry* mpeg = FindEntryByName(g_currentDocument->rootFolder, folder);
    if (mpeg == nullptr || mpeg->folder == nullptr) return names;
    for (const TreeEntry* e = mpeg->folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (!e->IsDotEntry()) names.push_back(e->name.str());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<fs::path> clips;
};

// The middle one of three tracks deleted from the track list (the frame's Delete with the list
// focused, and the list's own command), then Save As: vcdxrip rips the first and the third clip,
// unchanged, from the written disc, and nothing more.
TEST_F(VideoCdFrameTest, ADeletedTrackIsGoneFromTheSavedDisc) {
  const fs::path cue = MakeDisc("vcd2", "pal-vcd", {"testsrc", "smptebars", "rgbtestsrc"});
  OpenWithTrackSelected(cue, 1);
  EXPECT_TRUE(frame->Commands().IsEnabled(ID_EDIT_DELETE));
  EXPECT_TRUE(frame->Commands().IsEnabled(ID_VIDEO_TRACK_DELETE));
  EXPECT_FALSE(frame->Commands().IsEnabled(ID_TRACK_DELETE));
  // No to the question: the disc stays as it is.
  messageAnswer = IDNO;
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_DELETE));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], u"Are you sure to delete the selected item(s)?");
  EXPECT_EQ(MainTrackView()->List()->Model()->rowCount(), 3);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);

  // The track's file, copied before the delete, is no longer offered afterwards: its entry would
  // hand out the data of the track that takes its place.
  ASSERT_TRUE(frame->RunCommand(ID_TRACK_COPY));
  ASSERT_NE(ClipboardSource(), nullptr);
  messageAnswer = IDYES;
  ASSERT_TRUE(frame->RunCommand(ID_VIDEO_TRACK_DELETE));
  EXPECT_EQ(ClipboardSource(), nullptr);
  EXPECT_EQ(MainTrackView()->List()->Model()->rowCount(), 2);
  EXPECT_EQ(TrackFiles(u"MPEGAV"), (std::vector<std::u16string>{u"AVSEQ01.DAT", u"AVSEQ02.DAT"}));
  EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  EXPECT_FALSE(frame->Commands().IsEnabled(ID_VIDEO_TRACK_DELETE)) << "the selection went with the track";

  const fs::path saved = dir.path() / "saved.bin";
  dialogAnswers.push_back({U16(saved.string()), 1});
  ASSERT_TRUE(frame->RunCommand(ID_FILE_SAVE_AS));
  ASSERT_TRUE(fs::exists(saved)) << (boxes.empty() ? "" : platform::Utf16ToUtf8(boxes.back()));
  const fs::path ripped = dir.path() / "ripped";
  fs::create_directories(ripped);
  const auto rip = RunTool({"sh", "-c", "cd \"$0\" && vcdxrip -q -b \"$1\" -o disc.xml", ripped.string(), saved.string()});
  ASSERT_EQ(rip.exitCode, 0) << rip.errors;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(ripped)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"avseq01.mpg", "avseq02.mpg", "disc.xml"}));
  EXPECT_TRUE(testsupport::ReadFileBytes(ripped / "avseq01.mpg") == testsupport::ReadFileBytes(clips[0]));
  EXPECT_TRUE(testsupport::ReadFileBytes(ripped / "avseq02.mpg") == testsupport::ReadFileBytes(clips[2]));
}

// A Super Video CD's scan-point files describe its tracks by their contents, which are not read
// here: deleting a track is refused with the reason, before any question, and nothing changes.
TEST_F(VideoCdFrameTest, ASuperVideoCdRefusesToLoseATrack) {
  const fs::path cue = MakeDisc("svcd", "ntsc-svcd", {"testsrc", "smptebars"});
  OpenWithTrackSelected(cue, 0);
  messageAnswer = IDYES;
  ASSERT_TRUE(frame->RunCommand(ID_EDIT_DELETE));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"cannot be removed"), std::u16string::npos) << platform::Utf16ToUtf8(boxes[0]);
  EXPECT_NE(boxes[0].find(u"SEARCH.DAT"), std::u16string::npos) << platform::Utf16ToUtf8(boxes[0]);
  EXPECT_EQ(MainTrackView()->List()->Model()->rowCount(), 2);
  EXPECT_EQ(TrackFiles(u"MPEG2"), (std::vector<std::u16string>{u"AVSEQ01.MPG", u"AVSEQ02.MPG"}));
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
}

// Add Video offers the video types, and the files chosen are answered with one message that
// names them; the Video CD is unchanged.
TEST_F(VideoCdFrameTest, AddVideoSaysTheChosenFilesCannotBeAdded) {
  const fs::path cue = MakeDisc("vcd2", "pal-vcd", {"testsrc"});
  OpenWithTrackSelected(cue, 0);
  ASSERT_TRUE(frame->Commands().IsEnabled(ID_ADD_VIDEO));
  dialogAnswers.push_back({U16(clips[0].string()), 1});
  ASSERT_TRUE(frame->RunCommand(ID_ADD_VIDEO));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].filters.find(u"*.mpeg;*.mpg;*.dat"), std::u16string::npos);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind(U16(clips[0].string()) + u"\r\n\r\n", 0), 0u) << platform::Utf16ToUtf8(boxes[0]);
  EXPECT_NE(boxes[0].find(u"cannot be added to a Video CD"), std::u16string::npos);
  EXPECT_EQ(g_currentDocument->discLayout->trackCount, 2);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u);
  // Cancelled: no message.
  ASSERT_TRUE(frame->RunCommand(ID_ADD_VIDEO));
  EXPECT_EQ(boxes.size(), 1u);
}

// While a failed open is reported there is no document, and the title has no dash left hanging.
TEST_F(MainFrameTest, AFailedOpenLeavesNoDanglingDashInTheTitle) {
  const fs::path junk = dir.path() / "missing.iso";
  std::vector<QString> titlesDuringBoxes;
  SetMessageBoxResponder([&](std::u16string_view, unsigned, std::u16string_view) {
    titlesDuringBoxes.push_back(frame->windowTitle());
    return IDOK;
  });
  dialogAnswers.push_back({U16(junk.string()), 1});
  frame->RunCommand(ID_FILE_OPEN);
  ASSERT_FALSE(titlesDuringBoxes.empty()) << "the failure was reported";
  for (const QString& title : titlesDuringBoxes) EXPECT_EQ(title.toStdString(), "Velmorabinder");
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmorabinder - New Archive.zip"));
}

// The window keeps the width it was given: the status bar's panes share the bar and never ask
// for more than it has, however long their texts are.
TEST_F(MainFrameTest, AFrameShownAt900PixelsKeepsItsWidth) {
  OpenFixtureImage();
  frame->resize(900, 640);
  ShowActive();
  ListSelectAll(MainFileView()->List());
  frame->StatusBar()->UpdateCounts();
  for (int round = 0; round < 300; ++round) {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
  }
  EXPECT_EQ(frame->width(), 900);
  EXPECT_LT(frame->minimumSizeHint().width(), 900);
  EXPECT_LT(frame->minimumSize().width(), 900);
  EXPECT_LE(frame->StatusBar()->width(), 900);
}

// The open dialog starts in the folder of the last file chosen in either dialog.
TEST_F(MainFrameTest, FileDialogsStartInTheFolderLastUsed) {
  OpenFixtureImage();
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  dialogAnswers.push_back({U16((elsewhere / "copy").string()), 6});
  ASSERT_TRUE(frame->RunCommand(ID_FILE_SAVE_AS));
  ASSERT_TRUE(fs::exists(elsewhere / "copy.zip"));
  requests.clear();
  frame->RunCommand(ID_FILE_OPEN);  // cancelled
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].initialFolder, U16(elsewhere.string()));
  EXPECT_EQ(g_fileDialogPath, U16((elsewhere / "copy").string()));
}

TEST_F(MainFrameTest, ScreenshotWithAnImageOpen) {
  OpenFixtureImage();
  frame->resize(1000, 640);
  ShowActive();
  MainTreeView()->Tree()->expandAll();
  MainFileView()->List()->setFocus();
  frame->StatusBar()->UpdateCounts();
  QApplication::processEvents();
  const QPixmap shot = frame->grab();
  ASSERT_FALSE(shot.isNull());
  const fs::path folder = fs::path(VB_BIN_DIR).parent_path() / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(shot.save(QString::fromStdString((folder / "main_frame.png").string())));
}

// ---- file dialogs ----

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    SetFileDialogResponder([this](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      seen = request;
      return answer;
    });
  }
  void TearDown() override { SetFileDialogResponder({}); }
  FileDialogRequest seen;
  std::optional<FileDialogAnswer> answer;
};

TEST_F(FileDialogTest, SaveDialogFollowsTheChosenFilter) {
  // ".7z" picks the second filter, and the initial name takes its extension.
  answer = FileDialogAnswer{u"/tmp/some.folder/name", 2};
  const auto path = ShowSaveFileDialog(nullptr, BuildZip7zFilter(), u".7z", u"New Archive.zip", u"/tmp");
  EXPECT_EQ(seen.filterIndex, 2);
  EXPECT_EQ(seen.initialName, u"New Archive.7z");
  ASSERT_TRUE(path.has_value());
  // A dot in a folder name is no extension of the file.
  EXPECT_EQ(*path, u"/tmp/some.folder/name.7z");
  // A name that has an extension is kept as typed.
  answer = FileDialogAnswer{u"/tmp/x.zip", 2};
  EXPECT_EQ(ShowSaveFileDialog(nullptr, BuildZip7zFilter(), u".7z", u"", u""), u"/tmp/x.zip");
  answer.reset();
  EXPECT_FALSE(ShowSaveFileDialog(nullptr, BuildZip7zFilter(), u".zip", u"a", u"").has_value());
  EXPECT_EQ(g_fileDialogOpen, 0);
}

TEST_F(FileDialogTest, QtFiltersCarryEveryPattern) {
  const QStringList filters = ToQtNameFilters(BuildZip7zFilter());
  EXPECT_EQ(filters, (QStringList{QStringLiteral("Zip Archives (*.zip)"), QStringLiteral("7z Archives (*.7z)")}));
  const QStringList open = ToQtNameFilters(BuildOpenFilter());
  ASSERT_EQ(open.size(), 7);
  EXPECT_TRUE(open[0].startsWith(QStringLiteral("All Supported Files (*.zip *.rar *.7z *.iso ")));
  EXPECT_EQ(open[6], QStringLiteral("All Files (*.*)"));
}

}  // namespace

namespace {

// Runs with the three variables set as given (nullptr = unset) and puts them back.
class DisplayEnvironment {
 public:
  DisplayEnvironment(const char* display, const char* wayland, const char* platform) {
    for (size_t i = 0; i < kNames.size(); ++i) {
      const char* old = std::getenv(kNames[i]);
      saved_[i] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    Set(0, display);
    Set(1, wayland);
    Set(2, platform);
  }
  ~DisplayEnvironment() {
    for (size_t i = 0; i < kNames.size(); ++i) Set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static constexpr std::array<const char*, 3> kNames = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  static void Set(size_t i, const char* value) {
    if (value != nullptr) {
      setenv(kNames[i], value, 1);
    } else {
      unsetenv(kNames[i]);
    }
  }
  std::array<std::optional<std::string>, 3> saved_;
};

TEST(StartupDisplay, AWindowNeedsADisplayNobodyCanSeeOffscreen) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},
      {":0", nullptr, nullptr, true},
      {nullptr, "wayland-0", nullptr, true},
      {"", "", nullptr, false},
      {":0", nullptr, "offscreen", false},
      {nullptr, nullptr, "minimal", false},
      {nullptr, nullptr, "xcb", false},
      {":0", nullptr, "xcb", true},
      {nullptr, nullptr, "vnc:size=800x600", true},
  };
  for (const Case& c : cases) {
    const DisplayEnvironment environment(c.display, c.wayland, c.platform);
    EXPECT_EQ(HasDisplayForWindow(), c.expected)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
        << (c.platform ? c.platform : "-");
  }
}

// A file named at start-up is opened once the window is shown; until then the window is
// disabled. A file that cannot be opened leaves the default document.
TEST_F(MainFrameTest, StartupFileOpensAfterTheWindowIsShown) {
  MakeImage(dir.path() / "src", image);
  frame->SetStartupFile(U16(image.string()));
  frame->show();
  EXPECT_FALSE(frame->isEnabled());
  QTRY_VERIFY(frame->StartupDone());
  EXPECT_TRUE(frame->isEnabled());
  EXPECT_EQ(frame->windowTitle(), ToQString(u"Velmorabinder - " + U16(image.string())));

  frame.reset();
  frame = std::make_unique<CMainFrame>();
  frame->SetStartupFile(U16((dir.path() / "missing.iso").string()));
  frame->show();
  QTRY_VERIFY(frame->isEnabled());
  EXPECT_FALSE(boxes.empty());  // the open failure was reported
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmorabinder - New Archive.zip"));
}

}  // namespace

namespace {

// A file dropped on the list is added in every view style (Qt's list view turns drops off with
// a change of its mode); and a drop that reaches the window itself over the list never replaces
// the document.
TEST_F(MainFrameTest, AFileDroppedOnTheListIsAddedInEveryViewStyle) {
  ShowActive();
  QTRY_VERIFY(frame->StartupDone());
  OpenFixtureImage();
  const QString title = frame->windowTitle();
  CFileListCtrl* list = MainFileView()->List();
  const auto rowNamed = [&](const std::u16string& name) {
    for (int row = 0; row < list->Model()->rowCount(); ++row) {
      if (list->Model()->EntryAt(row) != nullptr && list->Model()->EntryAt(row)->name == name) return row;
    }
    return -1;
  };
  const auto drop = [&](QWidget* target, const QPoint& at, const std::string& name) {
    const fs::path file = dir.path() / name;
    testsupport::WriteFileBytes(file, name);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    // As the window system delivers it: to the widget under the pointer, passed up while refused.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    QTest::qWait(50);
  };
  const char* styles[] = {"large icons", "small icons", "list", "details", "list again"};
  for (int style = 0; style < 5; ++style) {
    SCOPED_TRACE(styles[style]);
    ASSERT_TRUE(frame->RunCommand(ID_VIEW_LARGE_ICON + (style == 4 ? 2 : style)));
    QAbstractItemView* view = list->ActiveView();
    const std::string name = "dropped" + std::to_string(style) + ".txt";
    drop(view->viewport(), QPoint(8, view->viewport()->height() - 4), name);
    EXPECT_EQ(frame->windowTitle().remove(u'*'), title);
    EXPECT_GE(rowNamed(U16(name)), 0) << name;
  }
  // Straight onto the window at a point over the list: not opened as the document.
  const QPoint overList = list->mapTo(frame.get(), list->rect().center());
  drop(frame.get(), overList, "onframe.iso");
  QTest::qWait(100);
  EXPECT_EQ(frame->windowTitle().remove(u'*'), title);
}

// One image file dropped on the window opens it (after the save question).
TEST_F(MainFrameTest, AFileDroppedOnTheWindowOpensIt) {
  MakeImage(dir.path() / "src", image);
  ShowActive();
  QTRY_VERIFY(frame->StartupDone());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(image.string()))});
  // On the status bar: the panes add what is dropped on them.
  const QWidget* statusBar = frame->statusBar();
  const QPointF at(statusBar->mapTo(frame.get(), statusBar->rect().center()));
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame.get(), &drop);
  QTRY_COMPARE(frame->windowTitle(), ToQString(u"Velmorabinder - " + U16(image.string())));
}

}  // namespace
