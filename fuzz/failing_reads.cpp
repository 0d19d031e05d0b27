/*
 * Makes reads of one chosen file fail on set byte ranges, by standing between the program and the
 * system's read calls. SplitFailingRanges takes the ranges off an input, StartFailing turns them
 * into file positions and records which file they apply to, and StopFailing ends it. In between,
 * each wrapper asks IsFailingFile whether the descriptor is that file and ReadableBefore how far
 * the read may go, then shortens the real call or refuses it.
 */
#include "fuzz/failing_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace fuzz {
namespace {

// Half-open: `from` fails, `to` is the first byte past the range. With 64 bits, a 32-bit length
// added to an offset doesn't wrap.
struct Range {
  uint64_t from = 0;
  uint64_t to = 0;
};

// The failing source, shared with the wrapped calls: while `g_failing` is set, reads of the
// file with that device and inode meet the ranges.
std::atomic<bool> g_failing{false};
// StartFailing fills these before it raises the flag, and StopFailing leaves them in place, so
// they count only while the flag is set.
dev_t g_device = 0;
ino_t g_inode = 0;
std::vector<Range> g_ranges;

uint32_t U32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

bool IsFailingFile(int fd) {
  // Tested first, so that reads cost no fstat while nothing is meant to fail.
  if (!g_failing.load(std::memory_order_relaxed)) return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == g_device && st.st_ino == g_inode;
}

// How much of `count` bytes at `at` can be read before a failing range: -1 when `at` lies in one.
int64_t ReadableBefore(uint64_t at, std::size_t count) {
  uint64_t readable = count;
  for (const Range& range : g_ranges) {
    if (at >= range.from && at < range.to) return -1;
    // The nearest range ahead wins, in whatever order they come: 4096 bytes at 1000 with a range
    // from 3000 leave 2000. The gap is at least 1, so a shortened read is never mistaken for the
    // end of the file.
    if (range.from > at && range.from - at < readable) readable = range.from - at;
  }
  return static_cast<int64_t>(readable);
}

}  // namespace

FailingRangesInput SplitFailingRanges(std::span<const uint8_t> input) {
  FailingRangesInput split{input, {}};
  const std::size_t marker = kFailingRangesMarker.size();
  if (input.size() < marker + 1 ||
      std::memcmp(input.data() + input.size() - marker, kFailingRangesMarker.data(), marker) != 0) {
    return split;
  }
  const std::size_t count = input[input.size() - marker - 1];
  // Two ranges make 4 + 1 + 16 = 21 bytes. A count or trailer that doesn't fit leaves the input
  // whole, marker included.
  const std::size_t trailer = marker + 1 + count * 8;
  if (count > kMaxFailingRanges || trailer > input.size()) return split;
  split.rest = input.first(input.size() - trailer);
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* at = split.rest.data() + split.rest.size() + i * 8;
    split.ranges.emplace_back(U32(at), U32(at + 4));
  }
  return split;
}

bool StartFailing(const struct stat& held, const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  // An empty file would make the modulo below divide by zero.
  if (ranges.empty() || held.st_size <= 0) return false;
  g_device = held.st_dev;
  g_inode = held.st_ino;
  g_ranges.clear();
  const uint64_t bytes = static_cast<uint64_t>(held.st_size);
  for (const auto& [offset, length] : ranges) {
    const uint64_t from = offset % bytes;
    // In a file of 1000 bytes, offset 2500 with length 0 becomes 500 to 501: a zero length still
    // fails one byte.
    g_ranges.push_back({from, from + std::max<uint32_t>(length, 1)});
  }
  g_failing = true;
  return true;
}

void StopFailing() { g_failing = false; }

}  // namespace fuzz

extern "C" {
ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t __real_pread64(int fd, void* buffer, size_t count, off64_t offset);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags);

ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  if (count == 0 || offset < 0 || !fuzz::IsFailingFile(fd)) return __real_pread(fd, buffer, count, offset);
  const int64_t readable = fuzz::ReadableBefore(static_cast<uint64_t>(offset), count);
  if (readable < 0) return errno = EIO, -1;
  return __real_pread(fd, buffer, static_cast<size_t>(readable), offset);
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t count, off64_t offset) {
  if (count == 0 || offset < 0 || !fuzz::IsFailingFile(fd)) return __real_pread64(fd, buffer, count, offset);
  const int64_t readable = fuzz::ReadableBefore(static_cast<uint64_t>(offset), count);
  if (readable < 0) return errno = EIO, -1;
  return __real_pread64(fd, buffer, static_cast<size_t>(readable), offset);
}

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  if (count == 0 || !fuzz::IsFailingFile(fd)) return __real_read(fd, buffer, count);
  // Asks for the position without moving it. A shortened read leaves it where the range begins, so
  // the next read gets EIO.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return __real_read(fd, buffer, count);
  const int64_t readable = fuzz::ReadableBefore(static_cast<uint64_t>(at), count);
  if (readable < 0) return errno = EIO, -1;
  return __real_read(fd, buffer, static_cast<size_t>(readable));
}

ssize_t __wrap_splice(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags) {
  if (count == 0 || !fuzz::IsFailingFile(in)) return __real_splice(in, inOffset, out, outOffset, count, flags);
  const loff_t at = inOffset != nullptr ? *inOffset : ::lseek(in, 0, SEEK_CUR);
  if (at < 0) return __real_splice(in, inOffset, out, outOffset, count, flags);
  const int64_t readable = fuzz::ReadableBefore(static_cast<uint64_t>(at), count);
  if (readable < 0) return errno = EIO, -1;
  return __real_splice(in, inOffset, out, outOffset, static_cast<size_t>(readable), flags);
}
}  // extern "C"
