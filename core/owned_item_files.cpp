#include "core/owned_item_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "core/temp_files.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace {

constexpr std::string_view kOwnedFolderPrefix = "owned-";

bool Fail(int error) {
  platform::SetLastSystemError(error);
  return false;
}

// A hard link to exactly the file `source` has open (not to whatever its name leads to by now).
bool LinkOpenFile(int source, const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(source);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return Fail(errno);
  }
  return true;
}

// A copy of the open file `source` of `size` bytes as the new file `target`, with its
// permissions (and read for the owner: the program reads it back when it saves); the copy is
// removed again when it cannot be made whole.
bool CopyOpenFile(int source, const struct stat& info, const std::u16string& folder, const std::string& target,
                  const std::function<bool(uint64_t)>& keepGoing) {
  const int made = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made < 0) return Fail(errno);
  platform::UniqueFile copy(made);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  bool copied = platform::CloneFile(source, copy.get());
  if (!copied) {
    copied = TempSpaceAllows(folder, size) && platform::CopyWholeFile(source, copy.get(), keepGoing);
  }
  if (copied && ::fchmod(copy.get(), (info.st_mode & 07777) | S_IRUSR) != 0) copied = Fail(errno);
  if (copied) return true;
  const int error = platform::GetLastSystemError();
  copy.reset();
  ::unlink(target.c_str());
  return Fail(error);
}

}  // namespace

OwnedItemFiles::~OwnedItemFiles() {
  if (!folder_.empty()) DeleteFolderTree(folder_);
}

std::u16string OwnedItemFiles::NextName() {
  if (folder_.empty()) folder_ = MakeWorkSubfolderQuietly(kOwnedFolderPrefix);
  if (folder_.empty()) return {};
  return folder_ + platform::Utf8ToUtf16(std::to_string(++named_));
}

std::u16string OwnedItemFiles::Take(std::u16string_view diskPath, const std::function<bool(uint64_t copied)>& keepGoing) {
  // Opened without waiting: a named pipe put in the file's place has no writer to wait for.
  const int opened = ::open(platform::Utf16ToUtf8(diskPath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return Fail(errno), std::u16string();
  const platform::UniqueFile source(opened);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return Fail(errno), std::u16string();
  if (!S_ISREG(info.st_mode)) return Fail(EINVAL), std::u16string();
  const std::u16string kept = NextName();
  if (kept.empty()) return {};
  const std::string target = platform::Utf16ToUtf8(kept);
  // Only a file of this user's runs is linked: the owner of any other could change it later.
  if (IsInTransferFolder(diskPath) && info.st_uid == ::geteuid() && LinkOpenFile(source.get(), target)) return kept;
  if (!CopyOpenFile(source.get(), info, folder_, target, keepGoing)) return {};
  return kept;
}

std::u16string OwnedItemFiles::TakeLinkText(std::u16string_view diskPath) {
  const std::string path = platform::Utf16ToUtf8(diskPath);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Fail(errno), std::u16string();
  if (!S_ISLNK(info.st_mode)) return Fail(EINVAL), std::u16string();
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
  if (length < 0) return Fail(errno), std::u16string();
  if (static_cast<size_t>(length) >= sizeof(target)) return Fail(ENAMETOOLONG), std::u16string();
  const std::u16string kept = NextName();
  if (kept.empty()) return {};
  const std::string made = platform::Utf16ToUtf8(kept);
  const int opened = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (opened < 0) return Fail(errno), std::u16string();
  platform::UniqueFile file(opened);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  errno = 0;
  if (::pwrite(file.get(), target, static_cast<size_t>(length), 0) != length || ::futimens(file.get(), times) != 0) {
    const int error = errno != 0 ? errno : EIO;
    file.reset();
    ::unlink(made.c_str());
    return Fail(error), std::u16string();
  }
  return kept;
}
