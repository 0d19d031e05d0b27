#include "platform/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
constexpr int kSlots = 1024;
constexpr std::size_t kNameBytes = 32;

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

extern "C" void RemovePendingFilesAndReraise(int signal) {
  RemovePendingFiles();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
  }
  ::raise(signal);
}

void InstallHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = RemovePendingFilesAndReraise;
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

int TakeSlot(int folderFd, const std::string& name) {
  if (name.size() >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    // The name is written while the slot holds the placeholder (never a descriptor), so the
    // handler never reads a half-written name.
    if (!slot.folderFdPlusOne.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.folderFdPlusOne.store(folderFd + 1);
    return i;
  }
  return -1;
}

// Bits for a hidden name: unpredictable across processes, distinct within one. The seed is
// drawn once: a random device opened for every file cost more than writing a small file.
uint64_t NextNameBits() {
  static const uint64_t seed = [] {
    std::random_device random;
    return (static_cast<uint64_t>(random()) << 32) ^ random();
  }();
  static std::atomic<uint64_t> counter{0};
  // splitmix64 of seed + counter: consecutive names share no visible pattern.
  uint64_t z = seed + (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void RemovePendingFiles() {
  for (Slot& slot : g_slots) {
    const int folder = slot.folderFdPlusOne.load() - 1;
    if (folder >= 0) ::unlinkat(folder, slot.name, 0);
  }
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
  folderFd_ = folderFd;
  ownsFolder_ = ownsFolder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temp[kNameBytes];
    const uint64_t bits = NextNameBits();
    std::snprintf(temp, sizeof temp, ".vbx%08x%04x", static_cast<unsigned>(bits >> 32),
                  static_cast<unsigned>(bits & 0xFFFF));
    const int fd = ::openat(folderFd_, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      tempName_ = temp;
      finalName_ = std::move(finalName);
      slot_ = TakeSlot(folderFd_, tempName_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  if (ownsFolder_) ::close(folderFd_);
  folderFd_ = -1;
  errno = error;
  return false;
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
  bool ok = true;
  if (fd_ >= 0) {
    if (modified != nullptr) {
      const struct timespec times[2] = {*modified, *modified};
      ::futimens(fd_, times);
    }
    ok = ::close(fd_) == 0;
    fd_ = -1;
  }
  ok = ok && ::renameat(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str()) == 0;
  const int error = errno;
  if (!ok) ::unlinkat(folderFd_, tempName_.c_str(), 0);
  Release();
  errno = error;
  return ok;
}

void PendingFile::Discard() {
  if (folderFd_ < 0) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlinkat(folderFd_, tempName_.c_str(), 0);
  Release();
}

void PendingFile::Release() {
  if (slot_ >= 0) g_slots[slot_].folderFdPlusOne.store(kFree);
  slot_ = -1;
  if (folderFd_ >= 0 && ownsFolder_) ::close(folderFd_);
  folderFd_ = -1;
  tempName_.clear();
  finalName_.clear();
}

}  // namespace platform
