/*
 * Starts child programs with posix_spawn and collects their exit through waitpid. SpawnProgram
 * checks the arguments, builds the pointer array and the attributes, and returns a pid for
 * WaitForProgram or WaitForProgramInThread. A pid is good for one successful wait, because that
 * wait reaps the child.
 */
#include "platform/spawn.h"

#include "platform/last_error.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// posix_spawn attributes reset for the child: an empty signal mask and default SIGPIPE and
// SIGXFSZ (a worker thread may block signals, the program ignores those two, and the child must
// inherit neither).
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool newSession) {
    ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    // The two signal sets take effect only with these flags; without them the child would inherit
    // the caller's mask and ignored signals.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &empty) == 0 && ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setflags(&attr_, flags) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

}  // namespace

pid_t SpawnProgram(std::span<const std::string> argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    SetLastSystemError(EINVAL);
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    // A C string ends at its first NUL, so such an argument would reach the program cut short; it
    // is refused instead.
    if (a.find('\0') != std::string::npos) {
      SetLastSystemError(EINVAL);
      return -1;
    }
    // The pointers lead into the caller's strings, which must stay unchanged until the spawn call
    // returns.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  SpawnAttributes attributes(options.newSession);
  if (!attributes.ok()) {
    SetLastSystemError(ENOMEM);
    return -1;
  }
  pid_t pid = -1;
  const int rc = options.searchPath ? ::posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ)
                                    : ::posix_spawn(&pid, args[0], nullptr, attributes.get(), args.data(), environ);
  if (rc != 0) {
    // posix_spawn returns its error number rather than reporting it in errno.
    SetLastSystemError(rc);
    return -1;
  }
  return pid;
}

int WaitForProgram(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // EINTR means a signal handler interrupted the wait while the child may still be running, so
    // the wait is repeated.
    if (errno != EINTR) {
      SetLastSystemErrorFromErrno();
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, the same number as an ordinary exit with status 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void WaitForProgramInThread(pid_t pid, std::function<void(int)> onExit) {
  // The lambda owns its copies of the pid and callback, since the detached thread can outlive this
  // call.
  std::thread([pid, onExit = std::move(onExit)] {
    const int result = WaitForProgram(pid);
    if (onExit) onExit(result);
  }).detach();
}

}  // namespace platform
