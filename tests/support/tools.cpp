/*
 * Starts a program without a shell, collects its two output streams and waits for it to end. The
 * order matters: the parent closes its write ends after the spawn, drains both pipes, and only
 * then reaps the child. A separate PATH search lets tests ask beforehand whether a tool exists.
 */
#include "support/tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace testsupport {

namespace {

// Owns both ends of a pipe. A closed end is set to -1, so closing it early and again in the
// destructor is harmless.
struct Pipe {
  int fds[2] = {-1, -1};
  // Close-on-exec keeps the original descriptors out of the child, which gets only the copies made
  // by dup2 on 1 and 2.
  bool Open() { return pipe2(fds, O_CLOEXEC) == 0; }
  void CloseRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
};

// Drains both pipes until they close, so that neither side blocks on a full pipe.
void Drain(int outFd, int errFd, std::string* out, std::string* err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts as ready because a closed writer may be reported without POLLIN; the read
      // then returns what is left, or 0 at the end.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err)->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so the finished stream drops out while the other goes
        // on. The descriptor itself is closed by its Pipe.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  ToolResult result;
  if (argv.empty()) return result;
  Pipe out;
  Pipe err;
  if (!out.Open() || !err.Open()) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty standard input, a tool that asks a question gets end of file instead of waiting
  // for an answer.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  // Given NAME=value entries replace inherited ones of the same name.
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  // With TZ=UTC given, an inherited TZ=CET is left out, so the child does not see two entries for
  // one name.
  for (char** e = environ; *e; ++e) {
    const std::string inherited = *e;
    bool overridden = false;
    for (const auto& given : environment) overridden = overridden || nameOf(given) == nameOf(inherited);
    if (!overridden) envStrings.push_back(inherited);
  }
  for (const auto& e : environment) envStrings.push_back(e);
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  // Both arrays hold pointers into strings that must outlive the spawn, and both need the closing
  // null. Taking the pointers after envStrings is complete keeps them valid.
  env.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, its reads never see end of file and Drain would not
  // return.
  out.CloseWrite();
  err.CloseWrite();
  if (rc != 0) return result;

  // Draining comes before waitpid: a child blocked on a full pipe would never exit.
  Drain(out.fds[0], err.fds[0], &result.output, &result.errors);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal did not exit normally, so exitCode stays -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

namespace {

bool FoundOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    // An empty PATH entry means the current folder: "/usr/bin::/bin" tries "/usr/bin/", "./" and
    // "/bin/".
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

// A missing program also fails the running test, unless VB_ALLOW_MISSING_TOOLS is exactly "1"; the
// caller still gets false and has to stop by itself.
bool ToolAvailable(const std::string& program) {
  if (FoundOnPath(program)) return true;
  // scripts/install-deps.sh installs every tool the tests use, so a missing one is a missing
  // install step: the test that wanted it fails instead of quietly skipping. A developer
  // without the tools can set VB_ALLOW_MISSING_TOOLS=1 to skip instead.
  const char* allow = std::getenv("VB_ALLOW_MISSING_TOOLS");
  if (!allow || std::string(allow) != "1") {
    ADD_FAILURE() << program << " is not installed; scripts/install-deps.sh should have installed it";
  }
  return false;
}

}  // namespace testsupport
