/*
 * Starts programs as child processes for the tests and turns each ended one into an exit code with
 * its captured output. Every path forks, points descriptors 0 to 2 at their places with dup2 and
 * ends in ExecWith, which never returns to the test code. RunWithInput handles one child through
 * pipes and a poll loop, then waits for it. RunAllWithoutInput lets several children write into
 * memory files, which are read only after waitpid reports the child's end. StartDetached leaves
 * the waiting to its caller.
 */
#include "run_with_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Called only in a forked child, so the putenv entries change that child's environment alone.
// putenv keeps the pointer instead of copying, so the strings must live until the exec.
[[noreturn]] void ExecWith(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  // Reached only when exec failed; 127 is what a shell reports for a command not found. _exit
  // skips the exit handlers and stdio buffers inherited from the test process.
  _exit(127);
}

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunOutcome RunWithInput(const std::vector<std::string>& argv, const std::string& input,
                        const std::vector<std::string>& environment) {
  int in[2], out[2], err[2];
  // dup2 clears close-on-exec on its copies, so the program keeps only 0, 1 and 2. If it inherited
  // in[1], it would never see the end of its own input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  // A child may exit before reading all its input; the write then fails with EPIPE instead of
  // killing the tests.
  std::signal(SIGPIPE, SIG_IGN);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ExecWith(argv, environment);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  RunOutcome outcome;
  size_t written = 0;
  int toChild = in[1];
  if (input.empty()) {
    ::close(toChild);
    toChild = -1;
  }
  int fromOut = out[0], fromErr = err[0];
  while (fromOut >= 0 || fromErr >= 0) {
    // poll skips negative descriptors, so a closed stream keeps its slot as -1.
    pollfd fds[3] = {{fromOut, POLLIN, 0}, {fromErr, POLLIN, 0}, {toChild, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? fromOut : fromErr;
      if (fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    if (toChild >= 0 && fds[2].revents) {
      ssize_t n = ::write(toChild, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(toChild);
        toChild = -1;
      }
    }
  }
  // The child can close both outputs with input still pending; closing here gives it the end of
  // input before the wait.
  if (toChild >= 0) ::close(toChild);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  outcome.exitCode = ExitCodeOf(status);
  outcome.maxRssKb = usage.ru_maxrss;
  return outcome;
}

namespace {

// The whole content of a file the child wrote its output to.
std::string ReadBack(int fd) {
  std::string text;
  char buffer[65536];
  // The child's descriptor shares this file's offset, which its writes left at the end. pread with
  // its own position starts from 0 regardless.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// The index puts an outcome in its command's place whatever order the children end in; finish
// closes both descriptors.
struct RunningCommand {
  size_t index = 0;
  int out = -1;
  int err = -1;
};

}  // namespace

std::vector<RunOutcome> RunAllWithoutInput(const std::vector<std::vector<std::string>>& commands,
                                           const std::vector<std::string>& environment, int parallel) {
  std::vector<RunOutcome> outcomes(commands.size());
  std::map<pid_t, RunningCommand> running;
  size_t next = 0;
  // Each command writes into files of its own, so nothing needs reading while it runs.
  const auto finish = [&](pid_t pid, int status) {
    const auto found = running.find(pid);
    // waitpid(-1) reaps any child of this process, including one from StartDetached, whose status
    // is then gone for its caller.
    if (found == running.end()) return;
    RunOutcome& outcome = outcomes[found->second.index];
    outcome.exitCode = ExitCodeOf(status);
    outcome.out = ReadBack(found->second.out);
    outcome.err = ReadBack(found->second.err);
    ::close(found->second.out);
    ::close(found->second.err);
    running.erase(found);
  };
  while (next < commands.size() || !running.empty()) {
    // With 10 commands and parallel 4, four start at once and each later one waits for an end; 0
    // or less counts as 1.
    if (next < commands.size() && static_cast<int>(running.size()) < std::max(parallel, 1)) {
      RunningCommand command{next, ::memfd_create("out", MFD_CLOEXEC), ::memfd_create("err", MFD_CLOEXEC)};
      const pid_t pid = command.out >= 0 && command.err >= 0 ? ::fork() : -1;
      if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(command.out, 1);
        ::dup2(command.err, 2);
        ExecWith(commands[next], environment);
      }
      if (pid < 0) {
        if (command.out >= 0) ::close(command.out);
        if (command.err >= 0) ::close(command.err);
      } else {
        running[pid] = command;
      }
      // Advances after a failed start too: that command keeps exit code -1 and is not retried.
      ++next;
      continue;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no children left that we know of
    }
    finish(pid, status);
  }
  return outcomes;
}

pid_t StartDetached(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    int stdinFd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(stdinFd >= 0 ? stdinFd : null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ExecWith(argv, environment);
  }
  // This is -1 when fork failed; a failed exec shows only later, as exit code 127.
  return pid;
}
