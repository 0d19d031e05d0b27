#include "operations/console_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "operations/console_output.h"
#include "operations/console_release.h"
#include "platform/end_by_signal.h"
#include "platform/pending_file.h"
#include "platform/pending_watch.h"
#include "platform/runtime_dir.h"

namespace console_channel {

namespace {

// Set once the channel is connected; the liveness test looks for the lock file here.
std::string g_runtimeDir;

// A line longer than this (in bytes) is cut; the rest of it is read and dropped. The answers and
// passwords the console asks for are far shorter.
constexpr std::size_t kMaxLineBytes = 8191;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Connects to one of the front end's sockets and checks that the one listening is our parent,
// running as our user.
int ConnectChecked(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  ucred peer{};
  socklen_t length = sizeof peer;
  if (rc != 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
      peer.uid != ::getuid() || peer.pid != ::getppid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The front end that started us; its death is announced by kFrontEndDeathSignal.
pid_t g_frontEnd = 0;
constexpr int kFrontEndDeathSignal = SIGUSR1;

// Whatever interrupts the run, the files still being written are abandoned (see pending_file.h).
// The run counts as finished only when its output had been completed before; otherwise it ends
// as the signal ends a program, so that the front end and the shell see it was interrupted.
[[noreturn]] void EndInterrupted(int signal) {
  if (platform::AbandonPendingFiles()) ::_exit(0);
  platform::EndBySignal(signal);
}

// A front end that is killed (SIGKILL included) must not leave us writing on for nobody. A
// stray signal while the front end lives changes nothing.
extern "C" void OnFrontEndDeath(int signal) {
  if (::getppid() == g_frontEnd) return;
  EndInterrupted(signal);
}

// Ctrl-C at the terminal, or the front end passing on the interruption it received.
extern "C" void OnInterrupt(int signal) { EndInterrupted(signal); }

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal the program was started ignoring stays ignored.
bool InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : kInterruptSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return false;
    if (current.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

// Files still being written are abandoned: the run ends here, not where they are written.
[[noreturn]] void FrontEndGone() { ExitProgram(platform::AbandonPendingFiles() ? 0 : -1); }

// True when the front end closed our output socket.
bool OutputHungUp() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLHUP | POLLERR)) != 0;
}

// The end of our input is either the end of the front end's own input or its death. A killed
// front end's sockets close a moment before the kernel releases its lock, so give the other
// signs a short while to show before taking it as the end of the input.
bool FrontEndDiedWithInput() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (OutputHungUp() || !IsFrontEndAlive()) return true;
    ::usleep(10000);
  }
  return false;
}

// The pipe descriptor the variable names: a number past the standard streams that is a pipe of
// ours; -1 for anything else (then nobody is waiting for us and we do not wait either).
int ReleasePipe(std::string_view value) {
  int fd = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (error != std::errc() || end != value.data() + value.size() || fd <= STDERR_FILENO) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  return fd;
}

// The descriptor the variable names, when it is the front end's end of a packet socket pair
// made by our parent as our user; -1 for anything else.
int PendingWatchSocket(std::string_view value) {
  int fd = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (error != std::errc() || end != value.data() + value.size() || fd <= STDERR_FILENO) return -1;
  struct stat st;
  int type = 0;
  socklen_t typeLength = sizeof type;
  ucred peer{};
  socklen_t peerLength = sizeof peer;
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_SEQPACKET ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peerLength != sizeof peer ||
      peer.uid != ::getuid() || peer.pid != ::getppid()) {
    return -1;
  }
  return fd;
}

// The front end that started us watches the hidden files we write, to remove them should we be
// killed outright (platform/pending_watch.h).
void TakePendingWatch() {
  const char* value = std::getenv(platform::pending_watch::kVariable);
  if (value == nullptr) return;
  const std::string text = value;
  ::unsetenv(platform::pending_watch::kVariable);
  const int fd = PendingWatchSocket(text);
  if (fd >= 0) platform::pending_watch::WatchPendingFilesThrough(fd);
}

}  // namespace

void AwaitFrontEndRelease() {
  const char* value = std::getenv(console_release::kVariable);
  if (value == nullptr) return;
  TakePendingWatch();
  const std::string text = value;
  // Programs we start later must not wait for anybody.
  ::unsetenv(console_release::kVariable);
  const int fd = ReleasePipe(text);
  if (fd < 0) return;
  char go = 0;
  ssize_t n;
  do {
    n = ::read(fd, &go, 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n != 1) ::_exit(127);  // the front end could not set up; nothing to run for
}

std::string SocketPath(const std::string& dir, int pid, const char* suffix) {
  return dir + "/" + std::to_string(pid) + suffix;
}

std::string LockPath(const std::string& dir, int pid) { return dir + "/qeto_sem_" + std::to_string(pid); }

bool ConnectConsoleChannel() {
  const std::string dir = platform::RuntimeDir();
  if (dir.empty()) return false;
  const int pid = static_cast<int>(::getpid());
  const pid_t frontEnd = ::getppid();  // each connection checks that it is the one listening
  // The order matters: the front end accepts them as they come, and a connection that fails
  // stops here, leaving the standard streams as they were.
  Fd out(ConnectChecked(SocketPath(dir, pid, "cout")));
  if (out.get() < 0) return false;
  Fd in(ConnectChecked(SocketPath(dir, pid, "cin")));
  if (in.get() < 0) return false;
  Fd err(ConnectChecked(SocketPath(dir, pid, "cerr")));
  if (err.get() < 0) return false;
  // The front end's death is a signal to us; one that died before this line shows as another
  // parent.
  g_frontEnd = frontEnd;
  struct sigaction action {};
  action.sa_handler = OnFrontEndDeath;
  sigemptyset(&action.sa_mask);
  if (!InstallInterruptHandlers() || ::sigaction(kFrontEndDeathSignal, &action, nullptr) != 0 ||
      ::prctl(PR_SET_PDEATHSIG, kFrontEndDeathSignal) != 0 || ::getppid() != frontEnd) {
    return false;
  }
  if (::dup2(out.get(), STDOUT_FILENO) < 0 || ::dup2(in.get(), STDIN_FILENO) < 0 ||
      ::dup2(err.get(), STDERR_FILENO) < 0) {
    return false;
  }
  g_runtimeDir = dir;
  return true;
}

bool IsFrontEndHoldingLock(const std::string& dir, int pid) {
  if (dir.empty()) return false;
  const std::string path = LockPath(dir, pid);
  Fd lock(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (lock.get() < 0) return false;
  // The front end holds it exclusively; a shared lock we can take means nobody holds it.
  int rc;
  do {
    rc = ::flock(lock.get(), LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc != 0 && errno == EWOULDBLOCK;
}

void SocketConsoleServices::SendHeldLocked() {
  std::string_view rest(held_);
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // EPIPE and the like: nobody reads our console any more.
      held_.clear();
      gone_.store(true);
      FrontEndGone();
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  held_.clear();
  lastSend_ = Clock::now();
}

void SocketConsoleServices::Write(std::string_view utf8) {
  std::lock_guard guard(lock_);
  held_.append(utf8);
  if (held_.size() >= kHeldBytes || Clock::now() - lastSend_ >= kInterval) SendHeldLocked();
}

void SocketConsoleServices::Flush() {
  if (gone_.load()) return;
  std::lock_guard guard(lock_);
  if (!held_.empty()) SendHeldLocked();
}

bool SocketConsoleServices::ReadLine(std::string* line) {
  Flush();  // the question must be out before we wait for its answer
  // Byte by byte, so that nothing typed ahead for a later question is taken with this one.
  line->clear();
  bool gotAny = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    gotAny = true;
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    if (line->size() < kMaxLineBytes) line->push_back(c);
  }
  if (gotAny) return true;  // a last line without its line end
  if (FrontEndDiedWithInput()) FrontEndGone();
  NoteConsoleInputEnded();
  return false;
}

void SocketConsoleServices::CheckFrontEnd() {
  {
    std::lock_guard guard(lock_);
    const Clock::time_point now = Clock::now();
    if (checked_ && now - lastCheck_ < kInterval) return;
    checked_ = true;
    lastCheck_ = now;
    // Text held since the last write goes out while the work goes on.
    if (!held_.empty()) SendHeldLocked();
  }
  if (IsConsoleClientAlive() != 0 || OutputHungUp()) {
    gone_.store(true);
    FrontEndGone();
  }
}

void InstallSocketConsole() {
  static SocketConsoleServices services;
  std::signal(SIGPIPE, SIG_IGN);
  SetConsoleServices(&services);
}

bool IsFrontEndAlive() { return IsFrontEndHoldingLock(g_runtimeDir, static_cast<int>(::getpid())); }

}  // namespace console_channel
