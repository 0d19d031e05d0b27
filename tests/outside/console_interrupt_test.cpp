// "create" and "convert" interrupted while they write, as a user interrupts them: SIGINT, SIGTERM,
// SIGHUP or SIGKILL sent to ztcmd, or Ctrl-C at the terminal (SIGINT to its whole process
// group). Whatever the output (ISO, BIN, DAA, XDI, KVF, zip, 7z, volume sets), once the front
// end and the program it started have ended, the output folder holds nothing: no file under a
// final name and no hidden one.
//
// The moment is caught, not guessed: once the output is created, the program is stopped
// (SIGSTOP) again and again at random short intervals until it is seen in the middle of writing
// (a hidden output file with data and nothing under a final name); the signal goes out while it
// is stopped, and the program is let go on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// Random bytes (compressors cannot shrink them, so every writer works through all of them).
std::string RandomBytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// The state of a process from /proc: 'R', 'S', 'T', 'Z', ...; 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The program ztcmd started: the process whose parent it is.
pid_t ChildOf(pid_t parent) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (DIR* proc = ::opendir("/proc")) {
      pid_t found = -1;
      while (const dirent* item = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
        if (pid > 0 && ParentOf(pid) == parent) found = pid;
      }
      ::closedir(proc);
      if (found > 0) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

bool Ended(pid_t pid) {
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

void WaitEnded(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!Ended(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Stops the process and waits until it is stopped; false when it ended instead.
bool Stop(pid_t pid) {
  ::kill(pid, SIGSTOP);
  for (;;) {
    const char state = ProcessState(pid);
    if (state == 'T' || state == 't') return true;
    if (state == 0 || state == 'Z' || state == 'X') return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

struct FolderState {
  std::vector<std::string> names;  // everything in the folder
  bool finalName = false;          // a file that is not hidden
  bool hiddenWithData = false;     // a hidden output file with bytes in it
};

FolderState Examine(const fs::path& folder) {
  FolderState state;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    state.names.push_back(name);
    if (name.rfind(".vbx", 0) != 0) {
      state.finalName = true;
    } else {
      std::error_code error;
      if (fs::file_size(item.path(), error) > 0 && !error) state.hiddenWithData = true;
    }
  }
  return state;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text.empty() ? " (nothing)" : text;
}

struct Interruption {
  const char* what;
  int signal;
  bool wholeGroup;  // Ctrl-C at the terminal reaches the front end and the program alike
};

const Interruption kInterruptions[] = {
    {"SIGINT to ztcmd", SIGINT, false},   {"SIGTERM to ztcmd", SIGTERM, false},
    {"SIGKILL to ztcmd", SIGKILL, false}, {"SIGHUP to ztcmd", SIGHUP, false},
    {"Ctrl-C (SIGINT to the group)", SIGINT, true},
};

struct Row {
  const char* name;
  std::vector<std::string> args;  // after "ztcmd"; OUT stands for the output folder, SRC for the sources
};

class ConsoleInterrupts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram) || !testsupport::ToolAvailable("xorriso")) return;
    sources_ = new TempDir();
    std::mt19937_64 random(20240917);
    const fs::path tree = sources_->path() / "tree";
    fs::create_directories(tree / "sub");
    // Big enough that every writer is seen at work between two stops, small enough to stay quick.
    for (int i = 0; i < 4; ++i) {
      testsupport::WriteFileBytes(tree / (i % 2 ? "sub" : ".") / ("file" + std::to_string(i) + ".bin"),
                                  RandomBytes(random, 3 << 19));
    }
    for (int i = 0; i < 150; ++i) {
      testsupport::WriteFileBytes(tree / "sub" / ("small" + std::to_string(i) + ".txt"), RandomBytes(random, 4096));
    }
    const fs::path iso = sources_->path() / "source.iso";
    const testsupport::ToolResult made =
        testsupport::RunTool({"xorriso", "-outdev", iso.string(), "-joliet", "on", "-map", tree.string(), "/"});
    if (made.exitCode != 0) return;
    // A DAA of the same files, to convert into an ISO.
    const fs::path runtime = sources_->path() / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const RunOutcome daa = RunWithInput({kZtcmd, "convert", iso.string(), "-o", (sources_->path() / "source.daa").string()},
                                        {}, {"XDG_RUNTIME_DIR=" + runtime.string(), "VELMORABINDER_PROGRAM=" + kProgram});
    ready_ = daa.exitCode == 0;
  }

  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }

  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
    ASSERT_TRUE(ready_) << "the source images could not be made";
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    out_ = temp_.path() / "out";
  }

  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    std::vector<std::string> expanded{kZtcmd};
    for (const std::string& arg : args) {
      std::string value = arg;
      if (value.rfind("OUT/", 0) == 0) value = (out_ / value.substr(4)).string();
      if (value.rfind("SRC/", 0) == 0) value = (sources_->path() / value.substr(4)).string();
      expanded.push_back(value);
    }
    return expanded;
  }

  // Starts ztcmd in a process group of its own, its input at its end, its output in a log.
  pid_t Start(const std::vector<std::string>& argv) const {
    const std::string log = (temp_.path() / "ztcmd.log").string();
    const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime_.string(),
                                                  "VELMORABINDER_PROGRAM=" + kProgram,
                                                  "VELMORABINDER_CONFIG_DIR=" + (temp_.path() / "config").string()};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
  }

  std::string Log() const { return testsupport::ReadFileBytes(temp_.path() / "ztcmd.log"); }

  // Runs the row and interrupts it in the middle of its writing; false when the run could not
  // be caught writing (it ended first), with the reason in `why`.
  bool InterruptWhileWriting(const Row& row, const Interruption& interruption, std::mt19937& random, bool firstTry,
                             std::string* why) {
    fs::remove_all(out_);
    fs::create_directory(out_);
    const pid_t frontEnd = Start(Expand(row.args));
    const pid_t program = ChildOf(frontEnd);
    if (program < 0) {
      ::kill(-frontEnd, SIGKILL);
      ::waitpid(frontEnd, nullptr, 0);
      *why = "the program never started";
      return false;
    }
    // A few more looks after the first one that sees data, so that the moment varies (none when
    // a first try came too late).
    int laterLooks = firstTry ? static_cast<int>(random() % 4) : 0;
    bool caught = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Left alone until its output is created (each stop slows it down), then looked at closely.
    while (Clock::now() < deadline && !Ended(program) && Examine(out_).names.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      if (!Stop(program)) break;
      const FolderState state = Examine(out_);
      if (state.finalName) break;
      if (state.hiddenWithData && laterLooks-- == 0) {
        caught = true;
        break;
      }
      ::kill(program, SIGCONT);
    }
    if (!caught) {
      *why = "no hidden file with data was seen before the run ended or a file appeared under a final name; the "
             "folder holds" +
             Joined(Examine(out_).names) + "\n" + Log();
      ::kill(-frontEnd, SIGKILL);
      ::kill(program, SIGKILL);
      ::waitpid(frontEnd, nullptr, 0);
      WaitEnded(program);
      return false;
    }
    if (interruption.wholeGroup) {
      ::kill(-frontEnd, interruption.signal);
    } else {
      ::kill(frontEnd, interruption.signal);
    }
    ::kill(program, SIGCONT);
    int status = 0;
    ::waitpid(frontEnd, &status, 0);
    WaitEnded(program);
    EXPECT_TRUE(Ended(program)) << "the program goes on writing after its front end ended";
    if (!Ended(program)) ::kill(program, SIGKILL);
    return true;
  }

  void RunRows(const std::vector<Row>& rows) {
    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 random(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    size_t turn = 0;
    for (const Row& row : rows) {
      // Every output meets two of the interruptions, and every interruption many outputs.
      for (int round = 0; round < 2; ++round, ++turn) {
        const Interruption& interruption = kInterruptions[turn % std::size(kInterruptions)];
        SCOPED_TRACE(std::string(row.name) + ", " + interruption.what);
        std::string why;
        bool interrupted = false;
        for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
          interrupted = InterruptWhileWriting(row, interruption, random, attempt == 0, &why);
        }
        ASSERT_TRUE(interrupted) << why;
        const FolderState left = Examine(out_);
        EXPECT_TRUE(left.names.empty()) << "left behind:" << Joined(left.names) << "\n" << Log();
      }
    }
  }

  static TempDir* sources_;
  static bool ready_;
  TempDir temp_;
  fs::path runtime_;
  fs::path out_;
};

TempDir* ConsoleInterrupts::sources_ = nullptr;
bool ConsoleInterrupts::ready_ = false;

TEST_F(ConsoleInterrupts, CreateLeavesNothingWhenInterrupted) {
  RunRows({
      {"ISO", {"create", "-o", "OUT/c.iso", "-add", "SRC/tree", "/"}},
      {"BIN", {"create", "-o", "OUT/c.bin", "-add", "SRC/tree", "/"}},
      {"DAA", {"create", "-o", "OUT/c.daa", "-add", "SRC/tree", "/"}},
      {"XDI", {"create", "-o", "OUT/c.xdi", "-add", "SRC/tree", "/"}},
      {"KVF", {"create", "-o", "OUT/c.kvf", "-add", "SRC/tree", "/"}},
      {"zip", {"create", "-o", "OUT/c.zip", "-add", "SRC/tree", "/"}},
      {"7z", {"create", "-o", "OUT/c.7z", "-add", "SRC/tree", "/"}},
      {"DAA volumes", {"create", "-o", "OUT/v.daa", "-volsize", "2M", "-add", "SRC/tree", "/"}},
      {"ISO as KVF volumes", {"create", "-o", "OUT/v.iso", "-volsize", "2M", "-add", "SRC/tree", "/"}},
      {"7z volumes", {"create", "-o", "OUT/v.7z", "-volsize", "2M", "-add", "SRC/tree", "/"}},
  });
}

TEST_F(ConsoleInterrupts, ConvertLeavesNothingWhenInterrupted) {
  RunRows({
      {"ISO", {"convert", "SRC/source.daa", "-o", "OUT/c.iso"}},
      {"BIN", {"convert", "SRC/source.iso", "-o", "OUT/c.bin"}},
      {"DAA", {"convert", "SRC/source.iso", "-o", "OUT/c.daa"}},
      {"XDI", {"convert", "SRC/source.iso", "-o", "OUT/c.xdi"}},
      {"KVF", {"convert", "SRC/source.iso", "-o", "OUT/c.kvf"}},
      {"zip", {"convert", "SRC/source.iso", "-o", "OUT/c.zip"}},
      {"7z", {"convert", "SRC/source.iso", "-o", "OUT/c.7z"}},
      {"XDI volumes", {"convert", "SRC/source.iso", "-o", "OUT/v.xdi", "-volsize", "2M"}},
      {"zip volumes", {"convert", "SRC/source.iso", "-o", "OUT/v.zip", "-volsize", "2M"}},
  });
}

}  // namespace
