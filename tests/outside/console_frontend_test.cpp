// The console road end to end: ztcmd starting the main program and relaying its console, an
// independent reference front end in Python speaking the same protocol, and the main program
// started without a front end. Every run gets its own runtime folder (XDG_RUNTIME_DIR), so runs
// in parallel never meet.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

const std::string kScripts = std::string(VB_TEST_SOURCE_DIR) + "/outside";

const std::string kBanner =
    "\r\nVelmorabinder Version 1.0\r\n"
    "            Type ztcmd -? for help\r\n\r\n";

class ConsoleRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    work_ = temp_.path() / "work";
    fs::create_directory(work_);
  }

  std::vector<std::string> Environment(const std::string& program = kProgram) const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + program};
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input, Environment());
  }

  RunOutcome Reference(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), {"python3", kScripts + "/reference_frontend.py", kProgram});
    return RunWithInput(args, input, Environment());
  }

  // What is left in the rendezvous folder.
  std::vector<std::string> RendezvousNames() const {
    std::vector<std::string> names;
    const fs::path folder = runtime_ / "velmorabinder";
    if (!fs::exists(folder)) return names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    return names;
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path work_;
};

TEST_F(ConsoleRoad, BannerThenParseFailuresExactBytes) {
  struct Case {
    std::vector<std::string> args;
    std::string afterBanner;
  };
  const Case cases[] = {
      {{"create"}, "Bad parameter: create"},
      {{"listvd", "setvdnum", "2"}, "Bad parameter: setvdnum"},
      {{"setvdnum", "24"}, "Bad parameter: setvdnum"},
      {{"-Udf", "on"}, "Unrecognized parameter: -Udf"},
      {{"-joliet", "4"}, "Jolitet level must be from 0 tp 3.\r\nBad parameter: -joliet"},
      {{"-volsize", "127k"}, "Bad parameter: -volsize"},
      {{"-file-datetime", "02-30-1800:00:00:00"}, "Usage: -file-datetime mm-dd-yyyy:hh:mm:ss\r\nBad parameter: -file-datetime"},
  };
  for (const Case& c : cases) {
    RunOutcome outcome = Ztcmd(c.args);
    // The run closes the line its message left open.
    EXPECT_EQ(outcome.out, kBanner + c.afterBanner + "\r\n") << c.args[0];
    EXPECT_EQ(outcome.exitCode, 255) << c.args[0];  // -1
  }
  EXPECT_TRUE(RendezvousNames().empty());
}

TEST_F(ConsoleRoad, NoCommandAfterTheSwitchesFails) {
  RunOutcome outcome = Ztcmd({"-r", "-udf", "ON"});
  EXPECT_EQ(outcome.out, kBanner);
  EXPECT_EQ(outcome.exitCode, 255);
}

TEST_F(ConsoleRoad, ReferenceFrontEndSeesTheSameConsole) {
  const std::vector<std::vector<std::string>> runs = {
      {"-?"},
      {"create"},
      {"-joliet", "9"},
      {"list", (work_ / "missing.iso").string(), "/"},
  };
  for (const auto& args : runs) {
    RunOutcome ours = Ztcmd(args);
    RunOutcome theirs = Reference(args);
    EXPECT_EQ(ours.out, theirs.out) << args[0];
    EXPECT_EQ(ours.exitCode, theirs.exitCode) << args[0];
    EXPECT_TRUE(ours.out.starts_with(kBanner)) << args[0];
  }
  EXPECT_TRUE(RendezvousNames().empty());
}

TEST_F(ConsoleRoad, HelpPrintsTheUsageAndSucceeds) {
  RunOutcome outcome = Ztcmd({"-?"});
  ASSERT_TRUE(outcome.out.starts_with(kBanner));
  const std::string help = outcome.out.substr(kBanner.size());
  EXPECT_TRUE(help.starts_with("Usage:    ztcmd <command> [parameters] [-switches]\r\n\r\n<Commands>\r\n\r\n"));
  EXPECT_TRUE(help.ends_with(" -setpassword <password>   Set password for output file. \r\n"
                             "                Example: -setpassword 60917283\r\n"));
  EXPECT_EQ(outcome.exitCode, 0);
}

// Started by anything but a front end, the program must not take console arguments as a
// command: nothing is created, and no banner appears.
TEST_F(ConsoleRoad, DirectStartDoesNotRunAConsoleCommand) {
  const fs::path source = work_ / "in";
  fs::create_directory(source);
  testsupport::WriteFileBytes(source / "a.txt", "abc");
  const fs::path output = work_ / "out.iso";
  RunOutcome outcome =
      RunWithInput({kProgram, "create", "-o", output.string(), "-add", source.string(), "/"}, {}, Environment());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "velmorabinder: no display to show the main window on\n");
  EXPECT_EQ(outcome.exitCode, 2);
}

TEST_F(ConsoleRoad, StartUpExitsAndInternalRuns) {
  // "-vinit" alone ends start-up at once; with anything beside it, it is no such request.
  EXPECT_EQ(RunWithInput({kProgram, "-VINIT"}, {}, Environment()).exitCode, 0);
  EXPECT_EQ(RunWithInput({kProgram, "-vinit", "x"}, {}, Environment()).exitCode, 2);
  // An owned run parses from the third argument and prints on its own standard output, with no
  // banner (there is no front end).
  RunOutcome owned = RunWithInput({kProgram, "-ii2", "-?"}, {}, Environment());
  EXPECT_TRUE(owned.out.starts_with("Usage:    ztcmd <command> [parameters] [-switches]\r\n")) << owned.out;
  EXPECT_EQ(owned.exitCode, 0);
  RunOutcome bad = RunWithInput({kProgram, "-ii2", "-hwnd", "12345678", "-x"}, {}, Environment());
  EXPECT_EQ(bad.out, "Unrecognized parameter: -x\r\n");
  EXPECT_EQ(bad.exitCode, 255);
  // "create-lang-file" goes on into the windowed start, which ends at once for it.
  RunOutcome lang = Ztcmd({"create-lang-file"});
  EXPECT_EQ(lang.out, kBanner);
  EXPECT_EQ(lang.err, "");
  EXPECT_EQ(lang.exitCode, 0);
}

// The front end starts the program at once and holds it back on a pipe until its sockets listen.
// Started with that pipe by hand: a pipe closed without the word ends the program before it does
// anything; the word without sockets, or a variable that names no pipe, is a start like any other.
TEST_F(ConsoleRoad, ProgramWaitsForTheFrontEndsWord) {
  struct Case {
    const char* what;
    bool pipe;
    bool released;
    std::string value;  // empty: the pipe's read end
    int exitCode;
  };
  const Case cases[] = {
      {"front end gave up", true, false, "", 127},
      {"released, no sockets", true, true, "", 2},
      {"not a pipe", false, false, "1", 2},
      {"no number", false, false, "3x", 2},
      {"closed descriptor", false, false, "999", 2},
  };
  for (const Case& c : cases) {
    int fds[2] = {-1, -1};
    std::string value = c.value;
    if (c.pipe) {
      ASSERT_EQ(::pipe(fds), 0);
      if (c.released) {
        ASSERT_EQ(::write(fds[1], "\1", 1), 1);
      }
      ::close(fds[1]);
      value = std::to_string(fds[0]);
    }
    std::vector<std::string> environment = Environment();
    environment.push_back("VELMORABINDER_CONSOLE_RELEASE=" + value);
    const RunOutcome outcome = RunWithInput({kProgram, "-?"}, {}, environment);
    if (fds[0] >= 0) ::close(fds[0]);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(outcome.out, "") << c.what;
    EXPECT_EQ(outcome.err, c.exitCode == 2 ? "velmorabinder: no display to show the main window on\n" : "")
        << c.what;
  }
}

TEST_F(ConsoleRoad, MissingProgramIsReported) {
  const std::string missing = (work_ / "no-such-program").string();
  const RunOutcome outcome = RunWithInput({kZtcmd, "-?"}, {}, Environment(missing));
  EXPECT_EQ(outcome.exitCode, 127);
  EXPECT_EQ(outcome.err, "ztcmd: " + missing + ": No such file or directory\n");
  EXPECT_TRUE(RendezvousNames().empty());
}

// Sockets of the right names whose listener is not our parent: the program must not take them
// as its console.
TEST_F(ConsoleRoad, SocketsOfAnotherProcessAreNoConsole) {
  RunOutcome outcome = RunWithInput(
      {"python3", kScripts + "/impostor_frontend.py", kProgram, "-?"}, {}, Environment());
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "program exit 2\n");
}

TEST_F(ConsoleRoad, RelaysBothStreamsAndTheExitCode) {
  const std::string fake = kScripts + "/fake_backend.py";
  for (int code : {0, 7, 255}) {
    RunOutcome outcome =
        RunWithInput({kZtcmd, "exit", std::to_string(code)}, {}, Environment(fake));
    EXPECT_EQ(outcome.out, "bye");
    EXPECT_EQ(outcome.err, "to stderr");
    EXPECT_EQ(outcome.exitCode, code);
  }
}

// Only the exact markers go, wherever the reads split them; anything else passes unchanged.
TEST_F(ConsoleRoad, EchoMarkersAreTakenOutExactly) {
  const std::string fake = kScripts + "/fake_backend.py";
  RunOutcome outcome = RunWithInput({kZtcmd, "tricky"}, {}, Environment(fake));
  EXPECT_EQ(outcome.out, "a<b<E2>cd<E1x\r\n<E");
  EXPECT_EQ(outcome.exitCode, 0);
  RunOutcome reference =
      RunWithInput({"python3", kScripts + "/reference_frontend.py", fake, "tricky"}, {}, Environment(fake));
  EXPECT_EQ(reference.out, outcome.out);
}

// A front end killed with SIGKILL leaves its names behind; the next front end removes them,
// and leaves alone those of a front end that still holds its lock.
TEST_F(ConsoleRoad, StaleNamesAreSweptLiveOnesKept) {
  const fs::path folder = runtime_ / "velmorabinder";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  for (const char* name : {"424242cout", "424242cin", "424242cerr", "qeto_sem_424242", "535353cout",
                           "qeto_sem_535353"}) {
    testsupport::WriteFileBytes(folder / name, "");
  }
  const int held = ::open((folder / "qeto_sem_535353").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  RunOutcome outcome = Ztcmd({"-?"});
  EXPECT_EQ(outcome.exitCode, 0);
  std::vector<std::string> left = RendezvousNames();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"535353cout", "qeto_sem_535353"}));
  ::close(held);
}

TEST_F(ConsoleRoad, EchoMarkersThroughAPseudoTerminal) {
  if (testsupport::RunTool({"python3", "-c", "import pexpect"}).exitCode != 0) {
    GTEST_SKIP() << "python3-pexpect is not installed";
  }
  testsupport::ToolResult result =
      testsupport::RunTool({"python3", kScripts + "/echo_markers_pty.py", kZtcmd, kScripts + "/fake_backend.py"},
                           {"XDG_RUNTIME_DIR=" + runtime_.string()});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
}

std::string Formatted(const char* format, const char* a, const char* b, const char* c) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

// A zip made by zip(1) with a dated file and a dated empty folder, in UTC.
fs::path MakeDatedZip(const fs::path& work) {
  const fs::path tree = work / "dated";
  fs::create_directories(tree / "d");
  testsupport::WriteFileBytes(tree / "a.txt", "hello\n");
  const std::vector<std::string> utc = {"TZ=UTC"};
  EXPECT_EQ(testsupport::RunTool({"touch", "-d", "2020-01-02 03:04:00", (tree / "a.txt").string(), (tree / "d").string()},
                                 utc).exitCode, 0);
  const fs::path zip = work / "dated.zip";
  const fs::path before = fs::current_path();
  fs::current_path(tree);
  EXPECT_EQ(testsupport::RunTool({"zip", "-q", "-r", zip.string(), "a.txt", "d"}, utc).exitCode, 0);
  fs::current_path(before);
  return zip;
}

// The listing as the console shows it, byte for byte, and the same through the reference front
// end; then the extraction's percent line.
TEST_F(ConsoleRoad, ListingAndPercentLinesExactBytes) {
  if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
  const fs::path zip = MakeDatedZip(work_);
  const std::vector<std::string> utc = {"TZ=UTC", "XDG_RUNTIME_DIR=" + runtime_.string(),
                                        "VELMORABINDER_PROGRAM=" + kProgram};
  RunOutcome listed = RunWithInput({kZtcmd, "list", zip.string(), "/"}, {}, utc);
  const std::string expected = kBanner + "\r\nObjects in \\:\r\n\r\n" +
                               Formatted("%-18s  %-18s  %s\r\n", "2020-01-02 03:04", "<DIR>", "d") +
                               Formatted("%-18s  %18s  %s\r\n", "2020-01-02 03:04", "6", "a.txt") +
                               "1 Files, 3 Folders  6 bytes\r\n\r\n";
  EXPECT_EQ(listed.out, expected);
  EXPECT_EQ(listed.exitCode, 0);
  RunOutcome reference =
      RunWithInput({"python3", kScripts + "/reference_frontend.py", kProgram, "list", zip.string(), "/"}, {}, utc);
  EXPECT_EQ(reference.out, listed.out);
  EXPECT_EQ(reference.exitCode, listed.exitCode);

  const fs::path out = work_ / "out";
  RunOutcome extracted = RunWithInput({kZtcmd, "extract", zip.string(), "/a.txt", "-od", out.string()}, {}, utc);
  EXPECT_NE(extracted.out.find(" ...     0%\b\b\b\b\b\b  100%\r\n"), std::string::npos) << extracted.out;
  EXPECT_EQ(testsupport::ReadFileBytes(out / "a.txt"), "hello\n");
  EXPECT_EQ(extracted.exitCode, 0);
}

// The archive library is loaded by the first archive: a command on a disc image never maps it,
// one on a zip archive does. The dynamic loader reports each library it maps (LD_DEBUG).
TEST_F(ConsoleRoad, ArchiveLibraryIsLoadedOnlyForArchives) {
  if (!testsupport::ToolAvailable("zip") || !testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "zip or xorriso missing";
  const fs::path zip = MakeDatedZip(work_);
  const fs::path iso = work_ / "dated.iso";
  ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(),
                                  (work_ / "dated").string()}).exitCode, 0);
  std::vector<std::string> environment = Environment();
  environment.push_back("LD_DEBUG=files");
  struct Case {
    fs::path document;
    bool loadsLibrary;
  };
  for (const Case& c : {Case{iso, false}, Case{zip, true}}) {
    RunOutcome listed = RunWithInput({kZtcmd, "list", c.document.string(), "/"}, {}, environment);
    EXPECT_EQ(listed.exitCode, 0) << c.document;
    EXPECT_NE(listed.out.find("a.txt"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err.find("/7z.so") != std::string::npos, c.loadsLibrary) << c.document;
  }
}

// The same question answered by both front ends from the same input: same console, same result.
TEST_F(ConsoleRoad, ReferenceFrontEndAnswersAQuestionTheSame) {
  if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
  const fs::path zip = MakeDatedZip(work_);
  for (const char* answer : {"n\n", "y\n", ""}) {
    const fs::path out = work_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "a.txt", "old");
    RunOutcome ours = Ztcmd({"extract", zip.string(), "/a.txt", "-od", out.string()}, answer);
    const std::string oursFile = testsupport::ReadFileBytes(out / "a.txt");
    testsupport::WriteFileBytes(out / "a.txt", "old");
    RunOutcome theirs = Reference({"extract", zip.string(), "/a.txt", "-od", out.string()}, answer);
    EXPECT_EQ(ours.out, theirs.out) << answer;
    EXPECT_EQ(ours.exitCode, theirs.exitCode) << answer;
    EXPECT_EQ(oursFile, testsupport::ReadFileBytes(out / "a.txt")) << answer;
    EXPECT_NE(ours.out.find("(Yes/No/YesAll/NoAll/Cancel):"), std::string::npos);
    if (*answer == '\0') {
      EXPECT_EQ(ours.exitCode, 255);  // end of input at the question: cancelled, failure
      EXPECT_EQ(oursFile, "old");
    }
    if (*answer == 'y') {
      EXPECT_EQ(oursFile, "hello\n");
    }
    if (*answer == 'n') {
      EXPECT_EQ(oursFile, "old");
    }
  }
}

TEST_F(ConsoleRoad, PasswordTypedAtThePromptWithEchoOff) {
  if (testsupport::RunTool({"python3", "-c", "import pexpect"}).exitCode != 0) {
    GTEST_SKIP() << "python3-pexpect is not installed";
  }
  if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
  const fs::path tree = work_ / "secret";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "a.txt", "classified");
  const fs::path archive = work_ / "p.7z";
  ASSERT_EQ(testsupport::RunTool({"7z", "a", "-bd", "-pPW7", archive.string(), (tree / "a.txt").string()}).exitCode, 0);
  const fs::path out = work_ / "out";
  testsupport::ToolResult result = testsupport::RunTool(
      {"python3", kScripts + "/password_pty.py", kZtcmd, archive.string(), out.string(), "PW7"}, Environment());
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(testsupport::ReadFileBytes(out / "a.txt"), "classified");
  // A wrong one first: the program says so, asks again, and the right one still works.
  const fs::path again = work_ / "again";
  result = testsupport::RunTool(
      {"python3", kScripts + "/password_pty.py", kZtcmd, archive.string(), again.string(), "PW7", "nope"},
      Environment());
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(testsupport::ReadFileBytes(again / "a.txt"), "classified");
}

// Runs ztcmd with a pipe on its input that stays open, so that a question waits, and its output
// read until `until` appears. Returns ztcmd's pid (0 on failure); the back end is its child.
struct HeldRun {
  pid_t ztcmd = 0;
  pid_t backEnd = 0;
  int input = -1;
  int output = -1;
  std::string seen;
};

bool ReadUntil(HeldRun& run, const std::string& until) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (run.seen.find(until) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd{run.output, POLLIN, 0};
    if (::poll(&fd, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(run.output, buffer, sizeof buffer);
    if (n <= 0) return false;
    run.seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

pid_t OnlyChildOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// Waits for a process that ended up as our child; its exit code, or -1 when it did not end in
// time (then it is killed).
int WaitForExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class KilledFrontEnd : public ConsoleRoad {
 protected:
  void SetUp() override {
    ConsoleRoad::SetUp();
    if (IsSkipped()) return;
    // The back end outlives the killed front end; it must become our child to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  HeldRun Start(const std::vector<std::string>& args) {
    int in[2], out[2];
    HeldRun run;
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return run;
    std::vector<std::string> argv = {kZtcmd};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> environment = Environment();
    run.ztcmd = ::fork();
    if (run.ztcmd == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> raw;
      for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    run.input = in[1];
    run.output = out[0];
    return run;
  }

  // Kills the front end, then expects the back end to notice and end as an interrupted run: in
  // time, and not with 0, which would say that it finished its work.
  void KillAndExpectBackEndGone(HeldRun& run) {
    run.backEnd = OnlyChildOf(run.ztcmd);
    ASSERT_GT(run.backEnd, 0);
    ASSERT_EQ(::kill(run.ztcmd, SIGKILL), 0);
    int status = 0;
    ::waitpid(run.ztcmd, &status, 0);
    const int code = WaitForExit(run.backEnd);
    EXPECT_NE(code, -1) << "the back end did not end";
    EXPECT_NE(code, 0) << "an interrupted run reported success";
    ::close(run.input);
    ::close(run.output);
  }

  // The next run works and leaves nothing behind of the killed one.
  void ExpectNextRunClean() {
    RunOutcome next = Ztcmd({"-?"});
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_TRUE(next.out.starts_with(kBanner));
    EXPECT_TRUE(RendezvousNames().empty());
  }

  // A zip made by zip(1), with a.txt and `manyFiles` small members.
  fs::path MakeZip(const std::string& name, int manyFiles) {
    const fs::path tree = work_ / (name + "-tree");
    fs::create_directories(tree);
    testsupport::WriteFileBytes(tree / "a.txt", "hello\n");
    for (int i = 0; i < manyFiles; ++i) {
      testsupport::WriteFileBytes(tree / ("member-" + std::to_string(i) + ".txt"), std::to_string(i));
    }
    const fs::path zip = work_ / (name + ".zip");
    const fs::path before = fs::current_path();
    fs::current_path(tree);
    testsupport::ToolResult made = testsupport::RunTool({"zip", "-q", "-0", "-r", zip.string(), "."});
    fs::current_path(before);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return zip;
  }
};

TEST_F(KilledFrontEnd, WhileAQuestionWaits) {
  if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
  const fs::path iso = MakeZip("q", 0);
  const fs::path out = work_ / "out";
  fs::create_directories(out);
  testsupport::WriteFileBytes(out / "a.txt", "old");
  HeldRun run = Start({"extract", iso.string(), "/a.txt", "-od", out.string()});
  ASSERT_GT(run.ztcmd, 0);
  ASSERT_TRUE(ReadUntil(run, "Cancel):")) << run.seen;
  KillAndExpectBackEndGone(run);
  EXPECT_EQ(testsupport::ReadFileBytes(out / "a.txt"), "old");
  ExpectNextRunClean();
}

// Every member prints a progress line. Once we stop reading ztcmd's output, the pipe and the
// sockets fill and the back end waits in a write: killing ztcmd then catches it mid-run.
TEST_F(KilledFrontEnd, InTheMiddleOfALargeExtract) {
  if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
  constexpr int kMembers = 6000;
  const fs::path zip = MakeZip("big", kMembers);
  const fs::path out = work_ / "out";
  HeldRun run = Start({"extract", zip.string(), "/", "-od", out.string()});
  ASSERT_GT(run.ztcmd, 0);
  ASSERT_TRUE(ReadUntil(run, "%")) << run.seen;
  KillAndExpectBackEndGone(run);
  const auto extracted = std::distance(fs::directory_iterator(out), fs::directory_iterator());
  EXPECT_LT(extracted, kMembers);
  ExpectNextRunClean();
}

}  // namespace
