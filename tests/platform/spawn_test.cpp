/*
 * Runs real child processes through SpawnProgram and collects their status with WaitForProgram or
 * the waiter thread. Most cases go through Sh, which wraps a small script in an argument vector,
 * so the child itself can report what it received. A failed start shows up as -1 from
 * SpawnProgram, with the cause in GetLastSystemError.
 */
#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/spawn.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::SpawnProgram;
using platform::WaitForProgram;

namespace {

std::vector<std::string> Sh(const std::string& script, std::vector<std::string> rest = {}) {
  // With -c, the word after the script becomes $0. The second "sh" fills that place, so rest
  // starts at $1 and appears whole in "$@".
  std::vector<std::string> argv{"sh", "-c", script, "sh"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

TEST(Spawn, HandsEveryArgumentOverUnchanged) {
  char tmpl[] = "/tmp/vb-spawn-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string out = std::string(tmpl) + "/args";
  const std::vector<std::string> args{"a b", "$(touch pwned)", "", "'\"", "*", "line\nbreak", "-x"};
  // printf writes each argument between markers; no shell ever reads the arguments themselves.
  ::setenv("OUT", out.c_str(), 1);
  // printf repeats its format for each argument, so an empty one still shows as <>. The cd makes
  // /tmp/pwned the file that an expanded "$(touch pwned)" would leave.
  const pid_t pid2 = SpawnProgram(Sh("cd /tmp && printf '<%s>' \"$@\" > \"$OUT\"", args), {});
  ::unsetenv("OUT");
  ASSERT_GT(pid2, 0);
  EXPECT_EQ(WaitForProgram(pid2), 0);
  std::ifstream in(out, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "<a b><$(touch pwned)><><'\"><*><line\nbreak><-x>");
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
  fs::remove_all(tmpl);
}

TEST(Spawn, ReportsExitStatusSignalsAndMissingPrograms) {
  EXPECT_EQ(WaitForProgram(SpawnProgram(Sh("exit 7"))), 7);
  // Death by a signal is reported as 128 plus its number, here 137.
  EXPECT_EQ(WaitForProgram(SpawnProgram(Sh("kill -9 $$"))), 128 + 9);
  const std::vector<std::string> missing{"no-such-program-vb-test"};
  EXPECT_EQ(SpawnProgram(missing), -1);
  EXPECT_EQ(platform::GetLastSystemError(), ENOENT);
  platform::SpawnOptions exact;
  exact.searchPath = false;  // "sh" is then a relative path, not a PATH lookup
  EXPECT_EQ(SpawnProgram(Sh("exit 0"), exact), -1);
  EXPECT_EQ(SpawnProgram(std::vector<std::string>{}), -1);
}

TEST(Spawn, NewSessionDetachesTheChild) {
  // Field 6 of the stat line is the session id; splitting at spaces works because the process
  // name, "(sh)", has none.
  platform::SpawnOptions options;
  options.newSession = true;
  // In a new session the child leads it: its session id is its own pid.
  const pid_t pid = SpawnProgram(Sh("[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]"), options);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForProgram(pid), 0);
}

TEST(Spawn, WaiterThreadReapsAndReports) {
  std::promise<int> done;
  const pid_t pid = SpawnProgram(Sh("exit 3"));
  ASSERT_GT(pid, 0);
  platform::WaitForProgramInThread(pid, [&done](int status) { done.set_value(status); });
  EXPECT_EQ(done.get_future().get(), 3);
  // get() returned after the callback ran, so this also shows that the child is reaped before the
  // callback is called.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped: no zombie left behind
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
