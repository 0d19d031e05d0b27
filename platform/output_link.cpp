#include "platform/output_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace platform {
namespace {

// What the link at `path` holds; nothing with errno set when it cannot be read.
std::optional<std::string> ReadLink(const std::string& path) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t size = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (size < 0) return std::nullopt;
  // A target as long as the buffer may have been cut: the kernel refuses such paths anyway.
  if (static_cast<size_t>(size) >= buffer.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<size_t>(size));
}

// The folder part of `path` with its slash ("a/b/" of "a/b/c"), empty for a bare name.
std::string FolderWithSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::optional<std::string> FollowOutputLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxOutputLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (hop == kMaxOutputLinkHops) break;
    const std::optional<std::string> target = ReadLink(current);
    if (!target) return std::nullopt;
    if (target->empty()) {
      errno = ENOENT;
      return std::nullopt;
    }
    current = target->front() == '/' ? *target : FolderWithSlash(current) + *target;
    if (current.size() > PATH_MAX) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
  }
  errno = ELOOP;
  return std::nullopt;
}

}  // namespace platform
