// The session walk: a disc grown session after session through the Burn Data Disc dialog, as a
// user grows it, on each kind of medium that takes further sessions (CD-R, DVD+R, DVD+RW,
// BD-RE) in a simulated drive. Each step either goes on in the dialog that burnt the last
// session (Append left ticked) or closes it and opens a new one (Append ticked there); it adds
// random files and nested folders into random folders of the compilation (picked in the
// dialog's tree pane, added with Add...), removes some entries (picked in the dialog's list,
// Remove...), ticks Verify and burns with the mouse; verification must pass. After each burn
// xorriso reads the disc through the preload shim and must find every session, the files of
// earlier sessions where they were, the files added in the new session, and, extracted,
// exactly the files the compilation held, byte for byte.
//
// A short walk runs with the tests (one seed, six appends per medium). More:
//   VB_SESSION_WALK_SEEDS=N   walks per medium (seeds from VB_SESSION_WALK_SEED, default 1)
//   VB_SESSION_WALK_STEPS=N   appends per walk (default 6)
// It never makes: names that need Joliet or Rock Ridge beyond plain ASCII, files larger than a
// few MB, hard links or symbolic links, a replaced file of the same name, media that run full.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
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
#include "operations/operation_services.h"
#include "platform/utf.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using devicetest::SimulatedBurner;
using dialogtest::BurnWithTheMouse;
using dialogtest::DialogCloser;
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

  // A new file or folder tree made under `sources`; its path.
  fs::path MakeFile() {
    const fs::path file = sources_ / ("f" + std::to_string(++serial_) + ".bin");
    WriteRandomFile(file);
    return file;
  }
  fs::path MakeFolder() {
    const fs::path folder = sources_ / ("d" + std::to_string(++serial_));
    FillFolder(folder, 1 + Pick(3));
    return folder;
  }

  void Added(const fs::path& source, const std::string& folder) {
    fs::copy(source, expected_ / folder / source.filename(), fs::copy_options::recursive);
  }
  void Removed(const std::string& folder, const std::string& name) { fs::remove_all(expected_ / folder / name); }

 private:
  void WriteRandomFile(const fs::path& file) {
    // Mostly small, some across sector and extent edges, a few of megabytes; an empty one now
    // and then.
    static constexpr uint32_t kSizes[] = {0, 1, 2047, 2048, 2049, 30000, 65536, 200000, 1'500'000};
    uint32_t size = kSizes[Pick(static_cast<int>(std::size(kSizes)))];
    if (size > 2049 && size < 1'000'000) size += static_cast<uint32_t>(Pick(4096));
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
};

class SessionWalk : public ::testing::TestWithParam<WalkMedium> {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    RegisterBuiltinModules();
    RegisterEngineOperationServices();
    RegisterBuiltinFileSystems();
    RegisterDiscLayoutHooks();
    devices::SetDeviceClock(&clock_);
    // Removing: yes; leaving an unsaved compilation for a new one: do not save it. Every other
    // box is a finding.
    SetMessageBoxResponder([this](std::u16string_view text, unsigned style, std::u16string_view) {
      switch (style & MB_TYPEMASK) {
        case MB_YESNO: return IDYES;
        case MB_YESNOCANCEL: return IDNO;
        default:
          unexpected_.push_back(platform::U8(text));
          return IDOK;
      }
    });
    RegisterFrameServices();
  }
  void TearDown() override {
    SetDialogResponder({});
    SetFileDialogResponder({});
    SetMessageBoxResponder({});
    devices::SetDeviceClock(nullptr);
  }

  void Walk(uint32_t seed, int steps);

  devices::CountingClock clock_;
  testsupport::TempDir temp_;
  std::vector<std::string> unexpected_;
};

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
  bool stop = false;
  std::string trace;

  // One user step in the open dialog: a few additions and removals, then Burn.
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
        ASSERT_EQ(rows.size(), 1) << "no row for /" << folder << "/" << name;
        ClickItem(list, rows.front());
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_REMOVE));
        model.Removed(folder, name);
        trace += "  remove /" + (folder.empty() ? name : folder + "/" + name) + "\n";
      } else {
        pending = kind <= 2 ? model.MakeFile() : model.MakeFolder();
        MouseClick(FindCtrlAs<QPushButton>(dialog, IDC_BURN_ADD));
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
    auto* verify = FindCtrlAs<QCheckBox>(dialog, IDC_BURN_VERIFY);
    if (!verify->isChecked()) MouseClick(verify);
    dialog->Log()->clear();
    const devices::sim::SimMedium before = burner.drive().MediumCopy();
    ASSERT_TRUE(BurnWithTheMouse(dialog)) << (unexpected_.empty() ? std::string() : unexpected_.front()) << "\n" << trace;
    const QString log = dialog->LogText();
    ASSERT_EQ(dialog->LastResult(), 1) << "burn " << burnt + 1 << "\n" << trace << log.toStdString();
    ASSERT_TRUE(log.contains(QStringLiteral("] Verifying successful.\r\n"))) << trace << log.toStdString();
    ASSERT_TRUE(unexpected_.empty()) << unexpected_.front() << "\n" << trace;
    ++burnt;

    // The disc as xorriso reads it through the drive.
    burner.Flush();
    const fs::path read = root / ("read" + std::to_string(burnt));
    const std::string report = devicetest::ExtractDiscThroughShim(burner.folder(), read);
    const std::string summary = medium.inPlace || burnt == 1 ? "Media summary: 1 session"
                                                             : "Media summary: " + std::to_string(burnt) + " sessions";
    ASSERT_NE(report.find(summary), std::string::npos) << trace << report;
    // Where this session begins, as the drive recorded it.
    int64_t sessionStart = 0;
    if (medium.inPlace) {
      const int64_t unit = devices::sim::IsBdProfile(medium.profile) ? 32 : 16;
      sessionStart = (before.highWater + unit - 1) / unit * unit;
    } else {
      sessionStart = burner.drive().MediumCopy().tracks.back().start;
    }
    const std::map<std::string, int64_t> now = DataLbas(report);
    for (const auto& [path, lba] : now) {
      const auto earlier = lbas.find(path);
      if (earlier != lbas.end()) {
        EXPECT_EQ(lba, earlier->second) << path << " moved in burn " << burnt << "\n" << trace;
      } else if (fs::file_size(read / fs::path(path).relative_path()) > 16) {
        // Only what was added is written (a file of a few bytes may share the data of an
        // equal one written before).
        EXPECT_GE(lba, sessionStart) << path << " of burn " << burnt << " lies in an earlier session\n" << trace;
      }
    }
    lbas = now;
    ASSERT_EQ(devicetest::DiffFolders(model.expected(), read), "") << "burn " << burnt << "\n" << trace << report;
    fs::remove_all(read);
  };

  while (burnt <= steps && !stop) {
    bool ran = false;
    SetDialogResponder([&](QDialog* opened) {
      auto* dialog = qobject_cast<CBurnDialog*>(opened);
      if (dialog == nullptr) return;
      const DialogCloser closer{dialog};
      ran = true;
      stop = true;  // unless the steps run to their end
      trace += burnt == 0 ? "new dialog\n" : "new dialog, Append\n";
      // Every session leaves the disc open for the next.
      MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE));
      ASSERT_FALSE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_FINALIZE)->isChecked());
      if (burnt > 0) {
        MouseClick(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND));
        ASSERT_TRUE(FindCtrlAs<QCheckBox>(dialog, IDC_BURN_APPEND)->isChecked()) << trace;
      }
      for (;;) {
        step(dialog);
        if (::testing::Test::HasFailure()) return;
        if (burnt == 1) {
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
    });
    ASSERT_TRUE(TriggerMenuCommand(frame.get(), ID_BURN_DATA));
    SetDialogResponder({});
    ASSERT_TRUE(ran);
    if (::testing::Test::HasFailure()) break;
  }
  SetFileDialogResponder({});
  ClearDocumentModified();
  frame.reset();
  EXPECT_EQ(burnt, steps + 1) << trace;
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

INSTANTIATE_TEST_SUITE_P(Media, SessionWalk,
                         ::testing::Values(WalkMedium{"CD_R", devices::sim::kCdR, 0, false},
                                           WalkMedium{"DVD_plus_R", devices::sim::kDvdPlusR, 400'000, false},
                                           WalkMedium{"DVD_plus_RW", devices::sim::kDvdPlusRw, 400'000, true},
                                           WalkMedium{"BD_RE", devices::sim::kBdRe, 400'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
