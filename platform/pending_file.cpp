#include "platform/pending_file.h"
#include "platform/abandoned_outputs.h"
#include "platform/pending_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>

namespace platform {
namespace {

// Files written at once by one process: one per extracting thread, or every volume of a set
// being saved (a set has at most 999); a file beyond the table is still written and renamed,
// only not removed by a signal.
constexpr int kSlots = static_cast<int>(pending_watch::kRecords);
constexpr std::size_t kNameBytes = pending_watch::kNameBytes;

// The folder descriptor is kept plus one, so that a free slot is all zeros and the table costs
// no page until it is used.
constexpr int kFree = 0;
constexpr int kFilling = -1;

struct Slot {
  std::atomic<int> folderFdPlusOne{kFree};
  char name[kNameBytes];
};

Slot g_slots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));
struct sigaction g_previous[kSignalCount];

// The two sides of the rule between interruption and renames (see the header): lock-free, so
// that the handler may read and write them.
std::atomic<bool> g_abandoned{false};
std::atomic<int> g_sectionsIn{0};
std::atomic<bool> g_outputComplete{false};
// Whether abandoning removed anything: the answer stays the same however often it is asked
// (a handler passes the signal on to one that asks again).
std::atomic<bool> g_removedAny{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The sections of this thread, the outermost one counted in the process-wide number.
thread_local int t_sectionDepth = 0;
thread_local bool t_sectionOpen = false;

// Waits without spinning hard; nanosleep may be called in a signal handler.
void PauseBriefly() {
  const struct timespec pause {0, 200000};
  ::nanosleep(&pause, nullptr);
}

extern "C" void AbandonPendingFilesAndReraise(int signal) {
  AbandonPendingFiles();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
  }
  ::raise(signal);
}

void InstallHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = AbandonPendingFilesAndReraise;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
      struct sigaction current {};
      ::sigaction(kSignals[i], nullptr, &current);
      // A signal the program ignores stays ignored.
      if (current.sa_handler == SIG_IGN) continue;
      ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
  });
}

int TakeSlot(int folderFd, const char* name) {
  const std::size_t size = std::strlen(name);
  if (size >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    // The name is written while the slot holds the placeholder (never a descriptor), so the
    // handler never reads a half-written name.
    if (!slot.folderFdPlusOne.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.name, name, size + 1);
    slot.folderFdPlusOne.store(folderFd + 1);
    return i;
  }
  return -1;
}

uint64_t NameSeed() {
  static const uint64_t seed = [] {
    std::random_device random;
    return (static_cast<uint64_t>(random()) << 32) ^ random();
  }();
  return seed;
}

// Bits for a hidden name: unpredictable across processes, distinct within one. The seed is
// drawn once: a random device opened for every file cost more than writing a small file.
uint64_t NextNameBits() {
  const uint64_t seed = NameSeed();
  static std::atomic<uint64_t> counter{0};
  // splitmix64 of seed + counter: consecutive names share no visible pattern.
  uint64_t z = seed + (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Frees a slot and the front end's record of it.
void FreeSlotAt(int slot) {
  if (slot < 0) return;
  if (pending_watch::Record* record = pending_watch::SlotRecord(slot)) record->state.store(pending_watch::kFree);
  g_slots[slot].folderFdPlusOne.store(kFree);
}

// Tells the front end (when one watches) that the slot names a file about to be made in the
// folder it knows as `watchedFolder`.
void RecordCreating(int slot, uint32_t watchedFolder, const char* name) {
  pending_watch::Record* record = pending_watch::SlotRecord(slot);
  if (record == nullptr || watchedFolder == 0) return;
  record->state.store(pending_watch::kFree);
  record->folder = watchedFolder;
  std::memcpy(record->name, name, kNameBytes);
  record->state.store(pending_watch::kCreating);
}

// The file exists now: the front end may remove it if we die, and only that very file.
void RecordCreated(int slot, int fd) {
  pending_watch::Record* record = pending_watch::SlotRecord(slot);
  if (record == nullptr || record->state.load() != pending_watch::kCreating) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;  // stays "being made": removed only while empty
  record->device = info.st_dev;
  record->inode = info.st_ino;
  record->state.store(pending_watch::kCreated);
}

// Makes a fresh hidden file in `folderFd` and enters it in the table: its descriptor, or -1 with
// errno set. The slot is taken before the file is made, so that a front end watching us knows
// its name even if we are killed the moment it exists. Inside a section it neither allocates
// nor locks, so the handler can wait for it.
int OpenHiddenFile(int folderFd, uint32_t watchedFolder, char (&name)[kNameBytes], int* slot) {
  const CommitSection section;
  if (!section.open()) {
    errno = ECANCELED;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t bits = NextNameBits();
    std::memset(name, 0, kNameBytes);
    std::snprintf(name, kNameBytes, ".vbx%08x%04x", static_cast<unsigned>(bits >> 32),
                  static_cast<unsigned>(bits & 0xFFFF));
    *slot = TakeSlot(folderFd, name);
    RecordCreating(*slot, watchedFolder, name);
    const int fd = ::openat(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The lock tells a later sweep that this file's writer lives (abandoned_outputs.h).
      ::flock(fd, LOCK_EX | LOCK_NB);
      RecordCreated(*slot, fd);
      return fd;
    }
    const int error = errno;
    FreeSlotAt(*slot);  // the name is not ours
    *slot = -1;
    errno = error;
    if (error != EEXIST) break;
  }
  return -1;
}

}  // namespace

bool AbandonPendingFiles() {
  g_abandoned.store(true);
  while (g_sectionsIn.load() != 0) PauseBriefly();
  // No section runs now and none will: every slot is free or names a hidden file on disk.
  for (Slot& slot : g_slots) {
    const int folder = slot.folderFdPlusOne.load() - 1;
    if (folder >= 0 && ::unlinkat(folder, slot.name, 0) == 0) g_removedAny.store(true);
  }
  return g_outputComplete.load() && !g_removedAny.load();
}

void NoteOutputComplete(bool complete) { g_outputComplete.store(complete); }

CommitSection::CommitSection() {
  if (t_sectionDepth++ > 0) {
    open_ = t_sectionOpen;
    return;
  }
  outer_ = true;
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &savedMask_);
  g_sectionsIn.fetch_add(1);
  open_ = !g_abandoned.load();
  t_sectionOpen = open_;
}

CommitSection::~CommitSection() {
  --t_sectionDepth;
  if (!outer_) return;
  g_sectionsIn.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

bool PendingFile::Create(int folderFd, std::string finalName) {
  Discard();
  const int own = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  return own >= 0 && CreateIn(own, true, std::move(finalName));
}

bool PendingFile::CreateTaking(int folderFd, std::string finalName) {
  return CreateGiven(folderFd, true, std::move(finalName));
}

bool PendingFile::CreateBorrowing(int folderFd, std::string finalName) {
  return CreateGiven(folderFd, false, std::move(finalName));
}

bool PendingFile::CreateGiven(int folderFd, bool takesFolder, std::string finalName) {
  Discard();
  if (folderFd < 0) {
    errno = EBADF;
    return false;
  }
  return CreateIn(folderFd, takesFolder, std::move(finalName));
}

bool PendingFile::CreateIn(int folderFd, bool ownsFolder, std::string finalName) {
  InstallHandlersOnce();
  NameSeed();  // drawn outside any section: drawing it may wait on a lock
  // Outside the section too: handing the folder to a watching front end locks and sends.
  const uint32_t watchedFolder = pending_watch::HoldFolder(folderFd);
  // What a writer killed earlier left in this folder goes before we add to it.
  SweepOutputFolderOnce(folderFd);
  char name[kNameBytes];
  const int fd = OpenHiddenFile(folderFd, watchedFolder, name, &slot_);
  if (fd < 0) {
    const int error = errno;
    pending_watch::ReleaseFolder(watchedFolder);
    if (ownsFolder) ::close(folderFd);
    errno = error;
    return false;
  }
  watchedFolder_ = watchedFolder;
  folderFd_ = folderFd;
  ownsFolder_ = ownsFolder;
  fd_ = fd;
  // The lock lives with the open file, not the descriptor: this copy holds it after the writer
  // closes its own (ReleaseFd) until the file is renamed or removed.
  lockFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  tempName_ = name;
  finalName_ = std::move(finalName);
  return true;
}

int PendingFile::ReleaseFd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool PendingFile::Commit(const struct timespec* modified) {
  if (folderFd_ < 0) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  {
    const CommitSection section;
    bool ok = section.open();
    if (!ok) error = ECANCELED;
    if (fd_ >= 0) {
      if (ok && modified != nullptr) {
        const struct timespec times[2] = {*modified, *modified};
        ::futimens(fd_, times);
      }
      if (::close(fd_) != 0 && ok) {
        ok = false;
        error = errno;
      }
      fd_ = -1;
    }
    if (ok && ::renameat(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str()) != 0) {
      ok = false;
      error = errno;
    }
    if (!ok) ::unlinkat(folderFd_, tempName_.c_str(), 0);
    FreeSlot();
  }
  Release();
  errno = error;
  return error == 0;
}

bool PendingFile::CommitKeepingReplaced(bool* keptReplaced) {
  *keptReplaced = false;
  if (folderFd_ < 0) {
    errno = EBADF;
    return false;
  }
  struct stat there {};
  if (::fstatat(folderFd_, finalName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode)) {
    return Commit(nullptr);
  }
  int error = 0;
  if (fd_ >= 0) {
    if (::close(fd_) != 0) error = errno;
    fd_ = -1;
  }
  if (error == 0) {
    const CommitSection section;
    if (!section.open()) {
      error = ECANCELED;
    } else if (::renameat2(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str(), RENAME_EXCHANGE) == 0) {
      *keptReplaced = true;
      HoldReplaced();
      return true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      error = errno;
    }
  }
  if (error != 0) {
    Discard();
    errno = error;
    return false;
  }
  return Commit(nullptr);
}

// The hidden name now holds the file the output replaced, kept to be put back: it is locked as
// the output's own file was, or another program's sweep would take it for one whose writer died.
void PendingFile::HoldReplaced() {
  const int held = ::openat(folderFd_, tempName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held < 0) return;
  ::flock(held, LOCK_EX | LOCK_NB);
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = held;
}

bool PendingFile::RestoreReplaced() {
  if (folderFd_ < 0) {
    errno = EBADF;
    return false;
  }
  const CommitSection section;
  if (!section.open()) {
    errno = ECANCELED;
    return false;
  }
  return ::renameat2(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str(), RENAME_EXCHANGE) == 0;
}

void PendingFile::Discard() {
  if (folderFd_ < 0) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlinkat(folderFd_, tempName_.c_str(), 0);
  Release();
}

void PendingFile::FreeSlot() {
  FreeSlotAt(slot_);
  slot_ = -1;
}

void PendingFile::Release() {
  FreeSlot();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  pending_watch::ReleaseFolder(watchedFolder_);
  watchedFolder_ = 0;
  if (folderFd_ >= 0 && ownsFolder_) ::close(folderFd_);
  folderFd_ = -1;
  tempName_.clear();
  finalName_.clear();
}

}  // namespace platform
