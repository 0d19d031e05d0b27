// The folder tree's selected node, the file list's folder and the path box name one folder after
// every edit and every navigation the user makes, and the navigation bar's Up follows: the story
// of a paste into a subfolder, a table of pastes, drags and list navigation from where the items
// come from, and a seeded random walk of user actions that checks after each step what must
// always hold: the panes agree, the title's mark and Save say whether there is anything to save,
// no item is named "." or ".." or nothing, a file brought from the disk arrived under its exact
// name (on a FAT volume a name that is not UTF-8 under the one the name-change notice gave it)
// or was named in a message, whether dropped, added through the file-and-folder chooser or
// brought inside a folder (a name the document cannot hold never arrives, a full FAT root says
// it has no directory slots, a link arrives as the file it leads to, a pipe, a link that leads
// nowhere and a file nobody may read are named and never waited on), a search found the files
// holding its text or named after it, the property sheet took only what the format holds (a
// date set for every file dates them all, the original files' dates come back), and after each
// save, also as another kind of file, the file written holds what the window showed (or the
// user was told why not). Only clicks, keys, double clicks, drags, drops and menu choices on the
// real widgets; nothing is refreshed by hand.
// The walk also pastes with Ctrl+V files a file manager copied or cut (as a uri-list, in the GNOME
// form or both), picks a whole folder or filters a folder's list by "*.txt" in the file-and-folder
// chooser (what the filter hid never arrives), sets a new password on the property sheet before a
// Save As (the file written asks for it when opened again, 7z tests a zip or 7z with it, and no
// encrypted DAA opens without its question), and searches the text inside a DAA made with a
// password and opened with it. A seed that starts from a zip or 7z whose files are encrypted
// opens it again now and then and saves it before anything read its files (Ctrl+S after an edit,
// Save As as it is or as any kind the dialog offers, now and then onto a file of the user's),
// its password answered wrongly more often: a file of the user's that the save did not write
// holds what it held, and a save that did not happen leaves the window's items as they were.
// The disk files a drop or a paste brought may then go, be written again or be replaced: no
// later save may want them, for the document took them as its own.
// A start of what Linux tools store (modes, symbolic links, a tar's path stored twice, GNU
// incremental headers) is read by the outside readers first: the window shows all they find,
// and every zip or 7z saved keeps what they find of each item the walk left alone. A start of
// Rock Ridge records has the save's question about them answered Yes or No: No writes nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QMessageBox>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeView>
#include <QTreeWidget>

#include "core/document_edit.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/import_session_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/prop_page_comment.h"
#include "operations/dialogs/prop_page_date_time.h"
#include "operations/dialogs/prop_page_general.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/set_password_dialog.h"
#include <QClipboard>
#include "platform/utf.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/file_folder_chooser.h"
#include "ui/file_dialogs.h"
#include "ui/navigation/folder_history.h"
#include "ui/search/search_dialog.h"
#include "ui/views/entry_texts.h"
#include "ui/views/list_state.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using windowtest::U16;
using windowtest::U8;

class RandomWalk;

class PanesAgreeTest : public windowtest::WindowUserTest {
 protected:
  // A FAT16 volume of one-sector clusters left with no room: the subfolder FULLSUB holds as
  // many files as its one cluster takes, a file takes every free cluster, and empty files take
  // the root's last slots. Nothing can be added anywhere, and fsck.fat finds it sound.
  void FillFat16(const fs::path& volume) {
    ASSERT_EQ(testsupport::RunTool({"mmd", "-i", volume.string(), "::FULLSUB"}).exitCode, 0);
    std::vector<std::string> copy = {"mcopy", "-i", volume.string()};
    for (int i = 0; i < 14; ++i) {  // 16 slots of a 512-byte cluster, less "." and ".."
      const fs::path file = dir.path() / ("S" + std::to_string(10 + i) + ".TXT");
      testsupport::WriteFileBytes(file, "s");
      copy.push_back(file.string());
    }
    copy.push_back("::FULLSUB");
    ASSERT_EQ(testsupport::RunTool(copy).exitCode, 0);
    const auto listed = testsupport::RunTool({"mdir", "-i", volume.string(), "::"});
    const size_t free = listed.output.find(" bytes free");
    ASSERT_NE(free, std::string::npos) << listed.output;
    std::string digits;
    for (size_t at = listed.output.rfind('\n', free) + 1; at < free; ++at) {
      if (std::isdigit(static_cast<unsigned char>(listed.output[at]))) digits += listed.output[at];
    }
    const fs::path big = dir.path() / "BIG.DAT";
    testsupport::WriteFileBytes(big, std::string(std::stoul(digits), 'b'));
    ASSERT_EQ(testsupport::RunTool({"mcopy", "-i", volume.string(), big.string(), "::"}).exitCode, 0);
    for (int filler = 0; filler < 16; ++filler) {
      const fs::path file = dir.path() / ("E" + std::to_string(10 + filler) + ".TXT");
      testsupport::WriteFileBytes(file, "");
      if (testsupport::RunTool({"mcopy", "-i", volume.string(), file.string(), "::"}).exitCode != 0) break;
    }
    const auto check = testsupport::RunTool({"fsck.fat", "-n", volume.string()});
    ASSERT_EQ(check.exitCode, 0) << check.output;
  }

  friend class RandomWalk;

  // An ISO made by xorriso holding the given files (folders are made on the way), opened.
  void OpenIsoWith(const std::vector<std::string>& files) {
    const fs::path tree = dir.path() / "tree";
    fs::remove_all(tree);
    for (const std::string& file : files) {
      fs::create_directories((tree / file).parent_path());
      testsupport::WriteFileBytes(tree / file, testsupport::MakeFileContents(file, 200));
    }
    image = dir.path() / "user.iso";
    const auto made = testsupport::RunTool(
        {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o", image.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    OpenAndShow(image);
  }

  // Goes from the folder shown to `path` in the list: Backspace up to a folder above it, then
  // double clicks (or Return on the row) down to it.
  void NavigateInList(const std::string& path, bool useReturn = false) {
    for (int step = 0; step < 10 && path.rfind(ShownPath() == "\\" ? "\\" : ShownPath() + "\\", 0) != 0 &&
                       ShownPath() != path;
         ++step) {
      ListKey(Qt::Key_Backspace);
    }
    for (int step = 0; step < 10 && ShownPath() != path; ++step) {
      const std::string shown = ShownPath() == "\\" ? "" : ShownPath();
      ASSERT_EQ(path.rfind(shown + "\\", 0), 0u) << "lost on the way to " << path << " in " << ShownPath();
      const std::string rest = path.substr(shown.size() + 1);
      const std::string next = rest.substr(0, rest.find('\\'));
      if (useReturn) {
        ClickRow(U16(next));
        ListKey(Qt::Key_Return);
      } else {
        DoubleClickRow(U16(next));
      }
      ASSERT_EQ(ShownPath(), shown + "\\" + next);
    }
  }

  bool RowVisible(const std::string& name) const {
    const int row = RowNamed(U16(name));
    if (row < 0) return false;
    const QRect rect = ListView()->visualRect(List()->Model()->index(row, 0));
    return ListView()->viewport()->rect().intersects(rect);
  }
};

// An ISO with readme.txt and docs/: readme.txt copied with Ctrl+C, docs opened with a double
// click, Ctrl+V: the file lands in \docs, the tree selects \docs, Up is enabled, the new row is
// selected. Clicking the root node shows the root; Delete in the tree with \docs selected
// deletes \docs alone.
TEST_F(PanesAgreeTest, PasteIntoTheFolderShownKeepsTheTreeOnIt) {
  OpenIsoWith({"readme.txt", "docs/d.txt"});
  ClickRow(u"readme.txt");
  ListKey(Qt::Key_C, Qt::ControlModifier);
  DoubleClickRow(u"docs");
  ListKey(Qt::Key_V, Qt::ControlModifier);
  ASSERT_NE(FindEntryByName(g_currentFolder, u"readme.txt"), nullptr);
  EXPECT_EQ(ShownPath(), "\\docs");
  EXPECT_EQ(PanesDisagreement(), "");
  EXPECT_EQ(SelectedRowNames(), std::vector<std::string>{"readme.txt"});
  EXPECT_TRUE(RowVisible("readme.txt"));

  ClickNode(MainTreeView()->Model()->RootIndex());
  EXPECT_EQ(ShownPath(), "\\");
  EXPECT_EQ(PanesDisagreement(), "");

  ClickNode(NodeOf(u"\\docs"));
  boxes.clear();
  TreeKey(Qt::Key_Delete);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(FindEntryByName(g_currentDocument->rootFolder, u"docs"), nullptr);
  EXPECT_NE(FindEntryByName(g_currentDocument->rootFolder, u"readme.txt"), nullptr);
  EXPECT_EQ(ShownPath(), "\\");
  EXPECT_EQ(PanesDisagreement(), "");
}

// Pastes, pastes into a folder row, drags in the tree and list navigation, with the items (or
// the start) in the root, in a sibling of the target folder \docs, or in a child of it.
TEST_F(PanesAgreeTest, EditsAndNavigationFromRootSiblingAndChildKeepThePanesTogether) {
  enum class Op { kPaste, kPasteIntoRow, kTreeDrag, kListNavigation };
  struct Source {
    const char* what;
    const char* folder;  // where the items are, or where navigation starts
    const char* file;    // the file copied
    const char* sub;     // the folder dragged
  };
  const Source sources[] = {
      {"root", "\\", "readme.txt", "a"},
      {"sibling", "\\pics", "p.txt", "inner"},
      {"child", "\\docs\\sub", "s.txt", "deep"},
  };
  struct Case {
    Op op;
    const char* what;
  };
  const Case ops[] = {{Op::kPaste, "paste"},
                      {Op::kPasteIntoRow, "paste into a folder row"},
                      {Op::kTreeDrag, "tree drag-move"},
                      {Op::kListNavigation, "list navigation"}};
  for (const Case& op : ops) {
    for (const Source& source : sources) {
      SCOPED_TRACE(std::string(op.what) + " from " + source.what);
      OpenIsoWith({"readme.txt", "a/a.txt", "docs/d.txt", "docs/sub/s.txt", "docs/sub/deep/x.txt", "pics/p.txt",
                   "pics/inner/i.txt"});
      const std::string from = source.folder;
      const std::string item = op.op == Op::kTreeDrag ? source.sub : source.file;
      const std::string fromChild = (from == "\\" ? "" : from) + "\\" + item;
      ClickNode(NodeOf(U16(from)));
      ASSERT_EQ(ShownPath(), from);
      std::string expectedShown;
      switch (op.op) {
        case Op::kPaste:
          ClickRow(U16(item));
          ListKey(Qt::Key_C, Qt::ControlModifier);
          NavigateInList("\\docs");
          ListKey(Qt::Key_V, Qt::ControlModifier);
          expectedShown = "\\docs";
          EXPECT_EQ(SelectedRowNames(), std::vector<std::string>{item});
          EXPECT_TRUE(RowVisible(item));
          break;
        case Op::kPasteIntoRow: {
          ClickRow(U16(item));
          ListKey(Qt::Key_C, Qt::ControlModifier);
          NavigateInList("\\");
          ClickRow(u"docs");
          const QPoint row = RowPoint(RowNamed(u"docs"));
          ASSERT_TRUE(Choose([&] { dialogtest::RightClick(ListView()->viewport(), row); }, ID_EDIT_PASTE_INTO));
          expectedShown = "\\";
          EXPECT_EQ(SelectedRowNames(), std::vector<std::string>{"docs"});
          break;
        }
        case Op::kTreeDrag: {
          const QModelIndex dragged = NodeOf(U16(fromChild));
          ClickNode(dragged);
          ASSERT_EQ(ShownPath(), fromChild);
          const QPoint at = NodePoint(dragged);
          const QPoint to = NodePoint(NodeOf(u"\\docs"));
          ASSERT_TRUE(Drag(Tree(), at, Tree()->viewport(), to));
          break;
        }
        case Op::kListNavigation:
          NavigateInList("\\docs", from == "\\pics");
          expectedShown = "\\docs";
          break;
      }
      QApplication::processEvents();
      if (op.op != Op::kListNavigation) {
        // The item arrived in \docs and left its folder only when it was moved.
        TreeFolder* docs = FindFolderByPath(g_currentDocument, g_currentDocument->rootFolder, u"/docs");
        ASSERT_NE(docs, nullptr);
        EXPECT_NE(FindEntryByName(docs, U16(item)), nullptr);
        std::u16string originPath = U16(from);
        std::replace(originPath.begin(), originPath.end(), u'\\', u'/');
        TreeFolder* origin = FindFolderByPath(g_currentDocument, g_currentDocument->rootFolder, originPath);
        ASSERT_NE(origin, nullptr);
        EXPECT_EQ(FindEntryByName(origin, U16(item)) != nullptr, op.op != Op::kTreeDrag);
      }
      if (!expectedShown.empty()) {
        EXPECT_EQ(ShownPath(), expectedShown);
      }
      EXPECT_EQ(PanesDisagreement(), "");
      ClearDocumentModified();
    }
  }
}

// ---- the random walk ----

// The size of the files the walk makes to hold the text it searches for; no other file has it.
constexpr uint64_t kNeedleFileSize = 777;
// The size of the file named longer than Joliet takes, in the images of Rock Ridge records.
constexpr uint64_t kLongNameSize = 1234;

int EnvironmentCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const int parsed = std::atoi(value);
  return parsed > 0 ? parsed : fallback;
}

// Answers whatever modal dialog comes up with one of its buttons, chosen at random, as a user
// who reads nothing would.
class ModalAnswerer : public QObject {
 public:
  explicit ModalAnswerer(std::mt19937* random) : random_(random) {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start();
  }
  int Answered() const { return answered_; }
  // What was asked and answered since the last call.
  std::string TakeSeen() {
    std::string text;
    for (const std::string& line : seen_) text += " [" + line + "]";
    seen_.clear();
    return text;
  }
  // The whole text of every message box shown since the last call.
  std::vector<QString> TakeMessages() { return std::exchange(messages_, {}); }
  const std::vector<QString>& Messages() const { return messages_; }
  // Each message box answered since the last call: its text and the button clicked ("Yes").
  std::vector<std::pair<QString, QString>> TakeAnswers() { return std::exchange(answers_, {}); }
  // A question the walk answered itself, told with the others.
  void Note(std::string line) { seen_.push_back(std::move(line)); }

  // The search, the property sheet and password prompts are answered by the step that brought
  // them up, as it means to (through the dialog responder), not by a random button.
  static bool AnsweredByTheStep(const QDialog* dialog) {
    return qobject_cast<const CSearchDlg*>(dialog) != nullptr || qobject_cast<const CPropSheet*>(dialog) != nullptr ||
           qobject_cast<const CEnterPasswordDlg*>(dialog) != nullptr ||
           qobject_cast<const CFileFolderSelect*>(dialog) != nullptr ||
           qobject_cast<const CImportSessionDlg*>(dialog) != nullptr ||
           qobject_cast<const CSetPasswordDlg*>(dialog) != nullptr;
  }

 private:
  void Answer() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A dialog is answered once; its button's click is still on its way while it stays up. A
    // progress dialog is no question: it goes when its job has ended, unless it stays to show
    // its messages, which are read and closed.
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("walkAnswered").toBool() ||
        AnsweredByTheStep(dialog)) {
      return;
    }
    if (QByteArray(dialog->metaObject()->className()).contains("Progress")) {
      CloseKeptProgress(dialog);
      return;
    }
    dialog->setProperty("walkAnswered", true);
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && button->isEnabled() && qobject_cast<QPushButton*>(button) != nullptr) {
        buttons.push_back(button);
      }
    }
    ++answered_;
    std::string title = std::string(dialog->metaObject()->className()) + " " + dialog->windowTitle().toStdString();
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      title = box->text().left(60).toStdString();
      messages_.push_back(box->text());
    }
    if (buttons.empty()) {
      seen_.push_back(title + " -> closed");
      dialog->reject();
      return;
    }
    QAbstractButton* chosen = buttons[std::uniform_int_distribution<size_t>(0, buttons.size() - 1)(*random_)];
    seen_.push_back(title + " -> " + chosen->text().toStdString());
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) answers_.emplace_back(box->text(), chosen->text().remove(u'&'));
    QTest::mouseClick(chosen, Qt::LeftButton);
  }

  void CloseKeptProgress(QDialog* dialog) {
    auto* progress = qobject_cast<CProgressDlg*>(dialog);
    if (progress == nullptr || !progress->IsFinishedAndKeptOpen()) return;
    dialog->setProperty("walkAnswered", true);
    if (const auto* list = FindCtrlAs<QListWidget>(progress, IDC_MESSAGE_LIST)) {
      for (int row = 0; row < list->count(); ++row) messages_.push_back(list->item(row)->text());
    }
    seen_.push_back("progress kept open -> Close");
    ClickCtrl(progress, IDCANCEL_CTRL);
  }

  std::mt19937* random_;
  QTimer timer_;
  int answered_ = 0;
  std::vector<std::string> seen_;
  std::vector<QString> messages_;
  std::vector<std::pair<QString, QString>> answers_;
};

// ---- what Linux tools store, as the outside readers give it ----

// An item as the outside readers find it: its mode as `ls -l` shows it, a link's target or a
// file's bytes (nothing for a folder), and the size the window showed for it (-1 a folder) when
// the walk took it from its file.
struct StoredItem {
  std::string mode;
  std::string data;
  int64_t shown = -2;
};
using StoredItems = std::map<std::string, StoredItem>;  // by path, "/a/b" as the window's items

std::string ModeText(mode_t mode) {
  std::string text = S_ISLNK(mode) ? "l" : S_ISDIR(mode) ? "d" : "-";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) != 0 ? letters[bit] : '-';
  return text;
}

// Every item below `root` (an extraction) with its mode, a link's target, a file's bytes.
StoredItems ItemsOfFolder(const fs::path& root) {
  StoredItems items;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    StoredItem item{ModeText(info.st_mode), {}, -2};
    if (S_ISLNK(info.st_mode)) {
      item.data = fs::read_symlink(it->path()).string();
    } else if (S_ISREG(info.st_mode)) {
      item.data = testsupport::ReadFileBytes(it->path());
    }
    items["/" + fs::relative(it->path(), root).string()] = item;
  }
  return items;
}

// The modes `unzip -Z` lists for a zip's items, or `7z l -slt` for a 7z's, by path.
std::map<std::string, std::string> ListedModes(const fs::path& archive, const std::string& password) {
  std::map<std::string, std::string> modes;
  const bool zip = archive.extension() == ".zip";
  const auto listed = zip ? testsupport::RunTool({"unzip", "-Z", archive.string()})
                          : testsupport::RunTool({"7z", "l", "-slt", password.empty() ? "-p-" : "-p" + password, archive.string()});
  static const std::regex unzipRow(R"(^([-dl?][-rwxsStTa]{6,9})\s+\S+\s+\S+\s+\d+\s+\S+\s+\S+\s+\S+\s+\S+ (.*)$)");
  std::istringstream lines(listed.output);
  std::string path;
  for (std::string line; std::getline(lines, line);) {
    std::smatch row;
    if (zip && std::regex_match(line, row, unzipRow)) {
      std::string name = row[2];
      while (!name.empty() && name.back() == '/') name.pop_back();
      modes["/" + name] = row[1];
    } else if (!zip && line.rfind("Path = ", 0) == 0) {
      path = "/" + line.substr(7);
    } else if (!zip && line.rfind("Attributes = ", 0) == 0 && !path.empty()) {
      const std::string attributes = line.substr(13);
      const size_t blank = attributes.rfind(' ');
      const std::string last = blank == std::string::npos ? attributes : attributes.substr(blank + 1);
      modes[path] = last.size() == 10 ? last : "(no mode: " + attributes + ")";
    }
  }
  return modes;
}

// What the outside readers find in a zip, a 7z or a tar: for a tar what `tar -x` leaves (the
// live copy of a path stored twice, with its mode); for a zip or 7z the modes of the listing and
// the bytes and links of `unzip` (`7z x -snl` for a zip with a password) or `7z x -snl`. Empty
// with `problem` set when a reader fails.
StoredItems ReadStored(const fs::path& archive, const fs::path& out, const std::string& password, std::string* problem) {
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string extension = archive.extension().string();
  testsupport::ToolResult done;
  if (extension == ".tar") {
    done = testsupport::RunTool({"tar", "-xf", archive.string(), "-C", out.string()});
  } else if (extension == ".zip" && password.empty()) {
    done = testsupport::RunTool({"unzip", "-qq", "-o", archive.string(), "-d", out.string()});
  } else {
    // (unzip reads no AES-encrypted item.)
    done = testsupport::RunTool({"7z", "x", "-bd", "-y", "-snl", password.empty() ? "-p-" : "-p" + password,
                                 "-o" + out.string(), archive.string()});
  }
  if (done.exitCode != 0) {
    *problem = "the outside reader's extraction of " + archive.filename().string() + " exited " +
               std::to_string(done.exitCode) + ": " + done.output + done.errors;
    return {};
  }
  StoredItems items = ItemsOfFolder(out);
  if (extension != ".tar") {
    const std::map<std::string, std::string> modes = ListedModes(archive, password);
    for (auto& [path, item] : items) {
      const auto found = modes.find(path);
      item.mode = found == modes.end() ? "(not listed)" : found->second;
    }
  }
  fs::remove_all(out);
  return items;
}

class RandomWalk {
  struct PendingSave;

 public:
  RandomWalk(PanesAgreeTest* test, uint32_t seed, bool trace)
      : t_(test), random_(seed), answerer_(&random_), trace_(trace), seed_(seed) {}

  // Runs the steps; stops at the first broken rule with a failure that names the seed, the
  // step and the actions before it.
  void Run(uint32_t seed, int steps) {
    if (g_currentDocument != nullptr) openedDates_ = DatesBySizedPath();
    if (stored_) {
      if (const std::string broken = TakeStoredShown(); !broken.empty()) {
        ADD_FAILURE() << "seed " << seed << ", at the start: " << broken;
        return;
      }
    }
    TrackDocumentFile();
    if (g_currentDocument != nullptr) startFile_ = U8(g_currentDocument->imagePath);
    // A short walk ends with two steps of its own: its start opened again when it wandered to
    // another document, and a Save As.
    const int total = steps + (endWithSaveAs_ ? 2 : 0);
    for (int step = 1; step <= total; ++step) {
      if (trace_) TraceShownFolder();
      readOnlyDoc_ = g_currentDocument;
      if (g_currentDocument != nullptr && g_currentDocument->readOnly != 0) readOnlyBefore_ = Snapshot();
      std::string action;
      if (step == steps + 1) {
        action = U8(g_currentDocument->imagePath) != startFile_ ? OpenStartAgain() : "still on the start";
      } else if (step == steps + 2) {
        action = LastSaveAs();
      } else {
        action = Step();
      }
      Settle();
      stepSeen_ = answerer_.TakeSeen();
      stepMessages_ = answerer_.TakeMessages();
      stepAnswers_ = answerer_.TakeAnswers();
      log_.push_back(std::to_string(step) + ": " + action + stepSeen_);
      if (trace_) {
        std::printf("%s\n", log_.back().c_str());
        std::fflush(stdout);
      }
      if (log_.size() > 12) log_.pop_front();
      Settle();
      const std::string broken = Check();
      if (!broken.empty()) {
        std::ostringstream text;
        text << "seed " << seed << ", step " << step << ": " << broken << "\nlast actions:\n";
        for (const std::string& line : log_) text << "  " << line << "\n";
        for (const QString& message : stepMessages_) text << "the step's message: " << message.toStdString() << "\n";
        ADD_FAILURE() << text.str();
        return;
      }
      ++stepsDone_;
    }
  }
  int StepsDone() const { return stepsDone_; }
  int DialogsAnswered() const { return answerer_.Answered(); }
  // The start holds what Linux tools store: the items the outside readers find in it, which
  // every zip and 7z saved from it keeps wherever the walk left them alone.
  void SetStoredItems(StoredItems items) { stored_ = std::move(items); }
  // The start is an image whose Rock Ridge records hold links and names the window does not show.
  void WatchRockRidge() { watchRockRidge_ = true; }
  // The last step is File > Save As, so that a short walk writes a file too.
  void EndWithSaveAs() { endWithSaveAs_ = true; }

 private:
  // The folder shown and its rows (selected ones marked), before a step.
  void TraceShownFolder() const {
    std::string rows;
    for (int row = 0; row < List()->Model()->rowCount(); ++row) {
      rows += " " + RowName(row) + (List()->Selection()->isRowSelected(row) ? "*" : "");
    }
    std::printf("  in %s:%s\n", t_->ShownPath().c_str(), rows.c_str());
    std::fflush(stdout);
  }

  int Pick(int count) { return count <= 0 ? 0 : std::uniform_int_distribution<int>(0, count - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  CFileListCtrl* List() const { return t_->List(); }
  QAbstractItemView* ListView() const { return t_->ListView(); }
  CFolderTreeCtrl* Tree() const { return t_->Tree(); }
  FolderTreeModel* TreeModel() const { return MainTreeView()->Model(); }

  // Every node of the tree, depth first.
  std::vector<QModelIndex> Nodes() const {
    std::vector<QModelIndex> nodes;
    std::vector<QModelIndex> pending{TreeModel()->RootIndex()};
    while (!pending.empty()) {
      const QModelIndex node = pending.back();
      pending.pop_back();
      if (!node.isValid()) continue;
      nodes.push_back(node);
      for (int row = 0; row < TreeModel()->rowCount(node); ++row) pending.push_back(TreeModel()->index(row, 0, node));
    }
    return nodes;
  }
  QModelIndex RandomNode() {
    const std::vector<QModelIndex> nodes = Nodes();
    return nodes.empty() ? QModelIndex() : nodes[static_cast<size_t>(Pick(static_cast<int>(nodes.size())))];
  }
  // Where a user clicks a node: on its text, inside the part of the tree that is in sight (a
  // long name reaches past the pane's edge).
  QPoint NodeTextPoint(const QModelIndex& node) const {
    const QRect rect = Tree()->visualRect(node);
    const int x = std::clamp(rect.left() + 12, 2, std::max(2, Tree()->viewport()->width() - 4));
    return {x, rect.center().y()};
  }
  int RandomRow() { return Pick(List()->Model()->rowCount()); }
  std::string RowName(int row) const {
    const TreeEntry* entry = List()->Model()->EntryAt(row);
    return entry != nullptr ? U8(entry->name.str()) : "?";
  }
  std::string NodeName(const QModelIndex& node) const {
    const TreeFolder* folder = TreeModel()->FolderAt(node);
    return folder != nullptr ? U8(BuildEntryPath(g_currentDocument, folder)) : "?";
  }
  QPoint RowPoint(int row) const { return t_->RowPoint(row); }
  // A point of the list below its rows (its background), or its last row's when none is free.
  QPoint ListBackground() const { return {8, ListView()->viewport()->height() - 4}; }
  Qt::KeyboardModifiers RandomModifiers() {
    switch (Pick(6)) {
      case 0: return Qt::ControlModifier;
      case 1: return Qt::ShiftModifier;
      default: return Qt::NoModifier;
    }
  }
  void FocusList() { ListView()->setFocus(); }
  void FocusTree() { Tree()->setFocus(); }
  QWidget* RandomPane() {
    if (Chance(50)) {
      FocusTree();
      return Tree();
    }
    FocusList();
    return ListView();
  }

  QLineEdit* OpenEditor() const {
    for (QAbstractItemView* view : {ListView(), static_cast<QAbstractItemView*>(Tree())}) {
      for (QLineEdit* candidate : view->viewport()->findChildren<QLineEdit*>()) {
        if (candidate->isVisible()) return candidate;
      }
    }
    return nullptr;
  }

  // Letters beyond ASCII come as text of a key the keyboard has no code for; one beyond the
  // BMP comes as one key with both halves.
  static void TypeText(QWidget* editor, const std::string& typed) {
    const QString text = QString::fromStdString(typed);
    for (qsizetype i = 0; i < text.size(); ++i) {
      const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
      i += length - 1;
    }
  }

  // A label editor is open in the view with the focus: a new name typed and kept, or dropped.
  std::string EditLabel(QAbstractItemView* view) {
    QApplication::processEvents();
    QLineEdit* editor = OpenEditor();
    if (editor == nullptr) {
      // The editor closed when the window took the keyboard back from the menu: F2 opens it again.
      view->setFocus();
      QTest::keyClick(view, Qt::Key_F2);
      QApplication::processEvents();
      editor = OpenEditor();
    }
    if (editor == nullptr) return " (no editor)";
    // The root node's text is the volume label.
    const bool label = view == Tree() && Tree()->currentIndex() == TreeModel()->RootIndex();
    const std::string name = label ? PickLabel() : PickName();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    if (name.empty()) QTest::keyClick(editor, Qt::Key_Delete);
    TypeText(editor, name);
    const bool keep = Chance(80);
    QTest::keyClick(editor, keep ? Qt::Key_Return : Qt::Key_Escape);
    return (label ? std::string(" label") : std::string()) + (keep ? " named \"" + name + "\"" : " cancelled");
  }

  // Names a user may type: plain ones, and ones that no file system or archive takes as they are
  // (dot names, nothing, blanks, trailing dots and blanks, 255 bytes, letters beyond the BMP,
  // the characters Windows forbids).
  std::string PickName() {
    static const char* plain[] = {"n", "Neu \u00e9t\u00e9", "docs", "a", "x.txt", "\u4e2d\u6587"};
    static const char* hostile[] = {".",     "..",          "",         "   ",    "name.",  "name..",
                                    "name ", " lead",       "\U0001F600 emoji", "a\\b", "a/b",    "c:d",
                                    "st*r",  "q?",          "\"q\"",     "<lt",    "gt>",    "p|p",
                                    "...",   "x. ",          "a.b.c."};
    if (Chance(45)) return plain[Pick(6)];
    if (Chance(12)) return std::string(255, 'L');
    if (Chance(8)) {
      // 255 bytes of two-byte letters and one more byte: 128 characters.
      std::string text;
      for (int i = 0; i < 127; ++i) text += "\u00e9";
      return text + "x";
    }
    return hostile[Pick(static_cast<int>(std::size(hostile)))];
  }
  std::string PickLabel() {
    static const char* labels[] = {"NEWLBL", "newlbl", "Neu \u00e9t\u00e9", "", "  ", "LONG LABEL 12", "A.B",
                                   "X?",     "\U0001F600", "DISC_2", "A LABEL OF FORTY CHARACTERS FOR THE DISC"};
    return labels[Pick(static_cast<int>(std::size(labels)))];
  }

  // Chooses a random enabled item among `allowed` from the popup that `open` shows. The popup
  // is looked for until it is up (what `open` does first may run events of its own).
  std::string ChooseFromMenu(const std::function<void()>& open, const std::vector<int>& allowed) {
    std::string chosenText = " (no menu)";
    int chosenId = 0;
    int ranId = 0;
    const QMetaObject::Connection ran = QObject::connect(&t_->frame->Commands(), &CommandRegistry::commandExecuted,
                                                         [&ranId](int id) { ranId = id; });
    dialogtest::WithPopup(open, [&](QMenu* menu) {
      chosenText = " (nothing)";
      std::vector<int> offered;
      for (QAction* action : menu->actions()) {
        const int id = action->data().toInt();
        if (action->isEnabled() && action->isVisible() && !action->isSeparator() &&
            std::find(allowed.begin(), allowed.end(), id) != allowed.end()) {
          offered.push_back(id);
        }
      }
      if (offered.empty()) {
        QTest::keyClick(menu, Qt::Key_Escape);
        return;
      }
      const int wanted = offered[static_cast<size_t>(Pick(static_cast<int>(offered.size())))];
      if (dialogtest::ChooseInMenu(menu, wanted)) {
        chosenText = " chose " + std::to_string(wanted);
        chosenId = wanted;
      }
    });
    // The menu carries out its item once it has closed: the user waits for it.
    for (int wait = 0; wait < 200 && chosenId != 0 && ranId != chosenId; ++wait) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(ran);
    QApplication::processEvents();
    QApplication::setActiveWindow(t_->frame.get());
    return chosenText;
  }

  void ClickButton(CSkinToolBar* bar, int id, bool arrow = false) {
    CSkinToolButton* button = bar->Button(id);
    if (button == nullptr || !button->isVisible()) return;
    const int x = arrow ? button->width() - 4 : 6;
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(x, button->height() / 2));
  }

  std::string Step() {
    const std::vector<int> itemCommands = {ID_EDIT_COPY,         ID_EDIT_CUT,        ID_EDIT_PASTE,
                                           ID_EDIT_PASTE_INTO,   ID_EDIT_DELETE,     ID_EDIT_RENAME,
                                           ID_EDIT_VOLUME_LABEL, ID_EDIT_NEW_FOLDER, ID_ACTION_VIEW,
                                           CISOTreeView::kExpandCommand, ID_EDIT_SELECT_ALL,
                                           ID_EDIT_INVERT_SELECTION};
    const int rows = List()->Model()->rowCount();
    if (!startPath_.empty()) {
      // The first step opens the document the seed starts from.
      reopenPath_ = std::exchange(startPath_, {});
      passwordStart_ = reopenPath_;
      lastSaved_ = reopenPath_;
      return SaveStep([&] { QTest::keyClick(ListView(), Qt::Key_O, Qt::ControlModifier); }, "Ctrl+O of the start", true);
    }
    if (!encryptedFollowUps_.empty()) return EncryptedSaveFollowUp();
    if (!encryptedStart_.empty() && Chance(6)) return ReopenEncryptedStep();
    switch (Pick(48)) {
      case 44: return PasteFromFileManagerStep();
      case 45: return ChooserFolderOrFilterStep();
      case 46: return PasswordThroughTheSheetStep();
      case 47: return SearchInEncryptedDaaStep();
      case 37: return DropSpecialFilesStep();
      case 39: return ChooserAddStep();
      case 40: return DropFolderOfSpecialFilesStep();
      case 38: return FileDatesStep();
      case 31:
      case 32: return DropFromDiskStep();
      case 33: return AddFromDiskStep();
      case 34: return SearchStep();
      case 35:
      case 36: return PropertiesStep();
      case 24:
      case 25: {
        QWidget* pane = RandomPane();
        return SaveStep([&] { QTest::keyClick(pane, Qt::Key_S, Qt::ControlModifier); }, "Ctrl+S");
      }
      case 26:
        return SaveStep([&] { ClickButton(t_->frame->MainToolBar(), ID_FILE_SAVE); }, "the Save button");
      case 27: return SaveAsStep(false);
      case 42: return FileDatesStep();
      case 43: return SearchStep();
      case 41:
        // Written as another kind (a FAT volume as a zip, an ISO or a 7z) and opened again.
        return SaveAsOtherFormatStep();
      case 28: {
        // The file opened again (the save question first, when there are changes).
        reopenPath_ = lastSaved_.empty() ? U8(g_currentDocument->imagePath) : lastSaved_;
        // The document the seed started from, when it asks for a password, half of the time.
        if (!passwordStart_.empty() && Chance(50)) reopenPath_ = passwordStart_;
        const bool modified = g_currentDocument->modifiedMask != 0;
        QWidget* pane = RandomPane();
        return SaveStep([&] { QTest::keyClick(pane, Qt::Key_O, Qt::ControlModifier); },
                        modified ? "Ctrl+O with changes" : "Ctrl+O", true);
      }
      case 29:
      case 30: {
        // The root node renamed: the volume label.
        const QModelIndex root = TreeModel()->RootIndex();
        if (!root.isValid()) return "no root node";
        Tree()->scrollTo(root);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, NodeTextPoint(root));
        QTest::keyClick(Tree(), Qt::Key_F2);
        return "root F2" + EditLabel(Tree());
      }
      case 0:
      case 1: {
        if (rows == 0) return "click on an empty list";
        const int row = RandomRow();
        const Qt::KeyboardModifiers modifiers = RandomModifiers();
        QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, modifiers, RowPoint(row));
        return "click row " + RowName(row) + (modifiers != Qt::NoModifier ? " with a modifier" : "");
      }
      case 2: {
        QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, ListBackground());
        return "click the list's background";
      }
      case 3:
      case 4: {
        if (rows == 0) return "double click on an empty list";
        const int row = RandomRow();
        const std::string name = RowName(row);
        dialogtest::DoubleClick(ListView()->viewport(), RowPoint(row));
        return "double click " + name;
      }
      case 5: {
        FocusList();
        const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_A};
        const Qt::Key key = keys[Pick(6)];
        QTest::keyClick(ListView(), key, key == Qt::Key_A ? Qt::ControlModifier : Qt::NoModifier);
        return "list key " + QKeySequence(key).toString().toStdString();
      }
      case 6:
      case 7: {
        const QModelIndex node = RandomNode();
        if (!node.isValid()) return "click on an empty tree";
        const std::string name = NodeName(node);
        Tree()->scrollTo(node);
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, NodeTextPoint(node));
        return "click node " + name;
      }
      case 8: {
        FocusTree();
        const Qt::Key keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_Backspace};
        const Qt::Key key = keys[Pick(6)];
        QTest::keyClick(Tree(), key);
        return "tree key " + QKeySequence(key).toString().toStdString();
      }
      case 9: {
        const int ids[] = {ID_GO_BACK, ID_GO_FORWARD, ID_VIEW_UP};
        const int id = ids[Pick(3)];
        ClickButton(t_->frame->NavigationBar(), id);
        return "button " + std::to_string(id);
      }
      case 10: {
        const int direction = Chance(50) ? ID_GO_BACK : ID_GO_FORWARD;
        std::vector<int> entries;
        for (int i = 0; i < g_folderHistory.Count(); ++i) entries.push_back(ID_HISTORY_FIRST + i);
        return "history of " + std::to_string(direction) +
               ChooseFromMenu([&] { ClickButton(t_->frame->NavigationBar(), direction, true); }, entries);
      }
      case 11:
      case 12: {
        QWidget* pane = RandomPane();
        const Qt::Key key = Chance(50) ? Qt::Key_C : Qt::Key_X;
        QTest::keyClick(pane, key, Qt::ControlModifier);
        return std::string(pane == Tree() ? "tree" : "list") + (key == Qt::Key_C ? " Ctrl+C" : " Ctrl+X");
      }
      case 13:
      case 14: {
        QWidget* pane = RandomPane();
        QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier);
        return std::string(pane == Tree() ? "tree" : "list") + " Ctrl+V";
      }
      case 15: {
        QWidget* pane = RandomPane();
        QTest::keyClick(pane, Qt::Key_Delete);
        return std::string(pane == Tree() ? "tree" : "list") + " Delete";
      }
      case 16: {
        FocusList();
        const std::string chosen = ChooseFromMenu(
            [&] { dialogtest::RightClick(ListView()->viewport(), ListBackground()); }, {ID_EDIT_NEW_FOLDER});
        return "new folder" + chosen + EditLabel(ListView());
      }
      case 17: {
        QWidget* pane = RandomPane();
        QTest::keyClick(pane, Qt::Key_F2);
        return std::string(pane == Tree() ? "tree" : "list") + " F2" + EditLabel(static_cast<QAbstractItemView*>(pane));
      }
      case 18:
      case 19: return DragStep();
      case 20:
      case 21:
      case 22: {
        if (Chance(60) && rows > 0) {
          // Folder rows half of the time: their menu pastes into them.
          int row = RandomRow();
          for (int tries = 0; tries < 8 && Chance(50) && !IsFolderEntry(List()->Model()->EntryAt(row)); ++tries) {
            row = RandomRow();
          }
          const std::string name = RowName(row);
          const QPoint at = RowPoint(row);
          if (!List()->SelectedRows().empty() && Chance(50)) {
            QTest::mouseClick(ListView()->viewport(), Qt::LeftButton, {}, at);
          }
          std::string chosen =
              ChooseFromMenu([&] { dialogtest::RightClick(ListView()->viewport(), at); }, itemCommands);
          if (chosen.find(std::to_string(ID_EDIT_RENAME)) != std::string::npos) chosen += EditLabel(ListView());
          return "menu on row " + name + chosen;
        }
        const QModelIndex node = RandomNode();
        if (!node.isValid()) return "menu on an empty tree";
        const std::string name = NodeName(node);
        Tree()->scrollTo(node);
        const QPoint at = NodeTextPoint(node);
        std::string chosen = ChooseFromMenu([&] { dialogtest::RightClick(Tree()->viewport(), at); }, itemCommands);
        if (chosen.find(std::to_string(ID_EDIT_RENAME)) != std::string::npos ||
            chosen.find(std::to_string(ID_EDIT_VOLUME_LABEL)) != std::string::npos) {
          chosen += EditLabel(Tree());
        }
        return "menu on node " + name + chosen;
      }
      default: {
        CSkinToolButton* styles = t_->frame->NavigationBar()->Button(ID_VIEW_STYLE_MENU);
        if (styles == nullptr) return "no style button";
        return "view style" + ChooseFromMenu([&] { QTest::mouseClick(styles, Qt::LeftButton, {}, QPoint(6, 6)); },
                                             {ID_VIEW_LARGE_ICON, ID_VIEW_LARGE_ICON + 1, ID_VIEW_LARGE_ICON + 2, ID_VIEW_DETAILS});
      }
    }
  }

  // File > Save As; `surely` answers its file dialog with a new name, never Cancel.
  std::string SaveAsStep(bool surely) {
    surely_ = surely;
    const std::string text = SaveStep(
        [&] {
          const std::string chosen = ChooseFromMenu(
              [&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); }, {ID_FILE_SAVE_AS});
          saveMenuText_ = chosen + saveMenuText_;
        },
        "File > Save As");
    surely_ = false;
    return text;
  }

  // The start file opened again (the save question first, when there are changes).
  std::string OpenStartAgain() {
    reopenPath_ = startFile_;
    surely_ = true;
    const std::string text = SaveStep([&] { QTest::keyClick(ListView(), Qt::Key_O, Qt::ControlModifier); }, "Ctrl+O", true);
    surely_ = false;
    return text;
  }

  // The last step of a short walk: a Save As that writes a file; of an image of Rock Ridge
  // records, as a zip or 7z, which are built from the window's files whether it was edited or not.
  std::string LastSaveAs() {
    if (!watchRockRidge_) return SaveAsStep(true);
    surely_ = true;
    const std::string text = SaveAsOtherFormatStep();
    surely_ = false;
    return text;
  }

  // File > Save As with another kind of file chosen in the file dialog.
  std::string SaveAsOtherFormatStep() {
    otherFormat_ = true;
    const std::string text = SaveStep(
        [&] {
          saveMenuText_ = ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); },
                                         {ID_FILE_SAVE_AS}) + saveMenuText_;
        },
        "File > Save As another kind");
    otherFormat_ = false;
    return text;
  }

  // What the window shows of the document: every item's path with its size (-1 for a folder),
  // and the root node's text, the label.
  struct Shown {
    std::map<std::string, int64_t> items;
    std::string label;
    std::string comment;
    std::vector<time_t> dates;  // the volume's, once the walk has set one
    std::map<std::string, std::string> fileDates;  // each file's date as listed, once the walk has set them
    bool withFileDates = false;
    std::string kind;  // an archive, a FAT volume or another image: what the labels and dates are of
    bool operator==(const Shown&) const = default;
  };
  static void CollectShown(const TreeFolder* folder, const std::string& path, Shown* out, int depth) {
    if (folder == nullptr || depth > 64) return;
    for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (!IsListedEntry(entry)) continue;
      const std::string itemPath = path + "/" + U8(entry->name.str());
      out->items[itemPath] = entry->folder != nullptr ? -1 : static_cast<int64_t>(entry->size);
      if (out->withFileDates && entry->folder == nullptr) {
        out->fileDates[itemPath] = EntryDateText(g_currentDocument, entry).toStdString();
      }
      if (entry->folder != nullptr && entry->folder != folder) CollectShown(entry->folder, itemPath, out, depth + 1);
    }
  }
  Shown Snapshot() const {
    Shown shown;
    if (g_currentDocument == nullptr) return shown;
    shown.withFileDates = fileDatesTouched_;
    shown.kind = g_currentDocument->kind == DOC_KIND_ARCHIVE ? "archive"
                 : g_currentDocument->fatVolume != nullptr   ? "FAT volume"
                                                             : "image";
    CollectShown(g_currentDocument->rootFolder, "", &shown, 0);
    // An archive's root shows its file's name, which a Save As changes: it is no label.
    if (g_currentDocument->kind != DOC_KIND_ARCHIVE) {
      shown.label = TreeModel()->data(TreeModel()->RootIndex(), Qt::DisplayRole).toString().toStdString();
      if (datesTouched_) {
        const ImageDocument* doc = g_currentDocument;
        shown.dates = {doc->creationTime, doc->modificationTime, doc->effectiveTime, doc->expirationTime};
      }
    } else {
      shown.comment = g_currentDocument->archiveComment;
    }
    // Images that keep a comment (DAA, XDI, KVF) show it on the property sheet as archives do.
    if (KindStoresComment(g_currentDocument->kind, false)) shown.comment = g_currentDocument->archiveComment;
    return shown;
  }
  static std::string Difference(const Shown& before, const Shown& after) {
    std::string text;
    if (before.label != after.label) text += "label \"" + before.label + "\" became \"" + after.label + "\"; ";
    if (before.comment != after.comment) text += "comment \"" + before.comment + "\" became \"" + after.comment + "\"; ";
    for (size_t i = 0; i < std::min(before.dates.size(), after.dates.size()); ++i) {
      if (before.dates[i] != after.dates[i]) {
        text += "volume date " + std::to_string(i) + " " + std::to_string(before.dates[i]) + " became " +
                std::to_string(after.dates[i]) + "; ";
      }
    }
    for (const auto& [path, size] : before.items) {
      const auto found = after.items.find(path);
      if (found == after.items.end()) {
        text += "lost " + path + "; ";
      } else if (found->second != size) {
        text += path + " size " + std::to_string(size) + " became " + std::to_string(found->second) + "; ";
      }
    }
    for (const auto& [path, size] : after.items) {
      if (before.items.count(path) == 0) text += "gained " + path + "; ";
    }
    for (const auto& [path, date] : before.fileDates) {
      const auto found = after.fileDates.find(path);
      if (found != after.fileDates.end() && found->second != date) text += path + " dated " + date + " became " + found->second + "; ";
    }
    return text.size() > 600 ? text.substr(0, 600) + "..." : text;
  }

  // A save (or an open) by the user: what the window showed is remembered, and the check after
  // the step compares it with what was read back from the file written.
  std::string SaveStep(const std::function<void()>& act, const std::string& what, bool reopen = false) {
    pendingSave_ = PendingSave{};
    pendingSave_->before = Snapshot();
    pendingSave_->wasModified = g_currentDocument->modifiedMask != 0;
    pendingSave_->reopen = reopen;
    pendingSave_->pathBefore = U8(g_currentDocument->imagePath);
    pendingSave_->savePassword = SavePasswordShown();
    pendingSave_->savePasswordFromOpen = SavePasswordFromOpen();
    pendingSave_->openPassword = g_currentDocument->openPassword.isSet != 0
                                     ? QString::fromLatin1(g_currentDocument->openPassword.text.data()).toStdString()
                                     : std::string();
    if (rockRidge_ && pendingSave_->pathBefore == rockRidge_->file) {
      pendingSave_->rockRidge = true;
      pendingSave_->filesBefore[rockRidge_->file] = FileBytes(rockRidge_->file);
      pendingSave_->wouldLoseRockRidge = WouldLoseRockRidge(pendingSave_->before);
    }
    typedThisStep_.clear();
    savedTo_.clear();
    answeredCancel_ = false;
    saveMenuText_.clear();
    act();
    pendingSave_->savedTo = savedTo_;
    pendingSave_->cancelled = answeredCancel_;
    std::string text = what + saveMenuText_;
    if (!savedTo_.empty()) text += " to " + fs::path(savedTo_).filename().string();
    if (reopen) text += " of " + fs::path(reopenPath_).filename().string();
    if (answeredCancel_) text += " (file dialog cancelled)";
    return text;
  }

 public:
  // The file dialogs the walk's saves and opens bring up: a new name beside the others for a
  // save (of the kind offered; tar, which is read only, goes to zip), the file saved last (or
  // the document's own) for an open; now and then Cancel.
  std::optional<FileDialogAnswer> AnswerFileDialog(const FileDialogRequest& request) {
    std::optional<FileDialogAnswer> answer = AnswerFileDialogAsUser(request);
    // What the save may replace, as it was: a save answered No at the Rock Ridge question leaves it so.
    if (answer && request.save && pendingSave_ && !savedTo_.empty()) pendingSave_->filesBefore[savedTo_] = FileBytes(savedTo_);
    return answer;
  }
  std::optional<FileDialogAnswer> AnswerFileDialogAsUser(const FileDialogRequest& request) {
    if (!surely_ && Chance(8)) {
      answeredCancel_ = true;
      return std::nullopt;
    }
    if (!request.save) return FileDialogAnswer{U16(addPath_.empty() ? reopenPath_ : addPath_), 1};
    std::string extension = fs::path(U8(request.initialName)).extension().string();
    if (extension.empty() || extension == ".tar") extension = ".zip";
    int filterIndex = request.filterIndex;
    if (otherFormat_) {
      // Another of the kinds offered, chosen by its filter.
      std::vector<std::pair<int, std::string>> others;
      const QStringList filters = ToQtNameFilters(request.filters);
      for (int i = 0; i < filters.size(); ++i) {
        for (const std::string& kind : OtherKindsOffered()) {
          if (filters[i].contains(QStringLiteral("*") + QString::fromStdString(kind) + u')') && extension != kind) {
            others.emplace_back(i + 1, kind);
          }
        }
      }
      if (!others.empty()) std::tie(filterIndex, extension) = others[static_cast<size_t>(Pick(static_cast<int>(others.size())))];
      saveMenuText_ += " as " + extension;
    }
    if (std::exchange(usersFileNext_, false)) return UsersFileAnswer(extension, filterIndex);
    const fs::path folder = t_->dir.path() / "saves";
    fs::create_directories(folder);
    savedTo_ = (folder / ("seed" + std::to_string(seed_) + "-save" + std::to_string(++saves_) + extension)).string();
    MaybeMakeLinkedName(savedTo_);
    return FileDialogAnswer{U16(savedTo_), filterIndex};
  }
  int Saves() const { return savedCount_; }

 private:
  // After a save step: the file written holds what the window showed (the window opened it
  // again), or the save did not happen and the user was told (or cancelled it); the mark and
  // Save follow. Empty when all holds.
  std::string CheckSave() {
    if (!pendingSave_) return {};
    const PendingSave save = *pendingSave_;
    pendingSave_.reset();
    trackedPath_.clear();  // the files the walk judges by are read again after every save
    if (std::string broken = CheckRockRidge(save); !broken.empty()) return broken;
    ImageDocument* doc = g_currentDocument;
    if (doc == nullptr) return "no document after a save";
    if (doc->modifiedMask != 0) {
      if (std::string lost = SaveMissedADroppedFile(); !lost.empty()) return lost;
      // Not saved: the user chose so, or was told why.
      if (!save.cancelled && stepSeen_.empty()) {
        return save.reopen ? "Open left the document marked and asked nothing"
                           : "Save left the document marked without a message";
      }
      return {};
    }
    if (save.reopen && stepSeen_.find("password prompt") == std::string::npos && KnownEncryptedDaa(U8(doc->imagePath)) &&
        U8(doc->imagePath) != save.pathBefore) {
      return "Ctrl+O opened the encrypted " + fs::path(U8(doc->imagePath)).filename().string() +
             " without asking for its password";
    }
    if (save.reopen) {
      if (!doc->imagePath.empty()) lastSaved_ = U8(doc->imagePath);
      // The changes saved through the question and the same file opened again: it holds them.
      const bool savedFirst = save.wasModified && stepSeen_.find("Yes") != std::string::npos;
      // (Saved under another name, the file opened again is the old one.)
      if (!savedFirst || !save.savedTo.empty() || U8(doc->imagePath) != save.pathBefore) return {};
      const std::string difference = Difference(save.before, Snapshot());
      if (!difference.empty() && stepSeen_.find("CFolderNameChangeDlg") == std::string::npos) {
        return "the file saved through the Open question holds other than the window showed: " + difference;
      }
      return {};
    }
    if (!save.wasModified && save.savedTo.empty()) return {};
    const Shown after = Snapshot();
    Shown before = save.before;
    const bool toldNoComment = std::any_of(stepMessages_.begin(), stepMessages_.end(), [](const QString& text) {
      return text.contains(QStringLiteral("does not store a comment"));
    });
    if (toldNoComment) before.comment = after.comment;
    if (before.kind != after.kind) {
      // Written as another kind: the volume's dates are the new kind's own, and an archive has
      // no label where an image has no comment.
      before.dates = after.dates;
      if (before.kind == "archive" || after.kind == "archive") {
        before.label = after.label;
        before.comment = after.comment;
      }
    }
    const std::string difference = Difference(before, after);
    if (!difference.empty()) {
      // A name the saved kind cannot hold may change only when the user was told.
      if (stepSeen_.find("CFolderNameChangeDlg") == std::string::npos) {
        return "the saved file holds other than the window showed: " + difference;
      }
    }
    // A split archive saved stays a set of volumes, its first one named after the name chosen.
    if (!save.savedTo.empty() && U8(doc->imagePath) != save.savedTo && U8(doc->imagePath) != save.savedTo + ".001") {
      // Declined at a question (the file exists) or refused with a message: nothing was saved.
      if (!stepSeen_.empty()) return {};
      return "Save As to " + save.savedTo + " left the window on " + U8(doc->imagePath) + " and said nothing";
    }
    lastSaved_ = U8(doc->imagePath);
    ++savedCount_;
    // A save password taken from the archive's own is asked again when that one turns out wrong:
    // the file is then written with the one typed last.
    const bool retyped = save.savePasswordFromOpen && !typedThisStep_.empty();
    std::string written = retyped ? typedThisStep_.back() : save.savePassword;
    // (Taken from the archive without a question: the password it was opened or last saved with.)
    if (written.empty() && save.savePasswordFromOpen) written = save.openPassword;
    if (!written.empty()) {
      filePasswords_[fs::path(lastSaved_).filename().string()] = written;
    } else {
      filePasswords_.erase(fs::path(lastSaved_).filename().string());
    }
    if (std::string broken = CheckStoredKept(after); !broken.empty()) return broken;
    if (useTools_ || watchRockRidge_) return CheckWithTools(doc, after);
    return {};
  }

  // ---- what Linux tools store: modes, links, Rock Ridge, the live copy of a tar's path ----

  static std::optional<std::string> FileBytes(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    return testsupport::ReadFileBytes(path);
  }

  // The window shows every item the outside reader finds in the start, a file of the size that
  // reader gives (a tar's path stored twice: the copy `tar -x` leaves); what it shows is
  // remembered, so that an item later shown otherwise counts as one the walk touched.
  std::string TakeStoredShown() {
    const Shown shown = Snapshot();
    for (auto& [path, item] : *stored_) {
      const auto found = shown.items.find(path);
      if (found == shown.items.end()) return "the window does not show " + path + ", which the outside reader finds";
      if (item.mode[0] == '-' && found->second != static_cast<int64_t>(item.data.size())) {
        return "the window shows " + path + " of " + std::to_string(found->second) + " bytes, the outside reader's has " +
               std::to_string(item.data.size());
      }
      item.shown = found->second;
    }
    storedByFile_[U8(g_currentDocument->imagePath)] = stored_;
    return {};
  }

  // After a save: a zip or 7z written from a document of what Linux tools stored keeps, for every
  // item the walk left alone (shown where it was, of the size it had), the mode and type its
  // listing gives and the bytes (a link's target) the outside reader's extraction gives. The
  // items so kept are what the file written is judged by when it is opened again; a file of
  // another kind holds no modes.
  std::string CheckStoredKept(const Shown& shown) {
    const std::string path = U8(g_currentDocument->imagePath);
    if (!stored_) {
      storedByFile_[path] = std::nullopt;
      return {};
    }
    const std::string extension = fs::path(path).extension().string();
    if (extension != ".zip" && extension != ".7z") {
      stored_.reset();
      storedByFile_[path] = std::nullopt;
      return {};
    }
    std::string problem;
    const StoredItems found = ReadStored(path, t_->dir.path() / "stored-read", PasswordOfFile(path), &problem);
    if (!problem.empty()) return problem;
    const std::string name = fs::path(path).filename().string();
    StoredItems kept;
    for (const auto& [item, was] : *stored_) {
      const auto now = shown.items.find(item);
      if (now == shown.items.end() || now->second != was.shown) continue;  // moved, renamed, deleted or replaced
      const auto out = found.find(item);
      if (out == found.end()) return "the outside reader does not find " + item + " in " + name;
      if (out->second.mode != was.mode) {
        return item + " is " + out->second.mode + " in " + name + ", " + was.mode + " in the file it came from";
      }
      if (out->second.data != was.data) {
        return was.mode[0] == 'l' ? "the link " + item + " in " + name + " leads to \"" + out->second.data + "\", not \"" +
                                        was.data + "\""
                                  : item + " in " + name + " holds other bytes than in the file it came from";
      }
      kept[item] = was;
    }
    stored_ = kept;
    storedByFile_[path] = stored_;
    return {};
  }

  // The document's file changed (an open, a save): the items the walk judges it by are those
  // kept for that file, and an image of Rock Ridge records is read for what the window does not
  // show of them.
  void TrackDocumentFile() {
    const ImageDocument* doc = g_currentDocument;
    if (doc == nullptr || U8(doc->imagePath) == trackedPath_) return;
    trackedPath_ = U8(doc->imagePath);
    if (!storedByFile_.empty()) {
      const auto found = storedByFile_.find(trackedPath_);
      stored_ = found != storedByFile_.end() ? found->second : std::nullopt;
    }
    if (!watchRockRidge_) return;
    rockRidge_.reset();
    const auto described = testsupport::RunTool({"isoinfo", "-d", "-i", trackedPath_});
    if (described.output.find("Rock Ridge signatures") == std::string::npos) return;
    RockRidgeFile file;
    file.file = trackedPath_;
    file.jolietLess = doc->jolietLevel == 0;
    const auto listed = testsupport::RunTool({"isoinfo", "-R", "-l", "-i", trackedPath_});
    std::istringstream lines(listed.output);
    bool links = false;
    for (std::string line; std::getline(lines, line);) links = links || line.rfind("l", 0) == 0;
    // Links stand in the window as empty files (genisoimage's Joliet, ISO 9660) or not at all
    // (xorriso's Joliet); the long name as the file of its own size, its name cut.
    bool linksShown = false;
    for (const auto& [path, size] : Snapshot().items) {
      if (size == 0 || size == static_cast<int64_t>(kLongNameSize)) file.lost[path] = size;
      linksShown = linksShown || size == 0;
    }
    file.linksHidden = links && !linksShown;
    rockRidge_ = file;
  }

  // A save from the window's items would leave out what only the Rock Ridge records hold: any
  // item of an image without Joliet (its names), links the window does not show, or a link or
  // long name it shows where it was.
  bool WouldLoseRockRidge(const Shown& shown) const {
    if (rockRidge_->linksHidden || (rockRidge_->jolietLess && !shown.items.empty())) return true;
    return std::any_of(rockRidge_->lost.begin(), rockRidge_->lost.end(), [&](const auto& item) {
      const auto found = shown.items.find(item.first);
      return found != shown.items.end() && found->second == item.second;
    });
  }

  // The question about what only Rock Ridge records hold: answered No, nothing is written (the
  // user's file as it was, no new file); a file written without it from an image whose Rock
  // Ridge links or names it leaves out is a copy of the image's sectors, which keeps them.
  std::string CheckRockRidge(const PendingSave& save) {
    if (!save.rockRidge) return {};
    const auto asked = std::find_if(stepAnswers_.begin(), stepAnswers_.end(),
                                    [](const auto& answer) { return answer.first.contains(u"Rock Ridge records"); });
    const bool no = asked != stepAnswers_.end() && asked->second == u"No";
    for (const auto& [path, before] : save.filesBefore) {
      const std::optional<std::string> now = FileBytes(path);
      if (now == before) continue;
      const std::string name = fs::path(path).filename().string();
      if (no) return "No to the Rock Ridge question, yet " + name + " was written";
      if (asked == stepAnswers_.end() && save.wouldLoseRockRidge &&
          testsupport::RunTool({"isoinfo", "-d", "-i", path}).output.find("Rock Ridge signatures") == std::string::npos) {
        return name + " was written without the Rock Ridge records of the image it came from, and nobody was asked";
      }
    }
    return {};
  }

  // The saved file read by an outside tool: every item the window shows, by name.
  std::string CheckWithTools(const ImageDocument* doc, const Shown& shown) {
    const std::string path = U8(doc->imagePath);
    // No outside tool reads a DAA image: the window's own reading of it is all there is.
    if (fs::path(path).extension() == ".daa") return {};
    // Nor an XDI or a KVF image, which only this program writes.
    if (fs::path(path).extension() == ".xdi" || fs::path(path).extension() == ".kvf") return {};
    std::set<std::string> listed;
    std::string output;
    if (doc->kind == DOC_KIND_ARCHIVE) {
      const std::string filePassword = PasswordOfFile(path);
      const auto run = testsupport::RunTool({"7z", "l", "-slt", filePassword.empty() ? "-p-" : "-p" + filePassword, path});
      if (run.exitCode != 0) return "7z l failed on " + path + ": " + run.output + run.errors;
      if (filePasswords_.count(fs::path(path).filename().string()) != 0) {
        // Written with a password: 7z tests every file with it.
        const auto tested = testsupport::RunTool({"7z", "t", "-p" + filePassword, path});
        if (tested.exitCode != 0) return "7z t -p" + filePassword + " fails on " + path + ": " + tested.output;
      }
      std::istringstream lines(run.output);
      bool started = false;
      for (std::string line; std::getline(lines, line);) {
        if (line == "----------") started = true;
        if (started && line.rfind("Path = ", 0) == 0) listed.insert("/" + line.substr(7));
      }
    } else if (doc->fatVolume != nullptr) {
      const auto run = testsupport::RunTool({"mdir", "-/", "-b", "-i", path, "::"});
      // (mdir -b says "not found" of an empty root.)
      if (run.exitCode != 0 && !shown.items.empty()) return "mdir failed on " + path + ": " + run.output + run.errors;
      std::istringstream lines(run.output);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("::", 0) == 0) {
          std::string item = line.substr(2);
          while (!item.empty() && item.back() == '/') item.pop_back();
          if (!item.empty()) listed.insert(item);
        }
      }
      const auto check = testsupport::RunTool({"fsck.fat", "-n", path});
      if (check.exitCode != 0) return "fsck.fat finds faults in " + path + ": " + check.output;
    } else {
      // xorriso reads one block past an image's last directory (mkisofs and xorriso pad their
      // images, this writer does not): it reads a copy with two blocks of zeros added.
      const fs::path padded = t_->dir.path() / "padded-copy.iso";
      // A BIN/CUE image is read as bchunk turns its data track into an ISO image.
      const std::string track = TrackOfRawImage(path);
      if (track.rfind("bchunk", 0) == 0) return track;
      fs::copy_file(track.empty() ? path : track, padded, fs::copy_options::overwrite_existing);
      fs::resize_file(padded, fs::file_size(padded) + 4096);
      // (The names the window shows are the Joliet or ISO 9660 ones, not those of Rock Ridge records.)
      auto run = testsupport::RunTool({"xorriso", "-read_fs", "norock", "-indev", padded.string(), "-find", "/"});
      // An image of UDF alone (written from a volume without an ISO 9660 part) is for 7z; xorriso
      // ends well on one, reading it as a blank image of its own.
      if ((run.output + run.errors).find("No ISO 9660 image") != std::string::npos) run.exitCode = 1;
      const auto udf = run.exitCode != 0 ? testsupport::RunTool({"7z", "l", "-slt", "-tudf", padded.string()})
                                         : testsupport::ToolResult{};
      if (run.exitCode != 0 && udf.exitCode != 0) {
        return "neither xorriso -find nor 7z -tudf read " + path + ": " + run.errors + udf.output;
      }
      std::istringstream lines(run.exitCode == 0 ? run.output : udf.output);
      bool started = run.exitCode == 0;
      for (std::string line; std::getline(lines, line);) {
        if (line == "----------") started = true;
        if (started && line.rfind("Path = ", 0) == 0) listed.insert("/" + line.substr(7));
        if (line.size() > 2 && line.front() == '\'' && line.back() == '\'') listed.insert(line.substr(1, line.size() - 2));
      }
      listed.erase("/");
    }
    std::string missing;
    for (const auto& [item, size] : shown.items) {
      // mtools keeps only the low half of a letter beyond the BMP: such names it cannot show.
      const bool beyondBmp = std::any_of(item.begin(), item.end(), [](char c) { return (c & 0xF8) == 0xF0; });
      if (doc->fatVolume != nullptr && beyondBmp) continue;
      // A byte that is no character is kept in UTF-16 names (long names, Joliet) as the window
      // reads them back; the outside tools show such a unit as a character of their own.
      if (doc->kind != DOC_KIND_ARCHIVE && platform::HasStrayByteEscape(U16(item))) continue;
      if (listed.count(item) == 0) missing += item + "; ";
    }
    if (!missing.empty()) return "the outside tool does not find in " + path + ": " + missing.substr(0, 400);
    return {};
  }

  // The data track of a BIN/CUE image as bchunk writes it (its path), empty for another image,
  // or bchunk's failure.
  std::string TrackOfRawImage(const std::string& path) const {
    const fs::path file(path);
    if (file.extension() != ".cue" && file.extension() != ".bin") return {};
    const fs::path out = t_->dir.path() / "bchunk-track";
    fs::remove(out.string() + "01.iso");
    const auto run = testsupport::RunTool({"bchunk", fs::path(file).replace_extension(".bin").string(),
                                           fs::path(file).replace_extension(".cue").string(), out.string()});
    if (run.exitCode != 0 || !fs::exists(out.string() + "01.iso")) return "bchunk failed on " + path + ": " + run.output;
    return out.string() + "01.iso";
  }

  // A drag of rows of the list or of a node of the tree, dropped on a node, a folder row or the
  // list's background.
  std::string DragStep() {
    QAbstractItemView* source = nullptr;
    QPoint from;
    std::string what;
    const int rows = List()->Model()->rowCount();
    if (Chance(50) && rows > 0) {
      source = ListView();
      const int row = RandomRow();
      from = RowPoint(row);
      what = "row " + RowName(row);
    } else {
      const QModelIndex node = RandomNode();
      if (!node.isValid()) return "drag from an empty tree";
      source = Tree();
      Tree()->scrollTo(node);
      from = NodeTextPoint(node);
      what = "node " + NodeName(node);
    }
    QWidget* target = nullptr;
    QPoint to;
    std::string onto;
    const int choice = Pick(3);
    if (choice == 0) {
      // Where the node is drawn now (pressing the source changes the list, not the tree's
      // layout); a node scrolled out of sight takes the drop where the view has no node.
      const QModelIndex node = RandomNode();
      if (!node.isValid()) return "drag onto an empty tree";
      target = Tree()->viewport();
      onto = "node " + NodeName(node);
      to = NodeTextPoint(node);
    } else if (choice == 1 && rows > 0) {
      const int row = RandomRow();
      target = ListView()->viewport();
      to = RowPoint(row);
      onto = "row " + RowName(row);
    } else {
      target = ListView()->viewport();
      to = ListBackground();
      onto = "the list's background";
    }
    const bool dragged = t_->Drag(source, from, target, to);
    return "drag " + what + " onto " + onto + (dragged ? "" : " (no drag)");
  }

  // ---- items from the disk, with names that not every document can hold ----

  // A name written on the disk: its tag (unique in the walk, so a message can be told to name
  // it), and whether a FAT volume and an archive refuse it. An ISO image takes every name; a FAT
  // volume stores a byte that is not UTF-8 as "_" and shows the name-change notice.
  struct HostileName {
    const char* rest;
    bool fatRefuses;
    bool archiveRefuses;
  };
  static constexpr HostileName kHostileNames[] = {
      {"plain.txt", false, false},  {"c\x01t.txt", true, false}, {"t\x1f\x7fz.txt", true, false},
      {"a:b.txt", true, false},     {"p|q<r>.txt", true, false}, {"s*t?.txt", true, false},
      {"q\"t.txt", true, false},    {"m\xe9.txt", false, true},  {"x\\y.txt", true, true},
      {"\xff\xfe.bin", false, true}, {"two  blanks .txt", false, false}};

  struct Brought {
    std::u16string name;  // as the document must hold it
    std::string tag;      // the part any message naming it shows
    bool refused = false;
    bool inFolder = false;  // inside the folder brought, not in the target itself
    bool filteredOut = false;  // hidden by the chooser's filter: never added
    std::u16string storedAs{};  // the name the volume stores instead, with the notice ("": its own)
  };
  struct PendingAdd {
    TreeFolder* target = nullptr;
    std::vector<Brought> items;
    bool takesFiles = false;
    bool fullRoot = false;  // the target is the FAT root filled by the outside tool, untouched since
  };

  // Where the seed makes the files it brings from the disk: a folder of its own.
  fs::path DiskFolder() const { return t_->dir.path() / "disk" / ("seed" + std::to_string(seed_)); }

  // A fresh folder on the disk holding a few hostile files (and the files brought).
  fs::path MakeHostileFiles(bool asFolder, std::vector<Brought>* items, std::vector<fs::path>* paths) {
    const ImageDocument* doc = g_currentDocument;
    const std::string batch = "h" + std::to_string(++hostileBatches_);
    const fs::path folder = DiskFolder() / batch;
    fs::create_directories(folder);
    const fs::path holder = asFolder ? folder / (batch + "dir") : folder;
    fs::create_directories(holder);
    if (asFolder) {
      items->push_back({U16(batch + "dir"), batch + "dir", false, false});
      paths->push_back(holder);
    }
    const int count = 1 + Pick(4);
    for (int i = 0; i < count; ++i) {
      const HostileName& name = kHostileNames[Pick(static_cast<int>(std::size(kHostileNames)))];
      const std::string tag = batch + static_cast<char>('a' + i) + "_";
      const std::string onDisk = tag + name.rest;
      testsupport::WriteFileBytes(holder / onDisk, tag);
      const bool refused = doc->fatVolume != nullptr ? name.fatRefuses
                           : doc->kind == DOC_KIND_ARCHIVE ? name.archiveRefuses
                                                           : false;
      items->push_back({U16(onDisk), tag, refused, asFolder});
      if (doc->fatVolume != nullptr && platform::ReplaceUnpairedSurrogates(items->back().name) != items->back().name) {
        items->back().storedAs = platform::ReplaceUnpairedSurrogates(items->back().name);
      }
      if (!asFolder) paths->push_back(holder / onDisk);
    }
    return holder;
  }

  // The document's state an add is judged against.
  PendingAdd StartAdd(TreeFolder* target) {
    PendingAdd add;
    add.target = target;
    const ImageDocument* doc = g_currentDocument;
    add.takesFiles = doc->readOnly == 0 && CurrentImageSupports(kSupportsFileTree) != 0;
    add.fullRoot = !fullRootNames_.empty() && doc->fatVolume != nullptr && target == doc->rootFolder &&
                   RootNames() == fullRootNames_;
    return add;
  }
  std::set<std::u16string> RootNames() const {
    std::set<std::u16string> names;
    for (const TreeEntry* entry = g_currentDocument->rootFolder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (IsListedEntry(entry)) names.insert(entry->name.str());
    }
    return names;
  }

  // Files of the disk dropped as a file manager drops them: on the list's background, a folder
  // row or a tree node.
  std::string DropFromDiskStep() {
    QAbstractItemView* view = ListView();
    QPoint at = ListBackground();
    TreeFolder* target = g_currentFolder;
    std::string onto = "the list's background";
    const int rows = List()->Model()->rowCount();
    if (Chance(35)) {
      const QModelIndex node = RandomNode();
      if (!node.isValid()) return "drop from the disk onto an empty tree";
      view = Tree();
      Tree()->scrollTo(node);
      at = NodeTextPoint(node);
      target = TreeModel()->FolderAt(view->indexAt(at));
      onto = "node " + NodeName(node);
    } else if (Chance(50) && rows > 0) {
      const int row = RandomRow();
      at = RowPoint(row);
      const QModelIndex index = view->indexAt(at);
      const TreeEntry* entry = index.isValid() ? List()->Model()->EntryAt(index.row()) : nullptr;
      if (entry != nullptr && entry->folder != nullptr) target = entry->folder;
      onto = "row " + RowName(row);
    }
    if (target == nullptr) target = g_currentFolder;
    PendingAdd add = StartAdd(target);
    std::vector<fs::path> paths;
    MakeHostileFiles(false, &add.items, &paths);
    QByteArray list;
    for (const fs::path& path : paths) {
      const std::string bytes = path.string();
      list += "file://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/") + "\r\n";
    }
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), list);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    if (!drop.isAccepted()) return "drop from the disk onto " + onto + " refused by the view";
    pendingAdd_ = std::move(add);
    NoteDroppedFiles(paths);
    return "drop " + std::to_string(paths.size()) + " files of the disk onto " + onto;
  }

  // Add Files and Folders from the list's menu with the real chooser, driven as a user drives it:
  // the folder typed into its folder box, every item picked (clicks, Ctrl+clicks, Ctrl+A in its
  // list, the names typed, or a lone file double clicked), then Add or Return. The folder holds
  // hostile names and, most often, a link, a pipe, a link that leads nowhere or a file its owner
  // may not read: each is added as the file it names or refused by name, and nothing waits.
  std::string ChooserAddStep() {
    FocusList();
    PendingAdd add = StartAdd(g_currentFolder);
    std::vector<fs::path> paths;
    const fs::path holder = MakeHostileFiles(false, &add.items, &paths);
    PendingSpecialDrop special{add, {}, {}};
    if (Chance(70)) {
      const fs::path pointed = holder.parent_path() / (holder.filename().string() + "-pointed.dat");
      testsupport::WriteFileBytes(pointed, testsupport::MakeFileContents(pointed.string(), 300 + Pick(3000)));
      special.items.push_back(MakeSpecialFile(holder, holder.filename().string() + "s_", pointed));
    }
    chooser_ = ChooserVisit{holder, add.items.size() + special.items.size(), {}, false};
    // The chooser comes up only when nobody stands in for it.
    SetFileDialogResponder({});
    const std::string chosen = ChooseFromMenu(
        [&] { dialogtest::RightClick(ListView()->viewport(), ListBackground()); }, {ID_EDIT_ADD_FILES});
    SetFileDialogResponder([this](QWidget*, const FileDialogRequest& request) { return AnswerFileDialog(request); });
    const ChooserVisit visit = *std::exchange(chooser_, std::nullopt);
    if (visit.accepted) {
      pendingAdd_ = std::move(add);
      if (!special.items.empty()) pendingSpecialDrop_ = std::move(special);
    }
    return "add through the chooser" + chosen + visit.how;
  }

  // What the step wants of the chooser, and what became of it.
  struct ChooserVisit {
    fs::path folder;
    size_t items = 0;
    std::string how;
    bool accepted = false;
  };

  void DriveChooser(CFileFolderSelect* chooser) {
    ChooserVisit& visit = *chooser_;
    auto* folderBox = FindCtrlAs<QLineEdit>(chooser, IDC_CHOOSER_FOLDER);
    QTreeView* list = chooser->ItemList();
    folderBox->setFocus();
    QTest::keyClick(folderBox, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(folderBox, QString::fromStdString(visit.folder.string()));
    QTest::keyClick(folderBox, Qt::Key_Return);
    const QModelIndex root = list->rootIndex();
    const int rows = chooser->FileModel()->rowCount(root);
    if (static_cast<size_t>(rows) != visit.items) {
      visit.how = " (the chooser lists " + std::to_string(rows) + " of " + std::to_string(visit.items) + " items)";
      chooserProblem_ = "the chooser lists " + std::to_string(rows) + " items of the " + std::to_string(visit.items) +
                        " in " + visit.folder.string();
      ClickCtrl(chooser, IDCANCEL);
      return;
    }
    if (Chance(8)) {
      visit.how = " Cancel";
      ClickCtrl(chooser, IDCANCEL);
      return;
    }
    const auto rowPoint = [&](int row) { return list->visualRect(chooser->FileModel()->index(row, 0, root)).center(); };
    QString typed;
    for (int row = 0; row < rows; ++row) {
      // (A quote of a name's own is typed twice, as the box shows it.)
      typed += u'"' + chooser->FileModel()->fileName(chooser->FileModel()->index(row, 0, root)).replace(u'"', QStringLiteral("\"\"")) +
               QStringLiteral("\" ");
    }
    // A name with a control character cannot be typed: it is clicked.
    const bool typable = std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); });
    int way = rows == 1 ? Pick(4) : Pick(3);
    if (way == 2 && !typable) way = 0;
    if (way == 0) {
      visit.how = " clicked";
      for (int row = 0; row < rows; ++row) {
        list->scrollTo(chooser->FileModel()->index(row, 0, root));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, row == 0 ? Qt::NoModifier : Qt::ControlModifier,
                          rowPoint(row));
      }
    } else if (way == 1) {
      visit.how = " Ctrl+A";
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(0));
      QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    } else if (way == 2) {
      // The names typed as the list shows them, each in quotes.
      visit.how = " typed";
      chooser->NameBox()->setFocus();
      QTest::keyClick(chooser->NameBox(), Qt::Key_A, Qt::ControlModifier);
      TypeText(chooser->NameBox(), typed.toStdString());
    } else {
      visit.how = " double clicked";
      dialogtest::DoubleClick(list->viewport(), rowPoint(0));
    }
    if (chooser->isVisible()) {
      if (Chance(50)) {
        visit.how += ", Add";
        ClickCtrl(chooser, IDOK);
      } else {
        visit.how += ", Return";
        chooser->NameBox()->setFocus();
        QTest::keyClick(chooser->NameBox(), Qt::Key_Return);
      }
    }
    QApplication::processEvents();
    if (chooser->isVisible()) {
      // Refused: the user was told which name, and leaves. Only a link that leads nowhere (or
      // to itself) names nothing to add.
      visit.how += " refused";
      const std::vector<QString>& told = answerer_.Messages();
      const bool namesDangling = std::any_of(told.begin(), told.end(), [&](const QString& text) {
        for (const auto& item : fs::directory_iterator(visit.folder)) {
          std::error_code error;
          if (!fs::exists(item.path(), error) && text.contains(QString::fromStdString(item.path().filename().string()))) {
            return true;
          }
        }
        return false;
      });
      if (!namesDangling) {
        chooserProblem_ = "the chooser refused a pick of files that exist, saying: " +
                          (told.empty() ? std::string("nothing") : told.back().toStdString());
      }
      answerer_.Note("chooser -> Cancel");
      ClickCtrl(chooser, IDCANCEL);
      return;
    }
    visit.accepted = chooser->result() == QDialog::Accepted;
  }

  // Add Files and Folders from the list's menu: one hostile file, or a folder of them.
  std::string AddFromDiskStep() {
    FocusList();
    PendingAdd add = StartAdd(g_currentFolder);
    std::vector<fs::path> paths;
    const bool asFolder = Chance(40);
    MakeHostileFiles(asFolder, &add.items, &paths);
    if (!asFolder) {
      add.items.resize(1);
      paths.resize(1);
    }
    addPath_ = paths.front().string();
    answeredCancel_ = false;
    const std::string chosen = ChooseFromMenu(
        [&] { dialogtest::RightClick(ListView()->viewport(), ListBackground()); }, {ID_EDIT_ADD_FILES});
    addPath_.clear();
    if (chosen.find(std::to_string(ID_EDIT_ADD_FILES)) != std::string::npos && !answeredCancel_) {
      pendingAdd_ = std::move(add);
    }
    return "add from the disk" + chosen + (answeredCancel_ ? " (file dialog cancelled)" : "");
  }

  static const TreeEntry* EntryNamed(const TreeFolder* folder, const std::u16string& name) {
    for (const TreeEntry* entry = folder != nullptr ? folder->firstEntry : nullptr; entry != nullptr;
         entry = entry->nextEntry) {
      if (IsListedEntry(entry) && entry->name.str() == name) return entry;
    }
    return nullptr;
  }
  bool MessageNames(const std::string& tag) const {
    return std::any_of(stepMessages_.begin(), stepMessages_.end(),
                       [&](const QString& text) { return text.contains(QString::fromStdString(tag)); });
  }
  // A question of the step was answered with No or Cancel, or closed, or the volume was found
  // full: the rest is not added.
  bool StepStopped() const {
    if (MessageNames("There is no enough space")) return true;
    for (const char* answer : {"-> &No", "-> No", "-> Cancel", "-> &Cancel", "-> closed", "-> Abort", "-> &Abort"}) {
      if (stepSeen_.find(answer) != std::string::npos) return true;
    }
    return false;
  }

  // Every item arrived under its own name, exactly, or was named in a message (or the user
  // stopped the add); a name the document cannot hold never arrives; a full root takes nothing
  // and says "no directory slots".
  std::string CheckAdd() {
    if (!pendingAdd_) return {};
    const PendingAdd add = std::move(*pendingAdd_);
    pendingAdd_.reset();
    const bool stopped = StepStopped();
    // A folder brought is the first item; its files are looked for inside it, when it arrived.
    const TreeEntry* folder = add.items.size() > 1 && add.items[1].inFolder ? EntryNamed(add.target, add.items[0].name)
                                                                            : nullptr;
    const TreeFolder* holder = folder != nullptr ? folder->folder : nullptr;
    for (const Brought& item : add.items) {
      if (item.inFolder && holder == nullptr) continue;
      const TreeFolder* in = item.inFolder ? holder : add.target;
      const std::u16string& stored = item.storedAs.empty() ? item.name : item.storedAs;
      const TreeEntry* arrived = in != nullptr ? EntryNamed(in, stored) : nullptr;
      if (!item.storedAs.empty() && in != nullptr && EntryNamed(in, item.name) != nullptr) {
        return "a name the volume cannot store as text arrived as it was: " + item.tag;
      }
      if (!item.storedAs.empty() && arrived != nullptr && stepSeen_.find("CFolderNameChangeDlg") == std::string::npos) {
        return "the item " + item.tag + "... arrived as " + U8(stored) + " without the name-change notice";
      }
      if (item.filteredOut) {
        if (arrived != nullptr) return "a file the chooser's filter hid arrived: " + item.tag;
        continue;
      }
      if (!add.takesFiles) {
        if (arrived != nullptr) return "a document that takes no files took " + item.tag;
        continue;
      }
      if (item.refused) {
        if (arrived != nullptr) return "a name the document cannot hold arrived: " + U8(item.name);
        if (!stopped && !MessageNames(item.tag)) return "the name " + item.tag + "... was refused without a message naming it";
        continue;
      }
      if (add.fullRoot && !item.inFolder) {
        if (arrived != nullptr) return "the full root took " + item.tag;
        const bool said = std::any_of(stepMessages_.begin(), stepMessages_.end(), [&](const QString& text) {
          // The item the add stopped at says why; each one after it is named as not added.
          return text.contains(QString::fromStdString(item.tag)) &&
                 (text.contains(QStringLiteral("no directory slots")) || text.contains(QStringLiteral("not added")));
        });
        if (!stopped && !said) return "the full root refused " + item.tag + " without saying it has no directory slots";
        continue;
      }
      if (arrived == nullptr && in != nullptr && !stopped && !MessageNames(item.tag)) {
        return "the item " + item.tag +
               "... neither arrived under its own name (or the one the notice gave it) nor was named in a message";
      }
    }
    return {};
  }

  // ---- search, with the password prompts of an encrypted archive ----

  // Action > Search for the text in the files the walk made to hold it; the result list must
  // name every such file of the document when every password question was answered rightly,
  // and never a file without it.
  std::string SearchStep() {
    searchProblem_.clear();
    searched_ = false;
    const std::string chosen =
        ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_A, Qt::AltModifier); }, {ID_SEARCH});
    return "search" + chosen + (searched_ ? " (" + searchSummary_ + ")" : "");
  }

  // The files of the document (below `folder`) that hold the needle, or are named after it, or
  // both: "folder|name" as the results show them.
  static void NeedleFiles(ImageDocument* doc, const TreeFolder* folder, std::set<QString>* out, int depth, bool byText,
                          bool byName) {
    if (folder == nullptr || depth > 64) return;
    for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (!IsListedEntry(entry)) continue;
      if (entry->folder != nullptr) {
        if (entry->folder != folder) NeedleFiles(doc, entry->folder, out, depth + 1, byText, byName);
      } else if ((!byText || entry->size == kNeedleFileSize) &&
                 (!byName || QString::fromStdU16String(entry->name.str()).contains(u"needle", Qt::CaseInsensitive))) {
        out->insert(QString::fromStdU16String(BuildEntryPath(doc, folder)) + u'|' + EntryDisplayName(doc, entry));
      }
    }
  }

  void RunSearch(CSearchDlg* dialog) {
    searched_ = true;
    passwordAnswers_.clear();
    // The text, a name pattern, or both.
    const int mode = forceTextSearch_ ? 0 : Pick(3);
    searchByText_ = mode != 1;
    searchByName_ = mode != 0;
    dialog->TextEdit()->clear();
    dialog->NameEdit()->clear();
    if (searchByText_) QTest::keyClicks(dialog->TextEdit(), QStringLiteral("needle"));
    if (searchByName_) QTest::keyClicks(dialog->NameEdit(), QStringLiteral("*NEEDLE*"));
    if (!dialog->SubfoldersCheck()->isChecked()) dialog->SubfoldersCheck()->click();
    QString start = QStringLiteral("\\");
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit != dialog->TextEdit() && edit != dialog->NameEdit() && edit->text().startsWith(u'\\')) start = edit->text();
    }
    if (!ClickCtrl(dialog, CSearchDlg::kStart)) {
      searchProblem_ = "the search's Start is off";
      dialog->reject();
      return;
    }
    // A guard against a search that never ends, not a speed goal.
    QElapsedTimer waited;
    waited.start();
    while (dialog->Searching() && waited.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (dialog->Searching()) {
      searchProblem_ = "the search never ended";
      dialog->reject();
      return;
    }
    QApplication::processEvents();
    std::set<QString> found;
    for (int i = 0; i < dialog->Results()->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = dialog->Results()->topLevelItem(i);
      found.insert(row->text(1) + u'|' + row->text(0));
    }
    std::set<QString> expected;
    ImageDocument* doc = g_currentDocument;
    const TreeFolder* from = FindFolderByPath(doc, doc->rootFolder,
                                              start == QStringLiteral("\\") ? std::u16string(u"/")
                                                                            : QString(start).replace(u'\\', u'/').toStdU16String());
    NeedleFiles(doc, from, &expected, 0, searchByText_, searchByName_);
    const bool allRight = std::all_of(passwordAnswers_.begin(), passwordAnswers_.end(),
                                      [](const std::string& answer) { return answer == "right"; });
    searchSummary_ = std::string(searchByText_ ? "text" : "") + (searchByName_ ? " name" : "") + ", " +
                     std::to_string(found.size()) + " of " + std::to_string(expected.size()) + " found in " +
                     start.toStdString();
    for (const std::string& answer : passwordAnswers_) searchSummary_ += ", password " + answer;
    std::string problem;
    for (const QString& name : found) {
      if (expected.count(name) == 0) problem += "found " + name.toStdString() + ", which holds no needle; ";
    }
    if (allRight) {
      for (const QString& name : expected) {
        if (found.count(name) == 0) problem += "missed " + name.toStdString() + "; ";
      }
    }
    searchProblem_ = problem;
    searchAllRight_ = allRight;
    dialog->reject();
  }

  // ---- the property sheet ----

  struct PendingProperties {
    bool accepted = false;
    bool commentTyped = false;
    bool commentReadOnly = false;
    std::string comment;
    std::string commentBefore;
    bool labelTyped = false;
    std::string label;
    std::string labelBefore;
    bool datesSet = false;
    uint32_t maskBefore = 0;
  };

  std::string PropertiesStep() {
    pendingProperties_.reset();
    const std::string chosen = ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); },
                                              {ID_FILE_ARCHIVE_PROPERTIES});
    if (!pendingProperties_) return "properties" + chosen;
    const PendingProperties& p = *pendingProperties_;
    std::string text = "properties" + chosen;
    if (p.commentTyped) text += " comment \"" + p.comment + "\"" + (p.commentReadOnly ? " (read-only)" : "");
    if (p.labelTyped) text += " label \"" + p.label + "\"";
    if (p.datesSet) text += " dates";
    return text + (p.accepted ? " OK" : " Cancel");
  }

  void EditProperties(CPropSheet* sheet) {
    PendingProperties p;
    const ImageDocument* doc = g_currentDocument;
    p.commentBefore = doc->archiveComment;
    p.maskBefore = doc->modifiedMask;
    p.labelBefore = TreeModel()->data(TreeModel()->RootIndex(), Qt::DisplayRole).toString().toStdString();
    auto* comment = static_cast<QWidget*>(sheet->Comment());
    if (comment != nullptr && sheet->Tabs()->indexOf(comment) >= 0 && Chance(60)) {
      sheet->Tabs()->setCurrentWidget(comment);
      auto* edit = FindCtrlAs<QPlainTextEdit>(comment, IDC_COMMENT_TEXT);
      if (edit != nullptr) {
        static const char* comments[] = {"walk comment", "Another one, longer: 0123456789", "x"};
        p.comment = comments[Pick(3)];
        p.commentTyped = true;
        p.commentReadOnly = edit->isReadOnly();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromStdString(p.comment));
      }
    }
    auto* general = static_cast<QWidget*>(sheet->General());
    if (general != nullptr && sheet->Tabs()->indexOf(general) >= 0 && Chance(50)) {
      auto* edit = FindCtrlAs<QLineEdit>(general, IDC_LABEL_EDIT);
      if (edit != nullptr && edit->isEnabled() && !edit->isReadOnly()) {
        sheet->Tabs()->setCurrentWidget(general);
        p.label = Chance(50) ? "NEWLBL" : PickLabel();
        p.labelTyped = true;
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (p.label.empty()) QTest::keyClick(edit, Qt::Key_Delete);
        TypeText(edit, p.label);
      }
    }
    auto* dates = static_cast<QWidget*>(sheet->DateTime());
    if (dates != nullptr && sheet->Tabs()->indexOf(dates) >= 0 && Chance(50)) {
      sheet->Tabs()->setCurrentWidget(dates);
      const int checks[] = {IDC_USE_CREATION, IDC_USE_MODIFICATION, IDC_USE_EFFECTIVE, IDC_USE_EXPIRATION};
      const int row = Pick(4);
      auto* use = FindCtrlAs<QCheckBox>(dates, checks[row]);
      auto* date = FindCtrlAs<QDateEdit>(dates, 1281 + row);
      if (use != nullptr && date != nullptr) {
        if (!use->isChecked()) use->click();
        date->setDate(QDate(2001 + Pick(40), 1 + Pick(12), 1 + Pick(28)));
        p.datesSet = true;
        datesTouched_ = true;
      }
    }
    p.accepted = Chance(75);
    if (!ClickCtrl(sheet, p.accepted ? 1 : 2)) sheet->reject();
    QApplication::processEvents();
    if (sheet->isVisible()) {
      // OK refused what a page holds (and said why): the user gives up with Cancel.
      answerer_.Note("property sheet kept open -> Cancel");
      p.accepted = false;
      if (!ClickCtrl(sheet, 2)) sheet->reject();
    }
    pendingProperties_ = p;
  }

  // OK takes what the pages can hold; a comment on a format that stores none is refused (its
  // page read-only) and leaves no mark; Cancel changes nothing.
  std::string CheckProperties() {
    if (!pendingProperties_) return {};
    const PendingProperties p = *pendingProperties_;
    pendingProperties_.reset();
    const ImageDocument* doc = g_currentDocument;
    const std::string label = TreeModel()->data(TreeModel()->RootIndex(), Qt::DisplayRole).toString().toStdString();
    if (!p.accepted) {
      if (doc->archiveComment != p.commentBefore) return "Cancel on the property sheet kept the comment";
      if (doc->modifiedMask != p.maskBefore) return "Cancel on the property sheet marked the document";
      if (doc->kind != DOC_KIND_ARCHIVE && label != p.labelBefore) return "Cancel on the property sheet kept the label";
      return {};
    }
    if (p.commentTyped) {
      if (p.commentReadOnly && doc->archiveComment != p.commentBefore) {
        return "a comment was taken by a document whose format stores none";
      }
      if (!p.commentReadOnly && doc->archiveComment != p.comment) {
        return "the comment typed is not the document's: \"" + doc->archiveComment + "\"";
      }
      if (p.commentReadOnly && !p.labelTyped && !p.datesSet && doc->modifiedMask != p.maskBefore) {
        return "a comment the format cannot hold marked the document";
      }
      if (!p.commentReadOnly && p.comment != p.commentBefore && doc->modifiedMask == 0) {
        return "a comment taken left no mark";
      }
    }
    if (p.labelTyped && p.label == "NEWLBL" && doc->kind != DOC_KIND_ARCHIVE && label != p.label) {
      return "the label typed on the property sheet shows as \"" + label + "\"";
    }
    return {};
  }

  // ---- files of the disk that are no plain files ----

  // What a dropped special file may become: arrive (as the file a link leads to, of that size),
  // or be named in a message; never anything else, and the drop never waits on a pipe.
  struct SpecialItem {
    std::u16string name;
    std::string tag;
    bool mayArrive = false;
    int64_t size = 0;  // of what arrives
  };
  struct PendingSpecialDrop {
    PendingAdd add;
    std::vector<SpecialItem> items;
    std::u16string folder;  // the folder dropped that holds the items; empty when they were dropped
  };

  // One of: a symbolic link to a file, a named pipe, a link that leads nowhere, a link that
  // leads to itself, a file its owner may not read (chmod 000; the superuser still reads it).
  SpecialItem MakeSpecialFile(const fs::path& folder, const std::string& tag, const fs::path& pointed) {
    const std::string kinds[] = {"link.txt", "pipe", "nowhere.txt", "loop.txt", "locked.txt"};
    const int kind = Pick(5);
    SpecialItem item{U16(tag + kinds[kind]), tag, false, 0};
    const fs::path path = folder / (tag + kinds[kind]);
    std::error_code made;
    switch (kind) {
      case 0:
        fs::create_symlink(pointed, path, made);
        item.mayArrive = true;
        item.size = static_cast<int64_t>(fs::file_size(pointed));
        break;
      case 1: ::mkfifo(path.c_str(), 0644); break;
      case 2: fs::create_symlink(folder / "gone.txt", path, made); break;
      case 3: fs::create_symlink(path, path, made); break;
      default:
        testsupport::WriteFileBytes(path, tag + "locked");
        fs::permissions(path, fs::perms::none, made);
        item.mayArrive = ::access(path.c_str(), R_OK) == 0;
        item.size = static_cast<int64_t>(tag.size() + 6);
        break;
    }
    return item;
  }

  // Dropped on the list's background as a file manager drops them; false when the view refused.
  bool DropOnListBackground(const std::vector<fs::path>& paths) {
    QByteArray list;
    for (const fs::path& path : paths) {
      const std::string bytes = path.string();
      list += "file://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/") + "\r\n";
    }
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), list);
    const QPoint at = ListBackground();
    return windowtest::DropFromOutside(ListView()->viewport(), at, &data);
  }

  // A folder of the disk dropped on the list's background holding a plain file, a named pipe
  // and a file its owner may not read: the folder and the plain file arrive, the pipe is named
  // (never waited on), the locked file arrives when it can be read and is named when not.
  std::string DropFolderOfSpecialFilesStep() {
    const std::string batch = "f" + std::to_string(++specialBatches_);
    const fs::path folder = DiskFolder() / batch / (batch + "dir");
    fs::create_directories(folder);
    PendingSpecialDrop pending{StartAdd(g_currentFolder), {}, U16(batch + "dir")};
    const std::string plain = batch + "a_plain.txt";
    testsupport::WriteFileBytes(folder / plain, plain);
    pending.items.push_back({U16(plain), batch + "a_", true, static_cast<int64_t>(plain.size())});
    const std::string pipe = batch + "b_pipe";
    ::mkfifo((folder / pipe).c_str(), 0644);
    pending.items.push_back({U16(pipe), batch + "b_", false, 0});
    const std::string locked = batch + "c_locked.txt";
    testsupport::WriteFileBytes(folder / locked, locked);
    std::error_code ignored;
    fs::permissions(folder / locked, fs::perms::none, ignored);
    pending.items.push_back({U16(locked), batch + "c_", ::access((folder / locked).c_str(), R_OK) == 0,
                             static_cast<int64_t>(locked.size())});
    if (!DropOnListBackground({folder})) return "drop of a folder of special files refused by the view";
    pendingSpecialDrop_ = std::move(pending);
    return "drop the folder " + batch + "dir holding a pipe and a locked file";
  }

  // Special files of the disk dropped on the list's background as a file manager drops them.
  std::string DropSpecialFilesStep() {
    const std::string batch = "s" + std::to_string(++specialBatches_);
    const fs::path folder = DiskFolder() / batch;
    fs::create_directories(folder);
    const fs::path pointed = folder / "pointed.dat";
    testsupport::WriteFileBytes(pointed, testsupport::MakeFileContents(batch, 300 + Pick(5000)));
    PendingSpecialDrop pending{StartAdd(g_currentFolder), {}, {}};
    std::vector<fs::path> paths;
    std::string what;
    const int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) {
      const std::string tag = batch + static_cast<char>('a' + i) + "_";
      pending.items.push_back(MakeSpecialFile(folder, tag, pointed));
      paths.push_back(folder / U8(pending.items.back().name));
      what += " " + U8(pending.items.back().name);
    }
    if (!DropOnListBackground(paths)) return "drop of special files refused by the view:" + what;
    pendingSpecialDrop_ = std::move(pending);
    return "drop special files:" + what;
  }

  std::string CheckSpecialDrop() {
    if (!pendingSpecialDrop_) return {};
    const PendingSpecialDrop drop = std::move(*pendingSpecialDrop_);
    pendingSpecialDrop_.reset();
    const bool stopped = StepStopped();
    const TreeFolder* in = drop.add.target;
    if (!drop.folder.empty()) {
      const TreeEntry* folder = EntryNamed(drop.add.target, drop.folder);
      if (folder != nullptr && (!drop.add.takesFiles || drop.add.fullRoot)) return "the drop took " + U8(drop.folder);
      if (folder == nullptr) {
        if (drop.add.takesFiles && !stopped && !MessageNames(U8(drop.folder))) {
          return "the dropped folder " + U8(drop.folder) + " neither arrived nor was named in a message";
        }
        return {};
      }
      in = folder->folder;
    }
    for (const SpecialItem& item : drop.items) {
      const TreeEntry* arrived = EntryNamed(in, item.name);
      if (!drop.add.takesFiles || drop.add.fullRoot || !item.mayArrive) {
        if (arrived != nullptr) return "the drop took " + U8(item.name) + ", which it cannot read or hold";
      } else if (arrived != nullptr) {
        if (arrived->folder != nullptr || static_cast<int64_t>(arrived->size) != item.size) {
          return U8(item.name) + " arrived, but not as the " + std::to_string(item.size) + "-byte file it leads to";
        }
        continue;
      }
      if (drop.add.takesFiles && !stopped && !MessageNames(item.tag)) {
        return "the dropped " + U8(item.name) + " neither arrived nor was named in a message";
      }
    }
    return {};
  }

  // ---- files dropped or pasted, then gone from the disk ----

  // A file dropped or pasted is the document's own from then on: what becomes of the disk file
  // afterwards (a file manager moves it to the bin, a program writes it again or puts a new one in
  // its place) never reaches a save. The folder of the files the step just dropped or pasted.
  void NoteDroppedFiles(const std::vector<fs::path>& paths) {
    if (!paths.empty()) droppedFolder_ = paths.front().parent_path();
  }

  // After the add: now and then the dropped files go, are written again in place with other
  // bytes, or are replaced by new files of another size.
  void LetDroppedFilesGo() {
    const std::optional<fs::path> folder = std::exchange(droppedFolder_, std::nullopt);
    if (!folder || !Chance(60)) return;
    std::error_code ignored;
    const int how = Pick(3);
    if (how == 0) {
      fs::remove_all(*folder, ignored);
    } else {
      for (const fs::directory_entry& file : fs::directory_iterator(*folder, ignored)) {
        const std::string other = "written again after the drop: " + file.path().filename().string() + "\n";
        if (how == 1) {
          testsupport::WriteFileBytes(file.path(), other);
        } else {
          const fs::path fresh = file.path().string() + ".new";
          testsupport::WriteFileBytes(fresh, other + other);
          fs::rename(fresh, file.path(), ignored);
        }
      }
    }
    letGo_.push_back(*folder);
  }

  // A save that did not happen must not be for want of a file dropped earlier: no message of
  // the step names the folder a dropped file came from.
  std::string SaveMissedADroppedFile() const {
    for (const fs::path& folder : letGo_) {
      for (const QString& text : stepMessages_) {
        if (text.contains(QString::fromStdString(folder.string()))) {
          return "the save needed a file dropped or pasted before, whose disk file went since: " + text.toStdString();
        }
      }
    }
    return {};
  }

  // ---- every file's date, set on the property sheet ----

  struct PendingFileDates {
    bool accepted = false;
    bool original = false;  // "Use the date and time from the original file" instead of "Set to:"
    int year = 0;
    std::map<std::string, std::string> before;
    uint32_t maskBefore = 0;
  };

  std::string FileDatesStep() {
    pendingFileDates_.reset();
    settingFileDates_ = true;
    const std::string chosen = ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); },
                                              {ID_FILE_ARCHIVE_PROPERTIES});
    settingFileDates_ = false;
    if (!pendingFileDates_) return "file dates" + chosen + " (no date page)";
    return "file dates" + chosen +
           (pendingFileDates_->original ? " from the original files"
                                        : " set to " + std::to_string(pendingFileDates_->year)) +
           (pendingFileDates_->accepted ? " OK" : " Cancel");
  }

  // The Date/Time page: "Set to:" a date of its own, then OK or Cancel.
  void SetFileDates(CPropSheet* sheet) {
    auto* page = static_cast<QWidget*>(sheet->DateTime());
    auto* setTo = page != nullptr ? FindCtrlAs<QRadioButton>(page, IDC_FILE_DATE_SET) : nullptr;
    auto* date = page != nullptr ? FindCtrlAs<QDateEdit>(page, IDC_FILE_DATE_DATE) : nullptr;
    auto* time = page != nullptr ? FindCtrlAs<QTimeEdit>(page, IDC_FILE_DATE_TIME) : nullptr;
    if (sheet->Tabs()->indexOf(page) < 0 || setTo == nullptr || date == nullptr || time == nullptr) {
      sheet->reject();
      return;
    }
    PendingFileDates p;
    p.before = FileDates();
    p.maskBefore = g_currentDocument->modifiedMask;
    sheet->Tabs()->setCurrentWidget(page);
    auto* original = FindCtrlAs<QRadioButton>(page, IDC_FILE_DATE_ORIGINAL);
    p.original = original != nullptr && Chance(35);
    if (p.original) {
      QTest::mouseClick(original, Qt::LeftButton, {}, QPoint(4, original->height() / 2));
    } else {
      QTest::mouseClick(setTo, Qt::LeftButton, {}, QPoint(4, setTo->height() / 2));
      p.year = 1990 + Pick(40);
      date->setDate(QDate(p.year, 1 + Pick(12), 1 + Pick(28)));
      time->setTime(QTime(Pick(24), Pick(60), 2 * Pick(30)));
    }
    p.accepted = Chance(80);
    pendingFileDates_ = p;
    if (!ClickCtrl(sheet, p.accepted ? 1 : 2)) sheet->reject();
    if (p.accepted) fileDatesTouched_ = true;
  }

  // Every file's listed date, by path.
  std::map<std::string, std::string> FileDates() const {
    Shown shown;
    shown.withFileDates = true;
    CollectShown(g_currentDocument->rootFolder, "", &shown, 0);
    return shown.fileDates;
  }

  // Every file's listed date, by its path and size.
  std::map<std::string, std::string> DatesBySizedPath() const {
    Shown shown;
    shown.withFileDates = true;
    CollectShown(g_currentDocument->rootFolder, "", &shown, 0);
    std::map<std::string, std::string> dates;
    for (const auto& [path, date] : shown.fileDates) dates[path + " (" + std::to_string(shown.items[path]) + ")"] = date;
    return dates;
  }

  // OK dates every file alike, in the year chosen, and marks the document; Cancel changes none.
  std::string CheckFileDates() {
    if (!pendingFileDates_) return {};
    const PendingFileDates p = *pendingFileDates_;
    pendingFileDates_.reset();
    const std::map<std::string, std::string> after = FileDates();
    if (!p.accepted || g_currentDocument->readOnly != 0) {
      if (after != p.before) return "file dates changed without OK on a document that can take them";
      return {};
    }
    if (p.original) {
      // Each file the document held when it was opened (or saved) shows the date it had then;
      // one added since shows its disk file's.
      for (const auto& [path, date] : DatesBySizedPath()) {
        const auto opened = openedDates_.find(path);
        if (opened != openedDates_.end() && opened->second != date) {
          return "after taking the original files' dates, " + path + " shows " + date + ", not " + opened->second;
        }
      }
      if (after != p.before && g_currentDocument->modifiedMask == 0) return "the original dates left no mark";
      return {};
    }
    const std::string year = std::to_string(p.year);
    for (const auto& [path, date] : after) {
      if (date != after.begin()->second || date.find(year) == std::string::npos) {
        return "after setting every file's date in " + year + ", " + path + " shows " + date;
      }
    }
    if (!after.empty() && after != p.before && g_currentDocument->modifiedMask == 0) return "new file dates left no mark";
    return {};
  }

  // ---- files a file manager put on the clipboard ----

  // The files as a file manager offers them: a uri-list, the GNOME form ("copy" or "cut", then
  // one URL a line) or both, each name's bytes escaped.
  static QMimeData* FileManagerClipboard(const std::vector<fs::path>& paths, int form, bool cut) {
    QByteArray urls;
    for (const fs::path& path : paths) {
      const std::string bytes = path.string();
      urls += "\nfile://" + QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/");
    }
    auto* data = new QMimeData;
    if (form != 1) data->setData(QStringLiteral("text/uri-list"), urls.mid(1).replace('\n', "\r\n") + "\r\n");
    if (form != 0) data->setData(QStringLiteral("x-special/gnome-copied-files"), (cut ? "cut" : "copy") + urls);
    return data;
  }

  // Hostile files copied or cut in a file manager, pasted with Ctrl+V into the list's folder or
  // the tree's node: each arrives under its exact name or is named, as when dropped.
  std::string PasteFromFileManagerStep() {
    QWidget* pane = RandomPane();
    TreeFolder* target = pane == Tree() ? TreeModel()->FolderAt(Tree()->currentIndex()) : g_currentFolder;
    if (target == nullptr) target = g_currentFolder;
    PendingAdd add = StartAdd(target);
    std::vector<fs::path> paths;
    MakeHostileFiles(false, &add.items, &paths);
    const int form = Pick(3);
    const bool cut = Chance(50);
    QApplication::clipboard()->setMimeData(FileManagerClipboard(paths, form, cut));
    QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier);
    pendingAdd_ = std::move(add);
    NoteDroppedFiles(paths);
    static const char* forms[] = {"a uri-list", "the GNOME form", "both forms"};
    return std::string(pane == Tree() ? "tree" : "list") + " Ctrl+V of " + std::to_string(paths.size()) +
           " files a file manager " + (cut ? "cut" : "copied") + ", as " + forms[form];
  }

  // ---- folders and filters in the file-and-folder chooser ----

  struct FolderPick {
    fs::path parent;  // the folder shown first: it holds the folder picked
    std::string folderName;
    bool filtered = false;  // the folder opened and "*.txt" typed: only those are added
    size_t shown = 0;       // the rows the filter leaves
    std::string how;
    bool accepted = false;
  };

  // Add Files and Folders with the real chooser: a folder of hostile files picked whole from its
  // parent, or opened with a double click and its list filtered by "*.txt" typed into the name
  // box, every row left added with Ctrl+A and Add (what the filter hid never arrives).
  std::string ChooserFolderOrFilterStep() {
    FocusList();
    PendingAdd add = StartAdd(g_currentFolder);
    std::vector<fs::path> paths;
    const fs::path holder = MakeHostileFiles(true, &add.items, &paths);
    FolderPick pick{holder.parent_path(), holder.filename().string(), Chance(50), 0, {}, false};
    if (pick.filtered) {
      // The folder is opened, not added: its files go straight into the target.
      add.items.erase(add.items.begin());
      for (Brought& item : add.items) {
        item.inFolder = false;
        item.filteredOut = !QString::fromStdU16String(item.name).endsWith(QStringLiteral(".txt"));
        if (!item.filteredOut) ++pick.shown;
      }
    }
    folderPick_ = pick;
    SetFileDialogResponder({});
    const std::string chosen = ChooseFromMenu(
        [&] { dialogtest::RightClick(ListView()->viewport(), ListBackground()); }, {ID_EDIT_ADD_FILES});
    SetFileDialogResponder([this](QWidget*, const FileDialogRequest& request) { return AnswerFileDialog(request); });
    const FolderPick done = *std::exchange(folderPick_, std::nullopt);
    if (done.accepted) pendingAdd_ = std::move(add);
    return "add through the chooser" + chosen + done.how;
  }

  void PickFolderOrFilter(CFileFolderSelect* chooser) {
    FolderPick& pick = *folderPick_;
    auto* folderBox = FindCtrlAs<QLineEdit>(chooser, IDC_CHOOSER_FOLDER);
    QTreeView* list = chooser->ItemList();
    folderBox->setFocus();
    QTest::keyClick(folderBox, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(folderBox, QString::fromStdString(pick.parent.string()));
    QTest::keyClick(folderBox, Qt::Key_Return);
    const auto rowPoint = [&](int row) {
      const QModelIndex index = chooser->FileModel()->index(row, 0, list->rootIndex());
      list->scrollTo(index);
      return list->visualRect(index).center();
    };
    if (chooser->FileModel()->rowCount(list->rootIndex()) != 1) {
      chooserProblem_ = "the chooser does not list the one folder of " + pick.parent.string();
      ClickCtrl(chooser, IDCANCEL);
      return;
    }
    if (!pick.filtered) {
      pick.how = " the folder " + pick.folderName + " clicked";
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(0));
    } else {
      pick.how = " the folder opened, *.txt typed";
      dialogtest::DoubleClick(list->viewport(), rowPoint(0));
      chooser->NameBox()->setFocus();
      QTest::keyClick(chooser->NameBox(), Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(chooser->NameBox(), QStringLiteral("*.txt"));
      QTest::keyClick(chooser->NameBox(), Qt::Key_Return);
      QApplication::processEvents();
      const int rows = chooser->FileModel()->rowCount(list->rootIndex());
      if (!chooser->isVisible() || static_cast<size_t>(rows) != pick.shown) {
        chooserProblem_ = "the chooser filtered by *.txt shows " + std::to_string(rows) + " rows of the " +
                          std::to_string(pick.shown) + " .txt files in " + pick.folderName;
        if (chooser->isVisible()) ClickCtrl(chooser, IDCANCEL);
        return;
      }
      if (rows == 0) {
        pick.how += ", nothing left, Cancel";
        ClickCtrl(chooser, IDCANCEL);
        return;
      }
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(0));
      QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
      pick.how += ", Ctrl+A";
    }
    pick.how += ", Add";
    ClickCtrl(chooser, IDOK);
    QApplication::processEvents();
    if (chooser->isVisible()) {
      const std::vector<QString>& told = answerer_.Messages();
      chooserProblem_ = "the chooser refused" + pick.how + ", saying: " +
                        (told.empty() ? std::string("nothing") : told.back().toStdString());
      ClickCtrl(chooser, IDCANCEL);
      return;
    }
    pick.accepted = chooser->result() == QDialog::Accepted;
  }

  // ---- a password set on the property sheet, saved and opened again ----

  // The password the walk knows for the file a prompt names; empty when it knows none.
  std::string PasswordForPrompt(CEnterPasswordDlg* prompt) const {
    const auto* file = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_FILE);
    if (file != nullptr) {
      const auto found = filePasswords_.find(file->text().toStdString());
      if (found != filePasswords_.end()) return found->second;
    }
    return password_;
  }
  // The password the document is to be saved with, as typed (the document keeps it in the ANSI
  // code page, whose letters the walk's passwords share with Latin-1); empty when none.
  static std::string SavePasswordShown() {
    const ImageDocument* doc = g_currentDocument;
    if (doc == nullptr || doc->savePassword.isSet == 0) return {};
    return QString::fromLatin1(doc->savePassword.text.data()).toStdString();
  }

  // The document is to be saved with the password of its archive, asked for when it has none.
  static bool SavePasswordFromOpen() {
    const ImageDocument* doc = g_currentDocument;
    if (doc == nullptr || doc->archiveState == nullptr || doc->savePassword.isSet == 0) return false;
    return doc->savePassword.text[0] == '\0' || doc->savePassword.text == doc->openPassword.text;
  }

  // A DAA the walk knows was written with a password.
  bool KnownEncryptedDaa(const std::string& path) const {
    if (fs::path(path).extension() != ".daa") return false;
    return filePasswords_.count(fs::path(path).filename().string()) != 0 || (!password_.empty() && path == passwordStart_);
  }
  std::string PasswordOfFile(const std::string& path) const {
    const auto found = filePasswords_.find(fs::path(path).filename().string());
    return found != filePasswords_.end() ? found->second : password_;
  }

  // File > Archive Properties, Advanced: "Enable password protection" (or "Change password...")
  // with a new password typed twice, OK; then File > Save As. The file written asks for that
  // password when it is opened again, and 7z tests a zip or 7z with it.
  std::string PasswordThroughTheSheetStep() {
    sheetPassword_.clear();
    settingPassword_ = true;
    const std::string chosen = ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); },
                                              {ID_FILE_ARCHIVE_PROPERTIES});
    settingPassword_ = false;
    if (sheetPassword_.empty()) return "password on the sheet" + chosen + " (none set)";
    const std::string typed = sheetPassword_;
    const std::vector<QString>& told = answerer_.Messages();
    const bool refused = std::any_of(told.begin(), told.end(), [](const QString& text) { return text.contains(u"password"); });
    if (refused) return "password \"" + typed + "\" on the sheet" + chosen + " refused";
    if (SavePasswordShown() != typed) {
      sheetProblem_ = "the password typed on the sheet is not the one the document will be saved with";
    }
    return "password \"" + typed + "\" on the sheet" + chosen + ", " +
           SaveStep(
               [&] {
                 saveMenuText_ = ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); },
                                                {ID_FILE_SAVE_AS});
               },
               "File > Save As");
  }

  void SetPasswordOnSheet(CPropSheet* sheet) {
    auto* advanced = static_cast<QWidget*>(sheet->Advanced());
    auto* group = advanced != nullptr ? FindCtrlAs<QWidget>(advanced, IDC_PASSWORD_GROUP) : nullptr;
    if (advanced == nullptr || sheet->Tabs()->indexOf(advanced) < 0 || group == nullptr || group->isHidden()) {
      ClickCtrl(sheet, 2);
      return;
    }
    sheet->Tabs()->setCurrentWidget(advanced);
    auto* enable = FindCtrlAs<QPushButton>(advanced, IDC_ENABLE_PASSWORD);
    auto* change = FindCtrlAs<QPushButton>(advanced, IDC_CHANGE_PASSWORD);
    static const char* passwords[] = {"N3wPass", "another secret", "\u00e9t\u00e9-2"};
    newPassword_ = passwords[Pick(3)];
    typedNewPassword_ = false;
    QPushButton* button = enable != nullptr && enable->isChecked() ? change : enable;
    if (button != nullptr && button->isEnabled()) QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
    if (typedNewPassword_ && enable != nullptr && enable->isChecked()) sheetPassword_ = newPassword_;
    if (!ClickCtrl(sheet, 1)) sheet->reject();
    QApplication::processEvents();
    // OK refused (the user was told why, e.g. a volume size under the smallest the sheet takes,
    // as an opened set of small volumes shows it): the sheet is left with Cancel, and the password
    // typed on it was never applied.
    if (sheet->isVisible()) {
      sheetPassword_.clear();
      ClickCtrl(sheet, 2);
    }
  }

  void TypeNewPassword(CSetPasswordDlg* dialog) {
    auto* edit = FindCtrlAs<QLineEdit>(dialog, IDC_SET_PASSWORD_EDIT);
    auto* confirm = FindCtrlAs<QLineEdit>(dialog, IDC_SET_PASSWORD_CONFIRM);
    if (edit == nullptr || confirm == nullptr || newPassword_.empty()) {
      answerer_.Note("new password -> Cancel");
      if (!ClickCtrl(dialog, 2)) dialog->reject();
      return;
    }
    for (QLineEdit* box : {edit, confirm}) {
      box->setFocus();
      TypeText(box, newPassword_);
    }
    answerer_.Note("new password -> " + newPassword_);
    typedNewPassword_ = ClickCtrl(dialog, 1);
    if (!typedNewPassword_) dialog->reject();
  }

  // ---- a search inside an encrypted DAA opened with its password ----

  // A DAA made with a password by the console front end from an xorriso image holding files with
  // the text, opened with Ctrl+O (the right password answered), then searched for the text.
  std::string SearchInEncryptedDaaStep() {
    const std::string batch = "daa" + std::to_string(++daaBatches_);
    const fs::path tree = DiskFolder() / batch;
    for (const std::string file : {"plain.txt", "in/needle-a.txt", "in/deep/b.dat"}) {
      fs::create_directories((tree / file).parent_path());
      std::string contents = testsupport::MakeFileContents(file, 120);
      if (file != "plain.txt") {
        contents = "a needle in " + file;
        contents.resize(kNeedleFileSize, '.');
      }
      testsupport::WriteFileBytes(tree / file, contents);
    }
    const fs::path iso = DiskFolder() / (batch + ".iso");
    const fs::path daa = DiskFolder() / ("seed" + std::to_string(seed_) + "-" + batch + ".daa");
    const std::string password = "Daa-" + batch;
    if (testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), tree.string()}).exitCode != 0 ||
        testsupport::RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "convert", iso.string(), "-o", daa.string(),
                              "-setpassword", password}).exitCode != 0) {
      sheetProblem_ = "the encrypted DAA could not be made";
      return "encrypted DAA not made";
    }
    filePasswords_[daa.filename().string()] = password;
    reopenPath_ = daa.string();
    forceRightPassword_ = true;
    QWidget* pane = RandomPane();
    std::string text = SaveStep([&] { QTest::keyClick(pane, Qt::Key_O, Qt::ControlModifier); },
                                "Ctrl+O of an encrypted DAA", true);
    forceRightPassword_ = false;
    if (U8(g_currentDocument->imagePath) != daa.string()) return text + " (not opened)";
    // The window the open showed takes the keys again before the menu is opened; the open's
    // own question (save the changes first?) is no message of the search.
    Settle();
    (void)answerer_.TakeMessages();
    forceTextSearch_ = true;
    text += ", " + SearchStep();
    forceTextSearch_ = false;
    return text;
  }

  // ---- a wrong password at a save of an encrypted archive ----

  // The archive the seed started from (its files encrypted, its names not) opened again, and
  // saved before anything read its files, so that the save's read is the first to need the
  // password: Ctrl+S after a new folder, Save As as it is, or as any other kind the dialog offers,
  // now and then onto a file of the user's. Its first password prompt gets a wrong answer more
  // often than others; "The password is wrong." is answered OK or Cancel at random.
  std::string ReopenEncryptedStep() {
    reopenPath_ = encryptedStart_;
    const bool modified = g_currentDocument->modifiedMask != 0;
    const std::string text = SaveStep([&] { QTest::keyClick(ListView(), Qt::Key_O, Qt::ControlModifier); },
                                      modified ? "Ctrl+O with changes" : "Ctrl+O", true);
    if (g_currentDocument == nullptr || U8(g_currentDocument->imagePath) != encryptedStart_) return text;
    switch (Pick(4)) {
      case 0: encryptedFollowUps_ = {EncryptedFollowUp::kEdit, EncryptedFollowUp::kCtrlS}; break;
      case 1: encryptedFollowUps_ = {EncryptedFollowUp::kSaveAs}; break;
      default: encryptedFollowUps_ = {EncryptedFollowUp::kSaveAsOther}; break;
    }
    return text + ", to be saved before its files are read";
  }

  std::string EncryptedSaveFollowUp() {
    const EncryptedFollowUp next = encryptedFollowUps_.front();
    encryptedFollowUps_.pop_front();
    if (next == EncryptedFollowUp::kEdit) {
      FocusList();
      const std::string chosen = ChooseFromMenu(
          [&] { dialogtest::RightClick(ListView()->viewport(), ListBackground()); }, {ID_EDIT_NEW_FOLDER});
      return "new folder before the save" + chosen + EditLabel(ListView());
    }
    // The archive's own file is the user's too: Ctrl+S replaces it only with the whole document.
    ProtectFile(U8(g_currentDocument->imagePath));
    wrongFirst_ = true;
    usersFileNext_ = next != EncryptedFollowUp::kCtrlS && Chance(40);
    encryptedSave_ = true;
    checkEncryptedSave_ = true;
    std::string text;
    if (next == EncryptedFollowUp::kCtrlS) {
      text = SaveStep([&] { QTest::keyClick(ListView(), Qt::Key_S, Qt::ControlModifier); }, "Ctrl+S of the encrypted archive");
    } else if (next == EncryptedFollowUp::kSaveAs) {
      text = SaveStep(
          [&] {
            saveMenuText_ = ChooseFromMenu([&] { QTest::keyClick(t_->frame.get(), Qt::Key_F, Qt::AltModifier); },
                                           {ID_FILE_SAVE_AS}) + saveMenuText_;
          },
          "File > Save As of the encrypted archive");
    } else {
      text = SaveAsOtherFormatStep();
    }
    encryptedSave_ = false;
    usersFileNext_ = false;
    wrongFirst_ = false;
    return text;
  }

  // The kinds Save As another kind picks from: those every document is walked with, and while
  // the encrypted archive is saved every kind the dialog offers.
  std::vector<std::string> OtherKindsOffered() const {
    std::vector<std::string> kinds{".zip", ".iso", ".7z"};
    if (encryptedSave_) kinds.insert(kinds.end(), {".daa", ".xdi", ".kvf", ".bin"});
    return kinds;
  }

  void ProtectFile(const std::string& path) {
    if (!path.empty() && fs::is_regular_file(path)) protectedFiles_[path] = testsupport::ReadFileBytes(path);
  }

  // A file of the user's stands where the save goes; the question before it is replaced is the
  // answerer's.
  std::optional<FileDialogAnswer> UsersFileAnswer(const std::string& extension, int filterIndex) {
    const fs::path folder = t_->dir.path() / "users";
    fs::create_directories(folder);
    savedTo_ = (folder / ("seed" + std::to_string(seed_) + "-user" + std::to_string(++usersFiles_) + extension)).string();
    testsupport::WriteFileBytes(savedTo_, "the user's own file " + std::to_string(usersFiles_) + "\n");
    ProtectFile(savedTo_);
    saveMenuText_ += " onto a file of the user's";
    return FileDialogAnswer{U16(savedTo_), filterIndex};
  }

  // After a save of the encrypted archive: every file of the user's the save could have replaced
  // holds what it held, unless the window shows it saved there; and a save that did not happen
  // (the password given up, the replacement declined) left the window's items as they were.
  std::string CheckEncryptedSave() {
    const ImageDocument* doc = g_currentDocument;
    for (const auto& [path, bytes] : std::exchange(protectedFiles_, {})) {
      if (doc != nullptr && doc->modifiedMask == 0 && U8(doc->imagePath) == path) continue;
      if (!fs::exists(path)) return "the user's file " + path + " is gone after a save that did not write it";
      if (testsupport::ReadFileBytes(path) != bytes) return "the user's file " + path + " was changed by a save that did not write it";
    }
    if (!std::exchange(checkEncryptedSave_, false) || !pendingSave_ || doc == nullptr) return {};
    const PendingSave& save = *pendingSave_;
    const bool saved = save.savedTo.empty() ? save.wasModified && doc->modifiedMask == 0
                                            : U8(doc->imagePath) != save.pathBefore;
    if (saved) return {};
    const std::string difference = Difference(save.before, Snapshot());
    if (!difference.empty()) return "a save that did not happen changed the document: " + difference;
    return {};
  }

  // ---- the walk's answers to the dialogs its steps bring up ----

 public:
  // Whichever dialog the step brought up that it answers itself; the rest are the answerer's.
  void AnswerDialog(QDialog* dialog) {
    if (auto* search = qobject_cast<CSearchDlg*>(dialog)) {
      RunSearch(search);
    } else if (auto* sheet = qobject_cast<CPropSheet*>(dialog)) {
      if (settingPassword_) {
        SetPasswordOnSheet(sheet);
      } else if (settingFileDates_) {
        SetFileDates(sheet);
      } else {
        EditProperties(sheet);
      }
    } else if (auto* prompt = qobject_cast<CEnterPasswordDlg*>(dialog)) {
      AnswerPassword(prompt);
    } else if (auto* newPassword = qobject_cast<CSetPasswordDlg*>(dialog)) {
      TypeNewPassword(newPassword);
    } else if (auto* chooser = qobject_cast<CFileFolderSelect*>(dialog); chooser != nullptr && folderPick_) {
      PickFolderOrFilter(chooser);
    } else if (auto* chooser = qobject_cast<CFileFolderSelect*>(dialog); chooser != nullptr && chooser_) {
      DriveChooser(chooser);
    } else if (auto* import = qobject_cast<CImportSessionDlg*>(dialog)) {
      ChooseWhatToOpen(import);
    }
  }
  void SetPassword(std::string password) { password_ = std::move(password); }
  void SetEncryptedStart(std::string path) { encryptedStart_ = std::move(path); }
  void StartByOpening(std::string path) { startPath_ = std::move(path); }
  void SetFullRoot(std::set<std::u16string> names) { fullRootNames_ = std::move(names); }
  // A symbolic link the walk watches: every save leaves it a link with what it holds.
  void KeepLink(const fs::path& link) { links_[link] = fs::read_symlink(link); }

 private:
  // The right password most often; a wrong one, Cancel or Escape now and then.
  void AnswerPassword(CEnterPasswordDlg* prompt) {
    auto* edit = FindCtrlAs<QLineEdit>(prompt, IDC_PASSWORD_EDIT);
    const std::string known = PasswordForPrompt(prompt);
    const int choice = forceRightPassword_ ? 99 : std::exchange(wrongFirst_, false) && Chance(60) ? 30 : Pick(100);
    std::string answer;
    if (edit == nullptr || choice < 15) {
      answer = "cancel";
      if (!ClickCtrl(prompt, 2)) prompt->reject();
    } else if (choice < 25) {
      answer = "escape";
      QTest::keyClick(edit, Qt::Key_Escape);
    } else {
      const bool right = choice >= 40 && !known.empty();
      answer = right ? "right" : "wrong";
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
      TypeText(edit, right ? known : std::string("wrong"));
      typedThisStep_.push_back(right ? known : std::string("wrong"));
      QTest::keyClick(edit, Qt::Key_Return);
    }
    passwordAnswers_.push_back(answer);
    answerer_.Note("password prompt -> " + answer);
  }

  // The partition or WIM image to open: a row clicked and Import, or a row double clicked; now
  // and then Cancel, though never at the walk's first open, which would leave it nothing to walk.
  void ChooseWhatToOpen(CImportSessionDlg* import) {
    QTreeWidget* list = import->List();
    const int rows = list->topLevelItemCount();
    if (rows == 0 || (stepsDone_ > 0 && Chance(8))) {
      answerer_.Note("import question -> Cancel");
      if (!ClickCtrl(import, IDCANCEL)) import->reject();
      return;
    }
    QTreeWidgetItem* row = list->topLevelItem(Pick(rows));
    list->scrollToItem(row);
    const QPoint at = list->visualItemRect(row).center();
    const std::string text = row->text(0).toStdString() + " " + row->text(1).toStdString();
    if (Chance(50)) {
      answerer_.Note("import question -> double click " + text);
      dialogtest::DoubleClick(list->viewport(), at);
    } else {
      answerer_.Note("import question -> " + text + ", Import");
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
      if (!ClickCtrl(import, IDOK)) import->reject();
    }
  }

  // Events run until nothing is pending; a popup or editor a step left open is closed.
  void Settle() {
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    for (QAbstractItemView* view : {ListView(), static_cast<QAbstractItemView*>(Tree())}) {
      for (QLineEdit* editor : view->viewport()->findChildren<QLineEdit*>()) {
        if (editor->isVisible()) QTest::keyClick(editor, Qt::Key_Escape);
      }
    }
    QApplication::setActiveWindow(t_->frame.get());
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
  }

  // The folders of the document shown by the tree, from the root: every listed folder once.
  static void CollectListedFolders(TreeFolder* folder, std::set<const TreeFolder*>* out, int depth) {
    if (folder == nullptr || depth > 64 || !out->insert(folder).second) return;
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub != folder && (sub->ownEntry == nullptr || IsListedEntry(sub->ownEntry))) {
        CollectListedFolders(sub, out, depth + 1);
      }
    }
  }

  std::string Check() {
    ImageDocument* doc = g_currentDocument;
    if (doc == nullptr) return "no document";
    std::set<const TreeFolder*> folders;
    CollectListedFolders(doc->rootFolder, &folders, 0);
    if (g_currentFolder == nullptr || folders.count(g_currentFolder) == 0) return "the list shows no folder of the tree";
    // The tree shows the document's folders, each once.
    std::set<const TreeFolder*> nodes;
    const std::vector<QModelIndex> all = Nodes();
    for (const QModelIndex& node : all) nodes.insert(TreeModel()->FolderAt(node));
    if (nodes != folders || all.size() != folders.size()) {
      return "the tree has " + std::to_string(all.size()) + " nodes for " + std::to_string(folders.size()) +
             " folders";
    }
    // The list holds the folder's entries, once each.
    std::multiset<const TreeEntry*> listed;
    for (int row = 0; row < List()->Model()->rowCount(); ++row) listed.insert(List()->Model()->EntryAt(row));
    std::multiset<const TreeEntry*> expected;
    for (const TreeEntry* entry = g_currentFolder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (IsListedEntry(entry)) expected.insert(entry);
    }
    if (listed != expected) {
      return "the list has " + std::to_string(listed.size()) + " rows for " + std::to_string(expected.size()) +
             " entries of " + t_->ShownPath();
    }
    if (!Tree()->selectionModel()->isSelected(Tree()->currentIndex())) return "the tree's node is not selected";
    std::string disagreement = t_->PanesDisagreement();
    if (!disagreement.empty()) return disagreement;
    // Every button of the bars shows what its command would do now.
    t_->frame->Commands().Refresh();
    for (CSkinToolBar* bar : {static_cast<CSkinToolBar*>(t_->frame->MainToolBar()),
                              static_cast<CSkinToolBar*>(t_->frame->NavigationBar())}) {
      for (int id : {ID_GO_BACK, ID_GO_FORWARD, ID_VIEW_UP, ID_EDIT_DELETE, ID_FILE_SAVE, ID_ADD_TOOLBAR}) {
        CSkinToolButton* button = bar->Button(id);
        if (button == nullptr) continue;
        if (button->isEnabled() != t_->frame->Commands().IsEnabled(id)) {
          return "button " + std::to_string(id) + " does not follow its command";
        }
      }
    }
    if (t_->ButtonEnabled(t_->frame->NavigationBar(), ID_GO_BACK) != (g_folderHistory.BackCount() != 0)) {
      return "Back does not follow the history";
    }
    // The title's mark and Save say whether there is anything to save.
    const bool marked = t_->frame->windowTitle().endsWith(u'*');
    if (marked != (doc->modifiedMask != 0)) return marked ? "the title keeps * with nothing to save" : "an edit left no *";
    if (t_->frame->Commands().IsEnabled(ID_FILE_SAVE) != (doc->modifiedMask != 0 && doc->readOnly == 0)) {
      return "Save is " + std::string(doc->modifiedMask != 0 ? "grey with changes" : "enabled without changes");
    }
    // No item carries a name that stands for a folder itself or for nothing.
    for (const TreeEntry* entry = g_currentFolder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (entry->IsDotEntry()) continue;
      const std::u16string& name = entry->name.str();
      if (name.empty() || name == u"." || name == u".." || name.find_first_not_of(u' ') == std::u16string::npos) {
        return "an item of " + t_->ShownPath() + " is named \"" + U8(name) + "\"";
      }
    }
    if (!chooserProblem_.empty()) return std::exchange(chooserProblem_, {});
    if (!sheetProblem_.empty()) return std::exchange(sheetProblem_, {});
    if (std::string broken = CheckAdd(); !broken.empty()) return broken;
    LetDroppedFilesGo();
    if (std::string broken = CheckProperties(); !broken.empty()) return broken;
    if (std::string broken = CheckSpecialDrop(); !broken.empty()) return broken;
    if (std::string broken = CheckFileDates(); !broken.empty()) return broken;
    if (std::string broken = CheckReadOnlyKept(); !broken.empty()) return broken;
    if (searched_) {
      searched_ = false;
      if (!searchProblem_.empty()) return "the search " + searchProblem_;
      if (searchAllRight_ && !stepMessages_.empty()) {
        return "a search whose questions were all answered rightly said: " + stepMessages_.front().toStdString();
      }
    }
    if (std::string broken = CheckLinks(); !broken.empty()) return broken;
    if (std::string broken = CheckEncryptedSave(); !broken.empty()) return broken;
    if (std::string broken = CheckSave(); !broken.empty()) return broken;
    TrackDocumentFile();
    // With nothing to save the document is its file: its dates are the original files'.
    if (g_currentDocument->modifiedMask == 0) openedDates_ = DatesBySizedPath();
    return {};
  }

  // A document the program only reads takes no edit: whatever the step tried, the document
  // shows what it showed and has nothing to save (a save or an open may replace it).
  std::string CheckReadOnlyKept() {
    if (!readOnlyBefore_) return {};
    const Shown before = *std::exchange(readOnlyBefore_, std::nullopt);
    if (pendingSave_ || g_currentDocument != readOnlyDoc_ || g_currentDocument->readOnly == 0) return {};
    if (g_currentDocument->modifiedMask != 0) return "a document the program only reads was marked changed";
    const std::string difference = Difference(before, Snapshot());
    if (!difference.empty()) return "a document the program only reads changed: " + difference;
    return {};
  }

  // ---- saves whose chosen name is a symbolic link ----

  // What the link chosen as a save's name leads to: a file in a folder beside (relative), one
  // named by its full path (absolute), one at the end of a chain of two links, the link itself
  // again (a loop), or a file in a folder that does not exist.
  enum class LinkKind { kRelative, kAbsolute, kChain, kLoop, kMissingFolder };
  struct LinkedName {
    fs::path link;
    LinkKind kind = LinkKind::kRelative;
    fs::path named;           // the file at the end of the links
    std::string before;       // what the named file held, when it was there
    bool existed = false;
  };

  // Links are drawn from a stream of their own, so that the rest of a seed's walk stays as it was.
  int LinkPick(int count) {
    if (!linkRandomSeeded_) linkRandom_.seed(seed_ * 2654435761u + 97);
    linkRandomSeeded_ = true;
    return std::uniform_int_distribution<int>(0, count - 1)(linkRandom_);
  }

  // A quarter of the names a save is given are symbolic links made here, at the name chosen.
  void MaybeMakeLinkedName(const std::string& chosen) {
    linkedSave_.reset();
    if (LinkPick(4) != 0) return;
    LinkedName made;
    made.link = chosen;
    made.kind = static_cast<LinkKind>(LinkPick(5));
    const fs::path folder = made.link.parent_path();
    const std::string stem = made.link.stem().string();
    const std::string extension = made.link.extension().string();
    const fs::path linked = folder / "linked";
    fs::create_directories(linked);
    std::error_code error;
    switch (made.kind) {
      case LinkKind::kRelative:
        made.named = linked / (stem + "-named" + extension);
        fs::create_symlink(fs::path("linked") / made.named.filename(), made.link, error);
        break;
      case LinkKind::kAbsolute:
        made.named = linked / (stem + "-named" + extension);
        fs::create_symlink(made.named, made.link, error);
        break;
      case LinkKind::kChain: {
        made.named = linked / (stem + "-named" + extension);
        const fs::path hop = folder / (stem + "-hop" + extension);
        fs::create_symlink(made.named, hop, error);
        if (!error) fs::create_symlink(hop.filename(), made.link, error);
        if (!error) links_[hop] = fs::read_symlink(hop);
        break;
      }
      case LinkKind::kLoop: {
        const fs::path hop = folder / (stem + "-hop" + extension);
        fs::create_symlink(made.link.filename(), hop, error);
        if (!error) fs::create_symlink(hop.filename(), made.link, error);
        if (!error) links_[hop] = fs::read_symlink(hop);
        break;
      }
      case LinkKind::kMissingFolder:
        made.named = folder / (stem + "-nowhere") / ("named" + extension);
        fs::create_symlink(made.named, made.link, error);
        break;
    }
    if (error) {
      chooserProblem_ = "could not make the link " + made.link.string() + ": " + error.message();
      return;
    }
    // Half of the named files are there already: the user's, which the save asks to replace.
    if ((made.kind == LinkKind::kRelative || made.kind == LinkKind::kAbsolute || made.kind == LinkKind::kChain) &&
        LinkPick(2) == 0) {
      made.before = "the user's file " + made.named.filename().string() + "\n";
      testsupport::WriteFileBytes(made.named, made.before);
      made.existed = true;
    }
    links_[made.link] = fs::read_symlink(made.link);
    saveMenuText_ += " (a link: " + std::string(kLinkKindNames[static_cast<int>(made.kind)]) +
                     (made.existed ? ", to a file that is there)" : ")");
    linkedSave_ = made;
  }
  static constexpr const char* kLinkKindNames[] = {"relative", "absolute", "chain", "loop", "into a missing folder"};

  // Every link the walk made is still a link holding what it held; after a save onto one, the
  // file it names is the new one (or, refused or declined, the user's as it was), and nothing
  // hidden is left beside either.
  std::string CheckLinks() {
    for (const auto& [link, content] : links_) {
      std::error_code error;
      const fs::path now = fs::read_symlink(link, error);
      if (error) return "the link " + link.string() + " is no link any more after the step";
      if (now != content) return "the link " + link.string() + " leads elsewhere after the step";
    }
    if (!linkedSave_) return {};
    const LinkedName made = *std::exchange(linkedSave_, std::nullopt);
    const ImageDocument* doc = g_currentDocument;
    const bool saved = doc != nullptr && doc->modifiedMask == 0 && U8(doc->imagePath) == made.link.string();
    // A split archive's volumes are name.001, name.002, ... beside the link: nothing goes through
    // it, and the file it names stays as it was.
    if (doc != nullptr && doc->modifiedMask == 0 && U8(doc->imagePath) == made.link.string() + ".001") {
      if (made.existed && testsupport::ReadFileBytes(made.named) != made.before) {
        return "a split save beside the link " + made.link.string() + " changed the file it names";
      }
      return {};
    }
    for (const fs::path& folder : {made.link.parent_path(), made.link.parent_path() / "linked"}) {
      for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().filename().string().rfind(".vbx", 0) == 0) return "a hidden file is left: " + item.path().string();
      }
    }
    if (made.kind == LinkKind::kLoop || made.kind == LinkKind::kMissingFolder) {
      if (saved) return "a save through " + std::string(kLinkKindNames[static_cast<int>(made.kind)]) + " link succeeded";
      const QString reason = made.kind == LinkKind::kLoop ? QStringLiteral("loop") : QStringLiteral("does not exist");
      const bool named = std::any_of(stepMessages_.begin(), stepMessages_.end(), [&](const QString& text) {
        return text.contains(QString::fromStdString(made.link.filename().string())) && text.contains(reason);
      });
      // (A dialog of the save answered Cancel, the password question given up, or a refusal of
      // something else, such as a zip password that is not ASCII, ends it before the link is
      // looked at; a message that names the link must give the link's reason.)
      const size_t lastPassword = stepSeen_.rfind("password prompt -> ");
      const bool passwordGivenUp =
          lastPassword != std::string::npos && stepSeen_.compare(lastPassword, 24, "password prompt -> right") != 0;
      const bool refusedForAnotherReason = !stepMessages_.empty() && std::none_of(stepMessages_.begin(), stepMessages_.end(), [&](const QString& text) {
        return text.contains(QString::fromStdString(made.link.filename().string()));
      });
      if (!named && !passwordGivenUp && !refusedForAnotherReason && stepSeen_.find("Dlg") == std::string::npos) {
        return "a save onto the link " + made.link.string() + " was refused without a message naming it and why";
      }
      if (made.kind == LinkKind::kMissingFolder && fs::exists(made.named.parent_path())) {
        return "a save through a link into a missing folder made that folder";
      }
      return {};
    }
    if (saved) {
      if (!fs::is_regular_file(made.named)) return "the save through the link " + made.link.string() + " left no file it names";
      if (made.existed && testsupport::ReadFileBytes(made.named) == made.before) {
        return "the save through the link " + made.link.string() + " left the file it names as it was";
      }
    } else if (made.existed && testsupport::ReadFileBytes(made.named) != made.before) {
      // A Save As that named items it left out (a name the kind cannot hold) wrote the rest there,
      // as every run that leaves out what it names does, and the window stays on its file.
      const bool leftOut = std::any_of(stepMessages_.begin(), stepMessages_.end(),
                                       [](const QString& text) { return text.startsWith(u"Skipping "); });
      if (!leftOut) return "a save through the link " + made.link.string() + " that did not happen changed the file it names";
    }
    return {};
  }

  std::map<fs::path, fs::path> links_;  // every link the walk watches, and what it holds
  std::optional<LinkedName> linkedSave_;  // the link a save's file dialog was answered with
  std::mt19937 linkRandom_;
  bool linkRandomSeeded_ = false;

  struct PendingSave {
    Shown before;
    std::map<std::string, std::optional<std::string>> filesBefore;  // what a save could write, as it was
    bool rockRidge = false;  // the document is an image of Rock Ridge records, read as such
    bool wouldLoseRockRidge = false;
    bool wasModified = false;
    bool reopen = false;
    bool cancelled = false;
    std::string savedTo;
    std::string pathBefore;
    std::string savePassword;  // what the file is to be written with (UTF-8); empty when none
    bool savePasswordFromOpen = false;  // that is the archive's own password, asked again when wrong
    std::string openPassword;  // the archive's own password, when the document knows it
  };

  // An image whose Rock Ridge records hold what the window does not show.
  struct RockRidgeFile {
    std::string file;
    bool jolietLess = false;   // its names are ISO 9660 names in the window
    bool linksHidden = false;  // its links are not in the window's tree at all
    std::map<std::string, int64_t> lost;  // the links and the long-named file as the window shows them
  };

  PanesAgreeTest* t_;
  std::mt19937 random_;
  ModalAnswerer answerer_;
  bool trace_;
  uint32_t seed_;
  bool useTools_ = std::getenv("VB_RANDOM_WALK_TOOLS") != nullptr;
  std::string stepSeen_;
  std::vector<QString> stepMessages_;
  std::vector<std::pair<QString, QString>> stepAnswers_;
  std::optional<StoredItems> stored_;  // what the document's file holds that Linux tools store
  std::map<std::string, std::optional<StoredItems>> storedByFile_;
  std::string trackedPath_;
  bool watchRockRidge_ = false;
  std::optional<RockRidgeFile> rockRidge_;
  bool endWithSaveAs_ = false;
  std::string startFile_;
  bool surely_ = false;
  std::optional<PendingSave> pendingSave_;
  std::optional<Shown> readOnlyBefore_;  // what a read-only document showed before the step
  const ImageDocument* readOnlyDoc_ = nullptr;
  std::optional<PendingAdd> pendingAdd_;
  std::optional<PendingProperties> pendingProperties_;
  int hostileBatches_ = 0;
  std::set<std::u16string> fullRootNames_;
  std::string addPath_;
  std::string startPath_;
  std::string passwordStart_;  // the start document opened with a password, opened again now and then
  std::optional<ChooserVisit> chooser_;
  std::string chooserProblem_;
  std::string password_;
  bool searched_ = false;
  bool searchAllRight_ = false;
  bool searchByText_ = true;
  bool searchByName_ = false;
  std::string searchProblem_;
  std::string searchSummary_;
  std::vector<std::string> passwordAnswers_;
  std::vector<std::string> typedThisStep_;  // the passwords typed at the prompts of a save step
  bool datesTouched_ = false;
  std::optional<PendingSpecialDrop> pendingSpecialDrop_;
  std::optional<fs::path> droppedFolder_;
  std::vector<fs::path> letGo_;
  int specialBatches_ = 0;
  std::optional<PendingFileDates> pendingFileDates_;
  bool settingFileDates_ = false;
  bool fileDatesTouched_ = false;
  std::map<std::string, std::string> openedDates_;  // each file's date when the document was its file
  std::string savedTo_;
  std::string saveMenuText_;
  bool otherFormat_ = false;
  std::string reopenPath_;
  std::string lastSaved_;
  bool answeredCancel_ = false;
  int saves_ = 0;
  int savedCount_ = 0;
  std::deque<std::string> log_;
  int stepsDone_ = 0;
  std::optional<FolderPick> folderPick_;
  std::map<std::string, std::string> filePasswords_;  // by file name: the password each was written with
  bool settingPassword_ = false;
  std::string newPassword_;
  bool typedNewPassword_ = false;
  std::string sheetPassword_;
  std::string sheetProblem_;
  bool forceRightPassword_ = false;
  bool forceTextSearch_ = false;
  // The encrypted archive the seed started from, saved again before anything read its files.
  enum class EncryptedFollowUp { kEdit, kCtrlS, kSaveAs, kSaveAsOther };
  std::string encryptedStart_;
  std::deque<EncryptedFollowUp> encryptedFollowUps_;
  bool encryptedSave_ = false;       // a save of it runs: Save As offers every kind
  bool checkEncryptedSave_ = false;  // its save is checked after the step
  bool wrongFirst_ = false;          // the next password prompt gets a wrong answer more often
  bool usersFileNext_ = false;       // the next save dialog is answered with a file of the user's
  int usersFiles_ = 0;
  std::map<std::string, std::string> protectedFiles_;  // path -> what it held before the save
  int daaBatches_ = 0;
};

// Seeds from kMoreKindsFirstSeed on start from the kinds below, in turn, so that the seeds below
// it keep the document each has always walked from.
constexpr int kMoreKindsFirstSeed = 1000;
enum MoreStartKind : int {
  kStartUdf,          // UDF beside ISO 9660 (genisoimage -udf), or UDF alone (mkudffs) every other round
  kStartBinCue,       // an xorriso image converted to BIN/CUE by ztcmd, its BIN opened
  kStartXdi,          // ztcmd convert of an xorriso image
  kStartKvf,          // ztcmd convert of an xorriso image
  kStartNtfs,         // mkntfs, filled by wimlib-imagex applying a capture of the tree
  kStartExt2,         // mke2fs -d
  kStartVhd,          // a FAT volume made by mtools, turned into a VHD by qemu-img convert
  kStartWim,          // wimlib-imagex capture and append: two images, one chosen at the question
  kStartPartitioned,  // sfdisk and two FAT partitions, one chosen at the question
  kStartSplit7z,      // 7z -v: volumes of 64 KiB
  kStartSplitZip,     // zip -s: parts of 64 KiB
  // What Linux tools store (AddUnixItems): modes, symbolic links, Rock Ridge, tar's own ways.
  kStartZipLinks,                // zip -ry
  kStart7zLinks,                 // 7z a -snl
  kStartXorrisoRockRidge,        // xorriso -as mkisofs -R, or -J -R every other round
  kStartGenisoimageRockRidge,    // genisoimage -R, or -J -R every other round
  kStartTarUpdate,               // GNU tar, one file changed and stored again by -u, or -r every other round
  kStartTarIncremental,          // GNU tar -g (a snapshot file), or -G every other round
  kStartTarFormat,               // GNU tar --format gnu, oldgnu, ustar and posix, round by round
  kMoreStartKinds
};

bool StoresModes(int more) { return more >= kStartZipLinks && more != kStartXorrisoRockRidge && more != kStartGenisoimageRockRidge; }
bool HasRockRidge(int more) { return more == kStartXorrisoRockRidge || more == kStartGenisoimageRockRidge; }

// What Linux tools store beside the walk's files: a file of mode 0755 and one of 0640, and
// symbolic links in the root (where no folder deleted takes them along) to a file, to a folder
// and into nowhere; for an image, a file named longer than Joliet takes.
void AddUnixItems(const fs::path& tree, bool longName) {
  fs::permissions(tree / "z/y/x/w.bin", static_cast<fs::perms>(0755), fs::perm_options::replace);
  fs::permissions(tree / "pics/p.txt", static_cast<fs::perms>(0640), fs::perm_options::replace);
  fs::create_symlink("docs/d.txt", tree / "link-to-file");
  fs::create_symlink("docs", tree / "link-to-folder");
  fs::create_symlink("nowhere/missing.txt", tree / "link-dangling");
  if (longName) {
    testsupport::WriteFileBytes(tree / "a name longer than Joliet takes, over sixty-four characters, kept by Rock Ridge.txt",
                                testsupport::MakeFileContents("long", kLongNameSize));
  }
}

bool StartsAtAQuestion(int more) { return more == kStartWim || more == kStartPartitioned; }

// Makes the document a seed of the further kinds starts from, from the walk's tree, with the
// outside tools (and ztcmd for the kinds only this program writes); its path, or empty after a
// failure.
fs::path MakeStartOfAnotherKind(int more, int round, const fs::path& work, const fs::path& tree,
                                const std::vector<std::string>& tops, const std::string& name) {
  const auto run = [](const std::vector<std::string>& command) {
    const auto result = testsupport::RunTool(command);
    if (result.exitCode != 0) {
      std::string line;
      for (const std::string& word : command) line += word + " ";
      ADD_FAILURE() << line << "failed: " << result.output << result.errors;
    }
    return result.exitCode == 0;
  };
  const fs::path base = work / name;
  const auto xorrisoImage = [&](const fs::path& out) {
    return run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o", out.string(), tree.string()});
  };
  const auto fatVolume = [&](const fs::path& out, const std::string& at, const std::vector<std::string>& items) {
    std::vector<std::string> copy = {"mcopy", "-s", "-i", out.string() + at};
    for (const std::string& item : items) copy.push_back((tree / item).string());
    copy.push_back("::");
    return run(copy);
  };
  const std::string ztcmd = std::string(VB_BIN_DIR) + "/ztcmd";
  switch (more) {
    case kStartUdf: {
      const fs::path image = base.string() + ".iso";
      if (round % 2 == 0) {
        return run({"genisoimage", "-quiet", "-udf", "-J", "-V", "USER", "-o", image.string(), tree.string()}) ? image
                                                                                                                 : fs::path();
      }
      return run({"mkudffs", "--media-type=hd", "--label=WALKUDF", image.string(), "2048"}) ? image : fs::path();
    }
    case kStartBinCue:
    case kStartXdi:
    case kStartKvf: {
      const fs::path iso = base.string() + "-source.iso";
      const char* extension = more == kStartBinCue ? ".bin" : more == kStartXdi ? ".xdi" : ".kvf";
      const fs::path image = base.string() + extension;
      if (!xorrisoImage(iso) || !run({ztcmd, "convert", iso.string(), "-o", image.string()})) return {};
      return image;
    }
    case kStartNtfs: {
      const fs::path image = base.string() + ".img";
      const fs::path wim = base.string() + "-capture.wim";
      testsupport::WriteFileBytes(image, "");
      fs::resize_file(image, 16u << 20);
      if (!run({"mkntfs", "-F", "-q", "-Q", "-L", "WALKNTFS", image.string()}) ||
          !run({"wimlib-imagex", "capture", tree.string(), wim.string()}) ||
          !run({"wimlib-imagex", "apply", wim.string(), image.string()})) {
        return {};
      }
      return image;
    }
    case kStartExt2: {
      const fs::path image = base.string() + ".img";
      return run({"mke2fs", "-q", "-t", "ext2", "-L", "WALKEXT2", "-d", tree.string(), image.string(), "4M"}) ? image
                                                                                                               : fs::path();
    }
    case kStartVhd: {
      const fs::path raw = base.string() + "-raw.img";
      const fs::path image = base.string() + ".vhd";
      if (!run({"mkfs.fat", "-C", "-n", "WALKVHD", raw.string(), "2048"}) || !fatVolume(raw, "", tops) ||
          !run({"qemu-img", "convert", "-f", "raw", "-O", "vpc", raw.string(), image.string()})) {
        return {};
      }
      return image;
    }
    case kStartWim: {
      const fs::path image = base.string() + ".wim";
      const fs::path second = base.string() + "-second";
      fs::create_directories(second / "other");
      testsupport::WriteFileBytes(second / "other" / "second.txt", testsupport::MakeFileContents("second", 300));
      if (!run({"wimlib-imagex", "capture", tree.string(), image.string(), "walk"}) ||
          !run({"wimlib-imagex", "append", second.string(), image.string(), "second"})) {
        return {};
      }
      return image;
    }
    case kStartPartitioned: {
      const fs::path image = base.string() + ".img";
      const fs::path table = base.string() + "-table";
      testsupport::WriteFileBytes(image, "");
      fs::resize_file(image, 24u << 20);
      testsupport::WriteFileBytes(table, "label: dos\nstart=2048, size=36864, type=6\nstart=38912, size=8192, type=1\n");
      if (!run({"sh", "-c", "sfdisk --no-reread --no-tell-kernel \"$0\" < \"$1\"", image.string(), table.string()}) ||
          !run({"mkfs.fat", "-F", "16", "-n", "WALKPART1", "--offset", "2048", image.string(), "18432"}) ||
          !run({"mkfs.fat", "-F", "12", "-n", "WALKPART2", "--offset", "38912", image.string(), "4096"}) ||
          !fatVolume(image, "@@" + std::to_string(2048 * 512), tops) ||
          !fatVolume(image, "@@" + std::to_string(38912 * 512), {"readme.txt", "pics"})) {
        return {};
      }
      return image;
    }
    case kStartSplit7z:
    case kStartSplitZip: {
      // A file larger than a volume, stored as it is, so that the set has several.
      testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 150000));
      std::string items;
      for (const std::string& top : tops) items += " '" + top + "'";
      items += " big.bin";
      if (more == kStartSplit7z) {
        const fs::path image = base.string() + ".7z";
        if (!run({"sh", "-c", "cd \"$0\" && exec 7z a -bd -t7z -mx0 -v64k \"$1\"" + items, tree.string(), image.string()})) {
          return {};
        }
        return image.string() + ".001";
      }
      const fs::path image = base.string() + ".zip";
      return run({"sh", "-c", "cd \"$0\" && exec zip -q -r -0 -s 64k \"$1\"" + items, tree.string(), image.string()})
                 ? image
                 : fs::path();
    }
    case kStartZipLinks:
    case kStart7zLinks: {
      AddUnixItems(tree, false);
      const fs::path image = base.string() + (more == kStartZipLinks ? ".zip" : ".7z");
      const std::string command = more == kStartZipLinks ? "exec zip -qry \"$1\" ." : "exec 7z a -bd -snl \"$1\" .";
      return run({"sh", "-c", "cd \"$0\" && " + command, tree.string(), image.string()}) ? image : fs::path();
    }
    case kStartXorrisoRockRidge:
    case kStartGenisoimageRockRidge: {
      AddUnixItems(tree, true);
      const fs::path image = base.string() + ".iso";
      std::vector<std::string> command = more == kStartXorrisoRockRidge ? std::vector<std::string>{"xorriso", "-as", "mkisofs"}
                                                                        : std::vector<std::string>{"genisoimage"};
      command.insert(command.end(), {"-quiet", "-R", "-V", "USER", "-o", image.string()});
      if (round % 2 == 1) command.push_back("-J");
      command.push_back(tree.string());
      return run(command) ? image : fs::path();
    }
    case kStartTarUpdate: {
      AddUnixItems(tree, false);
      const fs::path image = base.string() + ".tar";
      if (!run({"tar", "-cf", image.string(), "-C", tree.string(), "."})) return {};
      // A newer copy of another size and mode, stored after the first.
      const fs::path changed = tree / "docs" / "d.txt";
      testsupport::WriteFileBytes(changed, testsupport::ReadFileBytes(changed) + "the newer copy, stored again\n");
      fs::permissions(changed, static_cast<fs::perms>(0755), fs::perm_options::replace);
      fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(100));
      return run({"tar", round % 2 == 0 ? "-u" : "-r", "-f", image.string(), "-C", tree.string(), "./docs/d.txt"}) ? image
                                                                                                                 : fs::path();
    }
    case kStartTarIncremental:
    case kStartTarFormat: {
      AddUnixItems(tree, false);
      const fs::path image = base.string() + ".tar";
      static const char* formats[] = {"gnu", "oldgnu", "ustar", "posix"};
      std::vector<std::string> command = {"tar"};
      if (more == kStartTarFormat) {
        command.push_back(std::string("--format=") + formats[round % 4]);
      } else if (round % 2 == 0) {
        command.insert(command.end(), {"-g", base.string() + ".snar"});
      } else {
        command.push_back("-G");
      }
      command.insert(command.end(), {"-cf", image.string(), "-C", tree.string(), "."});
      return run(command) ? image : fs::path();
    }
    default: return {};
  }
}

// The seed's start file moved into a folder of its own and reached through a symbolic link under
// its old name (relative or absolute): every Save of the document goes through the link.
void PutBehindLink(const fs::path& file, bool relative) {
  const fs::path folder = file.parent_path() / ("behind-" + file.filename().string());
  fs::create_directories(folder);
  fs::rename(file, folder / file.filename());
  fs::create_symlink(relative ? fs::path(folder.filename()) / file.filename() : folder / file.filename(), file);
}

// VB_RANDOM_WALK_SEEDS and VB_RANDOM_WALK_STEPS make the walk longer than the few hundred steps
// the suite takes; each seed starts again from a document of its own kind, in turn an ISO image,
// a zip, a 7z, a tar (saved as zip), a FAT disk image, a zip and a 7z whose files are encrypted,
// a FAT12 volume whose root has no free slot, a FAT16 volume whose root, a subfolder and
// clusters are all full, and a DAA image, all made by the outside tools (the DAA by ztcmd
// convert of an xorriso image; every other DAA seed with a password, opened by the walk's first
// step, Ctrl+O, with the password answered as every prompt is).
// VB_RANDOM_WALK_SEED walks that one seed again, VB_RANDOM_WALK_TRACE prints every step as it is
// taken (a crash ends the run before the failure could name them), and VB_RANDOM_WALK_TOOLS
// has every saved file read by 7z, xorriso or mdir (and fsck.fat) as well.
// VB_RANDOM_WALK_FIRST_SEED=1000 walks the further kinds (UDF, BIN/CUE, XDI, KVF, NTFS, ext2,
// VHD, WIM, a partitioned disk, split 7z and zip, and what Linux tools make of a tree of modes
// and links: zip -ry, 7z -snl, ISO images of Rock Ridge by xorriso and genisoimage, tars updated,
// incremental and of each format). The suite's own run walks a few steps of four of the last
// ones, each ending with a Save As.
TEST_F(PanesAgreeTest, RandomWalkOfUserActionsKeepsThePanesTogether) {
  constexpr int kKinds = 10;
  const int only = EnvironmentCount("VB_RANDOM_WALK_SEED", 0);
  const int first = only > 0 ? only : EnvironmentCount("VB_RANDOM_WALK_FIRST_SEED", 1);
  const int seeds = only > 0 ? 1 : EnvironmentCount("VB_RANDOM_WALK_SEEDS", kKinds);
  const int steps = EnvironmentCount("VB_RANDOM_WALK_STEPS", 40);
  const bool trace = std::getenv("VB_RANDOM_WALK_TRACE") != nullptr;
  // Opening a file row hands its copy to the desktop's opener: a stand-in that does nothing.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  testsupport::WriteFileBytes(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  // The walk answers the real message boxes itself.
  SetMessageBoxResponder({});
  const std::vector<std::string> files = {"readme.txt",          "a/a.txt",    "docs/d.txt",       "docs/sub/s.txt",
                                          "docs/sub/deep/x.txt", "pics/p.txt", "pics/inner/i.txt", "z/y/x/w.bin",
                                          "docs/needle.txt",     "pics/inner/needle2.txt"};
  const std::string password = "S3cret";
  int total = 0;
  int answered = 0;
  int saved = 0;
  const auto walkSeed = [&](int seed, int stepCount, bool endWithSaveAs) {
    const int kind = seed >= kMoreKindsFirstSeed ? kKinds + (seed - kMoreKindsFirstSeed) % kMoreStartKinds : seed % kKinds;
    const int more = kind - kKinds;  // which of the further kinds, when it is one
    const bool startsByOpening = kind >= kKinds && StartsAtAQuestion(more);
    // Every other DAA seed starts from one made with a password, which the user opens.
    const bool encryptedDaa = kind == 9 && (seed / kKinds) % 2 == 1;
    std::printf("random walk: seed %d\n", seed);
    std::fflush(stdout);
    std::set<std::u16string> fullRoot;
    {
      const fs::path tree = dir.path() / ("tree" + std::to_string(seed));
      for (const std::string& file : files) {
        fs::create_directories((tree / file).parent_path());
        std::string contents = testsupport::MakeFileContents(file, 150);
        if (file.find("needle") != std::string::npos) {
          contents = "a needle in " + file;
          contents.resize(kNeedleFileSize, '.');
        }
        testsupport::WriteFileBytes(tree / file, contents);
      }
      std::vector<std::string> tops;
      for (const auto& top : fs::directory_iterator(tree)) tops.push_back(top.path().filename().string());
      std::vector<std::string> command;
      static const char* extensions[] = {".iso", ".zip", ".7z", ".tar", ".img", ".zip", ".7z", ".img", ".img", ".daa"};
      image = dir.path() / ("walk" + std::to_string(seed) + (kind < kKinds ? extensions[kind] : ""));
      if (kind == 0) {
        command = {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o", image.string(), tree.string()};
      } else if (kind == 1 || kind == 2 || kind == 5 || kind == 6) {
        // 7z keeps each named item under its own name, its folder's contents below it.
        command = {"7z", "a", kind == 1 || kind == 5 ? "-tzip" : "-t7z", image.string()};
        if (kind >= 5) command.push_back("-p" + password);
        for (const std::string& top : tops) command.push_back((tree / top).string());
      } else if (kind == 3) {
        command = {"tar", "-C", tree.string(), "-cf", image.string()};
        command.insert(command.end(), tops.begin(), tops.end());
      } else if (kind >= kKinds) {
        image = MakeStartOfAnotherKind(more, (seed - kMoreKindsFirstSeed) / kMoreStartKinds, dir.path(), tree, tops,
                                       "walk" + std::to_string(seed));
        ASSERT_FALSE(image.empty());
        command = {"true"};
      } else if (kind == 9) {
        // A DAA image, as the console front end converts an xorriso image.
        const fs::path iso = dir.path() / ("walk" + std::to_string(seed) + "-source.iso");
        const auto source = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-V", "USER", "-o",
                                                  iso.string(), tree.string()});
        ASSERT_EQ(source.exitCode, 0) << source.errors;
        command = {std::string(VB_BIN_DIR) + "/ztcmd", "convert", iso.string(), "-o", image.string()};
        if (encryptedDaa) command.insert(command.end(), {"-setpassword", password});
      } else if (kind == 8) {
        const auto formatted = testsupport::RunTool({"mkfs.fat", "-C", "-F", "16", "-s", "1", "-r", "16", "-n",
                                                     "WALKFAT16", image.string(), "4200"});
        ASSERT_EQ(formatted.exitCode, 0) << formatted.output << formatted.errors;
        command = {"mcopy", "-s", "-i", image.string()};
        for (const std::string& top : tops) command.push_back((tree / top).string());
        command.push_back("::");
      } else {
        // The full root: FAT12 with 16 root slots, the rest of them filled after the tree.
        const auto formatted = kind == 7 ? testsupport::RunTool({"mkfs.fat", "-C", "-F", "12", "-r", "16", "-n",
                                                                 "WALKFAT", image.string(), "2048"})
                                         : testsupport::RunTool({"mkfs.fat", "-C", "-n", "WALKFAT", image.string(), "2048"});
        ASSERT_EQ(formatted.exitCode, 0) << formatted.output << formatted.errors;
        command = {"mcopy", "-s", "-i", image.string()};
        for (const std::string& top : tops) command.push_back((tree / top).string());
        command.push_back("::");
      }
      const auto made = testsupport::RunTool(command);
      ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
      if (kind == 8) FillFat16(image);
      if (kind == 7) {
        for (int filler = 0; filler < 16; ++filler) {
          const fs::path file = dir.path() / ("F" + std::to_string(10 + filler) + ".TXT");
          testsupport::WriteFileBytes(file, "f");
          if (testsupport::RunTool({"mcopy", "-i", image.string(), file.string(), "::"}).exitCode != 0) break;
        }
        const auto check = testsupport::RunTool({"fsck.fat", "-n", image.string()});
        ASSERT_EQ(check.exitCode, 0) << check.output;
      }
      // A third of the seeds open their file (one file, not a set) through a symbolic link.
      if (kind < kKinds && seed % 3 == 1) PutBehindLink(image, seed % 2 == 1);
      if (encryptedDaa || startsByOpening) {
        // The walk opens it with Ctrl+O, the password answered as it answers every prompt.
        frame->CloseDocument();
        frame->NewImageDocument(u"", false);
        frame->resize(1000, 700);
        frame->show();
        QApplication::setActiveWindow(frame.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
      } else {
        OpenAndShow(image);
      }
      if (kind == 7 || kind == 8) {
        for (const TreeEntry* entry = g_currentDocument->rootFolder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
          if (IsListedEntry(entry)) fullRoot.insert(entry->name.str());
        }
      }
    }
    RandomWalk walk(this, static_cast<uint32_t>(seed), trace);
    if (kind >= kKinds && StoresModes(more)) {
      std::string problem;
      walk.SetStoredItems(ReadStored(image, dir.path() / "stored-start", "", &problem));
      ASSERT_EQ(problem, "");
    }
    if (kind >= kKinds && HasRockRidge(more)) walk.WatchRockRidge();
    if (endWithSaveAs) walk.EndWithSaveAs();
    if (kind == 5 || kind == 6 || encryptedDaa) walk.SetPassword(password);
    if (kind == 5 || kind == 6) walk.SetEncryptedStart(image.string());
    if (encryptedDaa || startsByOpening) walk.StartByOpening(image.string());
    walk.SetFullRoot(fullRoot);
    if (fs::is_symlink(image)) walk.KeepLink(image);
    SetFileDialogResponder([&walk](QWidget*, const FileDialogRequest& request) { return walk.AnswerFileDialog(request); });
    SetDialogResponder([&walk](QDialog* dialog) { walk.AnswerDialog(dialog); });
    walk.Run(static_cast<uint32_t>(seed), stepCount);
    SetDialogResponder({});
    SetFileDialogResponder({});
    total += walk.StepsDone();
    answered += walk.DialogsAnswered();
    saved += walk.Saves();
    ClearDocumentModified();
  };
  for (int seed = first; seed < first + seeds && !HasFailure(); ++seed) walkSeed(seed, steps, false);
  // The suite's own run also walks a few steps from the starts of what Linux tools store, each
  // ending with a Save As, so that a zip's modes and links, an image's Rock Ridge question, a
  // tar's path stored twice and an incremental tar's names are judged on every run.
  if (std::getenv("VB_RANDOM_WALK_SEEDS") == nullptr && std::getenv("VB_RANDOM_WALK_FIRST_SEED") == nullptr && only == 0) {
    for (const int more : {kStartZipLinks, kStartXorrisoRockRidge, kStartTarUpdate, kStartTarIncremental}) {
      if (!HasFailure()) walkSeed(kMoreKindsFirstSeed + more, 12, true);
    }
  }
  setenv("PATH", oldPath.c_str(), 1);
  std::printf("random walk: %d seeds, %d steps, %d dialogs answered, %d saves read back\n", seeds, total, answered,
              saved);
}

}  // namespace
