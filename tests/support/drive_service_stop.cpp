/*
 * Finds the process behind a Unix socket and asks it to end, and clears mounts left at or below a
 * folder. Stopping takes its pid from the socket lookup, then treats the disappearance of the
 * socket file as the end. Detaching rereads the mount table before each round, and both loops are
 * bounded.
 */
#include "support/drive_service_stop.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tools.h"

namespace testsupport {

pid_t DriveServicePid(const std::filesystem::path& socketPath) {
  if (!std::filesystem::exists(socketPath)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ucred peer{};
  socklen_t size = sizeof(peer);
  // The kernel supplies the pid of the listening side, so the service need not answer anything.
  const bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
  ::close(fd);
  return found ? peer.pid : -1;
}

void StopDriveServiceAt(const std::filesystem::path& socketPath) {
  const pid_t pid = DriveServicePid(socketPath);
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A service a failed test left stopped takes the signal once it runs again.
  ::kill(pid, SIGCONT);
  // At most 2000 sleeps of 10 ms, about 20 seconds.
  for (int i = 0; i < 2000 && std::filesystem::exists(socketPath); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> MountPointsUnder(const std::filesystem::path& folder) {
  const std::string base = folder.string();
  std::vector<std::string> points;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    // The slash test keeps siblings out: with base /tmp/a, /tmp/a/m matches but /tmp/ab does not.
    if (point == base || (point.size() > base.size() && point.starts_with(base) && point[base.size()] == '/')) {
      points.push_back(point);
    }
  }
  return points;
}

void DetachMountsUnder(const std::filesystem::path& folder) {
  for (int round = 0; round < 64; ++round) {
    const std::vector<std::string> points = MountPointsUnder(folder);
    if (points.empty()) return;
    // Goes backwards so that a mount listed after the one it sits on is detached first.
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
      if (::geteuid() == 0) {
        (void)RunTool({"umount", "-l", *it});
      } else {
        (void)RunTool({"fusermount3", "-u", "-q", "-z", *it});
      }
    }
  }
}

}  // namespace testsupport
