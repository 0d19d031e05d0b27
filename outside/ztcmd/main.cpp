// ztcmd: the console front end. It starts the main program with the command and switches it was
// given, relays the program's console over three Unix stream sockets, and ends with the program's
// exit code. The program recognises a console run by those sockets: without them (started any
// other way) it never acts on console arguments.
//
// Order of events: fork; the child waits on a pipe; the parent takes the lock file and listens
// on the sockets named after the child's process id, then releases the child, which execs the
// program; the program connects cout, cin and cerr; the parent relays until the program ends.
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

#include "platform/dirs.h"
#include "platform/runtime_dir.h"
#include "platform/utf.h"
#include "relay.h"
#include "rendezvous.h"
#include "terminal_echo.h"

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

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);  // -1 arrives as 255
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

[[noreturn]] void Fail(const char* what, int error) {
  std::fprintf(stderr, "ztcmd: %s: %s\n", what, std::strerror(error));
  std::exit(255);
}

// The child: waits until the parent is listening, then becomes the main program.
[[noreturn]] void RunChild(int releaseFd, const std::string& program, int argc, char** argv) {
  char go = 0;
  ssize_t n;
  do {
    n = ::read(releaseFd, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) _exit(127);  // the parent could not set up; nothing to run for
  ::close(releaseFd);
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  std::fprintf(stderr, "ztcmd: %s: %s\n", program.c_str(), std::strerror(errno));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string program = MainProgramPath();
  const std::string dir = platform::RuntimeDir();
  if (dir.empty()) Fail("no private runtime folder", errno != 0 ? errno : EPERM);
  SweepStaleNames(dir);

  int release[2];
  if (::pipe2(release, O_CLOEXEC) != 0) Fail("pipe", errno);
  const pid_t child = ::fork();
  if (child < 0) Fail("fork", errno);
  if (child == 0) {
    ::close(release[1]);
    RunChild(release[0], program, argc, argv);
  }
  ::close(release[0]);

  int status = 0;
  {
    Rendezvous rendezvous(dir, child);
    if (!rendezvous.Open()) {
      const int error = errno;
      ::close(release[1]);  // the child ends without running anything
      ::waitpid(child, &status, 0);
      Fail("cannot listen for the program", error);
    }
    terminal_echo::Init();
    const char go = 1;
    if (::write(release[1], &go, 1) != 1) Fail("cannot start the program", errno);
    ::close(release[1]);

    bool childEnded = false;
    if (!rendezvous.AcceptAll(kConnectTimeoutMs, &childEnded, &status)) {
      if (childEnded) return ExitCodeOf(status);  // it never opened its console
      std::fprintf(stderr, "ztcmd: %s did not open its console\n", program.c_str());
      return 255;
    }
    rendezvous.RemoveSocketNames();
    const int out = rendezvous.ReleaseConnection(Rendezvous::kOut);
    const int in = rendezvous.ReleaseConnection(Rendezvous::kIn);
    const int err = rendezvous.ReleaseConnection(Rendezvous::kErr);
    status = RelayConsole(child, out, in, err, childEnded ? status : -1);
  }  // the lock goes only now: the program has ended
  return ExitCodeOf(status);
}
