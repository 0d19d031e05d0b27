// ztcmd: the console front end. It starts the main program with the command and switches it was
// given, relays the program's console over three Unix stream sockets, and ends with the program's
// exit code. The program recognises a console run by those sockets: without them (started any
// other way) it never acts on console arguments.
//
// Order of events: the program is started at once (vfork, so that nothing of ours is copied
// for it) and waits on the read end of a pipe named in its environment; meanwhile we take the lock
// file and listen on the sockets named after its process id, then write one byte to the pipe;
// the program connects cout, cin and cerr; we relay until the program ends. The program loads
// while we prepare the sockets.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operations/console_release.h"
#include "platform/dirs.h"
#include "platform/pending_watch.h"
#include "platform/runtime_dir.h"
#include "platform/utf.h"
#include "interruption.h"
#include "relay.h"
#include "rendezvous.h"
#include "terminal_echo.h"
#include "worker_files.h"

namespace {

// How long a started program may take to connect before we give up on it (a program that shows
// a window instead never connects).
constexpr int kConnectTimeoutMs = 30000;

// The main program lies beside us; tests may name another.
std::string MainProgramPath() {
  if (const char* program = std::getenv("VELMORABINDER_PROGRAM"); program != nullptr && program[0] != '\0') {
    return program;
  }
  return platform::Utf16ToUtf8(platform::ExecutableDir()) + "/velmorabinder";
}

[[noreturn]] void Fail(const char* what, int error) {
  std::fprintf(stderr, "ztcmd: %s: %s\n", what, std::strerror(error));
  std::exit(255);
}

// The environment of the program: ours, with the release variable naming `releaseFd` and, when
// we watch its hidden files, the watch variable naming `watchFd`.
std::vector<std::string> ProgramEnvironment(int releaseFd, int watchFd) {
  const std::string release = std::string(console_release::kVariable) + "=";
  const std::string watch = std::string(platform::pending_watch::kVariable) + "=";
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, release.c_str(), release.size()) != 0 && std::strncmp(*e, watch.c_str(), watch.size()) != 0) {
      entries.emplace_back(*e);
    }
  }
  entries.push_back(release + std::to_string(releaseFd));
  if (watchFd >= 0) entries.push_back(watch + std::to_string(watchFd));
  return entries;
}

// Starts the program with our arguments; it inherits `releaseFd` and `watchFd` (and nothing
// else of ours but the standard streams). The child's pid, or -1 with errno set.
pid_t StartProgram(const std::string& program, int argc, char** argv, int releaseFd, int watchFd) {
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  std::vector<std::string> environment = ProgramEnvironment(releaseFd, watchFd);
  std::vector<char*> env;
  for (std::string& entry : environment) env.push_back(entry.data());
  env.push_back(nullptr);
  // vfork: the child borrows our memory until execve, so it does nothing else, and no handler
  // of ours is installed yet that a signal could run in it. posix_spawn would first restore the
  // default of every signal one by one in the child, about 120 system calls on every command.
  volatile int execError = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    ::execve(program.c_str(), args.data(), env.data());
    execError = errno;
    ::_exit(127);
  }
  if (child < 0) return -1;
  if (execError != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    errno = execError;
    return -1;
  }
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string program = MainProgramPath();

  // The read end goes to the program (not closed on exec), the write end stays ours. The
  // program is started before anything else is prepared: its loading is the longer part.
  int release[2];
  if (::pipe2(release, O_CLOEXEC) != 0) Fail("pipe", errno);
  if (::fcntl(release[0], F_SETFD, 0) != 0) Fail("pipe", errno);
  // Without the watch the run goes on; only a program killed outright then leaves its hidden
  // files behind.
  WorkerFiles workerFiles;
  (void)workerFiles.Open();
  const pid_t child = StartProgram(program, argc, argv, release[0], workerFiles.ProgramEnd());
  if (child < 0) {
    std::fprintf(stderr, "ztcmd: %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
  }
  ::close(release[0]);
  workerFiles.CloseProgramEnd();

  int status = 0;
  const std::string dir = platform::RuntimeDir();
  if (dir.empty()) {
    const int error = errno != 0 ? errno : EPERM;
    ::close(release[1]);  // the program ends without running anything
    ::waitpid(child, &status, 0);
    Fail("no private runtime folder", error);
  }
  SweepStaleNames(dir);
  {
    Rendezvous rendezvous(dir, child);
    if (!rendezvous.Open()) {
      const int error = errno;
      ::close(release[1]);  // the program ends without running anything
      ::waitpid(child, &status, 0);
      Fail("cannot listen for the program", error);
    }
    terminal_echo::Init();
    interruption::PassOnTo(child);
    const char go = 1;
    ssize_t sent;
    do {
      sent = ::write(release[1], &go, 1);
    } while (sent < 0 && errno == EINTR);
    // EPIPE: the program has already ended; waiting for it below tells how.
    if (sent != 1 && errno != EPIPE) Fail("cannot start the program", errno);
    ::close(release[1]);

    bool childEnded = false;
    const bool connected = rendezvous.AcceptAll(kConnectTimeoutMs, &childEnded, &status);
    if (!connected && !childEnded) {
      std::fprintf(stderr, "ztcmd: %s did not open its console\n", program.c_str());
      return 255;
    }
    // A program that ended without opening its console has told all in its status.
    if (connected) {
      rendezvous.RemoveSocketNames();
      const int out = rendezvous.ReleaseConnection(Rendezvous::kOut);
      const int in = rendezvous.ReleaseConnection(Rendezvous::kIn);
      const int err = rendezvous.ReleaseConnection(Rendezvous::kErr);
      status = RelayConsole(child, out, in, err, childEnded ? status : -1, &workerFiles);
    }
    // A program killed outright could not remove the hidden files it was writing.
    workerFiles.RemoveLeftovers();
  }  // the lock goes only now: the program has ended
  return interruption::ExitCodeFor(status);
}
