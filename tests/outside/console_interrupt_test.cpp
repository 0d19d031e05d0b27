// "create" and "convert" interrupted while they write, as a user interrupts them: SIGINT, SIGTERM,
// SIGHUP or SIGKILL sent to ztcmd, or Ctrl-C at the terminal (SIGINT to its whole process
// group); or the program alone killed outright, as the out-of-memory killer does. Whatever the
// output (ISO, BIN, DAA, XDI, KVF, zip, 7z, volume sets), once the front end and the program it
// started have ended, the output folder holds no hidden file, and either nothing, with both
// saying the run was interrupted, or, when the signal came as the finished output was being
// renamed, the whole output, with both saying the run finished. A front end that outlives its
// signal ends by that same signal when the run was stopped; one whose program alone was killed
// removes what the program was writing and ends with 128 + 9.
//
// The test adopts the program once its front end is gone (a child subreaper), so that the
// program's own status can be read after SIGKILL took the front end.
//
// The moment is caught, not guessed: once the output is created, the program is stopped
// (SIGSTOP) again and again at random short intervals until it is seen in the middle of writing
// (a hidden output file with data and nothing under a final name); the signal goes out while it
// is stopped, and the program is let go on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

enum class Target {
  kFrontEnd,
  kGroup,    // Ctrl-C at the terminal reaches the front end and the program alike
  kProgram,  // the program alone, as the out-of-memory killer picks it
};

struct Interruption {
  const char* what;
  int signal;
  Target target;
};

const Interruption kInterruptions[] = {
    {"SIGINT to ztcmd", SIGINT, Target::kFrontEnd},
    {"SIGTERM to ztcmd", SIGTERM, Target::kFrontEnd},
    {"SIGKILL to ztcmd", SIGKILL, Target::kFrontEnd},
    {"SIGHUP to ztcmd", SIGHUP, Target::kFrontEnd},
    {"Ctrl-C (SIGINT to the group)", SIGINT, Target::kGroup},
    {"SIGKILL to the program alone", SIGKILL, Target::kProgram},
};

// How the run ended, as its two processes tell it.
struct Ending {
  int frontEnd = 0;            // the wait status of ztcmd
  std::optional<int> program;  // the program's, when it outlived ztcmd and came to us
};

bool ExitedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by ") + ::strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string Describe(const Ending& ending) {
  return "ztcmd: " + Describe(ending.frontEnd) +
         ", program: " + (ending.program ? Describe(*ending.program) : std::string("ended before ztcmd"));
}

// Every file of a folder with its size.
std::map<std::string, uintmax_t> Sizes(const fs::path& folder) {
  std::map<std::string, uintmax_t> sizes;
  for (const auto& item : fs::directory_iterator(folder)) sizes[item.path().filename().string()] = item.file_size();
  return sizes;
}

std::string Joined(const std::map<std::string, uintmax_t>& sizes) {
  std::string text;
  for (const auto& [name, size] : sizes) text += " " + name + " (" + std::to_string(size) + " bytes)";
  return text.empty() ? " (nothing)" : text;
}

struct Row {
  const char* name;
  // After "ztcmd"; OUT stands for the output folder, SRC for the sources, and LINK/NAME for a
  // symbolic link in a folder of its own that names OUT/NAME.
  std::vector<std::string> args;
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
    // The program is ours to wait for once ztcmd is gone.
    subreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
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
    if (subreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    delete sources_;
    sources_ = nullptr;
  }

  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
    ASSERT_TRUE(ready_) << "the source images could not be made";
    ASSERT_TRUE(subreaper_) << "cannot adopt the programs ztcmd leaves";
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
      if (value.rfind("LINK/", 0) == 0) {
        const fs::path link = Links() / value.substr(5);
        fs::create_directories(Links());
        fs::remove(link);
        fs::create_symlink(out_ / value.substr(5), link);
        value = link.string();
      }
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

  // The output of an uninterrupted run of the row: what a finished run leaves.
  std::map<std::string, uintmax_t> Finished(const Row& row) {
    static std::map<std::vector<std::string>, std::map<std::string, uintmax_t>> made;
    if (auto it = made.find(row.args); it != made.end()) return it->second;
    fs::remove_all(out_);
    fs::create_directory(out_);
    const pid_t frontEnd = Start(Expand(row.args));
    int status = 0;
    ::waitpid(frontEnd, &status, 0);
    EXPECT_TRUE(ExitedWithZero(status)) << row.name << " uninterrupted: " << Describe(status) << "\n" << Log();
    const std::map<std::string, uintmax_t> sizes = Sizes(out_);
    fs::remove_all(out_);
    return made[row.args] = sizes;
  }

  std::string Log() const { return testsupport::ReadFileBytes(temp_.path() / "ztcmd.log"); }

  fs::path Links() const { return temp_.path() / "links"; }

  // Runs the row and interrupts it in the middle of its writing; false when the run could not
  // be caught writing (it ended first), with the reason in `why`.
  bool InterruptWhileWriting(const Row& row, const Interruption& interruption, std::mt19937& random, bool firstTry,
                             std::string* why, Ending* ending) {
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
      ::waitpid(program, nullptr, WNOHANG);
      return false;
    }
    switch (interruption.target) {
      case Target::kFrontEnd: ::kill(frontEnd, interruption.signal); break;
      case Target::kGroup: ::kill(-frontEnd, interruption.signal); break;
      case Target::kProgram: ::kill(program, interruption.signal); break;
    }
    ::kill(program, SIGCONT);
    ::waitpid(frontEnd, &ending->frontEnd, 0);
    // A program that outlived ztcmd is ours now: its status says whether it finished.
    WaitEnded(program);
    EXPECT_TRUE(Ended(program)) << "the program goes on writing after its front end ended";
    if (!Ended(program)) ::kill(program, SIGKILL);
    int programStatus = 0;
    ending->program.reset();
    if (::waitpid(program, &programStatus, 0) == program) ending->program = programStatus;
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
        Ending ending;
        bool interrupted = false;
        for (int attempt = 0; attempt < 3 && !interrupted; ++attempt) {
          interrupted = InterruptWhileWriting(row, interruption, random, attempt == 0, &why, &ending);
        }
        ASSERT_TRUE(interrupted) << why;
        Judge(row, interruption, ending);
      }
    }
  }

  // The signal came while the output was being written. Either it stopped the run (nothing is
  // left, and nobody says the run succeeded) or it came as the finished output was being
  // renamed (the whole output is there, and both processes say the run finished).
  void Judge(const Row& row, const Interruption& interruption, const Ending& ending) {
    const FolderState left = Examine(out_);
    const std::map<std::string, uintmax_t> sizes = Sizes(out_);
    const std::string told = Describe(ending) + "\n" + Log();
    for (const std::string& name : left.names) {
      EXPECT_NE(name.rfind(".vbx", 0), 0u) << "a hidden file is left behind:" << Joined(sizes) << "\n" << told;
    }
    // A link written through stays a link, and nothing is written beside it.
    if (fs::exists(Links())) {
      for (const auto& item : fs::directory_iterator(Links())) EXPECT_TRUE(fs::is_symlink(item.path())) << item.path() << "\n" << told;
    }
    if (interruption.target == Target::kProgram) {
      // Killed while stopped in the middle of its writing, the program renamed nothing; ztcmd
      // removed what it was writing and tells how it ended.
      EXPECT_FALSE(left.finalName) << told;
      EXPECT_TRUE(WIFEXITED(ending.frontEnd) && WEXITSTATUS(ending.frontEnd) == 128 + SIGKILL) << told;
      return;
    }
    // ztcmd outlives every signal but SIGKILL and then tells how the program ended.
    const bool frontEndTells = interruption.signal != SIGKILL;
    if (!left.finalName) {
      if (frontEndTells) {
        EXPECT_TRUE(WIFSIGNALED(ending.frontEnd) && WTERMSIG(ending.frontEnd) == interruption.signal)
            << "an interrupted run must end ztcmd by the signal it received; " << told;
      } else {
        EXPECT_FALSE(ending.program && ExitedWithZero(*ending.program)) << "nothing was made, yet " << told;
      }
      return;
    }
    EXPECT_TRUE(frontEndTells ? ExitedWithZero(ending.frontEnd) : ending.program && ExitedWithZero(*ending.program))
        << "an output under its final name after an interrupted run:" << Joined(sizes) << "\n" << told;
    EXPECT_EQ(sizes, Finished(row)) << "the output left is not the one a finished run makes:" << Joined(sizes)
                                    << "\n" << told;
  }

  static TempDir* sources_;
  static bool ready_;
  static bool subreaper_;
  TempDir temp_;
  fs::path runtime_;
  fs::path out_;
};

TempDir* ConsoleInterrupts::sources_ = nullptr;
bool ConsoleInterrupts::ready_ = false;
bool ConsoleInterrupts::subreaper_ = false;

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

// The hidden file of an output through a link lies beside the file the link names, and that is
// where the program, ztcmd (after the program is killed outright) or a signal's handler removes
// it: the three rows meet the six interruptions.
TEST_F(ConsoleInterrupts, AnOutputThroughALinkLeavesNothingWhenInterrupted) {
  RunRows({
      {"zip through a link", {"convert", "SRC/source.iso", "-o", "LINK/l.zip"}},
      {"ISO through a link", {"create", "-o", "LINK/l.iso", "-add", "SRC/tree", "/"}},
      {"DAA through a link", {"convert", "SRC/source.iso", "-o", "LINK/l.daa"}},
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
