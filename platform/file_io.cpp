#include "platform/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

bool Fail(int error) {
  SetLastSystemError(error);
  return false;
}

// The UTF-8 name for the system; nullopt (EINVAL) when an embedded NUL would cut it short.
std::optional<std::string> SystemPath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    Fail(EINVAL);
    return std::nullopt;
  }
  return Utf16ToUtf8(path);
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool OffsetRangeValid(uint64_t offset, size_t count) {
  return offset <= kMaxOffset && count <= kMaxOffset - offset;
}

// Repeats `step(done)` (one read of the bytes from `done` on) until count bytes came, the end of
// the file, or an error; an interrupted call is retried. The count read, or -1.
template <typename Step>
int64_t ReadFully(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastSystemErrorFromErrno();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// The most one write call hands the kernel. Writing a megabyte or more into the page cache in
// one call costs several times the system time of the same bytes in pieces of this size (large
// page-cache folios are filled slowly from one big user buffer), and the extra calls are cheap.
constexpr size_t kWritePiece = size_t{256} << 10;

// As ReadFully for writes (`step(done, length)` writes `length` bytes from `done` on): a full disk (or a write that makes no progress) ends the loop with
// the count written so far and the error left in the thread's last error; other errors give -1.
template <typename Step>
int64_t WriteFully(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done, std::min(count - done, kWritePiece));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastSystemErrorFromErrno();
      if (IsDiskFull(errno)) break;
      return -1;
    }
    if (n == 0) {
      Fail(ENOSPC);
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  if (S_ISBLK(mode)) return FileType::kBlockDevice;
  if (S_ISCHR(mode)) return FileType::kCharDevice;
  return FileType::kOther;
}

FileStat FromStat(const struct stat& st) {
  FileStat out;
  out.type = TypeOf(st.st_mode);
  out.mode = st.st_mode;
  out.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  out.mtime = st.st_mtim.tv_sec;
  out.mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  out.ctime = st.st_ctim.tv_sec;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return out;
}

}  // namespace

FileHandle OpenFile(std::u16string_view path, OpenMode mode) {
  const auto name = SystemPath(path);
  if (!name) return kNoFile;
  // Non-blocking for the open only: opening a named pipe must not wait for its other end.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kCreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd;
  do {
    fd = ::open(name->c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastSystemErrorFromErrno();
    return kNoFile;
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Fail(EISDIR);
    return kNoFile;
  }
  // Reads and writes of a regular file never wait whatever the flag says; only other kinds keep
  // the blocking behaviour the callers expect.
  if (known && S_ISREG(st.st_mode)) return fd;
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    SetLastSystemErrorFromErrno();
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

int CloseFile(FileHandle file) {
  if (file < 0) return Fail(EBADF), -1;
  // Linux releases the descriptor even when close reports EINTR; retrying could close another.
  if (::close(file) != 0 && errno != EINTR) {
    SetLastSystemErrorFromErrno();
    return -1;
  }
  return 0;
}

int64_t ReadAt(FileHandle file, void* buffer, size_t count, uint64_t offset) {
  if (!OffsetRangeValid(offset, count)) return Fail(EINVAL), -1;
  auto* out = static_cast<unsigned char*>(buffer);
  return ReadFully(count, [&](size_t done) {
    return ::pread(file, out + done, count - done, static_cast<off_t>(offset + done));
  });
}

int64_t WriteAt(FileHandle file, const void* buffer, size_t count, uint64_t offset) {
  if (!OffsetRangeValid(offset, count)) return Fail(EINVAL), -1;
  const auto* in = static_cast<const unsigned char*>(buffer);
  return WriteFully(count, [&](size_t done, size_t length) {
    return ::pwrite(file, in + done, length, static_cast<off_t>(offset + done));
  });
}

int64_t Read(FileHandle file, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  return ReadFully(count, [&](size_t done) { return ::read(file, out + done, count - done); });
}

int64_t Write(FileHandle file, const void* buffer, size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  return WriteFully(count, [&](size_t done, size_t length) { return ::write(file, in + done, length); });
}

int64_t CopyFileRange(FileHandle in, uint64_t inOffset, FileHandle out, uint64_t outOffset, size_t count) {
  const bool atPosition = outOffset == kAtFilePosition;
  if (!OffsetRangeValid(inOffset, count) || (!atPosition && !OffsetRangeValid(outOffset, count))) {
    return Fail(EINVAL), -1;
  }
  loff_t from = static_cast<loff_t>(inOffset);
  loff_t to = atPosition ? 0 : static_cast<loff_t>(outOffset);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::copy_file_range(in, &from, out, atPosition ? nullptr : &to, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      SetLastSystemErrorFromErrno();
      // Files this kernel or these file systems cannot copy between: the caller's own copy works.
      if (done == 0 && (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
                        error == EBADF || error == ETXTBSY)) {
        return kCopyUnsupported;
      }
      if (IsDiskFull(error)) break;
      return -1;
    }
    if (n == 0) break;  // the end of `in`
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool CopyWholeFile(FileHandle from, FileHandle to, const std::function<bool(uint64_t copied)>& keepGoing) {
  // Pieces small enough that a caller's Cancel is heard within moments.
  constexpr uint64_t kPieceBytes = uint64_t{8} << 20;
  constexpr size_t kBufferBytes = size_t{1} << 20;
  const auto size = GetSize(from);
  if (!size) return false;
  std::vector<uint8_t> buffer;
  for (uint64_t done = 0; done < *size;) {
    const auto piece = static_cast<size_t>(std::min(*size - done, kPieceBytes));
    int64_t moved = buffer.empty() ? CopyFileRange(from, done, to, done, piece) : kCopyUnsupported;
    if (moved == kCopyUnsupported) {
      buffer.resize(kBufferBytes);
      const size_t part = std::min(piece, buffer.size());
      moved = ReadAt(from, buffer.data(), part, done);
      if (moved == static_cast<int64_t>(part)) {
        moved = WriteAt(to, buffer.data(), part, done);
      } else if (moved >= 0) {
        return Fail(EIO);  // the file shrank under us
      }
    }
    if (moved <= 0) {
      // Nothing moved without an error: a full disk.
      if (moved == 0 && GetLastSystemError() == 0) SetLastSystemError(ENOSPC);
      return false;
    }
    done += static_cast<uint64_t>(moved);
    if (keepGoing && !keepGoing(done)) return Fail(ECANCELED);
  }
  return true;
}

bool CloneFile(FileHandle from, FileHandle to) { return ::ioctl(to, FICLONE, from) == 0; }

void AdviseWillNeed(FileHandle file, uint64_t offset, uint64_t length) {
  if (file == kNoFile || length == 0 || !OffsetRangeValid(offset, length)) return;
  ::posix_fadvise(file, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

std::optional<uint64_t> Seek(FileHandle file, uint64_t offset) {
  if (offset > kMaxOffset) return Fail(EINVAL), std::nullopt;
  const off_t at = ::lseek(file, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) return SetLastSystemErrorFromErrno(), std::nullopt;
  return static_cast<uint64_t>(at);
}

std::optional<uint64_t> GetPosition(FileHandle file) {
  const off_t at = ::lseek(file, 0, SEEK_CUR);
  if (at < 0) return SetLastSystemErrorFromErrno(), std::nullopt;
  return static_cast<uint64_t>(at);
}

std::optional<uint64_t> GetSize(FileHandle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return SetLastSystemErrorFromErrno(), std::nullopt;
  if (S_ISBLK(st.st_mode)) {
    // A block device reports size 0 in its status; the device itself knows its length.
    uint64_t bytes = 0;
    if (::ioctl(file, BLKGETSIZE64, &bytes) != 0) return SetLastSystemErrorFromErrno(), std::nullopt;
    return bytes;
  }
  return st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool Truncate(FileHandle file, uint64_t size) {
  if (size > kMaxOffset) return Fail(EINVAL);
  int result;
  do {
    result = ::ftruncate(file, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return SetLastSystemErrorFromErrno(), false;
  return true;
}

bool Flush(FileHandle file) {
  if (::fsync(file) != 0) return SetLastSystemErrorFromErrno(), false;
  return true;
}

std::optional<FileStat> StatPath(std::u16string_view path, bool followLinks) {
  const auto name = SystemPath(path);
  if (!name) return std::nullopt;
  struct stat st;
  const int result = followLinks ? ::stat(name->c_str(), &st) : ::lstat(name->c_str(), &st);
  if (result != 0) return SetLastSystemErrorFromErrno(), std::nullopt;
  return FromStat(st);
}

std::optional<FileStat> StatFile(FileHandle file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return SetLastSystemErrorFromErrno(), std::nullopt;
  return FromStat(st);
}

bool UnlinkFile(std::u16string_view path) {
  const auto name = SystemPath(path);
  if (!name) return false;
  if (::unlink(name->c_str()) != 0) return SetLastSystemErrorFromErrno(), false;
  return true;
}

bool RemoveDirectory(std::u16string_view path) {
  const auto name = SystemPath(path);
  if (!name) return false;
  if (::rmdir(name->c_str()) != 0) return SetLastSystemErrorFromErrno(), false;
  return true;
}

bool MakeDirectory(std::u16string_view path, uint32_t mode) {
  const auto name = SystemPath(path);
  if (!name) return false;
  if (::mkdir(name->c_str(), static_cast<mode_t>(mode)) != 0) return SetLastSystemErrorFromErrno(), false;
  return true;
}

bool RenameFile(std::u16string_view from, std::u16string_view to) {
  const auto source = SystemPath(from);
  const auto target = SystemPath(to);
  if (!source || !target) return false;
  if (::rename(source->c_str(), target->c_str()) != 0) return SetLastSystemErrorFromErrno(), false;
  return true;
}

}  // namespace platform
