#include "core/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/errors.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/dirs.h"
#include "platform/last_error.h"
#include "platform/utf.h"

std::u16string g_tempWorkFolder;
std::vector<TempFileEntry> g_tempFiles;
std::mutex g_tempFilesLock;

namespace {

constexpr size_t kMaxTempFolderSetting = 1013;
// Deeper trees than this are not descended into (their folder counts as not removed).
constexpr int kMaxDeleteDepth = 256;
constexpr size_t kMaxCreatePathError = 255;

// The folders of `path` up to (not including) the last "/", each created when missing.
void CreateParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      // Keep going: a later folder may still exist (it is checked by the caller).
    }
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first folder of `path` (up to the last "/") that exists as something else, or empty.
std::string FirstNonFolderOf(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    struct stat st;
    if (::stat(prefix.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return prefix;
  }
  return {};
}

// Deletes everything inside the open folder `dirFd` without following symbolic links; returns
// the number of subfolders that could not be removed.
int DeleteFolderContents(int dirFd, int depth) {
  int dupFd = ::dup(dirFd);
  if (dupFd < 0) return 0;
  DIR* dir = ::fdopendir(dupFd);
  if (dir == nullptr) {
    ::close(dupFd);
    return 0;
  }
  // Names first, deletions afterwards: removing entries while reading the folder may skip some.
  std::vector<std::string> names;
  while (dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);

  int failures = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dirFd, name.c_str(), 0);  // files (and links) that stay are not counted
      continue;
    }
    if (depth >= kMaxDeleteDepth) {
      ++failures;
      continue;
    }
    // O_NOFOLLOW: a folder swapped for a link since fstatat is not entered.
    int childFd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (childFd >= 0) {
      failures += DeleteFolderContents(childFd, depth + 1);
      ::close(childFd);
    }
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) ++failures;
  }
  return failures;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A new empty file from `templ` ("...XXXXXX" followed by `suffixLength` bytes); its path, or
// empty. mkstemps creates it with O_EXCL and mode 0600, so the name cannot be taken meanwhile.
std::u16string CreateUniqueFile(std::string templ, int suffixLength) {
  int fd = ::mkstemps(templ.data(), suffixLength);
  if (fd < 0) {
    platform::SetLastSystemErrorFromErrno();
    return {};
  }
  ::close(fd);
  return platform::Utf8ToUtf16(templ);
}

// The work folder's lock: a file beside the folder ("<folder>.lock") held with flock for as long
// as the process has the folder, so that a starting program tells the folders of live runs from
// those a crashed run left behind. It is locked before it takes that name, so a lock file that
// can be locked belongs to a run that has ended; a folder without one (a run of an older build,
// one being made, a file system without locks) is never removed. Closed on exec: a program
// started from here does not hold it.
int g_workFolderLock = -1;
std::string g_workFolderLockPath;

constexpr std::string_view kLockSuffix = ".lock";

// The folder the work folders are made in (the "TempFolder" setting or the system's temporary
// folder), without a trailing "/"; empty when there is none.
std::string WorkFolderBase() {
  std::u16string base;
  if (auto setting = RegGetString(u"TempFolder"); setting && !setting->empty() &&
                                                  setting->size() <= kMaxTempFolderSetting) {
    base = *setting;
  } else {
    base = platform::TempDir();
  }
  return base.empty() ? std::string() : WithoutTrailingSlashes(platform::Utf16ToUtf8(base));
}

void LockWorkFolder(const std::string& folder) {
  std::string held = folder + std::string(kLockSuffix) + "-XXXXXX";
  const int fd = ::mkostemp(held.data(), O_CLOEXEC);
  if (fd < 0) return;
  const std::string lockPath = folder + std::string(kLockSuffix);
  if (::flock(fd, LOCK_EX) != 0 || ::rename(held.c_str(), lockPath.c_str()) != 0) {
    ::unlink(held.c_str());
    ::close(fd);
    return;
  }
  g_workFolderLock = fd;
  g_workFolderLockPath = lockPath;
}

// After the folder is gone: a lock file without a folder is nothing.
void ReleaseWorkFolderLock() {
  if (g_workFolderLock < 0) return;
  ::unlink(g_workFolderLockPath.c_str());
  ::close(g_workFolderLock);
  g_workFolderLock = -1;
  g_workFolderLockPath.clear();
}

// A name mkdtemp gives a work folder: the prefix and six letters or digits.
bool IsWorkFolderName(std::string_view name) {
  const std::string prefix = platform::Utf16ToUtf8(kTempWorkFolderPrefix);
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The work folder `name` in `baseFd` (a name IsWorkFolderName accepts) and its lock file, removed
// when the lock file is the user's own and nobody holds it. Held while removing, so that a
// second starting program leaves them to this one.
void RemoveIfItsRunEnded(int baseFd, const std::string& name) {
  const std::string lockName = name + std::string(kLockSuffix);
  const int lock = ::openat(baseFd, lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return;
  struct stat st;
  if (::fstat(lock, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    const int folder = ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
      if (::fstat(folder, &st) == 0 && st.st_uid == ::geteuid()) {
        DeleteFolderContents(folder, 0);
        ::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
      }
      ::close(folder);
    }
    ::unlinkat(baseFd, lockName.c_str(), 0);
  }
  ::close(lock);
}

}  // namespace

void InitTempWorkFolder() {
  if (!g_tempWorkFolder.empty()) return;
  const std::string folder = WorkFolderBase();
  if (folder.empty()) return;
  CreateParentFolders(folder + "/");
  std::string templ = (folder == "/" ? std::string() : folder) + "/" + platform::Utf16ToUtf8(kTempWorkFolderPrefix) +
                      "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    platform::SetLastSystemErrorFromErrno();
    return;
  }
  LockWorkFolder(templ);
  g_tempWorkFolder = platform::Utf8ToUtf16(templ + "/");
}

void RemoveWorkFoldersOfEndedRuns() {
  const std::string base = WorkFolderBase();
  if (base.empty()) return;
  const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return;
  std::vector<std::string> names;
  const int listFd = ::dup(baseFd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (dir != nullptr) {
    // A folder, or a lock file whose folder is gone already.
    while (dirent* item = ::readdir(dir)) {
      std::string_view name = item->d_name;
      if (name.ends_with(kLockSuffix)) name.remove_suffix(kLockSuffix.size());
      if (IsWorkFolderName(name)) names.emplace_back(name);
    }
    ::closedir(dir);
  } else if (listFd >= 0) {
    ::close(listFd);
  }
  // This process's own folder is locked by it anyway; its name is passed over.
  const std::string ownPath = WithoutTrailingSlashes(platform::Utf16ToUtf8(g_tempWorkFolder));
  const std::string own = ownPath.substr(ownPath.rfind('/') + 1);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    if (name != own) RemoveIfItsRunEnded(baseFd, name);
  }
  ::close(baseFd);
}

void PrepareTempWorkFolder() {
  RemoveWorkFoldersOfEndedRuns();
  InitTempWorkFolder();
}

void RemoveTempWorkFolder() {
  if (g_tempWorkFolder.empty()) return;
  DeleteFolderTree(g_tempWorkFolder);
  if (g_automation.load() == 0) {
    g_tempWorkFolder.clear();
    ReleaseWorkFolderLock();
  }
}

int DeleteFolderTree(std::u16string_view folder) {
  std::string path = WithoutTrailingSlashes(platform::Utf16ToUtf8(folder));
  if (path.empty()) return 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Missing is nothing to do; anything else (a link, a file) is a folder not removed.
    return errno == ENOENT ? 0 : 1;
  }
  int failures = DeleteFolderContents(fd, 0);
  ::close(fd);
  if (g_automation.load() == 0 && ::rmdir(path.c_str()) != 0) ++failures;
  return failures;
}

void CreateDirectoryPath(ImageDocument*, std::u16string_view path) {
  std::string utf8 = platform::Utf16ToUtf8(path);
  size_t lastSlash = utf8.rfind('/');
  if (lastSlash == std::string::npos) return;
  CreateParentFolders(utf8);
  std::string folder = lastSlash == 0 ? std::string("/") : utf8.substr(0, lastSlash);
  if (IsDirectory(folder)) return;
  // A file standing where a folder is wanted is no full disk: say which it is.
  const std::string blocker = FirstNonFolderOf(utf8);
  std::u16string text =
      blocker.empty()
          ? GetLangString(30820, u"Can not create directory or file. The disk maybe full or read-only.")
          : GetLangString(0, u"A file stands where a folder is needed: ") + platform::Utf8ToUtf16(blocker);
  SetLastErrorText(std::u16string_view(text).substr(0, kMaxCreatePathError));
  g_lastErrorCode = ERR_CREATE_FOLDER;
}

namespace {

std::optional<struct statvfs> FolderFileSystem(std::u16string_view folder) {
  struct statvfs info {};
  const std::string path = folder.empty() ? std::string(".") : platform::Utf16ToUtf8(folder);
  if (::statvfs(path.c_str(), &info) != 0 || info.f_frsize == 0) return std::nullopt;
  return info;
}

// The reserve of the file system under the temporary folder, which unpacking never writes into:
// a hostile stream of a few megabytes may claim terabytes, and the user's disk (or memory, for a
// tmpfs) must not fill up for it.
struct TempReserveRule {
  uint64_t floor;          // kept free at least ...
  uint64_t shareDivisor;   // ... or this part of the file system, whichever is larger,
  uint64_t shareCeiling;   // that part at most this much (a large disk nearly full still unpacks)
  uint64_t floorDivisor;   // but the floor never takes more than this part of a small one
};
constexpr TempReserveRule kTempReserve{uint64_t{1} << 30, 20, uint64_t{16} << 30, 2};

// $VELMORABINDER_TEMP_RESERVE_MB, a reserve in MiB in place of the rule (for tests that cannot
// make a small file system), read once; none when unset or not a number.
std::optional<uint64_t> ConfiguredReserve() {
  static const std::optional<uint64_t> configured = []() -> std::optional<uint64_t> {
    const char* text = std::getenv("VELMORABINDER_TEMP_RESERVE_MB");
    if (text == nullptr) return std::nullopt;
    const std::string_view value(text);
    uint64_t mib = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mib);
    if (error != std::errc() || end != value.data() + value.size() || mib > (uint64_t{1} << 40)) return std::nullopt;
    return mib << 20;
  }();
  return configured;
}

uint64_t ReserveOf(const struct statvfs& info) {
  if (const std::optional<uint64_t> configured = ConfiguredReserve()) return *configured;
  const uint64_t total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  return std::max(std::min(total / kTempReserve.shareDivisor, kTempReserve.shareCeiling),
                  std::min(kTempReserve.floor, total / kTempReserve.floorDivisor));
}

}  // namespace

uint64_t TempFolderReserve(std::u16string_view folder) {
  const std::optional<struct statvfs> info = FolderFileSystem(folder);
  return info ? ReserveOf(*info) : 0;
}

bool TempSpaceAllows(std::u16string_view folder, uint64_t bytes) {
  const std::optional<struct statvfs> info = FolderFileSystem(folder);
  if (!info) return true;
  const uint64_t free = static_cast<uint64_t>(info->f_bavail) * info->f_frsize;
  const uint64_t reserve = ReserveOf(*info);
  if (free >= reserve && free - reserve >= bytes) return true;
  platform::SetLastSystemError(ENOSPC);
  return false;
}

void AddTempFile(std::u16string_view path, platform::FileHandle handle, int flush) {
  {
    std::lock_guard guard(g_tempFilesLock);
    g_tempFiles.push_back({std::u16string(path), handle});
  }
  if (flush == 1) DeleteTempFiles();
}

void DeleteTempFiles() {
  std::vector<TempFileEntry> files;
  {
    std::lock_guard guard(g_tempFilesLock);
    files.swap(g_tempFiles);
  }
  for (TempFileEntry& entry : files) {
    if (entry.handle >= 0) ::close(entry.handle);
    ::unlink(platform::Utf16ToUtf8(entry.path).c_str());
  }
}

std::u16string MakeWorkSubfolderQuietly(std::string_view prefix) {
  InitTempWorkFolder();
  std::string pattern = platform::Utf16ToUtf8(g_tempWorkFolder);
  pattern.append(prefix);
  pattern += "XXXXXX";
  if (g_tempWorkFolder.empty() || ::mkdtemp(pattern.data()) == nullptr) {
    platform::SetLastSystemError(g_tempWorkFolder.empty() ? ENOENT : errno);
    return {};
  }
  return platform::Utf8ToUtf16(pattern) + u"/";
}

std::u16string MakeWorkSubfolder(std::string_view prefix) {
  std::u16string folder = MakeWorkSubfolderQuietly(prefix);
  if (folder.empty()) {
    const std::u16string reason = GetLastErrorText();
    AppMessageBox(g_tempWorkFolder + u"\r\n\r\n" +
                      GetLangString(0, u"Can not create directory or file. The disk maybe full or read-only.") + u" " +
                      reason,
                  MB_ICONERROR);
    g_lastErrorCode = ERR_CREATE_FOLDER;
  }
  return folder;
}

bool IsInTransferFolder(std::u16string_view path) {
  // The folder this run's work folder was made in: the other runs made theirs there too.
  const std::string own = WithoutTrailingSlashes(platform::Utf16ToUtf8(g_tempWorkFolder));
  const size_t slash = own.rfind('/');
  if (g_tempWorkFolder.empty() || slash == std::string::npos) return false;
  const std::string base = own.substr(0, slash);
  const std::string bytes = platform::Utf16ToUtf8(path);
  if (bytes.size() <= base.size() + 1 || bytes.compare(0, base.size(), base) != 0 ||
      bytes[base.size()] != '/') {
    return false;
  }
  // The work folder, the transfer's folder, then at least one name; nothing that climbs back out.
  std::vector<std::string_view> parts;
  const std::string_view rest = std::string_view(bytes).substr(base.size() + 1);
  for (size_t start = 0; start <= rest.size();) {
    const size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view part = rest.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts.size() >= 3 && IsWorkFolderName(parts[0]) && parts[1].size() == kTransferFolderPrefix.size() + 6 &&
         parts[1].starts_with(kTransferFolderPrefix);
}

std::u16string MakeTempFileName() {
  if (g_tempWorkFolder.empty()) return {};
  return CreateUniqueFile(platform::Utf16ToUtf8(g_tempWorkFolder) + "vbXXXXXX.tmp", 4);
}

