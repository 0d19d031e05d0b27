// The kill-point table of the side operations: a task run stopped by a signal while its EMAIL
// step waits for the mail program (also while the window's start-up sweep is held by a
// remembered output folder that does not answer), or while its EXEC step asks whether to open
// the file; and the file-manager verb "Extract here" (its host starts the program with a task)
// stopped at "replace the user's file?" or while it writes. Each row
// is a real process: the real program running a task file headless as a script runs one, or the
// window (this test program started again in the row's part) running it offscreen. Once the
// step waits, the process gets its signal; it must end (a logout does not wait for the mail
// program), and after a new start and another write into the folder the user's files and what
// the task had saved are there whole, and no hidden file is left.
//
// A few rows run by default; VB_KILL_POINTS=all runs every row with every signal.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/document_edit.h"
#include "kill_point_support.h"
#include "support/virtual_display.h"
#include "operations/task_file.h"
#include "ui/task_runner.h"
#include "window_test_support.h"

namespace {

using killpoint::Ending;
using killpoint::Environment;
using killpoint::FilesIn;
using killpoint::Hidden;
using killpoint::KeyboardUser;
using killpoint::kEndings;
using killpoint::Listing;
using killpoint::Start;
using killpoint::StartAnewAndWrite;
using killpoint::WaitFor;
using killpoint::WriteTaskFile;
using testsupport::RunTool;
using windowtest::U16;
namespace fs = std::filesystem;

constexpr const char* kRowVariable = "VB_KILL_SIDE_ROW";
constexpr const char* kBaseVariable = "VB_KILL_SIDE_BASE";

struct Row {
  const char* name;
  const char* pause;  // as the report says it
  bool window;        // the window offscreen (else the real program headless)
  bool sweepHeld = false;  // a remembered output folder that hangs holds the start-up sweep
};

const Row kRows[] = {
    {"task-email", "a task's EMAIL: the mail program is open with the saved zip", false},
    {"task-exec", "a task's EXEC: open the file?", true},
    {"start-sweep", "the start-up sweep held by a folder that hangs, the task at EMAIL", false, true},
};

// Whether `mount` is a mount point, from the table (a look at the folder itself would hang).
bool Mounted(const fs::path& mount) {
  const std::string table = testsupport::ReadFileBytes("/proc/self/mountinfo");
  return table.find(" " + mount.string() + " ") != std::string::npos;
}

// A folder that does not answer, as a dead network mount, served until it goes out of scope.
class HangingFolder {
 public:
  explicit HangingFolder(fs::path mount) : mount_(std::move(mount)) {
#ifdef VB_FLAKY_FOLDER
    if (!fs::exists("/dev/fuse") || !testsupport::ToolAvailable("fusermount3")) return;
    fs::create_directories(mount_);
    server_ = Start({VB_FLAKY_FOLDER, "--hang", mount_.string()}, {"PATH=/usr/bin:/bin"}, mount_.string() + ".log", nullptr);
    WaitFor([&] { return Mounted(mount_); }, 5);
#endif
  }
  ~HangingFolder() {
    if (server_ <= 0) return;
    RunTool({"fusermount3", "-u", "-z", mount_.string()});
    ::kill(server_, SIGKILL);
    ::waitpid(server_, nullptr, 0);
  }
  HangingFolder(const HangingFolder&) = delete;
  HangingFolder& operator=(const HangingFolder&) = delete;
  bool Serving() const { return server_ > 0 && Mounted(mount_); }

 private:
  fs::path mount_;
  pid_t server_ = -1;
};

// The steps of every row: the user's sources saved as a new zip beside the user's files, then
// the step the signal comes in.
std::vector<std::string> Steps(const fs::path& base, const std::string& last) {
  return {"-c NEW_SCD saved.zip", "-c ADD " + (base / "src").string(), "-c SAVE_TO " + (base / "out" / "saved.zip").string(),
          last};
}

// ---- the row's own process: the window running the task, left waiting at EXEC's question ----

class KillPointSideWindow : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    const char* row = std::getenv(kRowVariable);
    const char* base = std::getenv(kBaseVariable);
    if (row == nullptr || base == nullptr) GTEST_SKIP() << "a row of the side kill-point table runs this";
    base_ = base;
    WindowUserTest::SetUp();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    // The program's own message boxes, as a user sees them.
    SetMessageBoxResponder({});
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box == seen_) return;
      seen_ = box;
      if (box->text().contains(QStringLiteral("A task asks to open this file"))) {
        testsupport::WriteFileBytes(base_ / "at-question", "exec");
      } else {
        ADD_FAILURE() << box->text().toStdString();
        box->reject();
      }
    });
    poll_.start();
  }
  void TearDown() override {
    poll_.stop();
    if (!base_.empty()) WindowUserTest::TearDown();
  }

  fs::path base_;
  QTimer poll_;
  QPointer<QMessageBox> seen_;
};

TEST_F(KillPointSideWindow, WaitsInItsStep) {
  const fs::path task = base_ / "steps";
  WriteTaskFile(task, Steps(base_, "-c EXEC " + (base_ / "out" / "saved.zip").string()));
  ASSERT_EQ(LoadTaskFile(U16(task.string())), TaskFileRefusal::kNone);
  RunTaskList(*frame);
  ADD_FAILURE() << "the task ended without stopping in its step";
}

// ---- the table ----

class KillPointSideTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kRowVariable) != nullptr) GTEST_SKIP() << "the table does not run inside a row";
    if (!testsupport::ToolAvailable("zip") || !testsupport::ToolAvailable("7z")) GTEST_SKIP() << "zip or 7z missing";
  }

  // The row's folder: the user's sources and files, and the small archive of the later write.
  fs::path Prepare(const std::string& label) {
    const fs::path base = dir_.path() / label;
    for (const char* sub : {"src", "out", "config", "run", "small", "bin"}) fs::create_directories(base / sub);
    fs::permissions(base / "run", fs::perms::owner_all, fs::perm_options::replace);
    testsupport::WriteFileBytes(base / "src" / "a.txt", std::string(300 * 1024, 'a'));
    testsupport::WriteFileBytes(base / "src" / "b.txt", "the second file\n");
    testsupport::WriteFileBytes(base / "out" / "keep.txt", "the user's\n");
    testsupport::WriteFileBytes(base / "small" / "small.txt", "small\n");
    EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec zip -q \"$1\" small.txt", (base / "small").string(),
                       (base / "small.zip").string()})
                  .exitCode,
              0);
    // A mail program that shows it is open (its process id in base/at-question) and stays open
    // until the user sends or closes it.
    const fs::path mail = base / "bin" / "xdg-email";
    testsupport::WriteFileBytes(mail, "#!/bin/sh\necho $$ > '" + (base / "mail-open").string() + "'\nexec sleep 120\n");
    fs::permissions(mail, fs::perms::owner_all, fs::perm_options::replace);
    return base;
  }

  pid_t StartRow(const Row& row, const fs::path& base) {
    std::vector<std::string> env;
    for (const std::string& item : Environment(base)) {
      if (item.rfind("PATH=", 0) != 0) env.push_back(item);
    }
    env.push_back("PATH=" + (base / "bin").string() + ":" + std::getenv("PATH"));
    env.push_back("QT_QPA_PLATFORM=offscreen");
    if (row.window) {
      env.push_back(std::string(kRowVariable) + "=" + row.name);
      env.push_back(std::string(kBaseVariable) + "=" + base.string());
      return Start({"/proc/self/exe", "--gtest_filter=KillPointSideWindow.WaitsInItsStep"}, env, base / "row.log", nullptr);
    }
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    WriteTaskFile(base / "steps", Steps(base, "-c EMAIL"));
    return Start({std::string(VB_BIN_DIR) + "/velmorabinder", "-pf", (base / "steps").string()}, env, base / "row.log",
                 nullptr);
  }

  void RunRow(const Row& row, const Ending& ending) {
    const std::string label = std::string(row.name) + "-" + ending.Label();
    SCOPED_TRACE(label);
    const fs::path base = Prepare(label);
    const fs::path out = base / "out";
    std::optional<HangingFolder> hanging;
    if (row.sweepHeld) {
      hanging.emplace(base / "hang");
      if (!hanging->Serving()) GTEST_SKIP() << "no FUSE folder can be served here";
      // Remembered from earlier writes: the folder that hangs first, then the user's.
      testsupport::WriteFileBytes(base / "config" / "output-folders", (base / "hang").string() + "\n" + out.string() + "\n");
    }
    const pid_t pid = StartRow(row, base);
    ASSERT_GT(pid, 0);
    const auto log = [&] { return testsupport::ReadFileBytes(base / "row.log"); };
    const fs::path marker = base / (row.window ? "at-question" : "mail-open");
    int status = 0;
    if (!WaitFor([&] { return fs::exists(marker) && !testsupport::ReadFileBytes(marker).empty(); }, 120)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the step never came: " << log();
    }
    // What the task had written by then: the user's files and its saved zip, whole.
    const std::map<std::string, std::string> expected = FilesIn(out);
    ASSERT_EQ(expected.count("saved.zip"), 1u) << Listing(out);
    EXPECT_EQ(RunTool({"7z", "t", (out / "saved.zip").string()}).exitCode, 0);
    ::kill(pid, ending.first);
    bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (!row.window) {
      // The mail program is the user's to close; it is ended here only as the test's own child.
      const pid_t mail = std::atoi(testsupport::ReadFileBytes(marker).c_str());
      if (mail > 0) ::kill(mail, SIGKILL);
    }
    EXPECT_TRUE(ended) << "the process did not end on " << ending.Label() << " while its step waited: " << log();
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << log();
    hanging.reset();
    if (ending.Caught()) {
      EXPECT_TRUE(FilesIn(out) == expected) << Listing(out);
    }
    StartAnewAndWrite(base, "small.zip");
    std::map<std::string, std::string> after = expected;
    after["small.txt"] = "small\n";
    EXPECT_TRUE(WaitFor([&] { return FilesIn(out) == after; }, 10)) << Listing(out);
    EXPECT_TRUE(Hidden(out).empty()) << Listing(out);
  }

  testsupport::TempDir dir_;
};

TEST_F(KillPointSideTable, TheUserSFilesAndWhatATaskSavedSurviveASignalInItsStep) {
  const char* chosen = std::getenv("VB_KILL_POINTS");
  const std::string rows = chosen != nullptr ? chosen : "";
  // By default: the window at EXEC's question, and EMAIL waiting while a folder that hangs holds
  // the start-up sweep.
  const std::set<std::string> few = {"task-exec-HUP", "start-sweep-TERM"};
  for (const Row& row : kRows) {
    for (const Ending& ending : kEndings) {
      const std::string label = std::string(row.name) + "-" + ending.Label();
      const bool run = rows.empty() ? few.count(label) != 0 : rows == "all" || label.rfind(rows, 0) == 0;
      if (run) RunRow(row, ending);
    }
  }
}

// ---- the file-manager verbs: the program the host starts, stopped at its question or mid-write ----

// The program a row's host started: the one whose runtime folder is the row's (the host starts it
// in a session of its own, so it is no child of this test).
pid_t ProgramOfRow(const fs::path& base) {
  const std::string runtime = "XDG_RUNTIME_DIR=" + (base / "run").string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone).string() != std::string(VB_BIN_DIR) + "/velmorabinder") continue;
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    for (std::string item; std::getline(environment, item, '\0');) {
      if (item == runtime) return std::stoi(name);
    }
  }
  return -1;
}

class KillPointVerbTable : public KillPointSideTable {
 protected:
  // The user's folder holds the archive and the user's files; "Extract here" writes beside them.
  void RunVerbRow(const std::string& row, const Ending& ending) {
    const std::string label = row + "-" + ending.Label();
    SCOPED_TRACE(label);
    static testsupport::VirtualDisplay display;
    const std::string failure = display.Start();
    if (!failure.empty()) GTEST_SKIP() << failure;
    const fs::path base = Prepare(label);
    const fs::path out = base / "out";
    const bool question = row == "verb-extract-overwrite";
    // A big file, so that the write is still going when the signal comes.
    testsupport::WriteFileBytes(base / "src" / "big.bin", "");
    fs::resize_file(base / "src" / "big.bin", question ? 4096 : (64u << 20));
    if (question) testsupport::WriteFileBytes(out / "big.bin", "the user's own big.bin\n");
    ASSERT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec zip -q -1 \"$1\" big.bin", (base / "src").string(),
                       (out / "archive.zip").string()})
                  .exitCode,
              0);
    const std::map<std::string, std::string> before = FilesIn(out);
    std::vector<std::string> env;
    for (const std::string& item : Environment(base)) {
      if (item.rfind("QT_QPA_PLATFORM=", 0) != 0 && item.rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(item);
    }
    env.push_back("DISPLAY=" + display.Name());
    // The X libraries' own leaks are left out of the report.
    env.push_back("ASAN_OPTIONS=abort_on_error=1:detect_leaks=0");
    // The verbs are there once the extension is registered, as installing does.
    const auto registered = RunTool({std::string(VB_BIN_DIR) + "/vlshell-host", "--register"}, env);
    ASSERT_EQ(registered.exitCode, 0) << registered.output << registered.errors;
    const pid_t host = Start({std::string(VB_BIN_DIR) + "/vlshell-host", "invoke", "Extract here", (out / "archive.zip").string()},
                             env, base / "host.log", nullptr);
    ASSERT_GT(host, 0);
    pid_t program = -1;
    const KeyboardUser user(display.Name());
    const bool reached = WaitFor(
        [&] {
          if (program <= 0) program = ProgramOfRow(base);
          if (program <= 0) return false;
          // At the question: its window is up; mid-write: the hidden output has begun.
          return question ? !user.Await("Velmorabinder").empty() : !Hidden(out).empty();
        },
        120);
    // The host stays with the program it started, and ends with it.
    const auto hostEnds = [&] {
      if (!WaitFor([&] { return ::waitpid(host, nullptr, WNOHANG) == host; }, 20)) {
        ::kill(host, SIGKILL);
        ::waitpid(host, nullptr, 0);
      }
    };
    if (!reached) {
      if (program > 0) ::kill(program, SIGKILL);
      hostEnds();
      FAIL() << "the program never came to its " << (question ? "question" : "write") << ": " << Listing(out);
    }
    ::kill(program, ending.first);
    const bool ended = WaitFor([&] { return ::kill(program, 0) != 0; }, 20);
    if (!ended) ::kill(program, SIGKILL);
    hostEnds();
    EXPECT_TRUE(ended) << "the program did not end on " << ending.Label();
    std::map<std::string, std::string> expected = before;
    // A write that won the race stands whole under its name.
    const bool completed = !question && fs::exists(out / "big.bin") && fs::file_size(out / "big.bin") == (64u << 20);
    if (completed) expected["big.bin"] = testsupport::ReadFileBytes(out / "big.bin");
    if (ending.Caught()) {
      EXPECT_TRUE(FilesIn(out) == expected) << Listing(out);
    }
    StartAnewAndWrite(base, "small.zip");
    expected["small.txt"] = "small\n";
    EXPECT_TRUE(WaitFor([&] { return FilesIn(out) == expected; }, 10)) << Listing(out);
    fs::remove_all(base);
  }
};

TEST_F(KillPointVerbTable, TheUserSFilesSurviveASignalToTheProgramAFileManagerVerbStarted) {
  const char* chosen = std::getenv("VB_KILL_POINTS");
  const std::string rows = chosen != nullptr ? chosen : "";
  for (const char* row : {"verb-extract-overwrite", "verb-extract-mid-write"}) {
    for (const Ending& ending : kEndings) {
      const std::string label = std::string(row) + "-" + ending.Label();
      const bool run = rows.empty() ? label == "verb-extract-overwrite-TERM" : rows == "all" || label.rfind(rows, 0) == 0;
      if (run) RunVerbRow(row, ending);
    }
  }
}

}  // namespace
