// A window killed with kill -9 while it extracts leaves its hidden ".vbx..." file in the user's
// folder (nothing runs in a process killed so). The next start of the window and the next write
// into that folder remove such files whose writer is dead and whose record says they are its own;
// they leave alone a file a living writer holds, files of other names, and a user's file that
// only looks like one of ours. A remembered folder that does not answer does not hold the start.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "platform/output_registry.h"
#include "platform/pending_watch.h"
#include "support/fixture_tree.h"
#include "support/task_file.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::WriteFileBytes;

// Whether `holds` comes true within ten seconds.
bool Eventually(const std::function<bool()>& holds) {
  for (int i = 0; i < 200; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

class AbandonedOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(Path("config"));
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // A zip of one small file, made by zip, for a write that keeps a record.
  void MakeSmallZip(const fs::path& small) const {
    const fs::path src = Path("src");
    fs::create_directories(src);
    testsupport::WriteFileBytes(src / "small.txt", "small\n");
    ASSERT_EQ(testsupport::RunTool({"env", "-C", src.string(), "zip", "-q", small.string(), "small.txt"}).exitCode, 0);
  }

  // The settings' folder of pending records, as a first write makes it.
  fs::path MakePendingFolder() const {
    const fs::path pending = Path("config") / "pending";
    fs::create_directory(pending);
    fs::permissions(pending, fs::perms::owner_all, fs::perm_options::replace);
    return pending;
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_CONFIG_DIR=" + Path("config").string(),
            "VELMORABINDER_PROGRAM=" + kProgram, "HOME=" + temp_.path().string(), "QT_QPA_PLATFORM=offscreen",
            "DISPLAY=", "WAYLAND_DISPLAY="};
  }

  fs::path WriteTask(const std::vector<std::string>& lines, const std::string& name) const {
    const fs::path task = Path(name);
    testsupport::WriteTaskFile(task, lines);
    return task;
  }

  std::vector<std::string> HiddenFiles(const fs::path& folder) const {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (name.rfind(".vbx", 0) == 0) found.push_back(name);
    }
    return found;
  }

  // The window extracts the large archive into `folder` and is killed (-9) once its hidden file
  // has grown; the name of that file.
  std::string KillWindowWhileItExtracts(const fs::path& archive, const fs::path& folder, const std::string& name) {
    const std::vector<std::string> before = HiddenFiles(folder);
    const fs::path task = WriteTask({"-c OPEN " + archive.string(), "-c EXTRACT_TO " + folder.string(), "-c EXIT"}, name);
    const pid_t window = StartDetached({kProgram, "-pf", task.string()}, Environment());
    std::string hidden;
    for (int i = 0; i < 3000 && hidden.empty(); ++i) {
      for (const std::string& file : HiddenFiles(folder)) {
        if (std::find(before.begin(), before.end(), file) == before.end() && fs::file_size(folder / file) > (1u << 20)) {
          hidden = file;
        }
      }
      if (hidden.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(window, SIGKILL);
    int status = 0;
    ::waitpid(window, &status, 0);
    return hidden;
  }

  testsupport::TempDir temp_;
  fs::path runtime_;
};

TEST_F(AbandonedOutputs, HiddenFilesOfAKilledWindowGoAtTheNextStartOrWriteThere) {
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / "z.bin", std::string(size_t{300} << 20, '\0'));
  WriteFileBytes(src / "small.txt", "small\n");
  const fs::path big = Path("big.zip");
  const fs::path small = Path("small.zip");
  ASSERT_EQ(RunTool({"env", "-C", src.string(), "zip", "-q", "-1", big.string(), "z.bin"}).exitCode, 0);
  ASSERT_EQ(RunTool({"env", "-C", src.string(), "zip", "-q", small.string(), "small.txt"}).exitCode, 0);
  fs::remove(src / "z.bin");

  const fs::path out = Path("out");
  fs::create_directories(out);
  // Not ours to remove: a hidden file no record names (held and locked by some other program),
  // and other names.
  WriteFileBytes(out / ".vbx00000000aaaa", "a writer at work");
  const int held = ::open((out / ".vbx00000000aaaa").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  WriteFileBytes(out / ".vbxnothexnothex0", "another name");
  WriteFileBytes(out / "keep.txt", "the user's");

  const std::string first = KillWindowWhileItExtracts(big, out, "task-first");
  ASSERT_FALSE(first.empty()) << "the window wrote no hidden file";
  EXPECT_TRUE(fs::exists(out / first)) << "kill -9 leaves it: nothing runs in the killed window";
  // The sweep leaves alone what changed moments ago (its lock may still be coming).
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const RunOutcome start = RunWithInput({kProgram, "-pf", WriteTask({"-c EXIT"}, "task-exit").string()}, {}, Environment());
  EXPECT_EQ(start.exitCode, 0) << start.err;
  // The start sweeps beside its own path: it may finish a moment after a start this short.
  EXPECT_TRUE(Eventually([&] { return !fs::exists(out / first); })) << "the next start removes it";

  const std::string second = KillWindowWhileItExtracts(big, out, "task-second");
  ASSERT_FALSE(second.empty());
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const RunOutcome write = RunWithInput({kZtcmd, "extract", small.string(), "/", "-od", out.string()}, {}, Environment());
  EXPECT_EQ(write.exitCode, 0) << write.out;
  EXPECT_FALSE(fs::exists(out / second)) << "the next write into the folder removes it";
  EXPECT_EQ(testsupport::ReadFileBytes(out / "small.txt"), "small\n");

  EXPECT_TRUE(fs::exists(out / ".vbx00000000aaaa"));
  EXPECT_TRUE(fs::exists(out / ".vbxnothexnothex0"));
  EXPECT_TRUE(fs::exists(out / "keep.txt"));
  ::close(held);
}

// The user's own file of the hidden-name shape (extracted from an archive), nobody holding it,
// stays through later writes into the folder and later starts of the window.
TEST_F(AbandonedOutputs, AUsersFileOfTheHiddenNameShapeIsKept) {
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / ".vbx0123456789ab", "the user's data\n");
  WriteFileBytes(src / "other.txt", "other\n");
  const fs::path first = Path("first.zip");
  const fs::path second = Path("second.zip");
  ASSERT_EQ(RunTool({"env", "-C", src.string(), "zip", "-q", first.string(), ".vbx0123456789ab"}).exitCode, 0);
  ASSERT_EQ(RunTool({"env", "-C", src.string(), "zip", "-q", second.string(), "other.txt"}).exitCode, 0);
  const fs::path out = Path("out");
  fs::create_directories(out);
  // A list of folders remembered that is full: the oldest make room for a new one.
  std::string full;
  for (int i = 0; i < 300; ++i) full += Path("gone").string() + "/" + std::to_string(i) + "\n";
  WriteFileBytes(Path("config") / "output-folders", full);
  const RunOutcome extracted = RunWithInput({kZtcmd, "extract", first.string(), "/", "-od", out.string()}, {}, Environment());
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  ASSERT_TRUE(fs::exists(out / ".vbx0123456789ab"));
  const auto lines = [&] {
    std::vector<std::string> found;
    std::istringstream list(testsupport::ReadFileBytes(Path("config") / "output-folders"));
    for (std::string line; std::getline(list, line);) {
      if (line.rfind('/', 0) == 0) found.push_back(line);
    }
    return found;
  };
  EXPECT_LE(lines().size(), 256u);
  EXPECT_EQ(lines().back(), out.string());
  // Older than any quiet time a sweep could allow a writer.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const RunOutcome write = RunWithInput({kZtcmd, "extract", second.string(), "/", "-od", out.string()}, {}, Environment());
  EXPECT_EQ(write.exitCode, 0) << write.out;
  const RunOutcome start = RunWithInput({kProgram, "-pf", WriteTask({"-c EXIT"}, "task-exit").string()}, {}, Environment());
  EXPECT_EQ(start.exitCode, 0) << start.err;
  EXPECT_EQ(testsupport::ReadFileBytes(out / ".vbx0123456789ab"), "the user's data\n");
  // Each folder is remembered once however often it is written to; folders that are gone are
  // forgotten by the start.
  EXPECT_TRUE(Eventually([&] { return lines() == std::vector<std::string>{out.string()}; })) << lines().size();
  EXPECT_EQ(testsupport::ReadFileBytes(out / "other.txt"), "other\n");
}

// A process's record of what it makes is seen under its name only once it is whole: made under a
// hidden name, locked and sized there, then renamed. A sweep that met it earlier could take its
// lock first, and the writer would go on with no record at all. A record another process holds
// stays whatever its size, and so does a file of another size than a record's.
TEST_F(AbandonedOutputs, ARecordIsNamedOnlyOnceItIsWholeAndAHeldOneStays) {
  const fs::path small = Path("small.zip");
  ASSERT_NO_FATAL_FAILURE(MakeSmallZip(small));
  const fs::path pending = MakePendingFolder();
  const fs::path held = pending / "999999.00000000deadbeef";
  const fs::path odd = pending / "999998.00000000deadbeef";
  WriteFileBytes(held, "");
  WriteFileBytes(odd, "not a record");
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, pending.c_str(), IN_CREATE | IN_MOVED_TO), 0);

  const fs::path out = Path("out");
  fs::create_directories(out);
  const RunOutcome write = RunWithInput({kZtcmd, "extract", small.string(), "/", "-od", out.string()}, {}, Environment());
  EXPECT_EQ(write.exitCode, 0) << write.out;

  std::vector<std::string> created, named;
  alignas(inotify_event) char events[16384];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const std::string name = event->len > 0 ? event->name : "";
      ((event->mask & IN_CREATE) != 0 ? created : named).push_back(name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  ASSERT_FALSE(named.empty()) << "the writer kept no record";
  for (const std::string& name : created) EXPECT_EQ(name.rfind('.', 0), 0u) << name << " was made under its name";
  for (const std::string& name : named) {
    EXPECT_EQ(fs::file_size(pending / name),
              sizeof(platform::output_registry::Entry) * platform::pending_watch::kRecords) << name;
  }
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(testsupport::ReadFileBytes(odd), "not a record");
  ::close(holder);
}

// A process killed between making its record and naming it leaves the record under its hidden
// name (".<pid>.<16 hex digits>"), which no sweep read: it would stay for good. The next write
// removes such a record of a process that is gone, of a record's size or empty, as the maker
// leaves it before and after sizing it. It keeps one that is held, one whose maker lives, and
// other files of the folder.
TEST_F(AbandonedOutputs, AHalfMadeRecordOfAKilledProcessGoesAtTheNextWrite) {
  const fs::path small = Path("small.zip");
  ASSERT_NO_FATAL_FAILURE(MakeSmallZip(small));
  const fs::path pending = MakePendingFolder();
  // A real process, killed as the out-of-memory killer would kill it.
  const pid_t killed = StartDetached({"sleep", "100"}, Environment());
  ASSERT_GT(killed, 0);
  ::kill(killed, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  const std::string dead = "." + std::to_string(killed) + ".";
  const std::string living = "." + std::to_string(::getpid()) + ".";
  const std::string recordBytes(sizeof(platform::output_registry::Entry) * platform::pending_watch::kRecords, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    bool held;
    bool goes;
  };
  const Case cases[] = {
      {dead + "0123456789abcdef", "", false, true},
      {dead + "fedcba9876543210", recordBytes, false, true},
      {dead + "00000000deadbeef", "", true, false},
      {dead + "00000000cafe", "", false, false},
      {dead + "00000000cafe0000", "not a record", false, false},
      {living + "0123456789abcdef", "", false, false},
      {".notes", "", false, false},
  };
  std::vector<int> holders;
  for (const Case& c : cases) {
    WriteFileBytes(pending / c.name, c.bytes);
    if (!c.held) continue;
    holders.push_back(::open((pending / c.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holders.back(), LOCK_EX | LOCK_NB), 0);
  }
  const fs::path out = Path("out");
  fs::create_directories(out);
  const RunOutcome write = RunWithInput({kZtcmd, "extract", small.string(), "/", "-od", out.string()}, {}, Environment());
  EXPECT_EQ(write.exitCode, 0) << write.out;
  EXPECT_EQ(testsupport::ReadFileBytes(out / "small.txt"), "small\n");
  for (const Case& c : cases) EXPECT_EQ(fs::exists(pending / c.name), !c.goes) << c.name;
  for (const int holder : holders) ::close(holder);
}

#ifdef VB_FLAKY_FOLDER
// Whether `mount` is a mount point, from the table (a look at the folder itself would hang).
bool Mounted(const fs::path& mount) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    if (line.find(" " + mount.string() + " ") != std::string::npos) return true;
  }
  return false;
}

// A folder remembered from an earlier write that no longer answers (a dead network mount): the
// window still starts, and ends when its task says so.
TEST_F(AbandonedOutputs, ARememberedFolderThatHangsDoesNotHoldTheStart) {
  if (!fs::exists("/dev/fuse") || !testsupport::ToolAvailable("fusermount3")) GTEST_SKIP() << "no FUSE";
  const fs::path mount = Path("hang");
  fs::create_directories(mount);
  const pid_t server = StartDetached({VB_FLAKY_FOLDER, "--hang", mount.string()}, {"PATH=/usr/bin:/bin"});
  ASSERT_GT(server, 0);
  for (int i = 0; i < 500 && !Mounted(mount); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!Mounted(mount)) {
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    GTEST_SKIP() << "FUSE cannot mount here";
  }
  const fs::path out = Path("out");
  fs::create_directories(out);
  WriteFileBytes(Path("config") / "output-folders", mount.string() + "\n" + out.string() + "\n");
  // Without the sweep off the start path this waits as long as the folder does: for ever.
  const RunOutcome start =
      RunWithInput({"timeout", "-k", "5", "30", kProgram, "-pf", WriteTask({"-c EXIT"}, "task-exit").string()}, {},
                   Environment());
  RunTool({"fusermount3", "-u", "-z", mount.string()});
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  EXPECT_EQ(start.exitCode, 0) << start.err;
  // The folder that answers was swept and forgotten; the one that hangs is remembered still.
  const std::string list = testsupport::ReadFileBytes(Path("config") / "output-folders");
  EXPECT_NE(list.find(mount.string()), std::string::npos) << list;
}
#endif

}  // namespace
