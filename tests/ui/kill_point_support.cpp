/*
 * Starts processes in a controlled setting and reads back what they leave on disk. Environment
 * turns a row's base folder into the child's variables, Start spawns a process with them, and
 * WaitFor polls while the caller looks for a marker or an exit. FilesIn takes the snapshot that
 * Hidden and Listing build on, so a folder can be compared before and after a signal.
 * StartAnewAndWrite then runs the programs again over the same base.
 */
#include "kill_point_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/fixture_tree.h"

extern char** environ;

namespace killpoint {

// The result becomes part of a row's label, which is matched against VB_KILL_POINTS: SIGHUP on
// task-exec gives task-exec-HUP.
std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "TERM";
    case SIGINT: return "INT";
    case SIGHUP: return "HUP";
    case SIGKILL: return "KILL";
    case SIGQUIT: return "QUIT";
    default: return std::to_string(signal);
  }
}

void WriteTaskFile(const fs::path& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    // A zero byte after each char is UTF-16LE for ASCII text only. "-c EXIT" with its CR LF is 9
    // characters, so 18 bytes, with no byte order mark.
    for (const char c : line + "\r\n") bytes += std::string{c, '\0'};
  }
  testsupport::WriteFileBytes(path, bytes);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// Maps names to whole contents, so comparing two results with == also finds changed bytes. A
// missing folder gives an empty map.
std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& item : fs::directory_iterator(folder)) {
    files[item.path().filename().string()] = testsupport::ReadFileBytes(item.path());
  }
  return files;
}

std::vector<std::string> Environment(const fs::path& base) {
  const bool freshUser = fs::exists(base / "home");
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Inherited values go first, since the row's own are appended below. GTEST_ settings would
    // otherwise reach a row that is this test program started again.
    if (text.rfind("VELMORABINDER_CONFIG_DIR=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
        text.rfind("GTEST_", 0) == 0 ||
        (freshUser && (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0))) {
      continue;
    }
    env.push_back(text);
  }
  if (freshUser) {
    env.push_back("HOME=" + (base / "home").string());
  } else {
    env.push_back("VELMORABINDER_CONFIG_DIR=" + (base / "config").string());
  }
  env.push_back("XDG_RUNTIME_DIR=" + (base / "run").string());
  return env;
}

pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
            int* input, const fs::path& workFolder, bool ownGroup) {
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the child, which would otherwise never see end of
  // file on its own input.
  if (input != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (input != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The actions run in order, so a relative log path is opened before the folder changes.
  if (!workFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
  std::vector<char*> args;
  // These pointers borrow from argv and env, which must stay unchanged until the spawn returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envs;
  for (const std::string& item : env) envs.push_back(const_cast<char*>(item.c_str()));
  envs.push_back(nullptr);
  // A row is started as a user's shell starts a program in the foreground: a test run from a
  // background job would otherwise hand down SIGINT and SIGQUIT ignored, and the Ctrl-C rows
  // would wait for a signal that never arrives.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&defaults, signal);
  sigset_t noneBlocked;
  // A blocked signal mask also survives exec, and would leave the row's signal pending.
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A group of its own: the whole of it (ztcmd and the program it starts) can be killed at once,
  // as a closed terminal or a killed session kills it.
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = -1;
  // args[0] is taken as a path, with no PATH search.
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envs.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The caller owns the write end, also when the spawn failed; closing it ends the child's input.
  if (input != nullptr) {
    ::close(pipeFds[0]);
    *input = pipeFds[1];
  }
  return pid;
}

// The condition is tested before the clock, so it runs at least once, and not again after it
// holds; callers can therefore reap a child with waitpid inside it.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::set<std::string> Hidden(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : FilesIn(folder)) {
    if (name.rfind(".vbx", 0) == 0) names.insert(name);
  }
  return names;
}

void StartAnewAndWrite(const fs::path& base, const std::string& archive) {
  const fs::path task = base / "task";
  WriteTaskFile(task, {"-c EXIT"});
  std::vector<std::string> env = Environment(base);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  const auto start = RunTool({"timeout", "60", std::string(VB_BIN_DIR) + "/velmorabinder", "-pf", task.string()}, env);
  EXPECT_EQ(start.exitCode, 0) << start.output << start.errors;
  const auto write = RunTool({"timeout", "60", std::string(VB_BIN_DIR) + "/ztcmd", "extract",
                              (base / archive).string(), "/", "-od", (base / "out").string()},
                             Environment(base));
  EXPECT_EQ(write.exitCode, 0) << write.output << write.errors;
}

std::string Listing(const fs::path& folder) {
  std::string text = "the folder holds:";
  for (const auto& [name, bytes] : FilesIn(folder)) text += " " + name + " (" + std::to_string(bytes.size()) + ")";
  return text;
}

}  // namespace killpoint
