#include "platform/abandoned_outputs.h"

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/output_registry.h"
#include "platform/settings_store.h"

namespace platform {
namespace {

// What the list of remembered folders may hold; the oldest are forgotten first.
constexpr size_t kMaxRememberedFolders = 256;
constexpr size_t kMaxListBytes = 64 * 1024;
constexpr size_t kGenerationLineBytes = 22;  // "#", 20 digits, a line end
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

// Whether the folder may still hold a file a writer at work there will leave (a hidden name).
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
    if (output_registry::IsHiddenName(entry->d_name)) {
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

// The list held open and locked: every change to it is made by one process at a time.
class LockedList {
 public:
  explicit LockedList(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockedList() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedList(const LockedList&) = delete;
  LockedList& operator=(const LockedList&) = delete;

  bool ok() const { return fd_ >= 0; }

  // The folders, oldest first, each once, and the list's generation: a number every Remember
  // raises, so that a sweep can tell whether a folder was remembered again while it looked.
  std::vector<std::string> Read(uint64_t* generation = nullptr) const {
    std::string text(kMaxListBytes + kGenerationLineBytes, '\0');
    const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::vector<std::string> folders;
    std::set<std::string> seen;
    if (generation != nullptr) *generation = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string folder = text.substr(start, end - start);
      start = end + 1;
      if (generation != nullptr && folder.size() > 1 && folder[0] == '#') {
        *generation = std::strtoull(folder.c_str() + 1, nullptr, 10);
      }
      if (!folder.empty() && folder[0] == '/' && seen.insert(folder).second) folders.push_back(std::move(folder));
    }
    return folders;
  }

  // Writes the folders, dropping the oldest beyond what the list may hold.
  void Write(std::vector<std::string> folders, uint64_t generation) const {
    size_t bytes = 0;
    for (const std::string& folder : folders) bytes += folder.size() + 1;
    size_t first = 0;
    while (first < folders.size() && (folders.size() - first > kMaxRememberedFolders || bytes > kMaxListBytes)) {
      bytes -= folders[first].size() + 1;
      ++first;
    }
    std::string text = "#" + std::to_string(generation) + "\n";
    for (size_t i = first; i < folders.size(); ++i) text += folders[i] + "\n";
    if (::ftruncate(fd_, 0) == 0) {
      [[maybe_unused]] const ssize_t written = ::pwrite(fd_, text.data(), text.size(), 0);
    }
  }

 private:
  int fd_ = -1;
};

// Remembers the folder, or raises the generation when it is remembered already: a sweep at work
// meanwhile then does not forget it, though the hidden file about to be made there was not
// there yet when the sweep looked.
void Remember(const std::string& folder) {
  if (folder.empty() || folder.find('\n') != std::string::npos) return;
  const LockedList list(ListPath());
  if (!list.ok()) return;
  uint64_t generation = 0;
  std::vector<std::string> folders = list.Read(&generation);
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  list.Write(std::move(folders), generation + 1);
}

// The sweep of the remembered folders.
void SweepRemembered(const std::string& listPath) {
  std::vector<std::string> folders;
  uint64_t generationRead = 0;
  {
    // The list is not held while the folders are looked into: a folder that does not answer
    // must not hold another process that wants to remember one.
    const LockedList list(listPath);
    if (!list.ok()) return;
    folders = list.Read(&generationRead);
  }
  std::set<std::string> clean;
  for (const std::string& folder : folders) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      if (errno == ENOENT || errno == ENOTDIR) clean.insert(folder);
      continue;
    }
    RemoveAbandonedPendingFiles(dir);
    // A writer at work there (or a file that may be one's) keeps it for next time.
    if (!HoldsHiddenFiles(dir)) clean.insert(folder);
    ::close(dir);
  }
  const LockedList list(listPath);
  if (!list.ok()) return;
  uint64_t generation = 0;
  std::vector<std::string> remembered = list.Read(&generation);
  // Remembered again since we looked: a writer may be at work in any of them now.
  if (generation != generationRead) return;
  std::vector<std::string> kept;
  for (std::string& folder : remembered) {
    if (clean.count(folder) == 0) kept.push_back(std::move(folder));
  }
  list.Write(std::move(kept), generation);
}

}  // namespace

int RemoveAbandonedPendingFiles(int folderFd) { return output_registry::SettleDeadRecordsIn(folderFd); }

namespace {

std::mutex g_sweptLock;
std::set<std::pair<dev_t, ino_t>> g_swept;
size_t g_remembered = 0;

}  // namespace

bool SweepOutputFolderOnce(int folderFd) {
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return false;
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    if (g_swept.size() >= kMaxSweptFolders) g_swept.clear();
    if (!g_swept.insert({info.st_dev, info.st_ino}).second) return false;
  }
  RemoveAbandonedPendingFiles(folderFd);
  return true;
}

void RememberOutputFolder(int folderFd) {
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_remembered >= kMaxRememberedPerProcess) return;
  ++g_remembered;
  Remember(FolderPath(folderFd));
}

void SweepRememberedOutputFoldersInBackground(int waitMs) {
  const std::string list = ListPath();
  if (list.empty()) return;
  // No folder to look into: no process. Nothing a dead writer left to settle: only folders to
  // forget, which need nobody to wait.
  {
    const LockedList remembered(list);
    if (!remembered.ok() || remembered.Read().empty()) return;
  }
  const bool settles = output_registry::AnyDeadRecord();
  // A process of its own, not a thread: a thread waiting on a folder that never answers would
  // keep this process from ending (the kernel waits for every thread of a process that exits),
  // and one of another process does not. It is a grandchild, so nobody need reap it, and it
  // keeps nothing of ours open: no lock we hold outlives us in it.
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) {
      // Nor does it hold the output a caller may read to its end.
      const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      for (int fd = 0; fd < 3 && nothing >= 0; ++fd) ::dup2(nothing, fd);
      ::dup2(done[1], 3);
      ::close_range(4, ~0U, 0);
      SweepRemembered(list);
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::close(done[1]);
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe reads its end when the sweep is over.
    struct pollfd ended {done[0], POLLIN, 0};
    if (settles) ::poll(&ended, 1, waitMs);
  }
  ::close(done[0]);
}

}  // namespace platform
