#include "devices/drive_service_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/runtime_dir.h"

namespace devices {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int ReplyWaitMs(uint32_t command) {
  switch (command) {
    case kCommandMountArchive:
    case kCommandMountImage:
      return kMountWaitMs;
    case kCommandReadLayout:
    case kCommandReadSectors:
      return kChannelWaitMs;
    default:
      return kTableWaitMs;
  }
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

int ConnectDriveService() {
  sockaddr_un address;
  if (!MakeSocketAddress(DriveServiceSocketPath(), &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || !PeerIsOurUser(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendRecord(int fd, const ChannelRecord& record, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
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

bool ReceiveRecord(int fd, ChannelRecord* record, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < record->size()) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    const ssize_t got = ::recv(fd, record->data() + done, record->size() - done, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<ChannelRecord> ExchangeRecords(int fd, const ChannelRecord& request, int timeoutMs) {
  if (!SendRecord(fd, request, timeoutMs)) return std::nullopt;
  ChannelRecord reply{};
  if (!ReceiveRecord(fd, &reply, timeoutMs)) return std::nullopt;
  return reply;
}

}  // namespace devices
