#include "outside/drives/folder_mounts.h"

#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/spawn.h"

namespace drives {

namespace {

// The kernel writes blanks, tabs, line ends and backslashes of a path as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// One line: "id parent major:minor root folder options [tags...] - type source options".
std::optional<FolderMount> ParseLine(const std::string& line) {
  std::istringstream in(line);
  std::string id, parent, device, root, folder, options, word;
  if (!(in >> id >> parent >> device >> root >> folder >> options)) return std::nullopt;
  while (in >> word && word != "-") {
  }
  FolderMount mount;
  if (!(in >> mount.type)) return std::nullopt;
  unsigned major = 0, minor = 0;
  if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
  mount.device = makedev(major, minor);
  mount.folder = Unescape(folder);
  return mount;
}

bool Lies(const std::string& path, const std::string& folder, bool below) {
  if (path == folder) return true;
  return below && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

std::vector<FolderMount> MountsAt(const std::string& folder, bool below) {
  std::vector<FolderMount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::optional<FolderMount> mount = ParseLine(line);
    if (mount && Lies(mount->folder, folder, below)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

std::optional<FolderMount> TopMountAt(const std::string& folder) {
  std::vector<FolderMount> mounts = MountsAt(folder);
  if (mounts.empty()) return std::nullopt;
  return std::move(mounts.back());
}

bool DetachMount(const std::string& folder) {
  const std::size_t before = MountsAt(folder).size();
  if (before == 0) return true;
  if (::geteuid() == 0) {
    (void)::umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
  } else {
    const std::string argv[] = {"fusermount3", "-u", "-q", "-z", "--", folder};
    const pid_t pid = platform::SpawnProgram(argv);
    if (pid > 0) (void)platform::WaitForProgram(pid);
  }
  return MountsAt(folder).size() < before;
}

void ClearDeadDriveMounts(const std::string& base, const std::vector<dev_t>& live) {
  // Each pass takes one mount off every folder that has a dead one on top.
  for (int pass = 0; pass < 64; ++pass) {
    bool detached = false;
    for (const FolderMount& mount : MountsAt(base, true)) {
      if (mount.type != kDriveFileSystemType || std::find(live.begin(), live.end(), mount.device) != live.end()) continue;
      // Dead: its server is gone, so the kernel answers at once that it is not connected. A
      // live one is another service's (sharing the folder) and stays. Asked with statfs, which
      // always goes to the server: a stat may be answered from attributes the kernel keeps.
      struct statfs st;
      const std::optional<FolderMount> top = TopMountAt(mount.folder);
      if (!top || top->device != mount.device || ::statfs(mount.folder.c_str(), &st) == 0 || errno != ENOTCONN) continue;
      if (DetachMount(mount.folder)) detached = true;
    }
    if (!detached) return;
  }
}

}  // namespace drives
