// The session walk: a disc grown session after session through the Burn Data Disc dialog, as a
// user grows it, on each kind of medium that takes further sessions (CD-R, DVD+R, DVD+RW,
// BD-RE) in a simulated drive. Each step either goes on in the dialog that burnt the last
// session (Append left ticked) or closes it and opens a new one (Append ticked there); it adds
// random files and nested folders into random folders of the compilation (picked in the
// dialog's tree pane, added with Add...), adds files over ones of the same name (Yes at the
// replace question), removes some entries (picked in the dialog's list, Remove...), now and then types a new label, ticks Verify and burns with the mouse;
// verification must pass. Some names are ones the disc changes (a ";", longer than Joliet
// takes, a folder with ";") or keeps only as they are (non-ASCII, two names that differ only
// in case); the name-change box must come for those only in the burn that first writes them.
// Some folders hold symbolic links: one to a file beside it (added as that file, under the
// link's name), one that points nowhere and one to the folder itself (each refused with a
// question naming it, Yes, and left out); others a link to a folder beside it (added as that
// folder, under the link's name) and two hard links of one file (two files of the same bytes).
// xorriso (through the preload shim) writes sessions of its own before the
// walk's first one and between dialogs: Joliet only or Rock Ridge and Joliet (each with a name
// longer than its Joliet takes), or Rock Ridge only. Appending to a disc whose last session
// holds Rock Ridge names that a session of ours would not carry (Rock Ridge only, or a name cut
// in its Joliet tree) must be asked about: No leaves the disc alone (xorriso then writes a
// session of both trees, which keeps its Rock Ridge names), Yes lets the names become the
// disc's ISO 9660 or Joliet ones, each file still there once. On media written in place
// xorriso grows the disc as growisofs does; when it wrote the first session, whose files lie
// where our sessions copy their volume descriptors, Burn is refused with the reason until the
// user removes that session's folder from the compilation.
//
// After each burn xorriso reads the disc and must find every session, the files of earlier
// sessions where they were and under the names they had, the files added in the new session
// under the names the disc gave them (found by their bytes, once each), the label, and,
// extracted, exactly the files the compilation held, byte for byte.
//
// At the walk's end the grown disc is made into an image file (Make Image File from Disc: a
// BIN/CUE of several sessions, or the ISO of a disc written in place) and burnt onto blank discs
// with Burn Disc Image File, a session picked at the Import Session box (one of xorriso's with
// Rock Ridge names among them, when there is one): each new disc holds that session's tree, or
// the burn is refused with a message; a session of Rock Ridge names, built from a tree that shows
// other names, is burnt only after the user said Yes to the question that names what changes.
//
// A short walk runs with the tests (one seed, six appends per medium). More:
//   VB_SESSION_WALK_SEEDS=N   walks per medium (seeds from VB_SESSION_WALK_SEED, default 1)
//   VB_SESSION_WALK_STEPS=N   appends per walk (default 6)
// Media filled to their last block, and one byte over, have a test of their own below (DVD+R,
// DVD+RW, BD-RE).
// It never makes: files larger than a few MB, CD media that run full, media swapped under an
// open dialog (a test of its own), images of several sessions made by other programs, symbolic
// links in xorriso's sessions (a Rock Ridge-only disc with one has a test of its own below).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "burn_window_test_support.h"
#include "containers/builtin_modules.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/messages.h"
#include "devices/burn_test_support.h"
#include "devices/dialogs/burn_dialog.h"
#include "devices/dialogs/burn_panes.h"
#include "dialogs_test_support.h"
#include "filesystems/filesystem_registry.h"
#include "devices/dialogs/make_image_dialog.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/import_session_dialog.h"
#include "operations/dialogs/name_change_dialog.h"
#include "operations/operation_services.h"
#include "platform/utf.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using devicetest::SimulatedBurner;
using dialogtest::AnswerFileDialogsWith;
using dialogtest::BurnWithTheMouse;
using dialogtest::InBurnDialog;
using dialogtest::MouseClick;
using dialogtest::TriggerMenuCommand;

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

struct WalkMedium {
  const char* name;
  uint16_t profile;
  uint32_t capacity;  // sectors (0 the medium's usual size): room for long walks
  bool inPlace;       // further sessions rewrite the disc's start: xorriso reads one session
};

// The compilation as the user builds it, kept as a folder: every file the next session must
// show, at its path. What is added is made first under `sources`, then copied here.
class WalkModel {
 public:
  WalkModel(const fs::path& root, uint32_t seed) : sources_(root / "sources"), expected_(root / "expected"), rng_(seed) {
    fs::create_directories(sources_);
    fs::create_directories(expected_);
  }

  const fs::path& expected() const { return expected_; }
  std::mt19937& rng() { return rng_; }
  int Pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(rng_); }

  // Folders of the compilation ("" the root, "d3/d7" inside), in a fixed order.
  std::vector<std::string> Folders() const {
    std::vector<std::string> folders = {""};
    for (const auto& entry : fs::recursive_directory_iterator(expected_)) {
      if (entry.is_directory()) folders.push_back(fs::relative(entry.path(), expected_).string());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
  }
  std::vector<std::string> EntriesOf(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(expected_ / folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A new file or folder tree made under `sources`; its path. Some names are changed by the
  // disc, some kept as they are in ways a careless writer would not.
  fs::path MakeFile() {
    const std::string n = std::to_string(++serial_);
    switch (Pick(10)) {
      case 0: return Named("s" + n + ";x.bin");
      case 1: return Named("long" + std::string(120, 'x') + n + ".bin");  // beyond Joliet's 110
      case 2: return Named("\xC3\xA4 \xC3\xB6" + n + ".txt");
      default: break;
    }
    const fs::path file = sources_ / ("f" + n + ".bin");
    WriteRandomFile(file);
    return file;
  }
  fs::path MakeFolder() {
    const std::string n = std::to_string(++serial_);
    if (Pick(5) == 0) {
      // Names that differ only in case, in a folder whose name the disc changes.
      const fs::path folder = sources_ / ("d" + n + ";v");
      fs::create_directories(folder);
      WriteRandomFile(folder / ("k" + n + ".bin"), 64);
      WriteRandomFile(folder / ("K" + n + ".bin"), 64);
      return folder;
    }
    const fs::path folder = sources_ / ("d" + n);
    FillFolder(folder, 1 + Pick(3));
    if (Pick(4) == 0) {
      // A link to a file beside it is followed; one that points nowhere and one to the folder
      // itself are refused by name.
      WriteRandomFile(folder / ("t" + n + ".bin"), 64);
      fs::create_symlink("t" + n + ".bin", folder / ("l" + n + ".bin"));
      fs::create_symlink("gone" + n + ".bin", folder / ("dangling" + n + ".bin"));
      fs::create_symlink(".", folder / ("self" + n));
      refusedLinks_.push_back(folder / ("dangling" + n + ".bin"));
      refusedLinks_.push_back(folder / ("self" + n));
    } else if (Pick(3) == 0) {
      // A link to a folder beside it is followed (the folder's files again, under the link's
      // name); a hard link is one more file of the same bytes, under its own name.
      FillFolder(folder / ("sub" + n), 1);
      WriteRandomFile(folder / ("sub" + n) / ("in" + n + ".bin"), 64);
      fs::create_directory_symlink("sub" + n, folder / ("dl" + n));
      WriteRandomFile(folder / ("h" + n + ".bin"), 64);
      fs::create_hard_link(folder / ("h" + n + ".bin"), folder / ("hl" + n + ".bin"));
    }
    return folder;
  }
  // Links below `source` that the compilation refuses: each must be named when it is added.
  std::vector<fs::path> RefusedLinksIn(const fs::path& source) const {
    std::vector<fs::path> links;
    for (const fs::path& link : refusedLinks_) {
      if (link.string().rfind(source.string() + "/", 0) == 0) links.push_back(link);
    }
    return links;
  }
  // A file of random bytes, at least 64 of them, so that its bytes tell it apart.
  void WriteMarkedFile(const fs::path& file) { WriteRandomFile(file, 64); }

  // A file of new bytes under `name`, to replace the compilation's file of that name.
  fs::path MakeReplacement(const std::string& name) {
    const fs::path file = sources_ / ("r" + std::to_string(++serial_)) / name;
    fs::create_directories(file.parent_path());
    WriteRandomFile(file, 64);
    return file;
  }
  // A file of `folder` whose name every disc keeps as it is; "" none.
  std::string PlainFileIn(const std::string& folder) {
    std::vector<std::string> plain;
    for (const std::string& name : EntriesOf(folder)) {
      if (name.size() > 1 && name[0] == 'f' && name.find(".bin") == name.size() - 4 &&
          fs::is_regular_file(expected_ / folder / name)) {
        plain.push_back(name);
      }
    }
    return plain.empty() ? std::string() : plain[static_cast<size_t>(Pick(static_cast<int>(plain.size())))];
  }

  void Added(const fs::path& source, const std::string& folder) {
    // What the compilation holds: a followed link as the file it points to, no refused link.
    fs::copy(source, expected_ / folder / source.filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::skip_symlinks);
    if (fs::is_directory(source)) {
      for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (!entry.is_symlink()) continue;
        const fs::path to = expected_ / folder / source.filename() / entry.path().lexically_relative(source);
        if (fs::is_regular_file(entry.path())) fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
        if (fs::is_directory(entry.path()) && !fs::equivalent(entry.path(), entry.path().parent_path())) {
          fs::copy(entry.path(), to, fs::copy_options::recursive);
        }
      }
    }
    fresh_.insert(Join(folder, source.filename().string()));
  }
  void Removed(const std::string& folder, const std::string& name) {
    fs::remove_all(expected_ / folder / name);
    fresh_.erase(Join(folder, name));
  }
  // Entries added since the last burn: the only ones whose names the disc may still change.
  const std::set<std::string>& Fresh() const { return fresh_; }
  void Burnt() { fresh_.clear(); }

  static std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
  }

  // The model follows the names the disc gave to what is listed in `mayChange` (model paths),
  // pairing each entry the disc does not show with one the disc shows that the model does not
  // hold, in the same folder, by contents. Every other difference of names is returned as a
  // fault (an earlier name changed, an entry went missing or came twice).
  std::string FollowDiscNames(const fs::path& read, const std::set<std::string>& mayChange) {
    std::string faults;
    FollowIn(read, "", mayChange, faults);
    return faults;
  }

  // The model becomes what the disc shows, which must hold the same files (by contents, each
  // once) under whatever names: after the user let the disc's names change.
  std::string TakeDiscNames(const fs::path& read) {
    if (ContentsOf(expected_) != ContentsOf(read)) return "the disc does not hold the compilation's files once each";
    fs::remove_all(expected_);
    fs::copy(read, expected_, fs::copy_options::recursive);
    fresh_.clear();
    return {};
  }

 private:
  fs::path Named(const std::string& name) {
    const fs::path file = sources_ / name;
    WriteMarkedFile(file);
    return file;
  }

  static std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::multiset<std::string> ContentsOf(const fs::path& root) {
    std::multiset<std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) contents.insert(Bytes(entry.path()));
    }
    return contents;
  }
  static bool SameEntry(const fs::path& a, const fs::path& b) {
    if (fs::is_directory(a) != fs::is_directory(b)) return false;
    if (fs::is_directory(a)) return devicetest::DiffFolders(a, b).empty();
    return fs::file_size(a) == fs::file_size(b) && Bytes(a) == Bytes(b);
  }
  static std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void FollowIn(const fs::path& read, const std::string& folder, const std::set<std::string>& mayChange,
                std::string& faults) {
    if (!fs::is_directory(read / folder)) {
      faults += "/" + folder + " is missing\n";
      return;
    }
    const std::vector<std::string> mine = NamesIn(expected_ / folder);
    std::vector<std::string> shown = NamesIn(read / folder);
    std::vector<std::string> missing;
    for (const std::string& name : mine) {
      const auto at = std::find(shown.begin(), shown.end(), name);
      if (at != shown.end()) {
        shown.erase(at);
      } else {
        missing.push_back(name);
      }
    }
    for (const std::string& name : missing) {
      const std::string path = Join(folder, name);
      const auto pair = std::find_if(shown.begin(), shown.end(),
                                     [&](const std::string& other) { return SameEntry(expected_ / path, read / folder / other); });
      if (pair == shown.end()) {
        faults += "/" + path + " is not on the disc\n";
      } else if (mayChange.count(path) == 0) {
        faults += "/" + path + " changed its name to " + *pair + "\n";
        shown.erase(pair);
      } else {
        fs::rename(expected_ / path, expected_ / folder / *pair);
        shown.erase(pair);
      }
    }
    for (const std::string& name : shown) faults += "/" + Join(folder, name) + " is on the disc once too often\n";
    for (const std::string& name : NamesIn(expected_ / folder)) {
      if (fs::is_directory(expected_ / folder / name)) FollowIn(read, Join(folder, name), mayChange, faults);
    }
  }

  void WriteRandomFile(const fs::path& file, uint32_t atLeast = 0) {
    // Mostly small, some across sector and extent edges, a few of megabytes; an empty one now
    // and then.
    static constexpr uint32_t kSizes[] = {0, 1, 2047, 2048, 2049, 30000, 65536, 200000, 1'500'000};
    uint32_t size = kSizes[Pick(static_cast<int>(std::size(kSizes)))];
    if (size > 2049 && size < 1'000'000) size += static_cast<uint32_t>(Pick(4096));
    size = std::max(size, atLeast);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(rng_() & 0xFF);
    testsupport::WriteFileBytes(file, bytes);
  }
  void FillFolder(const fs::path& folder, int depth) {
    fs::create_directories(folder);
    const int files = Pick(4);  // an empty folder now and then
    for (int i = 0; i < files; ++i) WriteRandomFile(folder / ("f" + std::to_string(++serial_) + ".bin"));
    if (depth > 1) {
      for (int i = Pick(3); i > 0; --i) FillFolder(folder / ("d" + std::to_string(++serial_)), depth - 1);
    }
  }

  fs::path sources_;
  fs::path expected_;
  std::mt19937 rng_;
  int serial_ = 0;
  std::set<std::string> fresh_;
  std::vector<fs::path> refusedLinks_;
};

class SessionWalk : public ::testing::TestWithParam<WalkMedium> {
 protected:
  void SetUp() override {
    // Removing: yes; leaving an unsaved compilation for a new one: do not save it. Every other
    // box is a finding.
    dialogtest::StartBurnWindow(&clock_, [this](std::u16string_view text, unsigned style, std::u16string_view) {
      if (platform::U8(text).find("Rock Ridge") != std::string::npos && (style & MB_TYPEMASK) == MB_YESNO) {
        ++rockRidgeAsked_;
        rockRidgeText_ = platform::U8(text);
        return rockRidgeAnswer_;
      }
      switch (style & MB_TYPEMASK) {
        case MB_YESNO:
          questions_.push_back(platform::U8(text));
          return IDYES;
        case MB_YESNOCANCEL: return IDNO;
        default:
          unexpected_.push_back(platform::U8(text));
          return IDOK;
      }
    });
  }
  void TearDown() override { dialogtest::StopBurnWindow(); }

  void Walk(uint32_t seed, int steps);
  void RefusedOverFilesOfTheDiscsStart(CBurnDialog* dialog, SimulatedBurner& burner, const std::string& folder,
                                       const std::string& trace);
  void BurnEachSessionOfTheDiscsImage(CMainFrame* frame, SimulatedBurner& grown, const WalkMedium& medium,
                                      int sessions, const std::set<int>& rockRidgeSessions, const fs::path& root,
                                      std::mt19937& rng, const std::string& trace);
  // The grown disc made into an image file with Make Image File from Disc, as proposed; its path
  // (the CUE sheet of a BIN/CUE), or empty after a failure.
  fs::path MakeImageOfTheDisc(CMainFrame* frame, SimulatedBurner& grown, const fs::path& made);

  devices::CountingClock clock_;
  testsupport::TempDir temp_;
  std::vector<std::string> unexpected_;
  std::vector<std::string> questions_;  // the Yes/No boxes answered Yes
  int rockRidgeAsked_ = 0;
  int rockRidgeAnswer_ = IDNO;
  std::string rockRidgeText_;  // of the last Rock Ridge question
};

// What xorriso writes in a session of its own: the trees it keeps.
enum class OutsideTrees { kJoliet, kRockRidge, kBoth };
const char* NameOf(OutsideTrees trees) {
  switch (trees) {
    case OutsideTrees::kJoliet: return "Joliet";
    case OutsideTrees::kRockRidge: return "Rock Ridge";
    default: return "Rock Ridge and Joliet";
  }
}

// xorriso adds a session to the disc in the drive folder, holding the disc's files and `source`
// as /`as`, and leaves the disc open.
void XorrisoSession(const std::string& drive, OutsideTrees trees, const fs::path& source, const std::string& as) {
  const auto run = testsupport::RunTool({"xorriso", "-dev", "/dev/sr7", "-rockridge", trees == OutsideTrees::kJoliet ? "off" : "on",
                                         "-joliet", trees == OutsideTrees::kRockRidge ? "off" : "on", "-map", source.string(),
                                         "/" + as, "-close", "off", "-commit"},
                                        devicetest::ShimEnvironment(drive));
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
}

// The disc's files as a reader without Rock Ridge sees them: Joliet names, else ISO 9660 ones.
void ExtractWithoutRockRidge(const std::string& drive, const fs::path& out) {
  const auto read = testsupport::RunTool({"xorriso", "-osirrox", "on", "-read_fs", "norock", "-indev", "/dev/sr7",
                                          "-extract", "/", out.string()},
                                         devicetest::ShimEnvironment(drive));
  ASSERT_EQ(read.exitCode, 0) << read.output << read.errors;
  (void)testsupport::RunTool({"chmod", "-R", "u+w", out.string()});
}

// The volume id of the disc's last session as xorriso reported it.
std::string VolumeIdIn(const std::string& report) {
  const size_t at = report.find("Volume id    : '");
  if (at == std::string::npos) return "?";
  const size_t start = at + 16;
  return report.substr(start, report.find('\'', start) - start);
}

// The tree pane's item of a folder of the compilation ("" the root).
QTreeWidgetItem* TreeItemOf(QTreeWidget* tree, const std::string& folder) {
  QTreeWidgetItem* item = tree->topLevelItem(0);
  std::istringstream parts(folder);
  for (std::string part; item != nullptr && std::getline(parts, part, '/');) {
    QTreeWidgetItem* child = nullptr;
    for (int i = 0; i < item->childCount() && child == nullptr; ++i) {
      if (item->child(i)->text(0).toStdString() == part) child = item->child(i);
    }
    item = child;
  }
  return item;
}

void ClickItem(QTreeWidget* view, QTreeWidgetItem* item) {
  for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) parent->setExpanded(true);
  view->scrollToItem(item);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(item).center());
  QApplication::processEvents();
}

// The folder picked in the dialog's tree pane, with the mouse.
void OpenFolder(CBurnDialog* dialog, const std::string& folder) {
  QTreeWidget* tree = dialog->TreePane()->Tree();
  QTreeWidgetItem* item = TreeItemOf(tree, folder);
  ASSERT_NE(item, nullptr) << "no tree item for /" << folder;
  ClickItem(tree, item);
  ASSERT_EQ(tree->currentItem(), item) << "/" << folder;
}

// Each file's LBA as xorriso found it, by ISO path, for files that have data.
std::map<std::string, int64_t> DataLbas(const std::string& report) {
  std::map<std::string, int64_t> lbas;
  for (const auto& [path, extent] : devicetest::FileExtentsIn(report)) {
    if (extent.blocks > 0) lbas[path] = extent.lba;
  }
  return lbas;
}

void SessionWalk::Walk(uint32_t seed, int steps) {
  const WalkMedium& medium = GetParam();
  const fs::path root = temp_.path() / ("seed" + std::to_string(seed));
  WalkModel model(root, seed);
  SimulatedBurner burner(root / "drive", medium.profile, medium.capacity);
  fs::path pending;  // what the file dialog answers with next
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    if (pending.empty()) return std::nullopt;
    return FileDialogAnswer{platform::U16(pending.string())};
  });
  auto frame = std::make_unique<CMainFrame>();
  std::map<std::string, int64_t> lbas;  // of the files the disc showed after the last burn
  int burnt = 0;
  int sessions = 0;  // on the disc, the outside program's included
  bool stop = false;
  std::string trace;
  std::string label;  // the disc's, once a session is written ("" not checked)
  std::vector<std::string> told;  // old names of the name-change boxes of the burn under way
  bool rockRidgeLast = false;  // the disc's last session holds Rock Ridge names a session of ours changes
  bool namesTaken = false;     // every file of the disc changed its name since it was last read
  std::set<int> rockRidgeSessions;  // sessions (from 1) xorriso wrote with Rock Ridge names
  int replaceAsked = 0;        // replace questions answered so far
  std::set<std::string> replaced;  // disc paths of files replaced since the last burn

  // The disc as xorriso reads it: the session count, and nothing moved; `read` holds its files.
  const auto readDisc = [&](const fs::path& read, int64_t sessionStart, std::string* report) {
    burner.Flush();
    *report = devicetest::ExtractDiscThroughShim(burner.folder(), read);
    const std::string summary = medium.inPlace || sessions == 1 ? "Media summary: 1 session"
                                                                : "Media summary: " + std::to_string(sessions) + " sessions";
    ASSERT_NE(report->find(summary), std::string::npos) << trace << *report;
    const std::map<std::string, int64_t> now = DataLbas(*report);
    // A replaced file's new bytes lie in the new session.
    for (const std::string& path : replaced) lbas.erase(path);
    replaced.clear();
    for (const auto& [path, lba] : now) {
      const auto earlier = lbas.find(path);
      if (earlier != lbas.end()) {
        EXPECT_EQ(lba, earlier->second) << path << " moved in session " << sessions << "\n" << trace;
      } else if (fs::file_size(read / fs::path(path).relative_path()) > 16 && sessionStart >= 0 && !namesTaken) {
        // Only what was added is written (a file of a few bytes may share the data of an
        // equal one written before).
        EXPECT_GE(lba, sessionStart) << path << " of session " << sessions << " lies in an earlier session\n" << trace;
      }
    }
    lbas = now;
    namesTaken = false;
  };

  // A session of xorriso's own, with a few files of names ISO 9660 changes.
  std::string startWrittenElsewhere;  // the folder of xorriso's first session on a disc written in place
  const auto outsideSession = [&](OutsideTrees trees) {
    const std::string folder = "x" + std::to_string(sessions + 1);
    const fs::path made = root / "outside" / folder;
    fs::create_directories(made);
    std::vector<std::string> names = {"b_only.txt", "a_rather_long_file_name_here.txt", "\xC3\xA4 \xC3\xB6.txt"};
    // Longer than xorriso's Joliet names: a disc of Joliet names alone shows it cut short, and
    // so must every later session.
    const std::string cut = "joliet_cut_" + std::to_string(sessions + 1) + "_" + std::string(70, 'n') + ".txt";
    if (trees != OutsideTrees::kRockRidge) names.push_back(cut);
    for (const std::string& name : names) model.WriteMarkedFile(made / name);
    burner.Flush();
    if (sessions == 0 && medium.profile == devices::sim::kBdRe) {
      // The simulated drive's format list does not satisfy xorriso's automatic formatting of a
      // blank BD-RE; the user formats it with xorriso first, by the drive's first format.
      const auto formatted = testsupport::RunTool({"xorriso", "-dev", "/dev/sr7", "-format", "by_index_0"},
                                                  devicetest::ShimEnvironment(burner.folder()));
      ASSERT_EQ(formatted.exitCode, 0) << formatted.output << formatted.errors;
    }
    XorrisoSession(burner.folder(), trees, made, folder);
    if (::testing::Test::HasFatalFailure()) return;
    burner.Reload();
    ++sessions;
    if (trees != OutsideTrees::kJoliet) rockRidgeSessions.insert(sessions);
    trace += std::string("xorriso session (") + NameOf(trees) + ") with /" + folder + "\n";
    fs::copy(made, model.expected() / folder, fs::copy_options::recursive);
    const fs::path read = root / ("outside-read" + std::to_string(sessions));
    std::string report;
    readDisc(read, -1, &report);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(model.FollowDiscNames(read, {folder + "/" + cut}), "") << trace << report;
    ASSERT_EQ(devicetest::DiffFolders(model.expected(), read), "") << trace << report;
    fs::remove_all(read);
    // Rock Ridge names of its own, or one its Joliet tree cuts short: a session of ours would
    // not carry them.
    rockRidgeLast = trees != OutsideTrees::kJoliet;
    // Written in place, the first session's files lie where a session of ours puts its copy of
    // the volume descriptors: appending must be refused while the compilation keeps them.
    if (medium.inPlace && sessions == 1) startWrittenElsewhere = folder;
    label = VolumeIdIn(report);
  };

  // One user step in the open dialog: a few additions and removals, maybe a new label, then Burn.
  const auto step = [&](CBurnDialog* dialog) {
    const int actions = 1 + model.Pick(4);
    for (int a = 0; a < actions; ++a) {
      const std::vector<std::string> folders = model.Folders();
      const std::string folder = folders[static_cast<size_t>(model.Pick(static_cast<int>(folders.size())))];
      OpenFolder(dialog, folder);
      if (::testing::Test::HasFatalFailure()) return;
      const std::vector<std::string> names = model.EntriesOf(folder);
      const int kind = model.Pick(5);
      if (kind == 0 && !names.empty()) {
        const std::string name = names[static_cast<size_t>(model.Pick(static_cast<int>(names.size())))];
        QTreeWidget* list = dialog->FilePane()->List();
        const QList<QTreeWidgetItem*> rows = list->findItems(QString::fromStdString(name), Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1) << "no row for /" << folder << "/" << name << "\n" << trace;
        ClickItem(list, rows.front());
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_REMOVE));
        model.Removed(folder, name);
        trace += "  remove /" + (folder.empty() ? name : folder + "/" + name) + "\n";
      } else if (const std::string same = kind == 1 ? model.PlainFileIn(folder) : std::string(); !same.empty()) {
        // A file of the same name added over one the compilation holds (maybe the disc's):
        // the replace question, Yes, and the new session holds the new bytes.
        pending = model.MakeReplacement(same);
        const int asked = replaceAsked;
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
        ASSERT_EQ(replaceAsked, asked + 1) << "no replace question for /" << folder << "/" << same << "\n" << trace;
        model.Added(pending, folder);
        replaced.insert("/" + WalkModel::Join(folder, same));
        trace += "  replace /" + WalkModel::Join(folder, same) + "\n";
        pending.clear();
      } else {
        pending = kind <= 2 ? model.MakeFile() : model.MakeFolder();
        questions_.clear();
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
        for (const fs::path& link : model.RefusedLinksIn(pending)) {
          const bool named = std::any_of(questions_.begin(), questions_.end(), [&](const std::string& text) {
            return text.find(link.string()) != std::string::npos;
          });
          ASSERT_TRUE(named) << "no question names " << link << "\n" << trace;
        }
        model.Added(pending, folder);
        trace += "  add " + pending.filename().string() + " into /" + folder + "\n";
        pending.clear();
      }
      // The dialog's list shows what the compilation holds there.
      QStringList shown;
      QTreeWidget* list = dialog->FilePane()->List();
      for (int row = 0; row < list->topLevelItemCount(); ++row) shown << list->topLevelItem(row)->text(0);
      shown.sort();
      QStringList wanted;
      for (const std::string& name : model.EntriesOf(folder)) wanted << QString::fromStdString(name);
      ASSERT_EQ(shown, wanted) << "in /" << folder << "\n" << trace;
    }
    if (model.Pick(4) == 0) {
      auto* edit = FindCtrlAs<QLineEdit>(dialog, IDC_BURN_LABEL);
      label = "WALK_" + std::to_string(burnt + 1);
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromStdString(label));
      trace += "  label " + label + "\n";
    }
    auto* verify = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_VERIFY);
    if (!verify->isChecked()) MouseClick(verify);
    dialog->Log()->clear();
    const devices::sim::SimMedium before = burner.drive().MediumCopy();
    told.clear();
    ASSERT_TRUE(BurnWithTheMouse(dialog)) << (unexpected_.empty() ? std::string() : unexpected_.front()) << "\n" << trace;
    const QString log = dialog->LogText();
    ASSERT_EQ(dialog->LastResult(), 1) << "burn " << burnt + 1 << "\n" << trace << log.toStdString();
    ASSERT_TRUE(log.contains(QStringLiteral("] Verifying successful.\r\n"))) << trace << log.toStdString();
    ASSERT_TRUE(unexpected_.empty()) << unexpected_.front() << "\n" << trace;
    ++burnt;
    ++sessions;
    // A name-change box only for what this burn writes first.
    for (const std::string& name : told) {
      const bool fresh = std::any_of(model.Fresh().begin(), model.Fresh().end(), [&](const std::string& path) {
        return fs::path(path).filename().string() == name;
      });
      EXPECT_TRUE(fresh) << "the name-change box came again for " << name << " in burn " << burnt << "\n" << trace;
    }

    // Where this session begins, as the drive recorded it.
    int64_t sessionStart = 0;
    if (medium.inPlace) {
      const int64_t unit = devices::sim::IsBdProfile(medium.profile) ? 32 : 16;
      sessionStart = (before.highWater + unit - 1) / unit * unit;
    } else {
      sessionStart = burner.drive().MediumCopy().tracks.back().start;
    }
    const fs::path read = root / ("read" + std::to_string(burnt));
    std::string report;
    readDisc(read, sessionStart, &report);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string renamed = model.FollowDiscNames(read, model.Fresh());
    EXPECT_EQ(renamed, "") << "burn " << burnt << "\n" << trace << report;
    model.Burnt();
    if (!label.empty()) {
      EXPECT_EQ(VolumeIdIn(report), label) << trace << report;
    }
    ASSERT_EQ(devicetest::DiffFolders(model.expected(), read), "") << "burn " << burnt << "\n" << trace << report;
    fs::remove_all(read);
  };

  // xorriso may write the first session (on media written in place as growisofs does: each
  // session after the last, the volume descriptors at the disc's start rewritten).
  if (model.Pick(3) == 0) {
    outsideSession(static_cast<OutsideTrees>(model.Pick(3)));
    if (::testing::Test::HasFatalFailure()) return;
  }

  while (burnt <= steps && !stop) {
    bool refused = false;  // the user said No to appending to a disc of Rock Ridge names
    ASSERT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
      stop = true;  // unless the steps run to their end
      trace += sessions == 0 ? "new dialog\n" : "new dialog, Append\n";
      // Every session leaves the disc open for the next.
      MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
      ASSERT_FALSE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE)->isChecked());
      if (sessions > 0) {
        const int asked = rockRidgeAsked_;
        rockRidgeAnswer_ = model.Pick(2) == 0 ? IDYES : IDNO;
        MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
        // Names only Rock Ridge holds are never given up without a word.
        ASSERT_EQ(rockRidgeAsked_ - asked, rockRidgeLast ? 1 : 0) << trace;
        if (rockRidgeLast && rockRidgeAnswer_ == IDNO) {
          trace += "  Rock Ridge names: No\n";
          ASSERT_FALSE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked()) << trace;
          refused = true;
          stop = false;
          MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
          return;
        }
        ASSERT_TRUE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked()) << trace;
        if (rockRidgeLast) {
          // The user let the names of the disc written elsewhere become its ISO 9660 or Joliet
          // names: from here on they are the disc's, each file still there once.
          trace += "  Rock Ridge names: Yes\n";
          burner.Flush();
          const fs::path seen = root / "iso-names";
          ExtractWithoutRockRidge(burner.folder(), seen);
          ASSERT_EQ(model.TakeDiscNames(seen), "") << trace;
          fs::remove_all(seen);
          rockRidgeLast = false;
          namesTaken = true;
        }
        if (!startWrittenElsewhere.empty()) {
          RefusedOverFilesOfTheDiscsStart(dialog, burner, startWrittenElsewhere, trace);
          if (::testing::Test::HasFatalFailure()) return;
          // The user takes out what the other program wrote there, and the walk goes on.
          std::string shown;
          for (const std::string& name : model.EntriesOf("")) {
            if (QString::fromStdString(name).compare(QString::fromStdString(startWrittenElsewhere), Qt::CaseInsensitive) == 0) shown = name;
          }
          ASSERT_FALSE(shown.empty()) << trace;
          OpenFolder(dialog, "");
          if (::testing::Test::HasFatalFailure()) return;
          QTreeWidget* list = dialog->FilePane()->List();
          const QList<QTreeWidgetItem*> rows = list->findItems(QString::fromStdString(shown), Qt::MatchExactly, 0);
          ASSERT_EQ(rows.size(), 1) << trace;
          ClickItem(list, rows.front());
          MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_REMOVE));
          model.Removed("", shown);
          trace += "  refused over /" + shown + ", removed it\n";
          startWrittenElsewhere.clear();
        }
      }
      for (;;) {
        step(dialog);
        if (::testing::Test::HasFailure()) return;
        if (burnt == 1 && sessions == 1) {
          // The first session is written: from here on the dialog appends.
          MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
          ASSERT_TRUE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked()) << trace;
        }
        if (burnt > steps) break;
        if (model.Pick(3) == 0) {
          stop = false;
          MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
          return;
        }
        trace += "same dialog\n";
      }
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
    }, [&](QDialog* opened) {
      if (auto* exists = qobject_cast<CFileExistsDlg*>(opened)) {
        ++replaceAsked;
        ASSERT_TRUE(ClickCtrl(exists, IDC_ANSWER_YES));
        return;
      }
      if (auto* names = qobject_cast<CFolderNameChangeDlg*>(opened)) {
        const QList<QLineEdit*> edits = names->findChildren<QLineEdit*>();
        told.push_back(edits.size() == 2 ? edits[0]->text().toStdString() : "?");
        for (QPushButton* button : names->findChildren<QPushButton*>()) {
          if (button->isDefault()) QTest::mouseClick(button, Qt::LeftButton);
        }
        return;
      }
    }));
    if (::testing::Test::HasFailure()) break;
    // Between dialogs xorriso may add a session; after a No it must, with both trees (a Joliet
    // session of its own would cut the Rock Ridge names), for the walk to go on.
    if (!stop && (refused || model.Pick(4) == 0)) {
      outsideSession(refused ? OutsideTrees::kBoth : static_cast<OutsideTrees>(model.Pick(3)));
      if (::testing::Test::HasFatalFailure()) break;
    }
  }
  SetFileDialogResponder({});
  ClearDocumentModified();
  if (!HasFailure()) {
    BurnEachSessionOfTheDiscsImage(frame.get(), burner, medium, sessions, rockRidgeSessions, root, model.rng(), trace);
  }
  frame.reset();
  EXPECT_EQ(burnt, steps + 1) << trace;
}

// Burn on a disc written in place whose first session another program wrote, its files still in
// the compilation: refused with the reason in the log and a box, and the disc stays as it was.
void SessionWalk::RefusedOverFilesOfTheDiscsStart(CBurnDialog* dialog, SimulatedBurner& burner, const std::string& folder,
                                                  const std::string& trace) {
  const devices::sim::SimMedium before = burner.drive().MediumCopy();
  dialog->Log()->clear();
  unexpected_.clear();
  MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_BURN));
  QApplication::processEvents();
  ASSERT_FALSE(dialog->IsBurning()) << "appended over /" << folder << "\n" << trace;
  const std::string log = dialog->LogText().toStdString();
  EXPECT_NE(log.find("This imported disc has been written by other program."), std::string::npos) << log << trace;
  EXPECT_EQ(unexpected_, std::vector<std::string>{"Preparing data failed."}) << trace;
  unexpected_.clear();
  const devices::sim::SimMedium after = burner.drive().MediumCopy();
  EXPECT_EQ(after.highWater, before.highWater) << trace;
  EXPECT_EQ(after.tracks.size(), before.tracks.size()) << trace;
}

// The tree a reader that does not know Rock Ridge finds in the disc's session `session` (from
// 1; 0 the disc's last), as the window shows it once that session is imported.
void ExtractSessionWithoutRockRidge(const std::string& drive, int session, const fs::path& out) {
  std::vector<std::string> command = {"xorriso", "-osirrox", "on", "-read_fs", "norock"};
  if (session > 0) command.insert(command.end(), {"-load", "session", std::to_string(session)});
  command.insert(command.end(), {"-indev", "/dev/sr7", "-extract", "/", out.string()});
  const auto read = testsupport::RunTool(command, devicetest::ShimEnvironment(drive));
  ASSERT_EQ(read.exitCode, 0) << read.output << read.errors;
  (void)testsupport::RunTool({"chmod", "-R", "u+w", out.string()});
}

// Picks `letter` in a drive list with the keyboard, as the user does; false when it is not there.
bool PickDriveWithKeys(QComboBox* drives, char16_t letter) {
  drives->setFocus();
  while (drives->currentIndex() > 0) QTest::keyClick(drives, Qt::Key_Up);
  for (int i = 0; i < drives->count(); ++i) {
    if (drives->currentData().toInt() == static_cast<int>(letter)) return true;
    QTest::keyClick(drives, Qt::Key_Down);
  }
  return drives->currentData().toInt() == static_cast<int>(letter);
}

fs::path SessionWalk::MakeImageOfTheDisc(CMainFrame* frame, SimulatedBurner& grown, const fs::path& made) {
  fs::create_directories(made);
  fs::path image;
  SetDialogResponder([&](QDialog* opened) {
    auto* dialog = qobject_cast<CMakeImageDlg*>(opened);
    if (dialog == nullptr) return;  // the progress window
    ASSERT_TRUE(PickDriveWithKeys(FindCtrlAs<CDriveComboBox>(dialog, IDC_MAKE_IMAGE_DRIVE), grown.letter()));
    auto* target = FindCtrlAs<QLineEdit>(dialog, IDC_MAKE_IMAGE_TARGET);
    image = made / fs::path(target->text().toStdString()).filename();
    target->setFocus();
    target->selectAll();
    QTest::keyClicks(target, QString::fromStdString(image.string()));
    ClickCtrl(dialog, 1);
  });
  EXPECT_TRUE(TriggerMenuCommand(frame, ID_MAKE_IMAGE));
  SetDialogResponder({});
  EXPECT_TRUE(unexpected_.empty()) << (unexpected_.empty() ? std::string() : unexpected_.front());
  if (image.extension() == ".bin") image.replace_extension(".cue");
  EXPECT_TRUE(fs::exists(image)) << image;
  return HasFailure() ? fs::path() : image;
}

// The grown disc becomes an image file through Make Image File from Disc, as proposed (BIN/CUE
// for a disc of several sessions, ISO for one written in place, whose image holds its sessions
// one over the other), and that file, typed into Burn Disc Image File, is burnt onto a blank disc
// of the same kind with a session picked at the Import Session box when it comes: the new disc
// holds exactly the tree of that session as the grown disc shows it (the last one when no box
// comes), or the burn is refused with a message and the blank disc stays blank. A session of
// xorriso's with Rock Ridge names (always one of those picked, when there is one) is built from
// its tree, which lacks them: the burn asks first, whether the user says Yes (the disc holds the
// tree the window shows) or No (nothing is burnt). Never a disc that hides files, nor "Burning
// successful." over another tree.
void SessionWalk::BurnEachSessionOfTheDiscsImage(CMainFrame* frame, SimulatedBurner& grown, const WalkMedium& medium,
                                                 int sessions, const std::set<int>& rockRidgeSessions,
                                                 const fs::path& root, std::mt19937& rng, const std::string& trace) {
  const fs::path image = MakeImageOfTheDisc(frame, grown, root / "made");
  ASSERT_FALSE(image.empty()) << trace;
  const bool sheet = image.extension() == ".cue";
  // A disc written in place shows one session; its image holds only what that session reaches.
  const int listed = medium.inPlace ? 1 : sessions;
  EXPECT_EQ(sheet, listed > 1) << image << "\n" << trace;

  // The first, one picked at random and the last session (each once), and one of Rock Ridge names.
  std::set<int> picks = {1, listed, 1 + std::uniform_int_distribution<int>(0, listed - 1)(rng)};
  if (listed > 1 && !rockRidgeSessions.empty()) {
    auto pick = rockRidgeSessions.begin();
    std::advance(pick, std::uniform_int_distribution<int>(0, static_cast<int>(rockRidgeSessions.size()) - 1)(rng));
    picks.insert(*pick);
  }
  grown.Flush();
  for (const int session : picks) {
    // Built from the tree (a session of several), a session of Rock Ridge names asks first.
    const bool asks = listed > 1 && rockRidgeSessions.count(session) != 0;
    rockRidgeAnswer_ = rng() % 2 == 0 ? IDYES : IDNO;
    SCOPED_TRACE(image.filename().string() + ", session " + std::to_string(session) + " of " + std::to_string(listed) +
                 (asks ? rockRidgeAnswer_ == IDYES ? ", Rock Ridge names: Yes" : ", Rock Ridge names: No" : ""));
    const fs::path want = root / ("session" + std::to_string(session));
    ExtractSessionWithoutRockRidge(grown.folder(), listed > 1 ? session : 0, want);
    if (HasFatalFailure()) return;
    SimulatedBurner blank(root / ("blank" + std::to_string(session)), medium.profile, medium.capacity);
    int asked = 0;
    const int rockRidgeBefore = rockRidgeAsked_;
    ASSERT_TRUE(InBurnDialog(frame, ID_BURN_IMAGE_FILE, [&](CBurnDialog* dialog) {
      ASSERT_TRUE(PickDriveWithKeys(FindCtrlAs<QComboBox>(dialog, IDC_BURN_DRIVE), blank.letter()));
      auto* source = FindCtrlAs<QLineEdit>(dialog, IDC_BURN_SOURCE);
      source->setFocus();
      source->selectAll();
      QTest::keyClicks(source, QString::fromStdString(image.string()));
      auto* verify = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_VERIFY);
      if (!verify->isChecked()) MouseClick(verify);
      unexpected_.clear();
      if (asks && rockRidgeAnswer_ == IDNO) {
        // Declined at the question: the burn never starts.
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_BURN));
        QApplication::processEvents();
        EXPECT_FALSE(dialog->IsBurning());
      } else {
        ASSERT_TRUE(BurnWithTheMouse(dialog)) << trace;
      }
      const std::string log = dialog->LogText().toStdString();
      EXPECT_EQ(asked, listed > 1 ? 1 : 0) << log;
      // Names only Rock Ridge holds are never given up without a word.
      EXPECT_EQ(rockRidgeAsked_ - rockRidgeBefore, asks ? 1 : 0) << log << trace;
      blank.Flush();
      if (asks && rockRidgeAnswer_ == IDNO) {
        EXPECT_NE(dialog->LastResult(), 1) << log;
        EXPECT_NE(log.find("nothing is burnt"), std::string::npos) << log;
      }
      if (dialog->LastResult() != 1) {
        // Refused or failed: said in a box (or declined at the Rock Ridge question), and nothing
        // on the blank disc.
        EXPECT_TRUE(!unexpected_.empty() || (asks && rockRidgeAnswer_ == IDNO)) << log;
        EXPECT_EQ(log.find("Burning successful."), std::string::npos) << log;
        EXPECT_TRUE(blank.drive().MediumCopy().IsBlank()) << log;
      } else {
        EXPECT_TRUE(unexpected_.empty()) << unexpected_.front();
        EXPECT_NE(log.find("] Verifying successful.\r\n"), std::string::npos) << log;
        const fs::path read = root / ("burnt" + std::to_string(session));
        const std::string report = devicetest::ExtractDiscThroughShim(blank.folder(), read);
        EXPECT_NE(report.find("Media summary: 1 session"), std::string::npos) << report;
        EXPECT_EQ(devicetest::DiffFolders(want, read), "") << report << log;
        fs::remove_all(read);
      }
      unexpected_.clear();
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
    }, [&](QDialog* opened) {
      if (auto* import = qobject_cast<CImportSessionDlg*>(opened)) {
        ++asked;
        QTreeWidget* list = import->List();
        ASSERT_EQ(list->topLevelItemCount(), listed);
        ClickItem(list, list->topLevelItem(session - 1));
        ClickCtrl(import, 1);
        return;
      }
    }));
    fs::remove_all(want);
    if (HasFailure()) return;
  }
}

TEST_P(SessionWalk, EverySessionKeepsWhatCameBeforeAndReadsBackEqual) {
  const int seeds = EnvNumber("VB_SESSION_WALK_SEEDS", 1);
  const int first = EnvNumber("VB_SESSION_WALK_SEED", 1);
  const int steps = EnvNumber("VB_SESSION_WALK_STEPS", 6);
  for (int i = 0; i < seeds && !HasFailure(); ++i) {
    const auto seed = static_cast<uint32_t>(first + i);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Walk(seed, steps);
  }
}

// Three sessions xorriso wrote onto a CD-R with Rock Ridge names and no Joliet ones, the second
// holding a name ISO 9660 cannot keep and a symbolic link; the disc made into an image file (Make
// Image File from Disc), and its second session burnt with Burn Disc Image File. That session is
// built from its tree, which shows ISO 9660 names and the link as an empty file: the burn asks
// first, naming the link. No burns nothing and leaves the blank disc blank; Yes burns the session
// as a reader without Rock Ridge sees it, which xorriso then reads back.
// A disc of several sessions on a medium written one session after another.
class RockRidgeImage : public SessionWalk {};

TEST_P(RockRidgeImage, OneSessionIsBurntOnlyWhenTheUserAgrees) {
  const WalkMedium& medium = GetParam();
  const fs::path root = temp_.path() / "rock-ridge-only";
  fs::create_directories(root);
  SimulatedBurner grown(root / "drive", medium.profile, medium.capacity);
  for (int session = 1; session <= 3; ++session) {
    const std::string folder = "s" + std::to_string(session);
    const fs::path made = root / "outside" / folder;
    fs::create_directories(made);
    testsupport::WriteFileBytes(made / ("file " + folder + ".txt"), testsupport::MakeFileContents(folder, 3000));
    if (session == 2) {
      testsupport::WriteFileBytes(made / "A Name Only Rock Ridge Keeps.txt", testsupport::MakeFileContents("long", 100));
      fs::create_symlink("file s2.txt", made / "link.txt");
    }
    grown.Flush();
    XorrisoSession(grown.folder(), OutsideTrees::kRockRidge, made, folder);
    if (HasFatalFailure()) return;
    grown.Reload();
  }
  auto frame = std::make_unique<CMainFrame>();
  const fs::path image = MakeImageOfTheDisc(frame.get(), grown, root / "made");
  ASSERT_EQ(image.extension(), ".cue");
  grown.Flush();
  const fs::path want = root / "session2";
  ExtractSessionWithoutRockRidge(grown.folder(), 2, want);
  if (HasFatalFailure()) return;
  // A reader without Rock Ridge sees the link as an empty file, under an ISO 9660 name.
  int empty = 0;
  for (const auto& entry : fs::recursive_directory_iterator(want)) {
    if (entry.is_regular_file() && entry.file_size() == 0) ++empty;
  }
  ASSERT_EQ(empty, 1);

  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
    SimulatedBurner blank(root / (answer == IDYES ? "blank-yes" : "blank-no"), medium.profile, medium.capacity);
    rockRidgeAnswer_ = answer;
    rockRidgeText_.clear();
    const int before = rockRidgeAsked_;
    ASSERT_TRUE(InBurnDialog(frame.get(), ID_BURN_IMAGE_FILE, [&](CBurnDialog* dialog) {
      ASSERT_TRUE(PickDriveWithKeys(FindCtrlAs<QComboBox>(dialog, IDC_BURN_DRIVE), blank.letter()));
      auto* source = FindCtrlAs<QLineEdit>(dialog, IDC_BURN_SOURCE);
      source->setFocus();
      source->selectAll();
      QTest::keyClicks(source, QString::fromStdString(image.string()));
      unexpected_.clear();
      if (answer == IDNO) {
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_BURN));
        QApplication::processEvents();
        EXPECT_FALSE(dialog->IsBurning());
      } else {
        ASSERT_TRUE(BurnWithTheMouse(dialog));
      }
      const std::string log = dialog->LogText().toStdString();
      EXPECT_EQ(rockRidgeAsked_ - before, 1) << log;
      EXPECT_NE(rockRidgeText_.find("ISO 9660 names"), std::string::npos) << rockRidgeText_;
      EXPECT_NE(rockRidgeText_.find("/s2/link.txt"), std::string::npos) << rockRidgeText_;
      EXPECT_NE(rockRidgeText_.find("empty files"), std::string::npos) << rockRidgeText_;
      EXPECT_TRUE(unexpected_.empty()) << unexpected_.front();
      blank.Flush();
      if (answer == IDNO) {
        EXPECT_NE(dialog->LastResult(), 1) << log;
        EXPECT_NE(log.find("nothing is burnt"), std::string::npos) << log;
        EXPECT_EQ(log.find("Burning successful."), std::string::npos) << log;
        EXPECT_TRUE(blank.drive().MediumCopy().IsBlank()) << log;
      } else {
        EXPECT_EQ(dialog->LastResult(), 1) << log;
        const fs::path read = root / "burnt";
        const std::string report = devicetest::ExtractDiscThroughShim(blank.folder(), read);
        EXPECT_NE(report.find("Media summary: 1 session"), std::string::npos) << report;
        EXPECT_EQ(devicetest::DiffFolders(want, read), "") << report << log;
      }
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
    }, [&](QDialog* opened) {
      if (auto* import = qobject_cast<CImportSessionDlg*>(opened)) {
        QTreeWidget* list = import->List();
        ASSERT_EQ(list->topLevelItemCount(), 3);
        ClickItem(list, list->topLevelItem(1));
        ClickCtrl(import, 1);
      }
    }));
  }
  ClearDocumentModified();
  frame.reset();
}

// What a burn of one file onto a fresh disc left: the dialog's result, its log and boxes, and
// the disc.
struct FillBurn {
  int result = -1;
  std::string said;  // the log and every box
  devices::sim::SimMedium disc;
};

class FullDisc : public SessionWalk {
 protected:
  // A new compilation holding `file` alone, burnt (Verify ticked) onto a blank disc of
  // `capacity` sectors, as the user does it from the menu.
  FillBurn BurnOnto(const fs::path& file, uint32_t capacity, const std::string& drive) {
    FillBurn outcome;
    SimulatedBurner burner(temp_.path() / drive, GetParam().profile, capacity);
    AnswerFileDialogsWith(file);
    auto frame = std::make_unique<CMainFrame>();
    EXPECT_TRUE(InBurnDialog(frame.get(), ID_BURN_DATA, [&](CBurnDialog* dialog) {
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
      auto* verify = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_VERIFY);
      if (!verify->isChecked()) MouseClick(verify);
      unexpected_.clear();
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_BURN));
      if (dialog->IsBurning()) {
        QSignalSpy finished(dialog, &CBurnDialog::burnFinished);
        EXPECT_TRUE(finished.wait(120'000));
      }
      QApplication::processEvents();
      outcome.result = dialog->LastResult();
      outcome.said = dialog->LogText().toStdString();
      for (const std::string& box : unexpected_) outcome.said += box + "\n";
      unexpected_.clear();
      MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_CLOSE));
    }));
    SetFileDialogResponder({});
    ClearDocumentModified();
    frame.reset();
    burner.Flush();
    outcome.disc = burner.drive().MediumCopy();
    return outcome;
  }
};

// The volume space size of the disc burnt in `drive` (its ISO 9660 primary descriptor).
uint32_t VolumeBlocksOf(const fs::path& drive) {
  const fs::path iso = drive.string() + ".iso";
  if (!devices::sim::ExportIso(drive.string(), iso.string())) return 0;
  const std::string bytes = testsupport::ReadFileBytes(iso);
  fs::remove(iso);
  if (bytes.size() < 17 * 2048) return 0;
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data()) + 16 * 2048 + 80;
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// A file whose disc takes every block of the medium (DVD and BD media are written in blocks of
// 16 sectors: the file is sized so that the volume ends on such a block) burns and verifies; one
// byte more, or a medium one such block smaller, is refused with a message and the disc stays
// blank.
TEST_P(FullDisc, ExactlyFullBurnsAndOneByteOverIsRefused) {
  constexpr uint32_t kFileBlocks = 3000;
  const fs::path probe = temp_.path() / "probe" / "fill.bin";
  fs::create_directories(probe.parent_path());
  testsupport::WriteFileBytes(probe, testsupport::MakeFileContents("fill", kFileBlocks * 2048));
  const FillBurn roomy = BurnOnto(probe, 0, "roomy");
  ASSERT_EQ(roomy.result, 1) << roomy.said;
  const uint32_t volume = VolumeBlocksOf(temp_.path() / "roomy");
  ASSERT_GT(volume, kFileBlocks);
  const uint32_t capacity = (volume + 15) / 16 * 16;

  const fs::path fits = temp_.path() / "fits" / "fill.bin";
  const fs::path over = temp_.path() / "over" / "fill.bin";
  fs::create_directories(fits.parent_path());
  fs::create_directories(over.parent_path());
  const std::string bytes = testsupport::MakeFileContents("fill", size_t{kFileBlocks + capacity - volume} * 2048);
  testsupport::WriteFileBytes(fits, bytes);
  testsupport::WriteFileBytes(over, bytes + "x");

  const FillBurn full = BurnOnto(fits, capacity, "full");
  EXPECT_EQ(full.result, 1) << full.said;
  EXPECT_NE(full.said.find("] Verifying successful.\r\n"), std::string::npos) << full.said;
  EXPECT_EQ(VolumeBlocksOf(temp_.path() / "full"), capacity);

  struct Case {
    const fs::path* file;
    uint32_t capacity;
  };
  for (const Case& c : {Case{&over, capacity}, Case{&fits, capacity - 16}}) {
    SCOPED_TRACE(std::to_string(fs::file_size(*c.file)) + " bytes onto " + std::to_string(c.capacity) + " blocks");
    const FillBurn refused =
        BurnOnto(*c.file, c.capacity, "refused" + std::to_string(c.capacity) + c.file->parent_path().filename().string());
    EXPECT_NE(refused.result, 1) << refused.said;
    EXPECT_NE(refused.said.find("There is no enough free blocks on media"), std::string::npos) << refused.said;
    EXPECT_EQ(refused.said.find("Burning successful."), std::string::npos) << refused.said;
    EXPECT_TRUE(refused.disc.IsBlank()) << refused.said;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, FullDisc,
                         ::testing::Values(WalkMedium{"DVD_plus_R", devices::sim::kDvdPlusR, 0, false},
                                           WalkMedium{"DVD_plus_RW", devices::sim::kDvdPlusRw, 0, true},
                                           WalkMedium{"BD_RE", devices::sim::kBdRe, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Media, RockRidgeImage, ::testing::Values(WalkMedium{"CD_R", devices::sim::kCdR, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Media, SessionWalk,
                         ::testing::Values(WalkMedium{"CD_R", devices::sim::kCdR, 0, false},
                                           WalkMedium{"DVD_plus_R", devices::sim::kDvdPlusR, 400'000, false},
                                           WalkMedium{"DVD_plus_RW", devices::sim::kDvdPlusRw, 400'000, true},
                                           WalkMedium{"BD_RE", devices::sim::kBdRe, 400'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
