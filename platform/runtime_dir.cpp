#include "platform/runtime_dir.h"

#include "platform/last_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool EnsurePrivateDir(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    SetLastSystemError(EINVAL);
    return false;
  }
  const bool created = ::mkdir(path.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    SetLastSystemErrorFromErrno();
    return false;
  }
  // Check what the name is now through a descriptor, so the check and the mode fix apply to
  // the same folder even if someone swaps the name meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastSystemError(errno == ELOOP || errno == ENOTDIR ? ENOTDIR : errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // A folder we have just made may have lost owner bits to the umask; give them back.
  if (ok && created && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0 && ::fstat(fd, &st) == 0;
  if (ok && (st.st_mode & 077) != 0) ok = false;
  ::close(fd);
  if (!ok) SetLastSystemError(EPERM);
  return ok;
}

std::string RuntimeDir() {
  std::string path;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    path = std::string(xdg) + "/velmorabinder";
  } else {
    path = "/tmp/velmorabinder-" + std::to_string(::geteuid());
  }
  return EnsurePrivateDir(path) ? path : std::string();
}

}  // namespace platform
