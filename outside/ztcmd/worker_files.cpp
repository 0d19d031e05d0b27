/*
 * Collects descriptors a started program sends over a socket pair and uses them to delete the
 * pending files it left. Receive reads one message at a time and passes each complete one to Take,
 * which keeps or closes its descriptor. RemoveLeftovers drains the socket once more, maps the
 * shared table and unlinks names whose file still fits its record. Folders are reached through
 * descriptors, so a folder renamed meanwhile is still found.
 */
#include "worker_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/pending_watch.h"

namespace pw = platform::pending_watch;

namespace {

// More folders than the program ever holds at once; a program that hands over more is not
// followed further.
constexpr std::size_t kMaxFolders = 4096;

// A name the program's pending files take: ".vbx" and twelve hexadecimal digits.
bool IsHiddenName(std::string_view name) {
  // Four characters of prefix and twelve digits make 16; the digits must be lower case, so
  // ".vbx0123456789ab" passes and ".vbx0123456789AB" does not.
  if (name.size() != 16 || name.substr(0, 4) != ".vbx") return false;
  for (const char c : name.substr(4)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Equal times count as not older: against a start of 10 s 500 ns, 10 s 500 ns passes and 10 s 499
// ns fails.
bool NotOlderThan(const struct timespec& time, const struct timespec& start) {
  return time.tv_sec > start.tv_sec || (time.tv_sec == start.tv_sec && time.tv_nsec >= start.tv_nsec);
}

}  // namespace

WorkerFiles::~WorkerFiles() {
  CloseProgramEnd();
  if (socket_ >= 0) ::close(socket_);
  if (table_ >= 0) ::close(table_);
  for (const auto& [number, fd] : folders_) ::close(fd);
}

bool WorkerFiles::Open() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  // Only the program's end is inherited.
  if (::fcntl(ends[1], F_SETFD, 0) != 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    errno = error;
    return false;
  }
  socket_ = ends[0];
  programEnd_ = ends[1];
  // Files made before this moment are not the program's: a name caught while being made is
  // removed only when the file is younger. The coarse clock runs behind file times, never ahead.
  ::clock_gettime(CLOCK_REALTIME_COARSE, &startedAt_);
  return true;
}

void WorkerFiles::CloseProgramEnd() {
  if (programEnd_ >= 0) ::close(programEnd_);
  programEnd_ = -1;
}

// Owns `fd` from here on: a case that stores it returns, and every other path leaves the switch
// and closes it at the end.
void WorkerFiles::Take(unsigned kind, unsigned folder, int fd) {
  switch (kind) {
    case pw::kTable:
      if (fd < 0) return;
      if (table_ >= 0) ::close(table_);
      table_ = fd;
      return;
    case pw::kHoldFolder:
      if (fd < 0 || folder == 0) break;
      // A number already held keeps its first descriptor until a drop message frees it; the new
      // one is closed below.
      if (folders_.size() >= kMaxFolders || folders_.contains(folder)) break;
      folders_.emplace(folder, fd);
      return;
    case pw::kDropFolder:
      if (const auto held = folders_.find(folder); held != folders_.end()) {
        ::close(held->second);
        folders_.erase(held);
      }
      break;
    default:
      break;
  }
  if (fd >= 0) ::close(fd);
}

void WorkerFiles::Receive() {
  if (socket_ < 0) return;
  for (;;) {
    pw::Message message{};
    iovec data{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(socket_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // nothing more now, or the program's end is closed
    int fd = -1;
    for (cmsghdr* attached = CMSG_FIRSTHDR(&header); attached != nullptr; attached = CMSG_NXTHDR(&header, attached)) {
      if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS) continue;
      // Alignment padding in the control buffer can let a second descriptor through, so they are
      // counted: with two 4-byte ints, 8 bytes remain after the header, giving 2.
      const std::size_t count = (attached->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received = -1;
        std::memcpy(&received, CMSG_DATA(attached) + i * sizeof(int), sizeof received);
        if (fd < 0) {
          fd = received;
        } else {
          ::close(received);  // one descriptor per message
        }
      }
    }
    // A message of the wrong size or cut short is dropped together with its descriptor, and
    // reading goes on with the next.
    if (got != static_cast<ssize_t>(sizeof message) || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    Take(message.kind, message.folder, fd);
  }
}

void WorkerFiles::RemoveLeftovers() {
  Receive();  // what the program sent before it ended
  if (table_ < 0) return;
  struct stat tableInfo {};
  // The size must match exactly, as reading mapped pages beyond the end of the file would raise
  // SIGBUS.
  if (::fstat(table_, &tableInfo) != 0 || tableInfo.st_size != static_cast<off_t>(pw::kTableBytes)) return;
  void* mapped = ::mmap(nullptr, pw::kTableBytes, PROT_READ, MAP_SHARED, table_, 0);
  if (mapped == MAP_FAILED) return;
  const std::span<const pw::Record> records(static_cast<const pw::Record*>(mapped), pw::kRecords);
  const uid_t us = ::getuid();
  for (const pw::Record& record : records) {
    const uint32_t state = record.state.load();
    if (state != pw::kCreating && state != pw::kCreated) continue;
    const auto folder = folders_.find(record.folder);
    if (folder == folders_.end()) continue;
    const std::string_view name(record.name, ::strnlen(record.name, sizeof record.name));
    // A name that fills its whole field has no terminator and is skipped; the shape check also
    // rules out a slash, so the name cannot lead out of the folder.
    if (name.size() == sizeof record.name || !IsHiddenName(name)) continue;
    const std::string text(name);
    struct stat info {};
    if (::fstatat(folder->second, text.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // renamed or removed
    if (!S_ISREG(info.st_mode) || info.st_uid != us) continue;
    // A created record must match by device and inode, so another file now under that name stays.
    // A record still being created is not compared by identity: its file must be empty and changed
    // no earlier than Open.
    const bool theFile = state == pw::kCreated ? info.st_dev == record.device && info.st_ino == record.inode
                                                : info.st_size == 0 && NotOlderThan(info.st_ctim, startedAt_);
    if (theFile) ::unlinkat(folder->second, text.c_str(), 0);
  }
  ::munmap(mapped, pw::kTableBytes);
}
