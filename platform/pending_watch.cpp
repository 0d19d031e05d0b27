#include "platform/pending_watch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>

namespace platform::pending_watch {
namespace {

// Folders the front end keeps for us at once; one with no pending file left makes room for the
// next. Extractions write into one folder at a time (one per thread), so this is ample.
constexpr std::size_t kHeldFolders = 64;

struct HeldFolder {
  dev_t device = 0;
  ino_t inode = 0;
  uint32_t number = 0;  // 0: an unused place
  int pending = 0;      // hidden files in it not yet renamed or removed
};

std::mutex g_lock;
int g_socket = -1;  // guarded by g_lock; -1 once the front end stopped taking messages
std::atomic<Record*> g_table{nullptr};
std::array<HeldFolder, kHeldFolders> g_held;
uint32_t g_lastNumber = 0;

// Sends one message, with `fd` attached when it is not -1. Never raises SIGPIPE.
bool Send(MessageKind kind, uint32_t folder, int fd) {
  const Message message{kind, folder};
  iovec data{const_cast<Message*>(&message), sizeof message};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(g_socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(sizeof message)) return true;
  // The front end is gone or refuses: watching ends, the files are written all the same.
  ::close(g_socket);
  g_socket = -1;
  return false;
}

// Makes the shared table and hands it over; the caller holds g_lock.
bool MakeTable() {
  if (g_table.load() != nullptr) return true;
  const int memory = ::memfd_create("velmorabinder-pending", MFD_CLOEXEC);
  if (memory < 0) return false;
  void* mapped = MAP_FAILED;
  if (::ftruncate(memory, static_cast<off_t>(kTableBytes)) == 0) {
    mapped = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  }
  const bool sent = mapped != MAP_FAILED && Send(kTable, 0, memory);
  ::close(memory);
  if (!sent) {
    if (mapped != MAP_FAILED) ::munmap(mapped, kTableBytes);
    return false;
  }
  // Zero-filled by the memfd: every record starts free. Kept for the life of the process.
  g_table.store(static_cast<Record*>(mapped));
  return true;
}

// A place for a folder not held yet: an unused one, else one with nothing pending (the front
// end lets go of its folder first). Null when every held folder has files pending.
HeldFolder* FreePlace() {
  for (HeldFolder& held : g_held) {
    if (held.number == 0) return &held;
  }
  for (HeldFolder& held : g_held) {
    if (held.pending == 0) {
      if (!Send(kDropFolder, held.number, -1)) return nullptr;
      held = HeldFolder{};
      return &held;
    }
  }
  return nullptr;
}

}  // namespace

void WatchPendingFilesThrough(int socketFd) {
  std::lock_guard guard(g_lock);
  if (g_socket >= 0 || socketFd < 0) return;
  ::fcntl(socketFd, F_SETFD, FD_CLOEXEC);
  g_socket = socketFd;
}

uint32_t HoldFolder(int folderFd) {
  std::lock_guard guard(g_lock);
  if (g_socket < 0 || !MakeTable()) return 0;
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return 0;
  for (HeldFolder& held : g_held) {
    if (held.number != 0 && held.device == info.st_dev && held.inode == info.st_ino) {
      ++held.pending;
      return held.number;
    }
  }
  HeldFolder* place = FreePlace();
  if (place == nullptr) return 0;
  const uint32_t number = ++g_lastNumber;
  if (number == 0 || !Send(kHoldFolder, number, folderFd)) return 0;
  *place = HeldFolder{info.st_dev, info.st_ino, number, 1};
  return number;
}

void ReleaseFolder(uint32_t folder) {
  if (folder == 0) return;
  std::lock_guard guard(g_lock);
  for (HeldFolder& held : g_held) {
    if (held.number == folder && held.pending > 0) --held.pending;
  }
}

Record* SlotRecord(int slot) {
  Record* table = g_table.load();
  if (table == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= kRecords) return nullptr;
  return &table[slot];
}

}  // namespace platform::pending_watch
