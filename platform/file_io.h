// File descriptors with 64-bit offsets, in place of the Windows file handles. Paths are UTF-16
// at this interface and UTF-8 on disk. Every failing call returns its failure value and leaves
// errno in the thread's last system error (platform/last_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  kRead,             // an existing file, read only
  kCreateTruncate,   // read-write; created when missing, emptied when present
  kReadWrite,        // an existing file, read-write
  kCreateExclusive,  // read-write; fails when the name exists (also as a symbolic link)
};

// Descriptors are close-on-exec; new files get mode 0666 less the umask. A folder is not a file
// (EISDIR), nor is a path with an embedded NUL (EINVAL). Opening a named pipe never waits for a
// writer: a read then sees the end. kNoFile on failure.
FileHandle OpenFile(std::u16string_view path, OpenMode mode);
// 0 on success, -1 on failure; kNoFile is refused with EBADF.
int CloseFile(FileHandle file);

// Reads up to `count` bytes at `offset` without moving the position, retrying interrupted and
// short reads until `count` bytes or the end of the file. Bytes read, or -1 on error.
int64_t ReadAt(FileHandle file, void* buffer, size_t count, uint64_t offset);
// Writes `count` bytes at `offset` without moving the position. A full disk (ENOSPC, EDQUOT,
// EFBIG) returns the count written before it (possibly 0), not a failure: the caller compares
// it with `count`, and the last system error says why. -1 for any other error.
int64_t WriteAt(FileHandle file, const void* buffer, size_t count, uint64_t offset);
// The same at the current position, which moves past what was transferred.
int64_t Read(FileHandle file, void* buffer, size_t count);
int64_t Write(FileHandle file, const void* buffer, size_t count);

// Copies `count` bytes of `in` from `inOffset` to `out` at `outOffset` (kAtFilePosition: at its
// position, which moves) inside the kernel, without a trip through user memory. Bytes copied: fewer at the end of `in`
// or on a full disk, as WriteAt. -1 on any other error; kCopyUnsupported when these two files
// cannot be copied this way and nothing was copied: the caller reads and writes instead.
inline constexpr int64_t kCopyUnsupported = -2;
inline constexpr uint64_t kAtFilePosition = ~uint64_t{0};
int64_t CopyFileRange(FileHandle in, uint64_t inOffset, FileHandle out, uint64_t outOffset, size_t count);

// Copies the whole of the file `from` to the start of `to` (through the kernel where it can,
// else read and written). `keepGoing`, when given, hears of the bytes copied so far after each
// piece and stops the copy by answering false (ECANCELED). False with the system error set: a
// full disk says so, a file that shrank while it was copied is EIO.
bool CopyWholeFile(FileHandle from, FileHandle to, const std::function<bool(uint64_t copied)>& keepGoing = {});
// Makes `to` share the data of `from` where the file system keeps copies on write (a clone costs
// neither time nor room); false where it cannot, and nothing is changed.
bool CloneFile(FileHandle from, FileHandle to);

// Asks the kernel to start reading `length` bytes of `file` at `offset` into the page cache and
// returns without waiting; only a hint, so nothing is reported.
void AdviseWillNeed(FileHandle file, uint64_t offset, uint64_t length);

// Sets the absolute position; the position that results, or nullopt.
std::optional<uint64_t> Seek(FileHandle file, uint64_t offset);
std::optional<uint64_t> GetPosition(FileHandle file);
std::optional<uint64_t> GetSize(FileHandle file);
bool Truncate(FileHandle file, uint64_t size);
bool Flush(FileHandle file);  // fsync

enum class FileType { kRegular, kDirectory, kSymlink, kBlockDevice, kCharDevice, kOther };

struct FileStat {
  FileType type = FileType::kOther;
  uint32_t mode = 0;      // st_mode: type and permission bits
  uint64_t size = 0;
  int64_t mtime = 0;      // seconds since 1970-01-01 UTC
  int64_t ctime = 0;      // last status change; Linux file systems keep no portable creation time
  uint32_t mtimeNsec = 0;
  uint64_t device = 0;    // with `inode`: what "the same file" means on disk
  uint64_t inode = 0;
};

// Status of a path; with followLinks false a symbolic link reports itself (lstat).
std::optional<FileStat> StatPath(std::u16string_view path, bool followLinks = true);
std::optional<FileStat> StatFile(FileHandle file);

// Removes a name; a symbolic link is removed itself, never its target.
bool UnlinkFile(std::u16string_view path);
bool RemoveDirectory(std::u16string_view path);
// Creates one folder (mode 0777 less the umask, or `mode`); false when it exists or fails.
bool MakeDirectory(std::u16string_view path, uint32_t mode = 0777);
// Renames within a file system, replacing `to` atomically.
bool RenameFile(std::u16string_view from, std::u16string_view to);

// Owns one descriptor and closes it when it goes.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(FileHandle file) : file_(file) {}
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  UniqueFile(UniqueFile&& other) noexcept : file_(other.release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFile() { reset(); }

  FileHandle get() const { return file_; }
  bool valid() const { return file_ != kNoFile; }
  explicit operator bool() const { return valid(); }
  FileHandle release() {
    const FileHandle file = file_;
    file_ = kNoFile;
    return file;
  }
  void reset(FileHandle file = kNoFile) {
    if (file_ != kNoFile) CloseFile(file_);
    file_ = file;
  }

 private:
  FileHandle file_ = kNoFile;
};

}  // namespace platform

using platform::FileHandle;
using platform::kNoFile;
