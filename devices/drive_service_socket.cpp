#include "devices/drive_service_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/runtime_dir.h"

namespace devices {

namespace {

constexpr std::chrono::milliseconds kDefaultAnswerWait{5000};
constexpr long kShortestAnswerWaitMs = 50;
constexpr long kLongestAnswerWaitMs = 600000;
// How often a connection is tried again while the service's queue is full.
constexpr int kConnectRetryMs = 10;
// How long a program that gave up still takes a reply the service had already sent.
constexpr auto kLateReplyGrace = std::chrono::milliseconds(250);

// Rounded up: a wait of this many milliseconds ends at the deadline or after it.
int MillisecondsLeft(ChannelClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChannelClock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

std::atomic<bool> g_exchangesAbandoned{false};

// Readable while the exchanges are abandoned, so that a wait under way ends at once. Made once
// and kept until the process ends; -1 when none could be made (then only new steps stop).
int AbandonSignal() {
  static const int signal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return signal;
}

// Waits for `events` on `fd`, or for the abandon signal. False once the deadline has passed,
// the descriptor failed or the exchanges were abandoned.
bool WaitFor(int fd, short events, ChannelClock::time_point deadline) {
  for (;;) {
    if (g_exchangesAbandoned.load()) return false;
    pollfd entries[2] = {{fd, events, 0}, {AbandonSignal(), POLLIN, 0}};
    const int ready = ::poll(entries, entries[1].fd >= 0 ? 2 : 1, MillisecondsLeft(deadline));
    if (ready > 0 && entries[1].revents != 0) return false;
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && ChannelClock::now() >= deadline) return false;
  }
}

ChannelClock::time_point DeadlineIn(int ms) { return ChannelClock::now() + std::chrono::milliseconds(ms); }

// The processor time the process has used so far, in clock ticks (all its threads); nullopt
// when it is gone. Field 14 and 15 of /proc/PID/stat, counted after the name's closing
// parenthesis (a name may hold blanks and parentheses of its own).
std::optional<uint64_t> ProcessorTicks(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string_view::npos) return std::nullopt;
  // After the name: state, then 10 fields up to utime and stime, then cutime and cstime: the
  // helpers it ran and waited for (unmounting what a killed service left) worked for it.
  std::string_view rest = text.substr(nameEnd + 1);
  uint64_t ticks = 0;
  for (int field = 3; field <= 17; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 14) {
      uint64_t value = 0;
      if (std::from_chars(rest.data(), rest.data() + end, value).ec != std::errc()) return std::nullopt;
      ticks += value;
    }
    rest.remove_prefix(end);
  }
  return ticks;
}

pid_t PeerProcess(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) ? peer.pid : -1;
}

// Receives the rest of a record (`*done` bytes of it are there) by the deadline.
bool ReceiveRest(int fd, ChannelRecord* record, std::size_t* done, ChannelClock::time_point deadline) {
  while (*done < record->size()) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, record->data() + *done, record->size() - *done, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    *done += static_cast<std::size_t>(got);
  }
  return true;
}

// Receives the reply as ReplyDeadline says: each `span` past `due` needs the service to have
// used processor time meanwhile. False with `*done` bytes received.
bool ReceiveReply(int fd, ChannelRecord* reply, std::size_t* done, const ReplyDeadline& deadline,
                  ChannelClock::duration span) {
  const pid_t service = PeerProcess(fd);
  std::optional<uint64_t> ticks = ProcessorTicks(service);
  ChannelClock::time_point due = deadline.due;
  for (;;) {
    if (ReceiveRest(fd, reply, done, due)) return true;
    if (due >= deadline.longest || ChannelClock::now() < due) return false;  // lost, or no time left
    const std::optional<uint64_t> now = ProcessorTicks(service);
    if (!now || !ticks || *now <= *ticks) return false;  // gone, stopped or stuck
    ticks = now;
    due = std::min(deadline.longest, due + span);
  }
}

}  // namespace

std::chrono::milliseconds ServiceAnswerWait() {
  const char* configured = std::getenv("VELMORABINDER_DRIVES_WAIT_MS");
  if (configured == nullptr) return kDefaultAnswerWait;
  const std::string_view text(configured);
  long ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size() || ms < kShortestAnswerWaitMs || ms > kLongestAnswerWaitMs) {
    return kDefaultAnswerWait;
  }
  return std::chrono::milliseconds(ms);
}

ReplyDeadline ReplyDeadlineFor(uint32_t command) {
  const ChannelClock::time_point now = ChannelClock::now();
  const ChannelClock::time_point due = now + ServiceAnswerWait();
  if (command == kCommandReadLayout || command == kCommandReadSectors) {
    return {due, std::max(due, DeadlineIn(kChannelWaitMs))};
  }
  // A mount, and every other request (answered at once, unless the service is putting the
  // stored images back as it starts, which takes as long as mounting them), waits as a mount.
  return {due, std::max(due, DeadlineIn(kMountWaitMs))};
}

std::string DriveServiceSocketPath() {
  const std::string dir = platform::RuntimeDir();
  return dir.empty() ? std::string() : dir + "/drives.sock";
}

std::string DriveServiceLockPath() {
  const std::string dir = platform::RuntimeDir();
  return dir.empty() ? std::string() : dir + "/drives.lock";
}

std::string VirtualDriveFolder(char16_t letter) {
  std::string base;
  if (const char* configured = std::getenv("VELMORABINDER_DRIVES_DIR"); configured != nullptr && configured[0] == '/') {
    base = configured;
  } else {
    const std::string dir = platform::RuntimeDir();
    if (dir.empty()) return {};
    base = dir + "/drives";
  }
  return base + "/" + static_cast<char>(letter);
}

bool MakeSocketAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsOurUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) && peer.uid == ::getuid();
}

void AbandonDriveServiceExchanges(bool abandon) {
  const int signal = AbandonSignal();
  if (abandon) {
    g_exchangesAbandoned = true;
    const uint64_t one = 1;
    if (signal >= 0) (void)!::write(signal, &one, sizeof(one));
  } else {
    uint64_t count = 0;
    if (signal >= 0) (void)!::read(signal, &count, sizeof(count));
    g_exchangesAbandoned = false;
  }
}

int ConnectDriveService(ChannelClock::time_point deadline, ServiceReach* reach) {
  ServiceReach ignored;
  ServiceReach& why = reach != nullptr ? *reach : ignored;
  // Abandoned, a service is as good as one that does not answer: none is started either.
  why = g_exchangesAbandoned.load() ? ServiceReach::kNotAnswering : ServiceReach::kNotListening;
  if (why == ServiceReach::kNotAnswering) return -1;
  sockaddr_un address;
  if (!MakeSocketAddress(DriveServiceSocketPath(), &address)) return -1;
  // Not blocking: a connect to a listener whose queue is full would otherwise wait until the
  // service takes a connection, however long that is.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    if (errno == EINTR) continue;
    int error = errno;
    if (error == EINPROGRESS) {
      socklen_t size = sizeof(error);
      if (!WaitFor(fd, POLLOUT, deadline)) {
        error = EAGAIN;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        break;
      }
    }
    if (error != EAGAIN) {
      ::close(fd);
      return -1;
    }
    // The queue is full: the service takes no connection now.
    if (ChannelClock::now() >= deadline || g_exchangesAbandoned.load()) {
      why = ServiceReach::kNotAnswering;
      ::close(fd);
      return -1;
    }
    pollfd abandoned{AbandonSignal(), POLLIN, 0};
    ::poll(&abandoned, abandoned.fd >= 0 ? 1 : 0, std::min(kConnectRetryMs, std::max(1, MillisecondsLeft(deadline))));
  }
  // The exchanges wait with poll; the socket blocks again for whoever uses it as it is.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !PeerIsOurUser(fd)) {
    ::close(fd);
    return -1;
  }
  why = ServiceReach::kConnected;
  return fd;
}

int ConnectDriveService() { return ConnectDriveService(ChannelClock::now() + ServiceAnswerWait()); }

bool SendRecord(int fd, const ChannelRecord& record, ChannelClock::time_point deadline) {
  std::size_t done = 0;
  while (done < record.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    const ssize_t sent = ::send(fd, record.data() + done, record.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveRecord(int fd, ChannelRecord* record, ChannelClock::time_point deadline) {
  std::size_t done = 0;
  return ReceiveRest(fd, record, &done, deadline);
}

bool SendRecord(int fd, const ChannelRecord& record, int timeoutMs) { return SendRecord(fd, record, DeadlineIn(timeoutMs)); }

bool ReceiveRecord(int fd, ChannelRecord* record, int timeoutMs) { return ReceiveRecord(fd, record, DeadlineIn(timeoutMs)); }

std::optional<ChannelRecord> ExchangeRecords(int fd, const ChannelRecord& request, const ReplyDeadline& deadline) {
  if (!SendRecord(fd, request, deadline.due)) return std::nullopt;
  ChannelRecord reply{};
  std::size_t done = 0;
  if (ReceiveReply(fd, &reply, &done, deadline, ServiceAnswerWait())) return reply;
  // Given up: the service sees the shut side and leaves the request undone, unless it had
  // already done it and its reply is on the way.
  ::shutdown(fd, SHUT_WR);
  if (ReceiveRest(fd, &reply, &done, ChannelClock::now() + kLateReplyGrace) &&
      ReadU32(reply, kReplyStatusAt) != kStatusAbandoned) {
    return reply;
  }
  return std::nullopt;
}

bool ClientStillWaits(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return true;  // more than one request's bytes: still there
    if (got == 0) return false;  // closed or shut: the program gave up
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace devices
