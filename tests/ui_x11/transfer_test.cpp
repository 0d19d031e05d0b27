// Items leave the window as real files under a real X server (an Xvfb of this test program's
// own, on a display it picks itself): dragged by xdotool onto a drop target running as a second
// process, which reads the list through the X server at the drop, or as it enters, on every
// move, never, or again and again, or (a GTK target) on the first move, keeping that answer for
// the drop, and copied with Ctrl+C and read back by xclip. What arrives is judged by diff -r against bsdtar's
// extraction of the same items from the image; a work folder nothing can be written to is
// reported to the user and gives the reader no list. A drag over the program's own tree shows
// the folder under the pointer highlighted and moves the items there without writing a file.
// Items another window of the program (a process of its own) drags or copies here are added,
// and saved with their bytes after that window has ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/temp_files.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/save_document.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/slow_jobs.h"
#include "support/tools.h"
#include "support/virtual_display.h"
#include "ui/editing/item_data_source.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

extern char** environ;

// The X libraries read a little past the strings they duplicate from server replies, which the
// strict string checks of the sanitizer build report; they are not ours. Qt's font and D-Bus
// caches live until exit.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_suppressions() {
  return "interceptor_via_lib:libxkbcommon\ninterceptor_via_lib:libxcb\ninterceptor_via_lib:libX11\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
// Freed memory is filled, so that the toolkit (which is not instrumented) using a data source it
// deleted under a running extraction would crash here rather than read bytes that still look
// right.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "max_free_fill_size=4096:free_fill_byte=190";
}

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 90000;
// Where the frame and the drop target stand on the 1280 x 1024 screen.
const QRect kFrameGeometry(0, 0, 900, 700);
const QRect kProbeGeometry(960, 120, 280, 280);

struct X11Session {
  testsupport::VirtualDisplay display;
  testsupport::TempDir folders;
  QApplication* app = nullptr;
  std::string skipReason;
  std::string failure;
};

X11Session& Session() {
  static X11Session session;
  return session;
}

// The calling thread (and the threads it starts) without the power to write where the file
// modes forbid it, for a test run as root; the power comes back at the end of the scope.
class WithoutFileModeOverride {
 public:
  WithoutFileModeOverride() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    }
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileModeOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
  WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

struct Received {
  int exitCode = -1;
  int action = -1;
  std::vector<fs::path> paths;
  std::string raw;
};

// The paths of a "text/uri-list" (CR LF or LF separated).
std::vector<fs::path> UriListPaths(const QByteArray& list) {
  std::vector<fs::path> paths;
  for (QByteArray line : list.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    paths.emplace_back(QUrl::fromEncoded(line).toLocalFile().toStdString());
  }
  return paths;
}

// Runs xdotool with these arguments and waits for it; its standard output.
QString RunXdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  tool.waitForFinished(10000);
  return QString::fromLatin1(tool.readAllStandardOutput());
}

// Another window of the program, in a process of its own, started as a user starts it, with a
// file or without one, and put at a place on the screen; driven by the mouse and keys through
// xdotool. A window still running when this goes is killed.
class ProgramWindow {
 public:
  ProgramWindow() = default;
  ProgramWindow(const ProgramWindow&) = delete;
  ProgramWindow& operator=(const ProgramWindow&) = delete;
  ~ProgramWindow() { Kill(); }

  // Started with `arguments`; true once its visible window whose title matches `title` stands
  // at `place`.
  bool Start(const QProcessEnvironment& environment, const QStringList& arguments, const QString& title,
             const QRect& place) {
    process_.setProcessEnvironment(environment);
    process_.start(QString::fromLatin1(VB_BIN_DIR "/velmorabinder"), arguments);
    if (!process_.waitForStarted(10000)) return false;
    // Asked by the process id it started with: xdotool takes a pid of 0 for any window.
    const qint64 pid = process_.processId();
    (void)QTest::qWaitFor([&] {
      if (!Running()) return true;
      id_ = RunXdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                        QString::number(pid), QStringLiteral("--name"), title})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                .value(0);
      return !id_.isEmpty();
    }, 60000);
    if (!Running() || id_.isEmpty()) {
      ADD_FAILURE() << "the window of the program did not come up: " << process_.readAllStandardError().toStdString();
      return false;
    }
    place_ = place;
    RunXdotool({QStringLiteral("windowsize"), id_, QString::number(place.width()), QString::number(place.height()),
                QStringLiteral("windowmove"), id_, QString::number(place.x()), QString::number(place.y())});
    QTest::qWait(1500);
    return true;
  }

  bool Running() const { return process_.state() != QProcess::NotRunning; }

  // The titles of its visible windows, for a failure's message.
  std::string WindowTitles() const {
    std::string titles;
    const QStringList ids = RunXdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                        QString::number(process_.processId()), QStringLiteral("--name"), QStringLiteral(".*")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) titles += "\"" + RunXdotool({QStringLiteral("getwindowname"), id}).trimmed().toStdString() + "\" ";
    return titles;
  }

  // A click at the global point, then the keys (xdotool's names) with the window holding the
  // keyboard.
  void ClickThenPress(const QPoint& at, const QStringList& keys) {
    RunXdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                QStringLiteral("0.3"), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"),
                QStringLiteral("0.5")});
    Press(keys);
  }

  // File > Exit: a click on File, the first entry of the menu bar, and the item's key, as often
  // as the menu was not up yet when the key came; true once the program has ended.
  bool ExitThroughTheMenu() {
    const QPoint file = place_.topLeft() + QPoint(16, 10);
    for (int attempt = 0; attempt < 5 && Running(); ++attempt) {
      RunXdotool({QStringLiteral("mousemove"), QString::number(file.x()), QString::number(file.y()), QStringLiteral("sleep"),
                  QStringLiteral("0.3"), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"),
                  QStringLiteral("0.6")});
      RunXdotool({QStringLiteral("key"), QStringLiteral("x")});
      if (QTest::qWaitFor([&] { return !Running(); }, 15000)) break;
      RunXdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Escape")});
    }
    return !Running();
  }

  // Ended at once, as the out-of-memory killer or kill -9 ends it: nothing of its own clean-up
  // runs.
  void Kill() {
    if (!Running()) return;
    process_.kill();
    process_.waitForFinished(10000);
  }

  void Terminate() {
    if (!Running()) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) Kill();
  }

 private:
  void Press(const QStringList& keys) {
    RunXdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id_});
    RunXdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + keys);
  }

  QProcess process_;
  QString id_;
  QRect place_;
};

class X11TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    X11Session& s = Session();
    if (s.app != nullptr || !s.skipReason.empty() || !s.failure.empty()) return;
    // Without an X server there is nothing to drag on: the tests skip and say why.
    s.skipReason = s.display.Start();
    if (!s.skipReason.empty()) return;
    for (const char* tool : {"xdotool", "xclip", "bsdtar", "xorriso"}) {
      if (!testsupport::ToolAvailable(tool)) s.failure += std::string(tool) + " is missing; ";
    }
    if (!s.failure.empty()) return;
    const fs::path runtime = s.folders.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(s.folders.path() / "config");
    // The work folders of this program and the windows it starts stand apart from those of any
    // other test's runs: the two-window test takes a work folder that came up beside its second
    // window for that window's, and removes it once the window is gone.
    fs::create_directories(s.folders.path() / "tmp");
    setenv("TMPDIR", (s.folders.path() / "tmp").c_str(), 1);
    setenv("DISPLAY", s.display.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VELMORABINDER_CONFIG_DIR", (s.folders.path() / "config").c_str(), 1);
    static int argc = 1;
    static char name[] = "test_ui_x11";
    static char* argv[] = {name, nullptr};
    s.app = new QApplication(argc, argv);
    LoadArchiveLibrary(0);
    RegisterBuiltinModules();
  }

  void SetUp() override {
    if (!Session().skipReason.empty()) GTEST_SKIP() << Session().skipReason;
    ASSERT_TRUE(Session().failure.empty()) << Session().failure;
    SetMessageBoxResponder([this](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(platform::Utf16ToUtf8(text));
      return IDOK;
    });
    MakeImage();
    frame = std::make_unique<CMainFrame>();
    frame->setGeometry(kFrameGeometry);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    Activate();
    // The start-up timer runs once the window is shown.
    QTest::qWait(50);
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(iso.string())), 1);
    QTest::qWait(50);
  }

  void TearDown() override {
    if (frame != nullptr) {
      if (g_currentDocument != nullptr) ClearDocumentModified();
      frame.reset();
    }
    if (Session().app != nullptr) QApplication::clipboard()->clear();
    SetMessageBoxResponder({});
  }

  void MakeImage() {
    const fs::path tree = dir.path() / "src";
    fs::create_directories(tree / "docs" / "deep");
    fs::create_directories(tree / "docs" / "void");
    fs::create_directories(tree / "other");
    testsupport::WriteFileBytes(tree / "readme.txt", "read me\n");
    testsupport::WriteFileBytes(tree / "zeta.txt", testsupport::MakeFileContents("zeta", 5000));
    testsupport::WriteFileBytes(tree / "docs" / "a.bin", testsupport::MakeFileContents("a", 300000));
    testsupport::WriteFileBytes(tree / "docs" / "deep" / "b.txt", "bee\n");
    iso = dir.path() / "j.iso";
    const auto made = testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), tree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    expected = dir.path() / "bsdtar";
    fs::create_directories(expected);
    const auto unpacked = testsupport::RunTool({"bsdtar", "-x", "-C", expected.string(), "-f", iso.string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.errors;
  }

  void Activate() {
    frame->activateWindow();
    (void)QTest::qWaitForWindowActive(frame.get());
  }

  static CFileListCtrl* List() { return MainFileView()->List(); }
  static QTableView* Table() { return List()->DetailsView(); }
  static CFolderTreeCtrl* Tree() { return MainTreeView()->Tree(); }

  static int RowOf(const std::u16string& name) {
    for (int row = 0; row < List()->Model()->rowCount(); ++row) {
      const TreeEntry* entry = List()->Model()->EntryAt(row);
      if (entry != nullptr && entry->name == name) return row;
    }
    return -1;
  }
  static QPoint RowCentre(int row) { return Table()->visualRect(List()->Model()->index(row, 0)).center(); }

  // Sorts the list by name so that files come before folders (descending) or after them,
  // clicking the Name header as a user does.
  static void SortFilesFirst(bool filesFirst) {
    for (int click = 0; click < 3; ++click) {
      const TreeEntry* first = List()->Model()->EntryAt(0);
      if (first != nullptr && IsFolderEntry(first) != filesFirst) return;
      QHeaderView* header = Table()->horizontalHeader();
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    }
  }

  // Clicks the rows (the first plainly, the others with Ctrl) in the given order.
  void ClickRows(const std::vector<std::u16string>& names) {
    Activate();
    bool first = true;
    for (const std::u16string& name : names) {
      const int row = RowOf(name);
      ASSERT_GE(row, 0) << platform::Utf16ToUtf8(name);
      QTest::mouseClick(Table()->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier, RowCentre(row));
      first = false;
    }
    ASSERT_EQ(List()->SelectedRows().size(), names.size());
  }

  QPoint RootNodeCentre() { return Tree()->visualRect(MainTreeView()->Model()->RootIndex()).center(); }

  void ClickRoot() {
    Activate();
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, RootNodeCentre());
  }

  // The names of the shown folder's rows in list order (what a copy of the root carries).
  static std::vector<std::string> AllRowNames() {
    std::vector<std::string> names;
    for (int row = 0; row < List()->Model()->rowCount(); ++row) {
      names.push_back(platform::Utf16ToUtf8(List()->Model()->EntryAt(row)->name));
    }
    return names;
  }

  // Runs a program of the X session and lets the window answer it while it runs.
  static Received RunAlongside(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(ProbeEnvironment());
    process.start(program, arguments);
    Received received;
    if (!process.waitForStarted(10000)) return received;
    (void)QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs);
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
      return received;
    }
    received.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray out = process.readAllStandardOutput();
    received.raw = out.toStdString();
    received.paths = UriListPaths(out);
    return received;
  }

  // The drop target's toolkit keeps caches until exit; its leaks are not ours.
  static QProcessEnvironment ProbeEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
  }

  // A Qt program's Paste: it waits 5 seconds for the list, then goes on without one.
  static Received PasteInQtProgram() { return RunAlongside(QString::fromLatin1(VB_DROP_PROBE), {QStringLiteral("--paste")}); }

  static Received ReadClipboardList() {
    return RunAlongside(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                         QStringLiteral("text/uri-list"), QStringLiteral("-o")});
  }

  // A drop target started in a process of its own at `place`: the Qt probe reading the list in
  // the given mode (see the probe), or with no mode the GTK probe (tests/x11_probe/
  // gtk_drop_probe.py), which asks for it on the first move and keeps that answer for the drop.
  // Null, with the failure added, when it did not come up.
  static std::unique_ptr<QProcess> StartTarget(const QRect& place, const char* readMode, QByteArray* out) {
    auto probe = std::make_unique<QProcess>();
    probe->setProcessEnvironment(ProbeEnvironment());
    const QStringList where = {QString::number(place.x()), QString::number(place.y()), QString::number(place.width()),
                               QString::number(place.height())};
    if (readMode != nullptr) {
      probe->start(QString::fromLatin1(VB_DROP_PROBE), where + QStringList{QString::fromLatin1(readMode)});
    } else {
      probe->start(QStringLiteral("/usr/bin/python3"), QStringList{QString::fromLatin1(VB_GTK_DROP_PROBE)} + where);
    }
    const bool ready = QTest::qWaitFor([&] {
      *out += probe->readAllStandardOutput();
      return out->contains("ready\n") || probe->state() == QProcess::NotRunning;
    }, 30000);
    if (!ready || !out->contains("ready\n")) {
      ADD_FAILURE() << "the drop target did not come up: " << probe->readAllStandardError().toStdString();
      probe->kill();
      probe->waitForFinished(5000);
      return nullptr;
    }
    return probe;
  }

  // What the target printed and received, once it has ended (killed when it did not end in time).
  static Received TargetReceived(QProcess& probe, QByteArray out) {
    (void)QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, kWaitMs);
    if (probe.state() != QProcess::NotRunning) {
      probe.kill();
      probe.waitForFinished(5000);
    }
    out += probe.readAllStandardOutput();
    Received received;
    received.exitCode = probe.exitCode();
    received.raw = out.toStdString();
    const qsizetype begin = out.indexOf("list-begin\n");
    const qsizetype end = out.indexOf("list-end\n");
    if (begin >= 0 && end > begin) received.paths = UriListPaths(out.mid(begin + 11, end - begin - 11));
    const qsizetype action = out.indexOf("action ");
    if (action >= 0) received.action = out.mid(action + 7, out.indexOf('\n', action) - action - 7).toInt();
    return received;
  }

  // Drags from `from` (global) onto the drop target in its own process (the Qt probe in the
  // given mode, or the GTK probe when the mode is null); what it received.
  // With `letGoAt`, the items pass over the target and are let go there instead; with
  // `escapeOverTarget`, Escape is pressed over the target before the button is let go.
  Received DragToProbe(const QPoint& from, const char* readMode = "drop", std::optional<QPoint> letGoAt = {},
                       bool escapeOverTarget = false) {
    QByteArray out;
    const std::unique_ptr<QProcess> probe = StartTarget(kProbeGeometry, readMode, &out);
    if (probe == nullptr) return {};
    Activate();
    QProcess mouse;
    mouse.start(QStringLiteral("xdotool"), DragGesture(from, kProbeGeometry.center(), 0.8, letGoAt, escapeOverTarget));
    const Received received = TargetReceived(*probe, out);
    (void)QTest::qWaitFor([&] { return mouse.state() == QProcess::NotRunning; }, 20000);
    return received;
  }

  Received DragToGtkProbe(const QPoint& from, std::optional<QPoint> letGoAt = {}, bool escapeOverTarget = false) {
    return DragToProbe(from, nullptr, letGoAt, escapeOverTarget);
  }

  // The folders the transfers' files were written to.
  static size_t ItemFolders() {
    const fs::path work = platform::Utf16ToUtf8(g_tempWorkFolder);
    if (work.empty() || !fs::exists(work)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(work), fs::directory_iterator()));
  }

  // Press, a few steps with the button held, release: what a hand on the mouse does.
  // With `letGoAt`, the button is released there after the hold over `to`.
  static QStringList DragGesture(const QPoint& from, const QPoint& to, double holdSeconds = 0.8,
                                 std::optional<QPoint> letGoAt = {}, bool escapeOverTarget = false) {
    const QPoint step = from + QPoint(16, 8);
    const QPoint middle = (from + to) / 2;
    QStringList args;
    auto moveTo = [&](const QPoint& p, const char* pause) {
      args << QStringLiteral("mousemove") << QString::number(p.x()) << QString::number(p.y()) << QStringLiteral("sleep")
           << QString::fromLatin1(pause);
    };
    moveTo(from, "0.3");
    args << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.3");
    moveTo(step, "0.4");
    moveTo(middle, "0.4");
    moveTo(to, "0.6");
    args << QStringLiteral("mousemove") << QString::number(to.x() + 4) << QString::number(to.y() + 4) << QStringLiteral("sleep")
         << QString::number(holdSeconds);
    if (escapeOverTarget) args << QStringLiteral("key") << QStringLiteral("Escape") << QStringLiteral("sleep") << QStringLiteral("0.5");
    if (letGoAt) {
      moveTo((to + *letGoAt) / 2, "0.3");
      moveTo(*letGoAt, "0.6");
    }
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    return args;
  }

  // The files received are the named items, in that order, each equal to bsdtar's extraction.
  void ExpectItemsEqualBsdtar(const Received& received, std::vector<std::string> names, bool anyOrder = false) {
    ASSERT_EQ(received.paths.size(), names.size()) << received.raw;
    std::vector<std::string> got;
    for (const fs::path& path : received.paths) got.push_back(path.filename().string());
    if (anyOrder) {
      std::sort(got.begin(), got.end());
      std::sort(names.begin(), names.end());
    }
    EXPECT_EQ(got, names) << received.raw;
    for (const fs::path& path : received.paths) {
      const fs::path theirs = expected / path.filename();
      ASSERT_TRUE(fs::exists(path)) << path;
      const auto diff = testsupport::RunTool({"diff", "-r", theirs.string(), path.string()});
      EXPECT_EQ(diff.exitCode, 0) << path << "\n" << diff.output << diff.errors;
    }
  }

  testsupport::TempDir dir;
  fs::path iso;
  fs::path expected;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::string> boxes;
};

// Ctrl+C on a file, a folder, both in either list order, and the tree's root: xclip reads the
// list the way a file manager does; the count and every file equal bsdtar's, in list order. A
// second read gets the same list without writing anything again.
TEST_F(X11TransferTest, CopiedItemsReadByXclipEqualBsdtar) {
  struct Case {
    const char* label;
    bool root;
    bool filesFirst;
    std::vector<std::u16string> rows;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"file only", false, false, {u"readme.txt"}, {"readme.txt"}},
      {"folder only", false, false, {u"docs"}, {"docs"}},
      {"file before folder", false, true, {u"readme.txt", u"docs"}, {"readme.txt", "docs"}},
      {"folder before file", false, false, {u"docs", u"readme.txt"}, {"docs", "readme.txt"}},
      {"root", true, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names = c.names;
    if (c.root) {
      ClickRoot();
      names = AllRowNames();
      ASSERT_EQ(names.size(), 4u);
      QTest::keyClick(Tree(), Qt::Key_C, Qt::ControlModifier);
    } else {
      SortFilesFirst(c.filesFirst);
      ClickRows(c.rows);
      QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    }
    CItemDataSource* source = ClipboardSource();
    ASSERT_NE(source, nullptr);
    const Received first = ReadClipboardList();
    EXPECT_EQ(first.exitCode, 0) << first.raw;
    ExpectItemsEqualBsdtar(first, names, c.root);
    const Received again = ReadClipboardList();
    EXPECT_EQ(again.raw, first.raw);
    EXPECT_EQ(source->ExtractionCount(), 1);
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A work folder nothing can be written to: the failure is shown, and xclip gets no list.
TEST_F(X11TransferTest, ACopyIntoAReadOnlyWorkFolderIsReportedAndGivesNoList) {
  InitTempWorkFolder();
  const fs::path work = platform::Utf16ToUtf8(g_tempWorkFolder);
  ASSERT_FALSE(work.empty());
  ClickRows({u"readme.txt"});
  QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
  Received received;
  {
    WithoutFileModeOverride plainUser;
    fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);
    received = ReadClipboardList();
    fs::permissions(work, fs::perms::owner_all);
  }
  // The toolkit's clipboard answers every request for a format it offers, so the reader sees an
  // empty answer rather than a refusal; what matters is that it names no file and the user is told.
  EXPECT_TRUE(received.paths.empty()) << received.raw;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Can not create directory or file. The disk maybe full or read-only."), std::string::npos) << boxes[0];
}

// A file row, a folder row, both, and the tree's root dragged onto a target in another process:
// a copy whose files equal bsdtar's.
TEST_F(X11TransferTest, DraggedItemsArriveInAnotherProgramEqualToBsdtar) {
  struct Case {
    const char* label;
    bool root;
    std::vector<std::u16string> rows;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"file", false, {u"readme.txt"}, {"readme.txt"}},
      {"folder", false, {u"docs"}, {"docs"}},
      {"mixed", false, {u"docs", u"zeta.txt"}, {"docs", "zeta.txt"}},
      {"root", true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QPoint from;
    std::vector<std::string> names = c.names;
    if (c.root) {
      ClickRoot();
      names = AllRowNames();
      from = Tree()->viewport()->mapToGlobal(RootNodeCentre());
    } else {
      SortFilesFirst(false);
      ClickRows(c.rows);
      from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(c.rows.front())));
    }
    const Received received = DragToProbe(from);
    EXPECT_EQ(received.exitCode, 0) << received.raw;
    EXPECT_EQ(received.action, static_cast<int>(Qt::CopyAction)) << received.raw;
    ExpectItemsEqualBsdtar(received, names, c.root);
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// Items dragged onto a GTK target, which asks for the list as the pointer first moves over it,
// keeps that first answer for the drop and refuses a drag whose answer names no file, as GTK file
// managers do: a file, a folder, a folder's node of the tree and a mixed selection of an ISO,
// and a file of a zip, each from a document whose items were never written, arrive on the first
// drag equal to bsdtar's extraction, and nobody is told anything.
TEST_F(X11TransferTest, TheFirstDragOntoAGtkTargetDelivers) {
  ASSERT_EQ(testsupport::RunTool({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"}).exitCode, 0)
      << "python3-gi and gir1.2-gtk-3.0 are missing";
  const fs::path zip = dir.path() / "j.zip";
  const auto zipped = testsupport::RunTool({"bsdtar", "--format", "zip", "-cf", zip.string(), "-C", (dir.path() / "src").string(),
                                            "readme.txt", "zeta.txt", "docs", "other"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;
  struct Case {
    const char* label;
    bool fromZip;
    bool node;  // the folder's node of the tree, else the rows
    std::vector<std::u16string> rows;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"file", false, false, {u"readme.txt"}, {"readme.txt"}},
      {"folder", false, false, {u"docs"}, {"docs"}},
      {"folder node", false, true, {u"docs"}, {"docs"}},
      {"mixed", false, false, {u"docs", u"zeta.txt"}, {"docs", "zeta.txt"}},
      {"a zip's file", true, false, {u"readme.txt"}, {"readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16((c.fromZip ? zip : iso).string())), 1);
    QTest::qWait(50);
    boxes.clear();
    QPoint from;
    if (c.node) {
      ImageDocument* doc = g_currentDocument;
      TreeFolder* folder = FindFolderByPath(doc, doc->rootFolder, u"/" + c.rows.front());
      ASSERT_NE(folder, nullptr);
      const QModelIndex node = MainTreeView()->Model()->IndexForFolder(folder);
      ASSERT_TRUE(node.isValid());
      Activate();
      QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualRect(node).center());
      from = Tree()->viewport()->mapToGlobal(Tree()->visualRect(node).center());
    } else {
      SortFilesFirst(false);
      ClickRows(c.rows);
      from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(c.rows.front())));
    }
    const Received received = DragToGtkProbe(from);
    EXPECT_EQ(received.exitCode, 0) << received.raw;
    EXPECT_NE(received.raw.find("read-motion " + std::to_string(c.names.size()) + "\n"), std::string::npos)
        << "the list the target read as the pointer moved: " << received.raw;
    EXPECT_EQ(received.action, static_cast<int>(Qt::CopyAction)) << received.raw;
    ExpectItemsEqualBsdtar(received, c.names);
    // A message owed for the drag comes within moments of its end.
    QTest::qWait(2000);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }
}

// A file hovered over the GTK target, which reads it as the pointer moves over it, and then let
// go elsewhere: over the bare desktop, back over the window's list, on another target that never
// asks for the files, or cancelled with Escape over the target. The file the hover wrote is
// removed: nothing is left in the work folder, and nobody is told anything.
TEST_F(X11TransferTest, AHoverOverAGtkTargetThatEndsElsewhereLeavesNothingBehind) {
  enum class Ending { kBareDesktop, kWindow, kSilentTarget, kEscape };
  const QRect silentPlace(960, 760, 280, 200);
  const QPoint bareDesktop(kProbeGeometry.center().x(), kProbeGeometry.bottom() + 300);
  ASSERT_FALSE(kFrameGeometry.contains(bareDesktop) || silentPlace.contains(bareDesktop));
  const struct {
    const char* label;
    Ending ending;
  } cases[] = {{"bare desktop", Ending::kBareDesktop},
               {"back over the window", Ending::kWindow},
               {"a target that never asks", Ending::kSilentTarget},
               {"Escape", Ending::kEscape}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    boxes.clear();
    const size_t foldersBefore = ItemFolders();
    SortFilesFirst(false);
    ClickRows({u"readme.txt"});
    const QPoint from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"readme.txt")));
    QByteArray silentOut;
    std::unique_ptr<QProcess> silent;
    std::optional<QPoint> letGoAt;
    switch (c.ending) {
      case Ending::kBareDesktop: letGoAt = bareDesktop; break;
      case Ending::kWindow: letGoAt = Table()->viewport()->mapToGlobal(QPoint(20, Table()->viewport()->height() - 20)); break;
      case Ending::kSilentTarget:
        silent = StartTarget(silentPlace, "never", &silentOut);
        ASSERT_NE(silent, nullptr);
        letGoAt = silentPlace.center();
        break;
      case Ending::kEscape: break;
    }
    const Received hovered = DragToGtkProbe(from, letGoAt, c.ending == Ending::kEscape);
    EXPECT_NE(hovered.raw.find("read-motion 1\n"), std::string::npos) << "the hover read the file: " << hovered.raw;
    EXPECT_NE(hovered.raw.find("left\n"), std::string::npos) << hovered.raw;
    EXPECT_TRUE(hovered.paths.empty()) << hovered.raw;
    if (silent != nullptr) {
      const Received dropped = TargetReceived(*silent, silentOut);
      EXPECT_EQ(dropped.action, static_cast<int>(Qt::CopyAction)) << "the other target took the drop: " << dropped.raw;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return ItemFolders() == foldersBefore; }, 10000)) << "the hover's file was left";
    // Nothing comes back a moment later either.
    QTest::qWait(2000);
    EXPECT_EQ(ItemFolders(), foldersBefore);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_GE(RowOf(u"readme.txt"), 0) << "the file stays where it was";
  }
}

// A file slower to write than a drag waits for its files, dragged onto the GTK target: the target
// is refused during the drag (it keeps the empty answer and refuses the drop), the user is told
// the file is ready now, and dragged again it arrives at once, written once.
TEST_F(X11TransferTest, ASlowItemDraggedOntoAGtkTargetIsReportedAndArrivesWhenDraggedAgain) {
  SortFilesFirst(false);
  ClickRows({u"zeta.txt"});
  const QPoint from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"zeta.txt")));
  const size_t foldersBefore = ItemFolders();
  Received late;
  {
    testsupport::SlowJobs slow(std::chrono::milliseconds(7000));
    late = DragToGtkProbe(from);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, kWaitMs)) << late.raw;
  }
  EXPECT_NE(late.raw.find("read-motion 0\n"), std::string::npos) << late.raw;
  EXPECT_TRUE(late.paths.empty()) << late.raw;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("They are ready now: drag them there again."), std::string::npos) << boxes[0];
  boxes.clear();
  const Received again = DragToGtkProbe(from);
  ExpectItemsEqualBsdtar(again, {"zeta.txt"});
  EXPECT_EQ(ItemFolders(), foldersBefore + 1) << "written once";
  QTest::qWait(2000);
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A file whose extraction takes longer than the 5 seconds a Qt target waits for a drop's data
// (its job held back as a big compressed item's is): the target goes on with nothing, the
// program lives, ends the extraction and tells the user the files came too late. Dragged again,
// the file arrives whole at once: the files written are used, not written again.
TEST_F(X11TransferTest, ASlowDropIsReportedAndTheFileArrivesWhenDraggedAgain) {
  SortFilesFirst(false);
  ClickRows({u"zeta.txt"});
  const QPoint from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"zeta.txt")));
  Received late;
  {
    testsupport::SlowJobs slow(std::chrono::milliseconds(7000));
    late = DragToProbe(from);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, kWaitMs));
  }
  EXPECT_EQ(late.exitCode, 0) << late.raw;
  EXPECT_TRUE(late.paths.empty()) << late.raw;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("drag them there again"), std::string::npos) << boxes[0];
  boxes.clear();
  const Received again = DragToProbe(from);
  EXPECT_EQ(again.exitCode, 0) << again.raw;
  ExpectItemsEqualBsdtar(again, {"zeta.txt"});
  EXPECT_EQ(ItemFolders(), 1u) << "written once";
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A file dragged onto a Qt target that reads the list at different moments, the file quick to
// extract or slower than the 5 seconds a target waits. Whatever the target does, the program
// lives (its drag loop never runs another loop inside it), and the file arrives whole or the
// user is told it is ready and, dragged again, it arrives at once. A quick file arrives on the
// first drag also where the target reads it only as the drag enters; a slow one is refused
// then. A target that never asks makes nothing be written and nobody told. A target that keeps
// asking after a slow item's drop may be answered by a late request, depending on when the
// extraction ends: the file then arrives on the first drag.
TEST_F(X11TransferTest, DragsToTargetsThatReadAtAnyMomentNeverCrashAndDeliverOrTell) {
  enum class Outcome { kArrives, kToldThenArrives, kNothingAsked, kArrivesLateOrTold };
  struct Case {
    const char* mode;
    bool slow;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"enter", false, Outcome::kArrives},          {"enter", true, Outcome::kToldThenArrives},
      {"motion", false, Outcome::kArrives},         {"motion", true, Outcome::kToldThenArrives},
      {"drop", false, Outcome::kArrives},           {"drop", true, Outcome::kToldThenArrives},
      {"never", false, Outcome::kNothingAsked},     {"never", true, Outcome::kNothingAsked},
      {"retry", false, Outcome::kArrives},          {"retry", true, Outcome::kArrivesLateOrTold},
  };
  // What goes wrong inside a drag depends on timing: VB_X11_DRAG_ROUNDS=N runs the table N times.
  const char* roundsText = std::getenv("VB_X11_DRAG_ROUNDS");
  const size_t rounds = roundsText != nullptr ? static_cast<size_t>(std::max(1, std::atoi(roundsText))) : 1;
  for (size_t run = 0; run < rounds * cases.size(); ++run) {
    const Case& c = cases[run % cases.size()];
    SCOPED_TRACE(std::string(c.mode) + (c.slow ? ", slow item" : ", fast item") + ", round " +
                 std::to_string(run / cases.size() + 1));
    // Every case starts from a document whose items were never written.
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(iso.string())), 1);
    QTest::qWait(50);
    boxes.clear();
    const size_t foldersBefore = ItemFolders();
    SortFilesFirst(false);
    ClickRows({u"zeta.txt"});
    const QPoint from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"zeta.txt")));
    Received first;
    {
      testsupport::SlowJobs slow(std::chrono::milliseconds(c.slow ? 7000 : 0));
      first = DragToProbe(from, c.mode);
      if (c.outcome == Outcome::kToldThenArrives) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, kWaitMs)) << first.raw;
      } else if (c.outcome == Outcome::kArrivesLateOrTold && first.paths.empty()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, kWaitMs)) << first.raw;
      }
      // A message owed for the drag comes within moments of its end.
      QTest::qWait(2500);
    }
    EXPECT_EQ(first.exitCode, 0) << first.raw;
    switch (c.outcome) {
      case Outcome::kArrives:
        ExpectItemsEqualBsdtar(first, {"zeta.txt"});
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        break;
      case Outcome::kNothingAsked:
        EXPECT_TRUE(first.paths.empty()) << first.raw;
        EXPECT_EQ(ItemFolders(), foldersBefore) << "nothing was asked for, nothing written";
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        break;
      case Outcome::kArrivesLateOrTold:
        if (!first.paths.empty()) {
          ExpectItemsEqualBsdtar(first, {"zeta.txt"});
          break;
        }
        [[fallthrough]];
      case Outcome::kToldThenArrives: {
        EXPECT_TRUE(first.paths.empty()) << first.raw;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("drag them there again"), std::string::npos) << boxes[0];
        boxes.clear();
        const Received again = DragToProbe(from, c.mode);
        EXPECT_EQ(again.exitCode, 0) << again.raw;
        ExpectItemsEqualBsdtar(again, {"zeta.txt"});
        EXPECT_EQ(ItemFolders(), foldersBefore + 1) << "written once";
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        break;
      }
    }
  }
}

// A slow file hovered over targets that read it during the drag, then let go over the bare
// desktop, where no window takes drops: no target is owed the file, so what the hover began to
// write is removed, nothing is left in the work folder and nobody is told to drag again.
TEST_F(X11TransferTest, ItemsLetGoOverTheBareDesktopLeaveNothingBehind) {
  const QPoint bareDesktop(kProbeGeometry.center().x(), kProbeGeometry.bottom() + 300);
  ASSERT_FALSE(kFrameGeometry.contains(bareDesktop));
  for (const char* mode : {"enter", "motion"}) {
    SCOPED_TRACE(mode);
    boxes.clear();
    const size_t foldersBefore = ItemFolders();
    SortFilesFirst(false);
    ClickRows({u"zeta.txt"});
    const QPoint from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"zeta.txt")));
    Received passed;
    {
      testsupport::SlowJobs slow(std::chrono::milliseconds(7000));
      passed = DragToProbe(from, mode, bareDesktop);
      // An extraction owed for the drag would start within moments of its end.
      QTest::qWait(3000);
    }
    EXPECT_NE(passed.raw.find("read-enter"), std::string::npos) << "read during the drag: " << passed.raw;
    EXPECT_TRUE(passed.paths.empty()) << passed.raw;
    EXPECT_EQ(ItemFolders(), foldersBefore) << "nothing left";
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }
}

// Ctrl+C, then a Qt program pastes while the item's extraction runs slowly. Ready within the
// 5 seconds the paste waits, the item arrives whole even though another program (xclip) took
// the clipboard in the middle of the extraction, also when the list is asked for as plain text
// (the toolkit then takes the file list the long way round); ready later, the paste gets
// nothing, the user is told, and a second paste gets the file at once. A reader that waits as
// long as it takes (xclip) gets a slow item and nobody is told to paste again.
TEST_F(X11TransferTest, ASlowPasteSurvivesALostClipboardAndALatePasteIsReported) {
  enum class Reader { kQtPaste, kXclipText, kXclipList };
  struct Case {
    const char* label;
    std::u16string row;
    int delayMs;
    bool takenMeanwhile;
    Reader reader;
    bool arrives;
  };
  const std::vector<Case> cases = {
      {"clipboard taken during the extraction", u"readme.txt", 2500, true, Reader::kQtPaste, true},
      {"asked for as text, clipboard taken meanwhile", u"docs", 2500, true, Reader::kXclipText, true},
      {"ready after the paste gave up", u"zeta.txt", 7000, false, Reader::kQtPaste, false},
      {"a patient reader gets a slow item", u"readme.txt", 6000, false, Reader::kXclipList, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = platform::Utf16ToUtf8(c.row);
    boxes.clear();
    SortFilesFirst(false);
    ClickRows({c.row});
    QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(ClipboardSource(), nullptr);
    QProcess other;
    QTimer takeover;
    Received pasted;
    {
      testsupport::SlowJobs slow(std::chrono::milliseconds(c.delayMs));
      if (c.takenMeanwhile) {
        // A second into the extraction itself: a paste program that a loaded machine starts late
        // must have asked before the clipboard is taken.
        QObject::connect(&takeover, &QTimer::timeout, &other, [&other, &takeover] {
          if (!testsupport::g_delayedJobStarted) return;
          takeover.stop();
          QTimer::singleShot(1000, &other, [&other] {
            other.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"),
                                                  QStringLiteral("-quiet")});
            other.write("other program\n");
            other.closeWriteChannel();
          });
        });
        takeover.start(20);
      }
      switch (c.reader) {
        case Reader::kXclipText:
          // The text names the item as a URL.
          pasted = RunAlongside(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
          break;
        case Reader::kXclipList: pasted = ReadClipboardList(); break;
        case Reader::kQtPaste: pasted = PasteInQtProgram(); break;
      }
      if (!c.arrives) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, kWaitMs));
      } else {
        // Whether the reader took the files shows a moment after it did.
        QTest::qWait(4000);
      }
    }
    EXPECT_EQ(pasted.exitCode, 0) << pasted.raw;
    if (c.arrives) {
      ExpectItemsEqualBsdtar(pasted, {name});
      if (c.takenMeanwhile) {
        EXPECT_EQ(ClipboardSource(), nullptr) << "xclip holds the clipboard now";
      }
      EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
      EXPECT_TRUE(pasted.paths.empty()) << pasted.raw;
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find("paste again"), std::string::npos) << boxes[0];
      const Received again = PasteInQtProgram();
      ExpectItemsEqualBsdtar(again, {name});
      ASSERT_NE(ClipboardSource(), nullptr);
      EXPECT_EQ(ClipboardSource()->ExtractionCount(), 1);
    }
    if (other.state() != QProcess::NotRunning) {
      other.kill();
      other.waitForFinished(5000);
    }
  }
}

// A file row dragged over a folder of the tree: while the button is held the node is drawn as
// the drop target (a picture of the screen goes to the build folder); released, the file moves
// there and nothing is written to the work folder.
TEST_F(X11TransferTest, DragOverTheTreeHighlightsTheFolderAndMovesTheFileThere) {
  ImageDocument* doc = g_currentDocument;
  TreeFolder* other = FindFolderByPath(doc, doc->rootFolder, u"/other");
  ASSERT_NE(other, nullptr);
  const QModelIndex node = MainTreeView()->Model()->IndexForFolder(other);
  ASSERT_TRUE(node.isValid());
  SortFilesFirst(false);
  ClickRows({u"readme.txt"});
  const QPoint from = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"readme.txt")));
  const QPoint to = Tree()->viewport()->mapToGlobal(Tree()->visualRect(node).center());
  // The drag's own loop runs while the button is held: a timer looks from inside it.
  bool highlighted = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (highlighted || Tree()->DropHighlight() != node) return;
    highlighted = true;
    QTimer::singleShot(300, [] {
      QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLatin1(VB_BIN_DIR "/../x11_drop_highlight.png"));
    });
  });
  look.start(20);
  QProcess mouse;
  mouse.start(QStringLiteral("xdotool"), DragGesture(from, to, 2.0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return mouse.state() == QProcess::NotRunning; }, kWaitMs));
  EXPECT_TRUE(highlighted);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FindEntryByName(other, u"readme.txt") != nullptr; }, 10000));
  EXPECT_EQ(FindEntryByName(doc->rootFolder, u"readme.txt"), nullptr);
  EXPECT_FALSE(Tree()->DropHighlight().isValid());
  const fs::path work = platform::Utf16ToUtf8(g_tempWorkFolder);
  EXPECT_TRUE(work.empty() || !fs::exists(work) || fs::is_empty(work)) << work;
}

// A second window of the program, in a process of its own, drags a file of its image onto this
// window's zip: onto a folder row, the list's background and a folder node. Each time the file
// is added into that folder with the bytes the other window's image holds, and nothing else
// changes: the same document, its other items where they were, no question and no message.
// A picture of the screen after the last drop goes to the build folder.
TEST_F(X11TransferTest, ItemsDraggedFromAnotherWindowOfTheProgramAreAddedWhereDropped) {
  // The source: an image holding k1.txt alone, so that it is the first row there.
  const fs::path sourceTree = dir.path() / "a";
  fs::create_directories(sourceTree);
  testsupport::WriteFileBytes(sourceTree / "k1.txt", testsupport::MakeFileContents("k1", 3000));
  const fs::path sourceIso = dir.path() / "a.iso";
  ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", sourceIso.string(),
                                  sourceTree.string()}).exitCode, 0);
  // The target: a zip with a folder and a file.
  const fs::path targetTree = dir.path() / "b";
  fs::create_directories(targetTree / "dir");
  testsupport::WriteFileBytes(targetTree / "dir" / "in.txt", "in\n");
  testsupport::WriteFileBytes(targetTree / "x.txt", "x\n");
  const fs::path zip = dir.path() / "b.zip";
  ASSERT_EQ(testsupport::RunTool({"7z", "a", "-tzip", zip.string(), (targetTree / "dir").string(),
                                  (targetTree / "x.txt").string()}).exitCode, 0);

  // Both windows side by side, of one size, so that a row stands at the same place in each.
  const QRect left(0, 0, 630, 900);
  const QRect right(645, 0, 630, 900);
  frame->setGeometry(left);
  ProgramWindow other;
  ASSERT_TRUE(other.Start(ProbeEnvironment(), {QString::fromStdString(sourceIso.string())}, QStringLiteral("a.iso"), right))
      << "the second window did not come up";

  struct Case {
    const char* label;
    std::u16string expected;
  } cases[] = {{"a folder row", u"/dir/k1.txt"}, {"the list's background", u"/k1.txt"}, {"a folder node", u"/dir/k1.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(zip.string())), 1);
    QTest::qWait(100);
    ImageDocument* doc = g_currentDocument;
    SortFilesFirst(false);
    ASSERT_GE(RowOf(u"dir"), 0);
    // Where the first row stands in a window of this size, taken from this one.
    const QPoint firstRow = Table()->viewport()->mapToGlobal(RowCentre(0)) - frame->geometry().topLeft();
    const QPoint from = right.topLeft() + firstRow;
    QPoint to;
    if (c.label == std::string("a folder row")) {
      to = Table()->viewport()->mapToGlobal(RowCentre(RowOf(u"dir")));
    } else if (c.label == std::string("a folder node")) {
      TreeFolder* folder = FindFolderByPath(doc, doc->rootFolder, u"/dir");
      ASSERT_NE(folder, nullptr);
      to = Tree()->viewport()->mapToGlobal(Tree()->visualRect(MainTreeView()->Model()->IndexForFolder(folder)).center());
    } else {
      to = Table()->viewport()->mapToGlobal(QPoint(20, Table()->viewport()->height() - 20));
    }
    QProcess mouse;
    mouse.start(QStringLiteral("xdotool"), DragGesture(from, to));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mouse.state() == QProcess::NotRunning; }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FindEntryByPath(doc, doc->rootFolder, c.expected) != nullptr; }, 30000))
        << "nothing was added";
    EXPECT_EQ(g_currentDocument, doc) << "the document was closed";
    EXPECT_EQ(platform::Utf16ToUtf8(doc->imagePath), zip.string());
    EXPECT_NE(FindEntryByPath(doc, doc->rootFolder, u"/dir/in.txt"), nullptr);
    EXPECT_NE(FindEntryByPath(doc, doc->rootFolder, u"/x.txt"), nullptr);
    const TreeEntry* added = FindEntryByPath(doc, doc->rootFolder, c.expected);
    EXPECT_EQ(added->size, fs::file_size(sourceTree / "k1.txt"));
    EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    if (&c == &cases[2]) {
      QTest::qWait(300);
      QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLatin1(VB_BIN_DIR "/../x11_drop_from_another_window.png"));
    }
    // The added file's bytes, as this window saves them.
    const fs::path saved = dir.path() / ("saved-" + std::to_string(&c - cases) + ".zip");
    EXPECT_EQ(SaveDocument(platform::Utf8ToUtf16(saved.string()), -1), 0);
    const auto listed = testsupport::RunTool({"7z", "e", "-so", saved.string(), platform::Utf16ToUtf8(c.expected.substr(1))});
    EXPECT_EQ(listed.output, testsupport::MakeFileContents("k1", 3000));
    ClearDocumentModified();
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  other.Terminate();
}

// The work folders of runs of the program in the folder this run keeps its own in (this run's
// own left out), by name.
std::set<std::string> OtherWorkFolders() {
  const fs::path own = fs::path(platform::Utf16ToUtf8(g_tempWorkFolder)).parent_path();
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(own.parent_path(), error)) {
    const std::string name = item.path().filename().string();
    if (item.is_directory(error) && name.rfind(platform::Utf16ToUtf8(kTempWorkFolderPrefix), 0) == 0 &&
        item.path() != own) {
      names.insert(name);
    }
  }
  return names;
}

// The first of `folders` still in the work folders' place; empty when all have gone.
std::string SourceFolderLeft(const std::set<std::string>& folders) {
  for (const std::string& name : OtherWorkFolders()) {
    if (folders.count(name) != 0) return name;
  }
  return {};
}

// What a second window of the program hands this one: k1024.bin of its 7z, dragged onto the
// list's background, or copied or cut there with Ctrl+C or Ctrl+X and pasted here with Ctrl+V,
// over this document's own k1024.bin (the question answered Yes). Then that window ends: File >
// Exit, or killed and the program started again (which clears what the killed run left). The
// item is this document's own from the moment it was added: Ctrl+S writes it with the bytes it
// had, which 7z or xorriso list and extract equal to the 7z's item, the document's other file
// kept, and nobody is told of a failure. Six rows by default; VB_X11_OWNERSHIP_ROWS=all runs
// every transfer into every receiver with both endings.
TEST_F(X11TransferTest, ItemsTakenFromAnotherWindowAreSavedAfterThatWindowEnds) {
  enum class Transfer { kDrag, kCopy, kCut };
  enum class Receiver { kZip, kIso };
  enum class Ending { kExit, kKill };
  struct Row {
    Transfer transfer;
    Receiver receiver;
    Ending ending;
  };
  std::vector<Row> rows = {
      {Transfer::kDrag, Receiver::kZip, Ending::kExit}, {Transfer::kDrag, Receiver::kIso, Ending::kKill},
      {Transfer::kCopy, Receiver::kIso, Ending::kExit}, {Transfer::kCopy, Receiver::kZip, Ending::kKill},
      {Transfer::kCut, Receiver::kZip, Ending::kExit},  {Transfer::kCut, Receiver::kIso, Ending::kKill},
  };
  if (const char* all = std::getenv("VB_X11_OWNERSHIP_ROWS"); all != nullptr && std::string(all) == "all") {
    rows.clear();
    for (Transfer transfer : {Transfer::kDrag, Transfer::kCopy, Transfer::kCut}) {
      for (Receiver receiver : {Receiver::kZip, Receiver::kIso}) {
        for (Ending ending : {Ending::kExit, Ending::kKill}) rows.push_back({transfer, receiver, ending});
      }
    }
  }
  // The source: a 7z holding k1024.bin alone, so that it is the first row there.
  const std::string item = testsupport::MakeFileContents("k1024", 1024 * 1024);
  const fs::path sourceTree = dir.path() / "a";
  fs::create_directories(sourceTree);
  testsupport::WriteFileBytes(sourceTree / "k1024.bin", item);
  const fs::path sevenZip = dir.path() / "a.7z";
  ASSERT_EQ(testsupport::RunTool({"7z", "a", "-t7z", sevenZip.string(), (sourceTree / "k1024.bin").string()}).exitCode, 0);
  // The receivers hold a k1024.bin of their own, and another file.
  const fs::path receiverTree = dir.path() / "b";
  fs::create_directories(receiverTree);
  testsupport::WriteFileBytes(receiverTree / "k1024.bin", "the receiver's own k1024.bin\n");
  testsupport::WriteFileBytes(receiverTree / "keep.txt", "kept\n");

  const QRect left(0, 0, 630, 900);
  const QRect right(645, 0, 630, 900);
  frame->setGeometry(left);
  const char* transfers[] = {"drag", "copy", "cut"};
  for (const Row& row : rows) {
    const bool zip = row.receiver == Receiver::kZip;
    const std::string label = std::string(transfers[static_cast<int>(row.transfer)]) + (zip ? " into a zip" : " into an ISO") +
                              (row.ending == Ending::kExit ? ", File > Exit" : ", killed");
    SCOPED_TRACE(label);
    boxes.clear();
    const fs::path receiver = dir.path() / (zip ? "b.zip" : "b.iso");
    fs::remove(receiver);
    const auto made = zip ? testsupport::RunTool({"7z", "a", "-tzip", receiver.string(), (receiverTree / "k1024.bin").string(),
                                                  (receiverTree / "keep.txt").string()})
                          : testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", receiver.string(),
                                                  receiverTree.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(receiver.string())), 1);
    QTest::qWait(100);
    SortFilesFirst(true);
    const auto received = [] {
      const TreeEntry* entry = g_currentDocument != nullptr ? FindEntryByName(g_currentDocument->rootFolder, u"k1024.bin") : nullptr;
      return entry != nullptr && entry->size == 1024 * 1024;
    };
    ASSERT_FALSE(received());

    const std::set<std::string> foldersBefore = OtherWorkFolders();
    ProgramWindow source;
    ASSERT_TRUE(source.Start(ProbeEnvironment(), {QString::fromStdString(sevenZip.string())}, QStringLiteral("a\\.7z"), right))
        << "the second window did not come up";
    // Where the first row stands in a window of this size, taken from this one.
    const QPoint sourceRow = right.topLeft() + Table()->viewport()->mapToGlobal(RowCentre(0)) - frame->geometry().topLeft();
    int questions = 0;
    SetDialogResponder([&](QDialog* dialog) {
      if (qobject_cast<CFileExistsDlg*>(dialog) == nullptr) return;
      ++questions;
      EXPECT_TRUE(ClickCtrl(dialog, IDC_ANSWER_YES));
    });
    if (row.transfer == Transfer::kDrag) {
      const QPoint background = Table()->viewport()->mapToGlobal(QPoint(20, Table()->viewport()->height() - 20));
      QProcess mouse;
      mouse.start(QStringLiteral("xdotool"), DragGesture(sourceRow, background));
      ASSERT_TRUE(QTest::qWaitFor([&] { return mouse.state() == QProcess::NotRunning; }, kWaitMs));
    } else {
      source.ClickThenPress(sourceRow, {row.transfer == Transfer::kCut ? QStringLiteral("ctrl+x") : QStringLiteral("ctrl+c")});
      ASSERT_TRUE(QTest::qWaitFor([] {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return data != nullptr && data->hasFormat(QStringLiteral("text/uri-list"));
      }, 20000)) << "the other window put nothing on the clipboard";
      Activate();
      QTest::mouseClick(Table()->viewport(), Qt::LeftButton, {}, QPoint(20, Table()->viewport()->height() - 20));
      QTest::keyClick(Table(), Qt::Key_V, Qt::ControlModifier);
    }
    ASSERT_TRUE(QTest::qWaitFor(received, 30000)) << "the item did not arrive";
    SetDialogResponder({});
    EXPECT_EQ(questions, 1) << "asked before the document's own k1024.bin was replaced";
    EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    std::set<std::string> sourceFolders;
    for (const std::string& name : OtherWorkFolders()) {
      if (foldersBefore.count(name) == 0) sourceFolders.insert(name);
    }
    ASSERT_FALSE(sourceFolders.empty()) << "the other window has no work folder of its own";

    if (row.ending == Ending::kExit) {
      ASSERT_TRUE(source.ExitThroughTheMenu()) << "File > Exit did not end the other window: " << source.WindowTitles();
    } else {
      source.Kill();
      // The user starts the program again: it clears what the killed run left.
      ProgramWindow again;
      ASSERT_TRUE(again.Start(ProbeEnvironment(), {}, QStringLiteral("Velmorabinder.*"), right));
      // Cleared while the program runs, which a loaded machine may take moments to reach.
      (void)QTest::qWaitFor([&] { return SourceFolderLeft(sourceFolders).empty(); }, 20000);
      ASSERT_TRUE(again.ExitThroughTheMenu()) << "the program started again did not end: " << again.WindowTitles();
    }
    // The ended program's folder goes as its last act, which a loaded machine may finish after
    // the window is gone.
    // What is proved is the save after the source's files are gone: a folder the ended window
    // left (the next start of the program clears it) goes here, as a user or a cleaner may do.
    const auto sourceFolderLeft = [&] { return SourceFolderLeft(sourceFolders); };
    (void)QTest::qWaitFor([&] { return sourceFolderLeft().empty(); }, 20000);
    for (std::string left = sourceFolderLeft(); !left.empty(); left = sourceFolderLeft()) {
      std::cerr << "the ended window left its work folder " << left << "; removed before the save\n";
      const fs::path base = fs::path(platform::Utf16ToUtf8(g_tempWorkFolder)).parent_path().parent_path();
      std::error_code error;
      ASSERT_NE(fs::remove_all(base / left, error), 0u) << error.message();
    }

    Activate();
    QTest::keyClick(Table(), Qt::Key_S, Qt::ControlModifier);
    (void)QTest::qWaitFor([&] { return !frame->windowTitle().endsWith(QLatin1Char('*')) || !boxes.empty(); }, kWaitMs);
    if (!boxes.empty() || frame->windowTitle().endsWith(QLatin1Char('*'))) {
      ADD_FAILURE() << "Ctrl+S did not save: " << (boxes.empty() ? std::string("no message") : boxes.front());
      ClearDocumentModified();
      continue;
    }
    if (zip) {
      const auto listed = testsupport::RunTool({"7z", "l", "-slt", receiver.string()});
      EXPECT_NE(listed.output.find("Path = k1024.bin\n"), std::string::npos) << listed.output;
      EXPECT_NE(listed.output.find("Path = keep.txt\n"), std::string::npos) << listed.output;
      EXPECT_EQ(testsupport::RunTool({"7z", "e", "-so", receiver.string(), "k1024.bin"}).output, item);
      EXPECT_EQ(testsupport::RunTool({"7z", "e", "-so", receiver.string(), "keep.txt"}).output, "kept\n");
    } else {
      const auto listed = testsupport::RunTool({"xorriso", "-indev", receiver.string(), "-find", "/", "-type", "f"});
      EXPECT_NE(listed.output.find("'/k1024.bin'"), std::string::npos) << listed.output << listed.errors;
      EXPECT_NE(listed.output.find("'/keep.txt'"), std::string::npos) << listed.output << listed.errors;
      const fs::path out = dir.path() / ("out-" + std::to_string(&row - rows.data()));
      fs::create_directories(out);
      const auto extracted = testsupport::RunTool({"xorriso", "-osirrox", "on", "-indev", receiver.string(), "-extract",
                                                   "/k1024.bin", (out / "k1024.bin").string(), "-extract", "/keep.txt",
                                                   (out / "keep.txt").string()});
      ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
      EXPECT_EQ(testsupport::ReadFileBytes(out / "k1024.bin"), item);
      EXPECT_EQ(testsupport::ReadFileBytes(out / "keep.txt"), "kept\n");
    }
  }
}

}  // namespace
