#include "platform/abandoned_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/settings_store.h"

namespace platform {
namespace {

// The hidden name pending_file.cpp gives: ".vbx" and 12 lowercase hexadecimal digits.
bool IsHiddenOutputName(const char* name) {
  if (std::strncmp(name, ".vbx", 4) != 0 || std::strlen(name) != 16) return false;
  for (const char* c = name + 4; *c != '\0'; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  }
  return true;
}

// A writer makes its hidden file and locks it a moment later: a file changed this recently may
// be one whose lock is still to come.
constexpr time_t kQuietSeconds = 5;
// What the list of remembered folders may hold: a start sweeps no more than this.
constexpr size_t kMaxRememberedFolders = 256;
constexpr size_t kMaxListBytes = 64 * 1024;
// Folders of one process that are remembered; an extraction into thousands of new folders
// remembers the first ones only (a later write into the others sweeps them anyway).
constexpr size_t kMaxRememberedPerProcess = 32;
// Folders known to be swept; beyond this many (an extraction of a large tree) the list starts
// again, which costs another look into a folder, never a missed one.
constexpr size_t kMaxSweptFolders = 4096;

std::string ListPath() {
  const std::string dir = SettingsConfigDir();
  return dir.empty() ? std::string() : dir + "/output-folders";
}

// Whether the folder holds any hidden output file (a writer still at work there).
bool HoldsHiddenFiles(int folderFd) {
  const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return false;
  }
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (IsHiddenOutputName(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string FolderPath(int folderFd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return {};
  return std::string(target, static_cast<size_t>(n));
}

void Remember(const std::string& folder) {
  const std::string list = ListPath();
  if (list.empty() || folder.empty() || folder.find('\n') != std::string::npos) return;
  const int fd = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) < kMaxListBytes) {
    const std::string line = folder + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  }
  ::close(fd);
}

}  // namespace

int RemoveAbandonedPendingFiles(int folderFd) {
  const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return 0;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    ::close(own);
    return 0;
  }
  int removed = 0;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsHiddenOutputName(entry->d_name)) continue;
    const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    struct stat named {};
    // Locked: its writer lives. Locked by us now, it cannot be taken by a writer any more.
    const bool abandoned = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                           now - info.st_ctime >= kQuietSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                           named.st_dev == info.st_dev && named.st_ino == info.st_ino;
    if (abandoned && ::unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

void SweepOutputFolderOnce(int folderFd) {
  static std::mutex lock;
  static std::set<std::pair<dev_t, ino_t>> swept;
  static size_t remembered = 0;
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (swept.size() >= kMaxSweptFolders) swept.clear();
    if (!swept.insert({info.st_dev, info.st_ino}).second) return;
    if (remembered < kMaxRememberedPerProcess) {
      ++remembered;
      Remember(FolderPath(folderFd));
    }
  }
  RemoveAbandonedPendingFiles(folderFd);
}

void SweepRememberedOutputFolders() {
  const std::string list = ListPath();
  if (list.empty()) return;
  const int fd = ::open(list.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return;
  }
  std::string text(kMaxListBytes, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::vector<std::string> kept;
  std::set<std::string> seen;
  size_t start = 0;
  while (start < text.size() && seen.size() < kMaxRememberedFolders) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string folder = text.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/' || !seen.insert(folder).second) continue;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    RemoveAbandonedPendingFiles(dir);
    // A writer at work there (or a file changed too recently to judge) keeps it for next time.
    if (HoldsHiddenFiles(dir)) kept.push_back(std::move(folder));
    ::close(dir);
  }
  std::string rest;
  for (const std::string& folder : kept) rest += folder + "\n";
  if (::ftruncate(fd, 0) == 0 && !rest.empty()) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, rest.data(), rest.size(), 0);
  }
  ::close(fd);
}

}  // namespace platform
