// The folder tree and file list over a real image: an image made by xorriso must show the
// folders isoinfo lists (no "." or ".."), each folder's rows must be its entries with the size
// and date texts the list promises, sorting follows the list's rules (checked against Python's
// case folding for names), the views keep step with edits through the view services, and a
// folder of 100,000 entries is listed by the model alone.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QHeaderView>
#include <QListView>
#include <QSplitter>
#include <QTableView>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "operations/job_runner.h"
#include "operations/open_image_file.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/main_frame.h"
#include "operations/dialogs/qt_text.h"
#include "ui/ui_services.h"
#include "ui/views/entry_compare.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"
#include "ui/views/view_refresh.h"
#include "ui/views/view_services.h"
#include "views_test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

// Drives the folder tree and the file list mostly without a main frame and reads the results back
// through their models. The suite builds one ISO with xorriso and shares it; each test gets new
// views in a splitter, registers them as the main views, and either opens that ISO or fills an
// empty document by hand. Where an outside answer is needed it comes from isoinfo, date, python3
// or osirrox, so a mistake in our own reader cannot appear on both sides. The current document,
// folder, sort settings and registered views are globals: SetUp puts them in a known state and
// TearDown lets go of them. The last test uses a real frame instead.
std::string U8(const QString& text) { return text.toStdString(); }
std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Latin-1 bytes as isoinfo prints Joliet names by default, as UTF-8.
std::string Latin1ToUtf8(const std::string& bytes) {
  // A Latin-1 byte has the value of its Unicode code point, so widening is the whole conversion:
  // E9 becomes U+00E9 and then C3 A9. The loop variable is unsigned because a signed char would
  // widen E9 to FFE9.
  std::u16string wide;
  for (unsigned char c : bytes) wide.push_back(static_cast<char16_t>(c));
  return platform::Utf16ToUtf8(wide);
}

struct SourceFile {
  std::string path;  // relative, "/" separated
  size_t size;
  // Seconds since 1970 in UTC; touch gets the value with a leading @.
  int64_t mtime;
};

// Names mix case and Latin-1 letters so that the case-folded order differs from byte order.
const std::vector<SourceFile>& SourceFiles() {
  // The sizes of the root's files sit on the edges of the kilobyte rounding: 0, 1, 1024 and 1025
  // bytes must show as 0, 1, 1 and 2 KB.
  static const std::vector<SourceFile> files = {
      {"apple.txt", 0, 1700000000},       {"Banana.dat", 1, 1700003600},   {"cherry.bin", 1024, 1600000000},
      {"\xC3\x84pfel.txt", 1025, 1500000000}, {"docs/readme.md", 2048, 1650000000}, {"docs/Sub/deep.txt", 3, 1690000000},
      {"\xC3\xA9mile/note.txt", 5000, 1710000000},
  };
  return files;
}
const std::vector<std::string>& SourceFolders() {
  // Zeta holds no file, so it must be listed here to exist at all; an empty folder still has to
  // get a node.
  static const std::vector<std::string> folders = {"docs", "docs/Sub", "Zeta", "\xC3\xA9mile"};
  return folders;
}

// Without a frame nothing has the focus; the tests say which pane has it.
class TestViewServices : public UiViewServices {
 public:
  ViewPane GetFocusedPane() override { return focused; }
  ViewPane focused = ViewPane::kNone;
};

class ViewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    viewtest::EnsureEnvironment();
    for (const char* tool : {"xorriso", "isoinfo", "touch", "date", "python3"})
      ASSERT_TRUE(testsupport::ToolAvailable(tool)) << tool << " is needed by the view tests";
    source_ = new testsupport::TempDir;
    const fs::path src = source_->path() / "src";
    for (const auto& folder : SourceFolders()) fs::create_directories(src / folder);
    for (const auto& file : SourceFiles()) {
      testsupport::WriteFileBytes(src / file.path, testsupport::MakeFileContents(file.path, file.size));
      // The time is set after the write, because writing a file sets its modification time to now.
      ASSERT_EQ(RunTool({"touch", "-d", "@" + std::to_string(file.mtime), (src / file.path).string()}).exitCode, 0);
    }
    image_ = (source_->path() / "old.iso").string();
    // -J adds the Joliet tree, which keeps mixed case and Latin-1 letters; isoinfo is later asked
    // for that same tree. OLD is the label the root node must show.
    const auto made = RunTool({"xorriso", "-as", "mkisofs", "-J", "-V", "OLD", "-o", image_, src.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  void SetUp() override {
    splitter_ = std::make_unique<QSplitter>();
    tree_ = new CISOTreeView;
    files_ = new CISOFileView(kListModeFiles);
    // The splitter becomes parent and owner of the views it is given, so tree_ and files_ are
    // plain pointers that end with splitter_.
    splitter_->addWidget(tree_);
    splitter_->addWidget(files_);
    splitter_->resize(900, 420);
    splitter_->setSizes({260, 640});
    SetMainViews(tree_, files_, nullptr);
    SetViewServices(&services_);
    // These globals outlive a test. Without the reset, a test that sorts or switches to icons
    // would change the starting point of the next one.
    g_sortColumn = 0;
    g_sortAscending = 1;
    g_fileListViewStyle = kViewStyleDetails;
    g_consoleMode = false;
  }

  void TearDown() override {
    // The order matters. The models hold pointers to entries and folders of the document, so the
    // views are emptied before it is freed. The views are unregistered before the splitter
    // destroys them, so the registered pointers do not outlive the widgets.
    tree_->Clear();
    files_->Clear();
    if (g_currentDocument != nullptr) {
      FreeImageDocument(g_currentDocument);
      g_currentDocument = nullptr;
    }
    g_currentFolder = nullptr;
    SetViewServices(nullptr);
    SetMainViews(nullptr, nullptr, nullptr);
    splitter_.reset();
    SetMessageBoxResponder({});
  }

  void OpenFixtureImage() {
    ImageDocument* doc = ::OpenImageFile(U16(image_), 0, 0, 0);
    ASSERT_NE(doc, nullptr);
    // Rebuild takes no document, so the global must be set before the call. TearDown frees the
    // document through the same global.
    g_currentDocument = doc;
    tree_->Rebuild();
  }

  // A fresh document the test fills itself.
  ImageDocument* NewDocument() {
    // The tree is not rebuilt here, so a test can add its entries first and then show them with
    // one call to Rebuild.
    ImageDocument* doc = NewIsoDocument();
    g_currentDocument = doc;
    return doc;
  }

  // Texts come in the list's present row order, which lets the sorting tests compare whole
  // columns.
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    FileListModel* model = files_->List()->Model();
    for (int row = 0; row < model->rowCount(); ++row)
      texts.push_back(U8(model->index(row, column).data(Qt::DisplayRole).toString()));
    return texts;
  }

  // Every node's path below the root, built from the node texts.
  std::set<std::string> TreePaths() const {
    std::set<std::string> paths;
    FolderTreeModel* model = tree_->Model();
    // A list of nodes still to visit takes the place of recursion. The root goes in with an empty
    // path, so its label is part of no path: its child docs becomes /docs, and Sub below that
    // /docs/Sub, the form IsoinfoFolders returns.
    std::vector<std::pair<QModelIndex, std::string>> pending = {{model->RootIndex(), ""}};
    while (!pending.empty()) {
      // Taken by value, because pop_back destroys the element on the next line.
      auto [index, path] = pending.back();
      pending.pop_back();
      for (int row = 0; row < model->rowCount(index); ++row) {
        const QModelIndex child = model->index(row, 0, index);
        const std::string childPath = path + "/" + U8(child.data().toString());
        paths.insert(childPath);
        pending.push_back({child, childPath});
      }
    }
    return paths;
  }

  static testsupport::TempDir* source_;
  static std::string image_;
  std::unique_ptr<QSplitter> splitter_;
  CISOTreeView* tree_ = nullptr;
  CISOFileView* files_ = nullptr;
  TestViewServices services_;
};

testsupport::TempDir* ViewsTest::source_ = nullptr;
std::string ViewsTest::image_;

// isoinfo's directories ("Directory listing of /a/b/") and all paths, names as UTF-8.
std::set<std::string> IsoinfoFolders(const std::string& image) {
  const auto listing = RunTool({"isoinfo", "-J", "-l", "-i", image});
  std::set<std::string> folders;
  std::istringstream lines(listing.output);
  const std::string marker = "Directory listing of ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(marker, 0) != 0) continue;
    // A heading for /docs/Sub/ loses its last slash and gives /docs/Sub. The root's heading is a
    // single slash and shrinks to nothing, so the root is left out here just as in TreePaths.
    std::string path = Latin1ToUtf8(line.substr(marker.size()));
    while (!path.empty() && (path.back() == '/' || path.back() == ' ')) path.pop_back();
    if (!path.empty()) folders.insert(path);
  }
  return folders;
}

std::map<std::string, std::set<std::string>> IsoinfoChildren(const std::string& image) {
  // -f prints one full path per line. Splitting at the last slash files /docs/Sub as Sub under the
  // key /docs, and /docs as docs under the empty key, which stands for the root. An empty folder
  // such as Zeta is a child of the root but gets no key of its own.
  const auto listing = RunTool({"isoinfo", "-J", "-f", "-i", image});
  std::map<std::string, std::set<std::string>> children;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const std::string path = Latin1ToUtf8(line);
    const size_t slash = path.rfind('/');
    children[path.substr(0, slash)].insert(path.substr(slash + 1));
  }
  return children;
}

std::string UtcMinute(int64_t t) {
  // Seconds are cut, not rounded: 1700000000 is 22:13:20 on 2023-11-14 and gives "2023-11-14
  // 22:13".
  std::string text = RunTool({"date", "-u", "-d", "@" + std::to_string(t), "+%Y-%m-%d %H:%M"}).output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(ViewsTest, TreeOfAnImageEqualsIsoinfoWithoutDotEntries) {
  OpenFixtureImage();
  EXPECT_EQ(U8(tree_->Model()->RootIndex().data().toString()), "OLD");
  EXPECT_EQ(tree_->Tree()->property("ctrlId").toInt(), 1002);
  EXPECT_EQ(files_->List()->property("ctrlId").toInt(), 1003);
  const std::set<std::string> expected = IsoinfoFolders(image_);
  // If isoinfo printed nothing, an empty tree would match it, so an empty answer ends the test
  // here.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(TreePaths(), expected);
  for (const std::string& path : TreePaths()) {
    const std::string last = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(last != "." && last != "..") << path;
  }
  // The root is selected and listed.
  EXPECT_EQ(g_currentFolder, g_currentDocument->rootFolder);
  EXPECT_EQ(tree_->Model()->FolderAt(tree_->Tree()->currentIndex()), g_currentDocument->rootFolder);
}

TEST_F(ViewsTest, EachFolderListsItsEntriesWithSizeAndDateTexts) {
  OpenFixtureImage();
  const auto children = IsoinfoChildren(image_);
  std::map<std::string, const SourceFile*> byPath;
  for (const auto& file : SourceFiles()) byPath["/" + file.path] = &file;
  for (const auto& [folderPath, names] : children) {
    // Selecting the node shows its folder.
    const QModelIndex node = tree_->FindItemByPath({}, folderPath.empty() ? u"\\" : [&] {
      // The view's paths use backslashes: /docs/Sub becomes \docs\Sub. The empty key of the root
      // was already turned into a single backslash above.
      std::u16string p = U16(folderPath);
      std::replace(p.begin(), p.end(), u'/', u'\\');
      return p;
    }());
    ASSERT_TRUE(node.isValid()) << folderPath;
    tree_->Tree()->setCurrentIndex(node);
    ASSERT_EQ(g_currentFolder, tree_->Model()->FolderAt(node));
    const auto shown = Column(0);
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), names) << folderPath;
    // The sets ignore repeats, so the count is what catches an entry shown in two rows.
    EXPECT_EQ(shown.size(), names.size()) << folderPath;
    const auto sizes = Column(1);
    const auto dates = Column(3);
    for (size_t row = 0; row < shown.size(); ++row) {
      const auto found = byPath.find(folderPath + "/" + shown[row]);
      // A path missing from the source files is a folder. Its date is not compared, since the
      // fixture sets times for files only.
      if (found == byPath.end()) {
        EXPECT_EQ(sizes[row], "") << "a folder shows no size: " << shown[row];
        continue;
      }
      // Adding 1023 before the division rounds up: 1025 gives 2048 / 1024 = 2, 1024 gives 2047 /
      // 1024 = 1, and 0 stays 0.
      const size_t kb = (found->second->size + 1023) / 1024;
      EXPECT_EQ(sizes[row], std::to_string(kb) + " KB") << shown[row];
      EXPECT_EQ(dates[row], UtcMinute(found->second->mtime)) << shown[row];
    }
  }
}

TEST_F(ViewsTest, SizeTextsRoundUpToWholeKilobytes) {
  ImageDocument* doc = NewDocument();
  // 5 << 30 bytes no longer fit in 32 bits and make 5 x 1048576 = 5242880 KB. UINT64_MAX must show
  // nothing; the usual rounding would wrap around to 1022 and show 0 KB.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 KB"}, {1, "1 KB"}, {1024, "1 KB"}, {1025, "2 KB"}, {uint64_t{5} << 30, "5242880 KB"}, {UINT64_MAX, ""}};
  for (size_t i = 0; i < cases.size(); ++i)
    NewFileEntry(doc, doc->rootFolder, U16("f" + std::to_string(i)), cases[i].first, 0);
  tree_->Rebuild();
  FileListModel* model = files_->List()->Model();
  ASSERT_EQ(model->rowCount(), static_cast<int>(cases.size()));
  for (int row = 0; row < model->rowCount(); ++row) {
    const TreeEntry* entry = model->EntryAt(row);
    // Rows are matched to their case by size, which is different in each case, so the test does
    // not depend on the row order.
    const auto expected = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == entry->size; });
    EXPECT_EQ(U8(model->index(row, 1).data().toString()), expected->second) << entry->size;
  }
}

// Sorting by each column, in both directions, against orders computed outside our code.
TEST_F(ViewsTest, SortingByEachColumnFollowsTheListRules) {
  OpenFixtureImage();
  CFileListCtrl* list = files_->List();
  const auto names = [&] { return Column(0); };
  // Name: folders first, then Python's case-folded order (the image's names).
  files_->SetSort(kSortName, 1);
  // Byte order would put Zeta before docs and Banana.dat before apple.txt. Folding ignores the
  // case, and the folded first letters of the two accented names lie above the ASCII letters, so
  // those names end their groups.
  EXPECT_EQ(names(), (std::vector<std::string>{"docs", "Zeta", "\xC3\xA9mile", "apple.txt", "Banana.dat",
                                               "cherry.bin", "\xC3\x84pfel.txt"}));
  // Descending: files before folders, every part reversed.
  files_->SetSort(kSortName, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"\xC3\x84pfel.txt", "cherry.bin", "Banana.dat", "apple.txt",
                                               "\xC3\xA9mile", "Zeta", "docs"}));
  // Size: folders tie at 2048 bytes and fall back to the name.
  files_->SetSort(kSortSize, 1);
  // The file sizes 0, 1, 1024 and 1025 rise in the same order as the names, so this list equals
  // the one sorted by name.
  EXPECT_EQ(names(), (std::vector<std::string>{"docs", "Zeta", "\xC3\xA9mile", "apple.txt", "Banana.dat",
                                               "cherry.bin", "\xC3\x84pfel.txt"}));
  files_->SetSort(kSortSize, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"\xC3\x84pfel.txt", "cherry.bin", "Banana.dat", "apple.txt",
                                               "\xC3\xA9mile", "Zeta", "docs"}));
  // Date: the recorded dates, oldest first (the fixture's times are all different).
  files_->SetSort(kSortDate, 1);
  auto rows = names();
  // The first three rows are folders, whose times the fixture does not set, so the comparison
  // starts at the first file. The expected order stands for 1500000000, 1600000000, 1700000000 and
  // 1700003600.
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 3, rows.end()),
            (std::vector<std::string>{"\xC3\x84pfel.txt", "cherry.bin", "apple.txt", "Banana.dat"}));
  // The header shows the mark on the sort column.
  EXPECT_EQ(list->DetailsView()->horizontalHeader()->sortIndicatorSection(), kSortDate);
  EXPECT_EQ(list->DetailsView()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
  // Type: the type texts code unit by code unit, ties by name.
  files_->SetSort(kSortType, 1);
  rows = names();
  std::vector<std::pair<std::string, std::string>> typed;
  for (int row = 3; row < list->Model()->rowCount(); ++row)
    typed.push_back({U8(list->Model()->index(row, 2).data().toString()), rows[static_cast<size_t>(row)]});
  // is_sorted asks only that no type is less than the one before it, so neighbours with equal type
  // texts pass.
  EXPECT_TRUE(std::is_sorted(typed.begin(), typed.end(), [](const auto& a, const auto& b) {
    return QString::fromStdString(a.first).compare(QString::fromStdString(b.first), Qt::CaseSensitive) < 0;
  }));
}

// Header clicks: the same column toggles the direction, another column starts ascending.
TEST_F(ViewsTest, HeaderClicksToggleTheDirection) {
  OpenFixtureImage();
  QHeaderView* header = files_->List()->DetailsView()->horizontalHeader();
  // The signal is emitted directly, so no shown window or mouse event is needed. SetUp left column
  // 0 sorted ascending, which is why the first click already turns it to descending.
  emit header->sectionClicked(0);
  EXPECT_EQ(g_sortColumn, 0);
  EXPECT_EQ(g_sortAscending, 0);
  emit header->sectionClicked(1);
  EXPECT_EQ(g_sortColumn, 1);
  EXPECT_EQ(g_sortAscending, 1);
  emit header->sectionClicked(1);
  EXPECT_EQ(g_sortAscending, 0);
}

// Names outside Windows-1252 sort by Unicode case folding; Python's casefold is the oracle.
TEST_F(ViewsTest, NameSortUsesUnicodeCaseFolding) {
  ImageDocument* doc = NewDocument();
  const std::vector<std::string> names = {"\xD0\x91\xD0\xB5\xD1\x82\xD0\xB0",          // Бета
                                          "\xD0\xB0\xD0\xBB\xD1\x8C\xD1\x84\xD0\xB0",  // альфа
                                          "\xD0\x93\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0",  // Гамма
                                          "\xCE\xA9mega", "\xCE\xB1lpha", "zulu", "Alpha2", "\xC3\xA9t\xC3\xA9"};
  for (const auto& name : names) NewFileEntry(doc, doc->rootFolder, U16(name), 1, 0);
  tree_->Rebuild();
  files_->SetSort(kSortName, 1);
  std::string script = "import sys\nnames = sys.stdin.read().split('\\n')\nprint('\\n'.join(sorted(names, key=str.casefold)))";
  std::string input;
  // Newlines go between the names and not after the last one, because Python's split would
  // otherwise add an empty name to the sorted list.
  for (size_t i = 0; i < names.size(); ++i) input += (i ? "\n" : "") + names[i];
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.path() / "in.txt", input);
  // sh receives the script as $0 and the file as $1, so neither has to be quoted inside the
  // command text. The variable makes python3 read and write UTF-8 whatever the locale is.
  const auto sorted = RunTool({"sh", "-c", "python3 -c \"$0\" < \"$1\"", script, (dir.path() / "in.txt").string()},
                              {"PYTHONIOENCODING=utf-8"});
  ASSERT_EQ(sorted.exitCode, 0) << sorted.errors;
  std::vector<std::string> expected;
  std::istringstream lines(sorted.output);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  EXPECT_EQ(Column(0), expected);
}

TEST_F(ViewsTest, IconStylesDropTheDetailColumnsAndDetailsBringThemBack) {
  OpenFixtureImage();
  FileListModel* model = files_->List()->Model();
  const int rows = model->rowCount();
  ASSERT_EQ(model->columnCount(), 4);
  // The table and the icon view share one model, so the change of style must alter the columns and
  // the active widget but leave the rows alone.
  files_->SetViewMode(kViewStyleLargeIcons);
  EXPECT_EQ(model->columnCount(), 1);
  EXPECT_EQ(model->rowCount(), rows);
  EXPECT_EQ(files_->List()->ActiveView(), files_->List()->IconView());
  files_->SetViewMode(kViewStyleDetails);
  EXPECT_EQ(model->columnCount(), 4);
  EXPECT_EQ(U8(model->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString()), "Modified");
  EXPECT_EQ(files_->List()->ActiveView(), files_->List()->DetailsView());
}

// A folder of 100,000 entries: one row per entry in the model, no widget per row.
TEST_F(ViewsTest, HundredThousandEntriesAreListedByTheModel) {
  ImageDocument* doc = NewDocument();
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) {
    // Nodes are pushed straight into the folder instead of going through NewFileEntry, which tells
    // the views about each new entry. The list is then filled once, by Rebuild.
    TreeEntry* entry = NewTreeNode();
    entry->name = U16("file" + std::to_string(i) + ".bin");
    entry->size = static_cast<uint64_t>(i);
    PushEntry(doc->rootFolder, entry);
  }
  splitter_->show();
  tree_->Rebuild();
  FileListModel* model = files_->List()->Model();
  ASSERT_EQ(model->rowCount(), kCount);
  EXPECT_EQ(g_listInsertIndex, kCount);
  QTableView* table = files_->List()->DetailsView();
  // Headers, scroll bars and the viewport are widgets too, so the limit is not zero; one widget
  // per row would go far beyond 40.
  EXPECT_LT(table->findChildren<QWidget*>().size(), 40);
  table->scrollToBottom();
  // This name is last in creation order and in name order alike: file9999.bin comes before it
  // because "." is below "9".
  EXPECT_EQ(U8(model->index(kCount - 1, 0).data().toString()), "file99999.bin");
  // Each size equals the entry's number, so descending order must bring the last entry to the top.
  files_->SetSort(kSortSize, 0);
  EXPECT_EQ(U8(model->index(0, 0).data().toString()), "file99999.bin");
}

// Edits keep the panes in step; a row that is not shown leaves the insert position alone.
TEST_F(ViewsTest, ViewServicesFollowEdits) {
  ImageDocument* doc = NewDocument();
  TreeEntry* a = NewFolderEntry(doc, doc->rootFolder, u"a");
  NewFolderEntry(doc, doc->rootFolder, u"b");
  NewFileEntry(doc, doc->rootFolder, u"one.txt", 10, 0);
  tree_->Rebuild();
  FileListModel* model = files_->List()->Model();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(g_listInsertIndex, 3);

  // A file added to the shown folder gets a row; one added elsewhere does not.
  TreeEntry* two = NewFileEntry(doc, doc->rootFolder, u"two.txt", 20, 0);
  // NewFileEntry tells the views by itself, so no separate update call is needed for the row to
  // appear.
  EXPECT_EQ(model->rowCount(), 4);
  EXPECT_EQ(model->FindRowByEntry(two), 3);
  NewFileEntry(doc, a->folder, u"inner.txt", 1, 0);
  EXPECT_EQ(model->rowCount(), 4);
  // A folder added below "a" gets a node there while the root is listed.
  TreeEntry* sub = NewFolderEntry(doc, a->folder, u"sub");
  // The last argument is 1 for an entry that was added and 0 for one that is removed.
  UpdateViewsForEntry(doc, a->folder, sub, 1);
  EXPECT_TRUE(tree_->Model()->IndexForFolder(sub->folder).isValid());
  EXPECT_EQ(model->rowCount(), 4);

  // Removing an entry that has no row changes neither the rows nor the insert position.
  const int insertBefore = g_listInsertIndex;
  // This entry lives on the stack and was never put in a folder, so no row can belong to it.
  // Lowering the insert position anyway would leave it one short of the real number of rows.
  TreeEntry stray;
  stray.name = u"stray";
  UpdateViewsForEntry(doc, doc->rootFolder, &stray, 0);
  EXPECT_EQ(g_listInsertIndex, insertBefore);
  EXPECT_EQ(model->rowCount(), 4);
  // Removing a shown entry deletes its row and lowers the insert position.
  UpdateViewsForEntry(doc, doc->rootFolder, two, 0);
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_EQ(g_listInsertIndex, insertBefore - 1);
  // Removing a folder removes its node even though another folder is listed.
  UpdateViewsForEntry(doc, a->folder, sub, 0);
  EXPECT_FALSE(tree_->Model()->IndexForFolder(sub->folder).isValid());
  // The folder keeps a pointer to its tree node, which must be reset with the node or it would
  // point to something that is gone.
  EXPECT_EQ(sub->folder->treeItem, nullptr);

  // A document that is not current changes no pane; console mode changes nothing.
  ImageDocument* other = NewIsoDocument();
  TreeEntry* otherEntry = NewFileEntry(other, other->rootFolder, u"x", 1, 0);
  // The folder passed is the one on show, so it is the document that has to keep the row out.
  UpdateViewsForEntry(other, doc->rootFolder, otherEntry, 1);
  EXPECT_EQ(model->rowCount(), 3);
  FreeImageDocument(other);
  g_consoleMode = true;
  TreeEntry* quiet = NewFileEntry(doc, doc->rootFolder, u"quiet.txt", 1, 0);
  g_consoleMode = false;
  // The flag counts at the moment of the edit: switching console mode off again does not bring the
  // row in afterwards.
  EXPECT_EQ(model->FindRowByEntry(quiet), -1);
}

TEST_F(ViewsTest, RenamingTheRootRenamesTheVolumeLabelAndFoldersResort) {
  ImageDocument* doc = NewDocument();
  NewFolderEntry(doc, doc->rootFolder, u"alpha");
  TreeEntry* beta = NewFolderEntry(doc, doc->rootFolder, u"beta");
  tree_->Rebuild();
  FolderTreeModel* model = tree_->Model();
  const QModelIndex root = model->RootIndex();
  // Editing the root node writes the volume label of the document, since the root has no name of
  // its own to change.
  ASSERT_TRUE(model->setData(root, QStringLiteral("NEWLABEL"), Qt::EditRole));
  EXPECT_EQ(platform::Utf16ToUtf8(GetVolumeText(doc, VOLUME_TEXT_LABEL)), "NEWLABEL");
  EXPECT_EQ(U8(model->RootIndex().data().toString()), "NEWLABEL");
  EXPECT_EQ(model->rowCount(root), 2);
  EXPECT_EQ(U8(model->index(0, 0, root).data().toString()), "alpha");
  // Renaming "beta" to "Aardvark" moves it first.
  ASSERT_TRUE(model->setData(model->IndexForFolder(beta->folder), QStringLiteral("Aardvark"), Qt::EditRole));
  // After folding, both names start with a and the second letters decide: a comes before l. The
  // row moves, so the node is looked up again through its folder, which stays the same object.
  EXPECT_EQ(U8(model->index(0, 0, root).data().toString()), "Aardvark");
  EXPECT_EQ(model->IndexForFolder(beta->folder).row(), 0);
}

TEST_F(ViewsTest, ShowingAMissingPathTellsTheUser) {
  OpenFixtureImage();
  std::u16string told;
  SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
    told = std::u16string(text);
    return IDOK;
  });
  EXPECT_FALSE(tree_->ShowFolderByPath(u"\\nowhere"));
  EXPECT_EQ(platform::Utf16ToUtf8(told), "The folder does not exist.");
  // Success changes g_currentFolder, and BuildEntryPath turns that back into a path, so the text
  // given and the text read must agree.
  EXPECT_TRUE(tree_->ShowFolderByPath(u"\\docs\\Sub"));
  EXPECT_EQ(platform::Utf16ToUtf8(BuildEntryPath(g_currentDocument, g_currentFolder)), "\\docs\\Sub");
  tree_->ShowParentFolder();
  EXPECT_EQ(platform::Utf16ToUtf8(BuildEntryPath(g_currentDocument, g_currentFolder)), "\\docs");
}

TEST_F(ViewsTest, OpeningAFolderRowShowsItAndSelectsItsNode) {
  OpenFixtureImage();
  FileListModel* model = files_->List()->Model();
  // -1 stands for not found; the ASSERT after the loop stops the test before it could be used as a
  // row.
  int docsRow = -1;
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->EntryAt(row)->name == u"docs") docsRow = row;
  ASSERT_GE(docsRow, 0);
  // Taken before the folder is opened, because afterwards the rows are those of docs itself.
  TreeFolder* docs = model->EntryAt(docsRow)->folder;
  files_->List()->SelectRow(docsRow, true);
  files_->OpenSelectedItem(0);
  EXPECT_EQ(g_currentFolder, docs);
  EXPECT_EQ(tree_->SelectedFolder(), docs);
}

// "." and "..", and entries marked as not listed, get neither a row nor a node.
TEST_F(ViewsTest, DotAndUnlistedEntriesGetNoRowOrNode) {
  ImageDocument* doc = NewDocument();
  TreeEntry* hidden = NewFolderEntry(doc, doc->rootFolder, u"hidden");
  // The flag is set before Rebuild, which fills both panes from the entries as they are then.
  hidden->entryFlags |= kEntryNotListed;
  TreeEntry* dot = NewTreeNode();
  dot->name = u"..";
  PushEntry(doc->rootFolder, dot);
  TreeEntry* file = NewFileEntry(doc, doc->rootFolder, u"shown.txt", 1, 0);
  TreeEntry* secret = NewFileEntry(doc, doc->rootFolder, u"secret.txt", 1, 0);
  secret->entryFlags |= kEntryNotListed;
  tree_->Rebuild();
  FileListModel* model = files_->List()->Model();
  // Of the root's four entries one remains; hidden, the dot entry and secret.txt get no row.
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->EntryAt(0), file);
  EXPECT_EQ(tree_->Model()->rowCount(tree_->Model()->RootIndex()), 0);
  EXPECT_FALSE(tree_->Model()->IndexForFolder(hidden->folder).isValid());
}

TEST_F(ViewsTest, SelectAllInvertAndCollectGiveRowsInListOrder) {
  OpenFixtureImage();
  CFileListCtrl* list = files_->List();
  const int rows = list->Model()->rowCount();
  list->SelectRow(1, true);
  list->SelectRow(4, true);
  // This overload returns nothing to the test but fills g_selectedIndexes and g_selectedCount.
  CollectSelectedItems(list);
  EXPECT_EQ(g_selectedIndexes, (std::vector<int>{1, 4}));
  EXPECT_EQ(g_selectedCount, 2);
  files_->InvertSelection();
  CollectSelectedItems(list);
  // The root has 7 rows, so inverting the selection {1, 4} must give 0, 2, 3, 5 and 6.
  std::vector<int> expected;
  for (int row = 0; row < rows; ++row)
    if (row != 1 && row != 4) expected.push_back(row);
  EXPECT_EQ(g_selectedIndexes, expected);
  files_->SelectAll();
  EXPECT_EQ(::CollectSelectedItems(ViewPane::kFileList).size(), static_cast<size_t>(rows));
  // The cast picks the overload that takes a control. Without a control the result must be an
  // empty selection and not the one collected before.
  CollectSelectedItems(static_cast<CFileListCtrl*>(nullptr));
  EXPECT_EQ(g_selectedCount, 0);
  EXPECT_TRUE(g_selectedIndexes.empty());
}

// Delete in the tree asks to delete the selected folder, unless Backspace is held down.
TEST_F(ViewsTest, DeleteKeyInTheTreeAsksUnlessBackspaceIsHeld) {
  ImageDocument* doc = NewDocument();
  TreeEntry* folder = NewFolderEntry(doc, doc->rootFolder, u"victim");
  tree_->Rebuild();
  int asked = 0;
  SetMessageBoxResponder([&](std::u16string_view, unsigned, std::u16string_view) {
    ++asked;
    // Answering No keeps the folder, so it stays selected for the later key press and can be
    // looked up at the end.
    return IDNO;
  });
  services_.focused = ViewPane::kFolderTree;
  CFolderTreeCtrl* control = tree_->Tree();
  control->setCurrentIndex(tree_->Model()->IndexForFolder(folder->folder));
  // Holding a key down is a press whose release has not been sent yet. The events go straight to
  // the control, so the release can be placed exactly between the two Delete presses.
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QKeyEvent backspaceUp(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(control, &backspace);
  QApplication::sendEvent(control, &del);
  EXPECT_EQ(asked, 0);
  QApplication::sendEvent(control, &backspaceUp);
  QApplication::sendEvent(control, &del);
  EXPECT_EQ(asked, 1);
  EXPECT_NE(FindEntryByName(doc->rootFolder, u"victim"), nullptr);  // the answer was No
}

TEST_F(ViewsTest, FolderSummaryNamesTheImageTheFolderAndTheTotals) {
  OpenFixtureImage();
  tree_->ShowFolderByPath(u"\\docs");
  uint64_t total = 0;
  for (const auto& file : SourceFiles()) total += file.size;
  // Python writes the total with thousands separators: the seven sizes add up to 9101, printed as
  // 9,101. The line break it adds is cut off further down.
  const auto thousands = RunTool({"python3", "-c", "print(f'{" + std::to_string(total) + ":,}')"}).output;
  const std::string text = U8(FolderSummaryText(g_currentFolder));
  // rfind with position 0 can match only at the start, so this tests a prefix. The path names
  // docs, but the totals cover the whole image.
  EXPECT_EQ(text.rfind("old.iso\\docs      ----     Unpacked size ", 0), 0u) << text;
  EXPECT_NE(text.find("(" + thousands.substr(0, thousands.size() - 1) + " bytes), total " +
                      std::to_string(SourceFiles().size()) + " files"),
            std::string::npos)
      << text;
}

// Track rows: CD frames as minutes, seconds and frames, the size as length x 2352 / 1024.
TEST_F(ViewsTest, TrackListsShowDurationsInTheirFormats) {
  ImageDocument* doc = NewDocument();
  doc->discLayout = NewDiscLayout();
  ASSERT_NE(doc->discLayout, nullptr);
  DiscLayout* layout = doc->discLayout;
  layout->trackCount = 3;
  // Clears the modes first, so that no track beyond the three set below can count as audio or
  // video.
  layout->trackMode = {};
  layout->trackMode[0] = 1;  // audio
  layout->trackMode[1] = 6;  // MPEG video
  layout->trackMode[2] = 1;
  layout->trackLength[0] = 4500;
  layout->trackPregap[0] = 150;
  layout->trackLength[1] = 4500;
  // 61 minutes, 7 seconds and 74 frames, at 75 frames a second: 274500 + 525 + 74 = 275099. 74 is
  // the highest frame number before the seconds step up.
  layout->trackLength[2] = 4500 * 61 + 75 * 7 + 74;
  CISOFileView audio(kListModeAudio);
  // No folder is passed; the rows come from the disc layout of the current document.
  audio.ShowFolder(nullptr);
  FileListModel* model = audio.List()->Model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(U8(model->index(0, 0).data().toString()), "1");
  EXPECT_EQ(U8(model->index(0, 3).data().toString()), "01:00.00");
  // The pregap of 150 frames is 150 / 75 = 2 seconds.
  EXPECT_EQ(U8(model->index(0, 4).data().toString()), "00:02.00");
  // 4500 x 2352 = 10584000 bytes, and the division by 1024 is cut to 10335 KB. File sizes, in
  // contrast, are rounded up.
  EXPECT_EQ(U8(model->index(0, 5).data().toString()), std::to_string(4500 * 2352 / 1024) + " KB");
  // The number is the track's place on the disc and not its row: the video track is left out, so
  // the second row shows track 3.
  EXPECT_EQ(U8(model->index(1, 0).data().toString()), "3");
  EXPECT_EQ(U8(model->index(1, 3).data().toString()), "61:07.74");
  CISOFileView video(kListModeVideo);
  video.ShowFolder(nullptr);
  ASSERT_EQ(video.List()->Model()->rowCount(), 1);
  EXPECT_EQ(U8(video.List()->Model()->index(0, 2).data().toString()), "01:00:00");
  EXPECT_EQ(U8(video.List()->Model()->index(0, 4).data().toString()), "");
}

// Drop feedback: a folder row is drawn as the target, a file row is only remembered.
TEST_F(ViewsTest, DropHighlightMarksFoldersOnly) {
  OpenFixtureImage();
  // The table must be shown and laid out, because the points below come from the positions of its
  // rows.
  splitter_->show();
  CFileListCtrl* list = files_->List();
  QTableView* table = list->DetailsView();
  // visualRect works in viewport coordinates, while the drop position is given in screen
  // coordinates, as a drag reports it.
  const auto centreOf = [&](int row) {
    return table->viewport()->mapToGlobal(table->visualRect(list->Model()->index(row, 0)).center());
  };
  // Rows 0-2 are the folders (name order), 3 on the files.
  list->SetDropHighlight(centreOf(0), false);
  EXPECT_EQ(list->Model()->DropRow(), 0);
  // Column 1 is asked on purpose: the mark has to reach beyond the name column.
  EXPECT_TRUE(list->Model()->index(0, 1).data(Qt::BackgroundRole).isValid());
  list->SetDropHighlight(centreOf(3), false);
  EXPECT_EQ(list->Model()->DropRow(), -1);
  EXPECT_EQ(list->DropHighlightRow(), 3);
  list->SetDropHighlight(centreOf(1), false);
  EXPECT_EQ(list->Model()->DropRow(), 1);
  // With true as the second argument the feedback ends and the point does not matter; both the
  // drawn row and the remembered one go back to -1.
  list->SetDropHighlight({}, true);
  EXPECT_EQ(list->Model()->DropRow(), -1);
  EXPECT_EQ(list->DropHighlightRow(), -1);
}

// While the add-files dialog runs rows are not added one by one; its refill at the end adds
// the new entries and drops rows whose entry went away.
TEST_F(ViewsTest, RefreshAfterAddingFilesAddsTheNewEntries) {
  ImageDocument* doc = NewDocument();
  NewFileEntry(doc, doc->rootFolder, u"old1", 1, 0);
  NewFileEntry(doc, doc->rootFolder, u"old2", 1, 0);
  tree_->Rebuild();
  FileListModel* model = files_->List()->Model();
  ASSERT_EQ(model->rowCount(), 2);
  g_addFilesDialogActive = 1;
  TreeEntry* added1 = NewFileEntry(doc, doc->rootFolder, u"new1", 1, 0);
  TreeEntry* added2 = NewFileEntry(doc, doc->rootFolder, u"new2", 1, 0);
  g_addFilesDialogActive = 0;
  EXPECT_EQ(model->rowCount(), 2);
  // Row 0 now has no entry, as if its entry had been removed during the dialog. The refill drops
  // this row and adds the two new ones: 2 - 1 + 2 = 3.
  model->ClearRowEntry(0);
  RefreshMainList();
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_GE(model->FindRowByEntry(added1), 0);
  EXPECT_GE(model->FindRowByEntry(added2), 0);
  EXPECT_EQ(g_listInsertIndex, 3);
}

// Extracting selected rows writes what osirrox extracts for the same paths.
TEST_F(ViewsTest, ExtractingSelectedRowsEqualsOsirrox) {
  ASSERT_TRUE(testsupport::ToolAvailable("osirrox"));
  OpenFixtureImage();
  SetJobRunner(nullptr);  // the job runs here, without the progress dialog
  testsupport::TempDir dir;
  const fs::path expected = dir.path() / "expected";
  const fs::path out = dir.path() / "out";
  fs::create_directories(expected);
  fs::create_directories(out);
  // docs brings a nested folder and apple.txt an empty file, so both are covered by the
  // comparison.
  const auto osirrox = RunTool({"osirrox", "-indev", image_, "-extract", "/docs", (expected / "docs").string(),
                                "-extract", "/apple.txt", (expected / "apple.txt").string()});
  ASSERT_EQ(osirrox.exitCode, 0) << osirrox.errors;
  FileListModel* model = files_->List()->Model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const std::u16string_view name = model->EntryAt(row)->name;
    if (name == u"docs" || name == u"apple.txt") files_->List()->SelectRow(row, true);
  }
  files_->ExtractSelection(false, nullptr, U16(out.string()));
  // diff -r ends with 0 only if both trees have the same names and contents; it does not compare
  // times.
  const auto diff = RunTool({"diff", "-r", expected.string(), out.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
}

// The search results' layout: key 1 orders by the parent folder's path, then by name; the
// other keys move one place to the right.
TEST_F(ViewsTest, SearchLayoutSortsByFolderPathThenName) {
  ImageDocument* doc = NewDocument();
  TreeEntry* a = NewFolderEntry(doc, doc->rootFolder, u"a");
  TreeEntry* b = NewFolderEntry(doc, doc->rootFolder, u"b");
  TreeEntry* z = NewFileEntry(doc, a->folder, u"z", 1, 0);
  TreeEntry* y = NewFileEntry(doc, b->folder, u"y", 3, 0);
  TreeEntry* x = NewFileEntry(doc, doc->rootFolder, u"x", 2, 0);
  TreeEntry* w = NewFileEntry(doc, b->folder, u"w", 9, 0);
  std::vector<TreeEntry*> found = {y, w, z, x};
  const auto order = [&](int key, int ascending) {
    // CompareListEntries takes two entries and nothing else, so key and direction reach it through
    // globals. They are put back at the end of the test for whatever compares next.
    g_listSort = ListSort{key, 1};
    g_listSortAscending = ascending;
    std::sort(found.begin(), found.end(), [](auto* l, auto* r) { return CompareListEntries(l, r) < 0; });
    std::string names;
    for (const TreeEntry* e : found) names += platform::Utf16ToUtf8(e->name);
    return names;
  };
  // x lies in the root, whose path comes first, then z in \a, then w and y in \b ordered by name.
  EXPECT_EQ(order(1, 1), "xzwy");
  EXPECT_EQ(order(1, 0), "ywzx");
  EXPECT_EQ(order(2, 1), "zxyw");  // size
  EXPECT_EQ(order(0, 1), "wxyz");  // name
  g_listSort = ListSort{};
  g_listSortAscending = 1;
}

// The views with the image open, for a reviewer to look at.
TEST_F(ViewsTest, ScreenshotOfTheViews) {
  OpenFixtureImage();
  splitter_->show();
  // Opens the nested folders too, so that docs\Sub can be seen in the picture.
  tree_->Tree()->expandAll();
  const QPixmap shot = splitter_->grab();
  ASSERT_FALSE(shot.isNull());
  // The picture goes to the build folder and not to a temporary one, so it is still there after
  // the run.
  const fs::path file = viewtest::BuildFolder() / "views_screenshot.png";
  EXPECT_TRUE(shot.save(QString::fromStdString(file.string())));
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace

namespace {

// An archive comment opens the comment pane under a list of 30% of the frame's height.
TEST(CommentPaneTest, ArchiveCommentGetsThePaneBelowTheList) {
  viewtest::EnsureEnvironment();
  SetMessageBoxResponder([](std::u16string_view, unsigned, std::u16string_view) { return IDCANCEL; });
  auto frame = std::make_unique<CMainFrame>();
  frame->resize(900, 700);
  frame->show();
  // Lets the pending layout work run, so that the splitter has real sizes when the pane is opened.
  QApplication::processEvents();
  // The test makes no document of its own; it uses the one that is current once the frame is up.
  ImageDocument* doc = g_currentDocument;
  ASSERT_NE(doc, nullptr);
  ImageDocument* shown = nullptr;
  g_showDocumentComment = [&](ImageDocument* d) { shown = d; };
  ShowCommentPane(doc);  // no comment: nothing happens
  EXPECT_EQ(shown, nullptr);
  doc->archiveComment = "made for the tests";
  ShowCommentPane(doc);
  EXPECT_EQ(shown, doc);
  const QList<int> sizes = frame->RightSplitter()->sizes();
  ASSERT_EQ(sizes.size(), 2);
  const int total = sizes[0] + sizes[1];
  // The tolerance allows for the splitter handle and rounding: with a total of 600 the list should
  // be 180 high, give or take 600 / 20 + 2 = 32.
  EXPECT_NEAR(sizes[0], total * 30 / 100, total / 20 + 2);
  EXPECT_GT(sizes[1], sizes[0]);
  // The function refers to the local variable shown, so it is removed before the test returns.
  g_showDocumentComment = nullptr;
  ClearDocumentModified();
  frame.reset();
  SetMessageBoxResponder({});
}

}  // namespace
