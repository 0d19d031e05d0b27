// velmorabinder-drives: the per-user drive service. One runs per runtime folder (it holds
// "drives.lock"); it listens on "drives.sock", answers each connection of a peer of its own user
// on a thread of its own (so a slow mount never holds up a listing), and ends on SIGTERM, SIGINT
// or SIGHUP, unmounting every drive first.
//
// Started by the program on demand (or at login through its autostart entry), it detaches from
// whatever started it: its standard streams go to /dev/null (or to $VELMORABINDER_DRIVES_LOG),
// so a console run that started it is never held open by it. Once it listens, it puts the
// stored images back on their drives when the Automount option is on (the programs' starts
// leave the drives alone); the requests that come meanwhile are answered after that.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "containers/engine_init.h"
#include "core/services.h"
#include "devices/drive_service_socket.h"
#include "operations/operation_services.h"
#include "outside/drives/drive_service.h"

namespace {

void DetachStandardStreams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const char* log = std::getenv("VELMORABINDER_DRIVES_LOG");
  const int err = log != nullptr && log[0] == '/' ? ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err >= 0 ? err : null, 2);
  }
  ::close_range(3, ~0u, 0);
}

int Listen(const std::string& path) {
  sockaddr_un address;
  if (!devices::MakeSocketAddress(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());  // left by a service that was killed; we hold the lock now
  const mode_t previous = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections served at once; more wait in the listen queue (and clients retry a full queue
// until their deadline) until one ends. Closing them unanswered would fail a client that is
// only early: while the stored images are put back every request is held, and a crowd of
// clients holds its connections that long.
constexpr int kMaxConnections = 32;
// How often a full service looks again for a connection that ended.
constexpr int kFullWaitMs = 10;
std::atomic<int> g_connections{0};

// One exchange: a peer that does not send its whole request within the wait is dropped, and
// one that gave up waiting for the reply (this service was stopped, say) has nothing changed.
void Serve(drives::DriveService& service, int connection) {
  devices::ChannelRecord request{};
  if (devices::ReceiveRecord(connection, &request, devices::kChannelWaitMs)) {
    const devices::ChannelRecord reply = service.Handle(request, [connection] { return devices::ClientStillWaits(connection); });
    explicit_bzero(request.data(), request.size());
    (void)devices::SendRecord(connection, reply, devices::kChannelWaitMs);
  }
  ::close(connection);
  --g_connections;
}

// A peer of another user is dropped unanswered; the exchange runs on a thread of its own.
void Accept(drives::DriveService& service, int connection) {
  if (!devices::PeerIsOurUser(connection)) {
    ::close(connection);
    return;
  }
  ++g_connections;
  try {
    std::thread(Serve, std::ref(service), connection).detach();
  } catch (const std::system_error&) {
    ::close(connection);
    --g_connections;
  }
}

}  // namespace

int main() {
  DetachStandardStreams();
  // The ending signals are taken through a descriptor; blocked before any thread exists, so
  // that the drives' serving threads never take them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);

  const std::string lockPath = devices::DriveServiceLockPath();
  const int lock = lockPath.empty() ? -1 : ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || signals < 0) {
    std::fprintf(stderr, "velmorabinder-drives: the runtime folder cannot be used\n");
    return 1;
  }
  // Another service serves this runtime folder already.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return 0;
  const int listener = Listen(devices::DriveServiceSocketPath());
  if (listener < 0) {
    std::fprintf(stderr, "velmorabinder-drives: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }

  if (!InitEngine()) return 1;
  g_consoleMode = true;  // questions of the open code are answered from the request, never asked
  RegisterEngineOperationServices();
  drives::DriveService service;
  // While connections are taken (their requests wait for it), so that none is refused for a
  // full queue meanwhile.
  try {
    std::thread([&service] { service.ReplayStoredImages(); }).detach();
  } catch (const std::system_error&) {
    service.ReplayStoredImages();
  }

  for (;;) {
    if (g_connections.load() >= kMaxConnections) {
      pollfd ending{signals, POLLIN, 0};
      if (::poll(&ending, 1, kFullWaitMs) > 0) break;
      continue;
    }
    pollfd waits[2] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) Accept(service, connection);
  }
  ::close(listener);
  // The socket goes last: whoever waits for it to go finds the drives unmounted.
  service.UnmountAll();
  ::unlink(devices::DriveServiceSocketPath().c_str());
  // Exchanges still running and file systems still draining end with the process: it does not
  // wait for programs that hold a drive's file open.
  std::_Exit(0);
}
