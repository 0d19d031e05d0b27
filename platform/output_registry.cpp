#include "platform/output_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <string>

#include "platform/pending_watch.h"
#include "platform/settings_store.h"

namespace platform::output_registry {
namespace {

constexpr std::size_t kEntries = pending_watch::kRecords;
constexpr std::size_t kRecordBytes = sizeof(Entry) * kEntries;

std::atomic<Entry*> g_entries{nullptr};
// Why this process keeps no record (an errno value); 0 while it keeps one or has not tried.
std::atomic<int> g_recordError{0};
std::atomic<RecordFailureReporter> g_reporter{nullptr};

// The folder of records, made when missing (with the settings folder above it, which a user
// who has only ever used the console has not got yet); refused when it is not a folder of ours
// that only we can enter (another user's records must not steer what we remove). -1 with errno
// set on failure.
int OpenRecordFolder(bool create) {
  const std::string folder = RecordFolderPath();
  if (folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (create && !MakePrivateFolders(folder)) return -1;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The record is made, locked and sized under a hidden name that no sweep looks at, and only then
// given its name: a sweep never meets a record before its process holds it. Null with errno set
// on failure.
Entry* MakeRecord() {
  const int folder = OpenRecordFolder(true);
  if (folder < 0) return nullptr;
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "%ld.%08x%08x", static_cast<long>(::getpid()), random(), random());
  const std::string making = std::string(".") + name;
  const int fd = ::openat(folder, making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  void* mapped = MAP_FAILED;
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, static_cast<off_t>(kRecordBytes)) == 0) {
    mapped = ::mmap(nullptr, kRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mapped != MAP_FAILED && ::renameat2(folder, making.c_str(), folder, name, RENAME_NOREPLACE) != 0) {
    ::munmap(mapped, kRecordBytes);
    mapped = MAP_FAILED;
  }
  if (mapped == MAP_FAILED) {
    const int error = errno != 0 ? errno : EIO;
    if (fd >= 0) {
      ::unlinkat(folder, making.c_str(), 0);
      ::close(fd);
    }
    ::close(folder);
    errno = error;
    return nullptr;
  }
  ::close(folder);
  // The descriptor stays open for the life of the process: it holds the lock that says we live.
  return static_cast<Entry*>(mapped);
}

bool Same(const struct stat& info, uint64_t device, uint64_t inode) {
  return static_cast<uint64_t>(info.st_dev) == device && static_cast<uint64_t>(info.st_ino) == inode &&
         S_ISREG(info.st_mode);
}

bool Named(const char (&text)[kNameBytes]) { return text[0] != '\0' && std::memchr(text, '\0', kNameBytes) != nullptr; }
bool NamedFinal(const char (&text)[kFinalNameBytes]) {
  return text[0] != '\0' && std::memchr(text, '\0', kFinalNameBytes) != nullptr && std::strchr(text, '/') == nullptr;
}

// Puts the user's file moved aside back under its name, unless something other than the file
// named early stands there now (then it stays where it is: never removed). True when settled.
bool PutBack(int folderFd, const Entry& entry, int* acted) {
  struct stat hidden {};
  if (::fstatat(folderFd, entry.name, &hidden, AT_SYMLINK_NOFOLLOW) != 0) return true;  // put back already
  if (Same(hidden, entry.earlyDevice, entry.earlyInode)) {
    // Stopped before the swap: the hidden file is still ours, the user's file never moved.
    if (::unlinkat(folderFd, entry.name, 0) == 0) ++*acted;
    return true;
  }
  if (!Same(hidden, entry.device, entry.inode)) return true;  // not the file recorded
  struct stat there {};
  if (::fstatat(folderFd, entry.finalName, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return false;
    if (::renameat2(folderFd, entry.name, folderFd, entry.finalName, RENAME_NOREPLACE) != 0) return false;
    ++*acted;
    return true;
  }
  if (!Same(there, entry.earlyDevice, entry.earlyInode)) return false;
  if (::renameat2(folderFd, entry.name, folderFd, entry.finalName, RENAME_EXCHANGE) != 0) return false;
  ++*acted;
  // The hidden name now holds the incomplete file named early.
  if (::fstatat(folderFd, entry.name, &hidden, AT_SYMLINK_NOFOLLOW) == 0 &&
      Same(hidden, entry.earlyDevice, entry.earlyInode)) {
    ::unlinkat(folderFd, entry.name, 0);
  }
  return true;
}

}  // namespace

// A record of any other name is not one we wrote.
bool IsHiddenName(const char* name) {
  if (std::strncmp(name, ".vbx", 4) != 0 || std::strlen(name) != 16) return false;
  for (const char* c = name + 4; *c != '\0'; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  }
  return true;
}

bool SettleEntry(int folderFd, const Entry& entry, int* acted) {
  struct stat info {};
  switch (entry.kind.load()) {
    case kCreating:
      // Killed between making the file and learning its inode: only an empty file can be it.
      if (Named(entry.name) && IsHiddenName(entry.name) &&
          ::fstatat(folderFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
          info.st_size == 0 && info.st_uid == ::geteuid() && ::unlinkat(folderFd, entry.name, 0) == 0) {
        ++*acted;
      }
      return true;
    case kCreated:
      if (Named(entry.name) && IsHiddenName(entry.name) &&
          ::fstatat(folderFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && Same(info, entry.device, entry.inode) &&
          ::unlinkat(folderFd, entry.name, 0) == 0) {
        ++*acted;
      }
      return true;
    case kKept:
      return !Named(entry.name) || !IsHiddenName(entry.name) || !NamedFinal(entry.finalName) ||
             PutBack(folderFd, entry, acted);
    case kNamedEarly:
      // Stopped before the rename, the file still lies under its hidden name.
      if (Named(entry.name) && IsHiddenName(entry.name) &&
          ::fstatat(folderFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          Same(info, entry.earlyDevice, entry.earlyInode) && ::unlinkat(folderFd, entry.name, 0) == 0) {
        ++*acted;
      }
      if (NamedFinal(entry.finalName) && ::fstatat(folderFd, entry.finalName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          Same(info, entry.earlyDevice, entry.earlyInode) && ::unlinkat(folderFd, entry.finalName, 0) == 0) {
        ++*acted;
      }
      return true;
    default:
      return true;
  }
}

namespace {

// Settles what the dead record `fd` names in the folder; true when it names nothing any more.
bool SettleRecord(int fd, int folderFd, const struct stat& folder, int* acted) {
  void* mapped = ::mmap(nullptr, kRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return false;
  auto* entries = static_cast<Entry*>(mapped);
  bool empty = true;
  for (std::size_t i = 0; i < kEntries; ++i) {
    Entry& entry = entries[i];
    if (entry.kind.load() == kFree) continue;
    if (entry.folderDevice == static_cast<uint64_t>(folder.st_dev) &&
        entry.folderInode == static_cast<uint64_t>(folder.st_ino) && SettleEntry(folderFd, entry, acted)) {
      entry.kind.store(kFree);
    }
    if (entry.kind.load() != kFree) empty = false;
  }
  ::munmap(mapped, kRecordBytes);
  return empty;
}

}  // namespace

std::string RecordFolderPath() {
  const std::string dir = SettingsConfigDir();
  return dir.empty() ? std::string() : dir + "/pending";
}

void SetRecordFailureReporter(RecordFailureReporter reporter) { g_reporter.store(reporter); }

void Prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    Entry* record = MakeRecord();
    g_entries.store(record);
    if (record != nullptr) return;
    g_recordError.store(errno != 0 ? errno : EIO);
    if (const RecordFailureReporter report = g_reporter.load()) report(RecordFolderPath(), g_recordError.load());
  });
}

int RecordError() { return g_recordError.load(); }

Entry* SlotEntry(int slot) {
  Entry* entries = g_entries.load();
  if (entries == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= kEntries) return nullptr;
  return &entries[slot];
}

namespace {

// The process that made the record `name` (".<pid>.<16 hex digits>", see MakeRecord) while it
// was still being made: 0 when the name is not of that shape.
pid_t MakerOfHalfMadeRecord(const char* name) {
  if (name[0] != '.') return 0;
  const char* digits = name + 1;
  const char* dot = std::strchr(digits, '.');
  if (dot == nullptr || dot == digits || dot - digits > 9 || std::strlen(dot + 1) != 16) return 0;
  long pid = 0;
  for (const char* c = digits; c != dot; ++c) {
    if (*c < '0' || *c > '9') return 0;
    pid = pid * 10 + (*c - '0');
  }
  for (const char* c = dot + 1; *c != '\0'; ++c) {
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return 0;
  }
  return static_cast<pid_t>(pid);
}

// A record whose maker died between making it and naming it would stay for good: nothing else
// ever looks at a hidden name. It names no file yet (it gets its name before its first entry),
// so it goes once its maker is gone, and only while nobody holds it and it has a record's size
// or none (a maker still alive holds its pid, so a record just being made is never taken).
void RemoveIfHalfMadeByTheDead(int records, const char* name) {
  const pid_t maker = MakerOfHalfMadeRecord(name);
  if (maker <= 0 || ::kill(maker, 0) == 0 || errno != ESRCH) return;
  const int fd = ::openat(records, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
      S_ISREG(info.st_mode) && (info.st_size == 0 || static_cast<std::size_t>(info.st_size) == kRecordBytes)) {
    ::unlinkat(records, name, 0);
  }
  ::close(fd);
}

// Calls `visit(fd, recordsFd, name)` for each record of the records folder `records` that no living process
// holds, with the record locked meanwhile (no other sweep works on it then).
template <typename Visit>
void ForEachDeadRecord(int records, Visit visit) {
  DIR* dir = ::fdopendir(records);
  if (dir == nullptr) {
    ::close(records);
    return;
  }
  while (const dirent* item = ::readdir(dir)) {
    // A hidden name is a record still being made (or one whose maker died making it).
    if (item->d_name[0] == '.') {
      RemoveIfHalfMadeByTheDead(::dirfd(dir), item->d_name);
      continue;
    }
    const int fd = ::openat(::dirfd(dir), item->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Locked: its process lives. One of another size than a record has is not ours to read.
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) == kRecordBytes) {
      visit(fd, ::dirfd(dir), item->d_name);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// The folders the records of processes gone named when this process first looked: a process
// that writes into many folders reads the records once, not once per folder. A process that
// dies later is settled by the next process to write there.
const std::set<std::pair<uint64_t, uint64_t>>& FoldersOfDeadRecords() {
  static const std::set<std::pair<uint64_t, uint64_t>> folders = [] {
    std::set<std::pair<uint64_t, uint64_t>> named;
    const int records = OpenRecordFolder(false);
    if (records < 0) return named;
    ForEachDeadRecord(records, [&](int fd, int recordsFd, const char* name) {
      void* mapped = ::mmap(nullptr, kRecordBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (mapped == MAP_FAILED) return;
      const auto* entries = static_cast<const Entry*>(mapped);
      bool empty = true;
      for (std::size_t i = 0; i < kEntries; ++i) {
        if (entries[i].kind.load() == kFree) continue;
        named.insert({entries[i].folderDevice, entries[i].folderInode});
        empty = false;
      }
      ::munmap(mapped, kRecordBytes);
      // A process that ended with nothing left to settle.
      if (empty) ::unlinkat(recordsFd, name, 0);
    });
    return named;
  }();
  return folders;
}

}  // namespace

bool AnyDeadRecord() { return !FoldersOfDeadRecords().empty(); }

int SettleDeadRecordsIn(int folderFd) {
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0) return 0;
  if (FoldersOfDeadRecords().count({static_cast<uint64_t>(folder.st_dev), static_cast<uint64_t>(folder.st_ino)}) == 0) {
    return 0;
  }
  const int records = OpenRecordFolder(false);
  if (records < 0) return 0;
  int acted = 0;
  ForEachDeadRecord(records, [&](int fd, int recordsFd, const char* name) {
    if (SettleRecord(fd, folderFd, folder, &acted)) ::unlinkat(recordsFd, name, 0);
  });
  return acted;
}

}  // namespace platform::output_registry
