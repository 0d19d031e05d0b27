// A FUSE folder that shows the regular files of another folder read-only, as a disk with bad
// sectors would: a read that touches one of the chosen byte ranges of the chosen file fails
// with EIO, everything else reads as it is. The drives' tests put images on it to see what a
// reader of those images makes of a source that fails part-way.
//
// Usage: vb_flaky_folder [--stall-until RELEASE] BACKING MOUNT FILE FROM-TO...
// Returns once MOUNT is mounted; the server goes on in the background until it is unmounted.
// With --stall-until, a read that touches a range is not failed but held, as a slow network
// disk holds it, until the file RELEASE exists; then it reads as it is. While one is held the
// file RELEASE.held exists, so that the caller knows the reader has got there.
//
// Usage: vb_flaky_folder --hang MOUNT
// A folder that does not answer, as a dead network mount: every look into it waits until the
// server is killed. Runs in the foreground, so that the caller can kill it; unmount MOUNT
// lazily (fusermount3 -u -z) first.
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Range {
  uint64_t from = 0;
  uint64_t to = 0;  // exclusive
};

std::string g_backing;
std::string g_failingName;
std::vector<Range> g_failing;
std::string g_release;  // with --stall-until: the ranges are held until this file exists

// The backing file of "/name"; empty for a path that is not a plain name.
std::string BackingOf(const char* path) {
  if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/') != nullptr) return {};
  return g_backing + path;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  if (std::strcmp(path, "/") == 0) return ::stat(g_backing.c_str(), st) == 0 ? 0 : -errno;
  const std::string backing = BackingOf(path);
  if (backing.empty() || ::lstat(backing.c_str(), st) != 0) return -ENOENT;
  if (!S_ISREG(st->st_mode)) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  DIR* folder = ::opendir(g_backing.c_str());
  if (folder == nullptr) return -errno;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  while (const dirent* entry = ::readdir(folder)) {
    struct stat st {};
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
  }
  ::closedir(folder);
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const std::string backing = BackingOf(path);
  if (backing.empty()) return -ENOENT;
  const int fd = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -errno;
  info->fh = static_cast<uint64_t>(fd);
  return 0;
}

// Holds the calling read until the release file exists. The high-level loop serves every
// request on a thread of its own, so the other reads go on meanwhile.
void HoldUntilReleased() {
  const std::string held = g_release + ".held";
  const int marker = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (marker >= 0) ::close(marker);
  while (::access(g_release.c_str(), F_OK) != 0) ::usleep(20000);
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  const uint64_t from = static_cast<uint64_t>(offset);
  if (std::strcmp(path + 1, g_failingName.c_str()) == 0) {
    for (const Range& range : g_failing) {
      if (from >= range.to || from + size <= range.from) continue;
      if (g_release.empty()) return -EIO;
      HoldUntilReleased();
      break;
    }
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(static_cast<int>(info->fh), buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int>(done);
}

int Release(const char*, fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

// Waits for ever: the caller of a folder that hangs waits with it.
int Hang() {
  for (;;) ::pause();
}

int HangingAttr(const char*, struct stat*, fuse_file_info*) { return Hang(); }

int HangingOpenDir(const char*, fuse_file_info*) { return Hang(); }

int ServeHangingFolder(char* program, char* mount) {
  fuse_operations ops{};
  ops.getattr = HangingAttr;
  ops.opendir = HangingOpenDir;
  std::vector<char*> args = {program, const_cast<char*>("-f"), const_cast<char*>("-o"),
                             const_cast<char*>("ro,fsname=hang,subtype=hang"), mount};
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}

bool ParseRange(const char* text, Range* range) {
  char* end = nullptr;
  errno = 0;
  range->from = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '-') return false;
  const char* second = end + 1;
  range->to = std::strtoull(second, &end, 10);
  return errno == 0 && end != second && *end == '\0' && range->from < range->to;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hang") == 0) return ServeHangingFolder(argv[0], argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "--stall-until") == 0) {
    g_release = argv[2];
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s [--stall-until RELEASE] BACKING MOUNT FILE FROM-TO...\n", argv[0]);
    return 2;
  }
  // The server leaves the current folder when it goes to the background.
  char backing[PATH_MAX];
  if (::realpath(argv[1], backing) == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  g_backing = backing;
  g_failingName = argv[3];
  for (int i = 4; i < argc; ++i) {
    Range range;
    if (!ParseRange(argv[i], &range)) {
      std::fprintf(stderr, "%s: not a byte range FROM-TO\n", argv[i]);
      return 2;
    }
    g_failing.push_back(range);
  }
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  std::vector<char*> args = {argv[0], const_cast<char*>("-o"), const_cast<char*>("ro,fsname=flaky,subtype=flaky"), argv[2]};
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
