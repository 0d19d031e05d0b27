#include "platform/pending_file.h"
#include "platform/abandoned_outputs.h"
#include "platform/output_registry.h"
#include "platform/pending_watch.h"

#include <fcntl.h>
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

namespace registry = output_registry;
static_assert(registry::kNameBytes == kNameBytes);

// What the handler must do with the slot's files is said by its entry, the same one the record
// of this process shows to a later sweep (output_registry.h).
struct Slot {
  std::atomic<int> folderFdPlusOne{kFree};
  registry::Entry entry;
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

// Copies the slot's entry into the record a later process reads, the kind last: an entry of the
// record is never seen half-written.
void Publish(int slot) {
  registry::Entry* shown = registry::SlotEntry(slot);
  if (shown == nullptr) return;
  const registry::Entry& entry = g_slots[slot].entry;
  shown->kind.store(registry::kFree);
  shown->folderDevice = entry.folderDevice;
  shown->folderInode = entry.folderInode;
  shown->device = entry.device;
  shown->inode = entry.inode;
  shown->earlyDevice = entry.earlyDevice;
  shown->earlyInode = entry.earlyInode;
  std::memcpy(shown->name, entry.name, sizeof shown->name);
  std::memcpy(shown->finalName, entry.finalName, sizeof shown->finalName);
  shown->kind.store(entry.kind.load());
}

void SetKind(int slot, registry::Kind kind) {
  if (slot < 0) return;
  g_slots[slot].entry.kind.store(kind);
  Publish(slot);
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

int TakeSlot(int folderFd, const struct stat& folder, const char* name) {
  const std::size_t size = std::strlen(name);
  if (size >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    // The name is written while the slot holds the placeholder (never a descriptor), so the
    // handler never reads a half-written name.
    if (!slot.folderFdPlusOne.compare_exchange_strong(expected, kFilling)) continue;
    registry::Entry& entry = slot.entry;
    entry.kind.store(registry::kCreating);
    entry.folderDevice = folder.st_dev;
    entry.folderInode = folder.st_ino;
    entry.device = entry.inode = entry.earlyDevice = entry.earlyInode = 0;
    std::memset(entry.name, 0, sizeof entry.name);
    std::memcpy(entry.name, name, size);
    std::memset(entry.finalName, 0, sizeof entry.finalName);
    Publish(i);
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
  if (registry::Entry* shown = registry::SlotEntry(slot)) shown->kind.store(registry::kFree);
  g_slots[slot].entry.kind.store(registry::kFree);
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

// The file exists now: the front end or a later sweep may remove it if we die, and only that
// very file.
void RecordCreated(int slot, int fd) {
  struct stat info {};
  if (slot < 0 || ::fstat(fd, &info) != 0) return;  // stays "being made": removed only while empty
  registry::Entry& entry = g_slots[slot].entry;
  entry.device = info.st_dev;
  entry.inode = info.st_ino;
  SetKind(slot, registry::kCreated);
  pending_watch::Record* record = pending_watch::SlotRecord(slot);
  if (record == nullptr || record->state.load() != pending_watch::kCreating) return;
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
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint64_t bits = NextNameBits();
    std::memset(name, 0, kNameBytes);
    std::snprintf(name, kNameBytes, ".vbx%08x%04x", static_cast<unsigned>(bits >> 32),
                  static_cast<unsigned>(bits & 0xFFFF));
    *slot = TakeSlot(folderFd, folder, name);
    RecordCreating(*slot, watchedFolder, name);
    const int fd = ::openat(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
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
  // Hidden files go, files named early go, and the user's files moved aside for them come back.
  for (Slot& slot : g_slots) {
    const int folder = slot.folderFdPlusOne.load() - 1;
    int acted = 0;
    if (folder >= 0 && registry::SettleEntry(folder, slot.entry, &acted)) {
      if (registry::Entry* shown = registry::SlotEntry(static_cast<int>(&slot - g_slots))) {
        shown->kind.store(registry::kFree);
      }
    }
    if (acted > 0) g_removedAny.store(true);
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
  output_registry::Prepare();
  NameSeed();  // drawn outside any section: drawing it may wait on a lock
  // Outside the section too: handing the folder to a watching front end locks and sends.
  const uint32_t watchedFolder = pending_watch::HoldFolder(folderFd);
  // What a writer killed earlier left in this folder goes before we add to it.
  const bool firstHere = SweepOutputFolderOnce(folderFd);
  char name[kNameBytes];
  const int fd = OpenHiddenFile(folderFd, watchedFolder, name, &slot_);
  if (fd < 0) {
    const int error = errno;
    pending_watch::ReleaseFolder(watchedFolder);
    if (ownsFolder) ::close(folderFd);
    errno = error;
    return false;
  }
  if (firstHere) RememberOutputFolder(folderFd);
  watchedFolder_ = watchedFolder;
  folderFd_ = folderFd;
  ownsFolder_ = ownsFolder;
  fd_ = fd;
  // This copy tells the file's inode after the writer closes its own (ReleaseFd), and keeps that
  // inode from being given to another file while the record names it.
  inodeFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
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

bool PendingFile::NameEarly(bool* keptReplaced) {
  *keptReplaced = false;
  if (folderFd_ < 0 || slot_ < 0 || finalName_.size() >= output_registry::kFinalNameBytes) {
    // Nothing to keep the file's entry in: named as a plain Commit would, and never taken back.
    if (folderFd_ < 0) errno = EBADF;
    return folderFd_ >= 0 && Commit(nullptr);
  }
  int error = 0;
  struct stat ours {};
  if (::fstat(inodeFd_ >= 0 ? inodeFd_ : fd_, &ours) != 0) error = errno;
  if (fd_ >= 0) {
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
  }
  if (error == 0) {
    const CommitSection section;
    struct stat there {};
    const bool replaces = ::fstatat(folderFd_, finalName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode);
    registry::Entry& entry = g_slots[slot_].entry;
    if (!section.open()) {
      error = ECANCELED;
    } else {
      entry.earlyDevice = ours.st_dev;
      entry.earlyInode = ours.st_ino;
      std::memset(entry.finalName, 0, sizeof entry.finalName);
      std::memcpy(entry.finalName, finalName_.data(), finalName_.size());
    }
    if (error == 0 && replaces && registry::SlotEntry(slot_) == nullptr) {
      // Without a record a kill would leave the user's file under the hidden name for good:
      // it is not moved aside at all (ENOLCK says why: no record; RecordError why not).
      error = ENOLCK;
    }
    if (error == 0 && replaces) {
      // The entry says what to put back before the swap happens (a kill at any moment leaves
      // an entry a later sweep can act on).
      entry.device = there.st_dev;
      entry.inode = there.st_ino;
      SetKind(slot_, registry::kKept);
      if (::renameat2(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str(), RENAME_EXCHANGE) == 0) {
        *keptReplaced = true;
        early_ = Early::kKept;
        HoldReplaced();
        return true;
      }
      error = errno;
      SetKind(slot_, registry::kCreated);
      // A file system that cannot swap names: the file is named over the old one, which is lost
      // as with a plain save, and the early name is still taken back if the output fails.
      if (error == EINVAL || error == ENOSYS || error == ENOTSUP) error = 0;
    }
    if (error == 0 && section.open()) {
      SetKind(slot_, registry::kNamedEarly);
      if (::renameat(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str()) == 0) {
        early_ = Early::kNamed;
        return true;
      }
      error = errno;
      SetKind(slot_, registry::kCreated);
    }
  }
  Discard();
  errno = error;
  return false;
}

// The hidden name now holds the file the output replaced, kept to be put back; the record says so
// (a sweep leaves what a living process's record names).
void PendingFile::HoldReplaced() {
  // The descriptor of the file named early stays open: its inode is not given to another file
  // while the entry names it.
  earlyFd_ = inodeFd_;
  inodeFd_ = -1;
}

bool PendingFile::Withdraw(bool* restored) {
  *restored = false;
  if (folderFd_ < 0 || early_ == Early::kNone) {
    errno = EBADF;
    return false;
  }
  int error = 0;
  {
    const CommitSection section;
    int acted = 0;
    struct stat there {};
    if (!section.open()) {
      error = ECANCELED;  // the handler is putting things right already
    } else if (!registry::SettleEntry(folderFd_, g_slots[slot_].entry, &acted)) {
      error = EEXIST;  // another file stands under the name now: the user's stays aside, never removed
    } else if (acted > 0) {
      *restored = early_ == Early::kKept;
    } else {
      error = ::fstatat(folderFd_, finalName_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : ENOENT;
    }
  }
  // Whatever became of them, the names are no longer this output's: nothing more is done to them.
  Release();
  errno = error;
  return error == 0;
}

void PendingFile::Settle() {
  if (folderFd_ < 0) return;
  const CommitSection section;
  if (!section.open()) return;  // the handler takes it back
  if (early_ == Early::kNamed) {
    early_ = Early::kNone;
    FreeSlot();
    Release();
  } else if (early_ == Early::kKept) {
    // The output is whole: the file it replaced is an ordinary hidden file of ours now.
    registry::Entry& entry = g_slots[slot_].entry;
    entry.earlyDevice = entry.earlyInode = 0;
    SetKind(slot_, registry::kCreated);
    early_ = Early::kNone;
    Discard();
  }
}

void PendingFile::Discard() {
  if (folderFd_ < 0) return;
  if (early_ != Early::kNone) {
    // An output that never said it was whole: what was named early is taken back.
    bool restored = false;
    Withdraw(&restored);
    return;
  }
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
  if (inodeFd_ >= 0) ::close(inodeFd_);
  inodeFd_ = -1;
  if (earlyFd_ >= 0) ::close(earlyFd_);
  earlyFd_ = -1;
  early_ = Early::kNone;
  pending_watch::ReleaseFolder(watchedFolder_);
  watchedFolder_ = 0;
  if (folderFd_ >= 0 && ownsFolder_) ::close(folderFd_);
  folderFd_ = -1;
  tempName_.clear();
  finalName_.clear();
}

}  // namespace platform
