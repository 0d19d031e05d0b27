/*
 * Turns UTF-16 paths and 64-bit offsets into calls of the platform layer and its results into
 * plain return values. A positioned read or write is a seek followed by a transfer on the handle's
 * one file position, so threads sharing a handle must take turns. Output parts go through the
 * pending-output calls, which take UTF-8 names and report by errno; a failure copies errno to the
 * last system error at once, before another call can change it. The path helpers work on "/" only.
 */
#include "core/files.h"

#include <string>

#include <cerrno>

#include "core/messages.h"
#include "core/output_record_notice.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/pending_output.h"
#include "platform/utf.h"

namespace {

// The conversion of WriteAnsiTextAt is bounded like the shared conversion buffer it stands for:
// 262,144 bytes including the terminator.
constexpr size_t kMaxAnsiTextBytes = 0x40000;

}  // namespace

FileHandle OpenFileRead(std::u16string_view path) {
  return platform::OpenFile(path, platform::OpenMode::kRead);
}

FileHandle CreateOrTruncateFile(std::u16string_view path) {
  return platform::OpenFile(path, platform::OpenMode::kCreateTruncate);
}

void BeginOutput() { platform::BeginPendingOutput(); }

bool EndOutput(bool complete) {
  if (platform::EndPendingOutput(complete)) return true;
  platform::SetLastSystemError(errno);
  return false;
}

FileHandle CreateOutputPart(std::u16string_view path) {
  const int fd = platform::CreatePendingOutputFile(platform::Utf16ToUtf8(path));
  if (fd < 0) {
    platform::SetLastSystemError(errno);
    return kNoFile;
  }
  return fd;
}

FileHandle OpenOutputPart(std::u16string_view path, platform::OpenMode mode) {
  const std::string native = platform::Utf16ToUtf8(path);
  // The pending name comes back as UTF-8, while OpenFile takes UTF-16, hence the second
  // conversion.
  return platform::OpenFile(platform::Utf8ToUtf16(platform::PendingOutputPath(native)), mode);
}

void DiscardOutputPart(std::u16string_view path) {
  if (platform::DiscardPendingOutputFile(platform::Utf16ToUtf8(path))) return;
  // Reached only when no pending part was discarded. The type test keeps a folder or device of
  // that name from being unlinked.
  const std::optional<platform::FileStat> st = platform::StatPath(path, false);
  if (st && st->type == platform::FileType::kRegular) platform::UnlinkFile(path);
}

bool CommitOutputPartsSoFar() {
  if (platform::CommitPendingOutputFilesSoFar()) return true;
  // Kept in a local because the calls below may change errno, and both the system error and the
  // text need the same value.
  const int error = errno;
  platform::SetLastSystemError(error);
  if (const std::u16string why = UnrecordedReplaceText(error); !why.empty()) SetLastErrorText(why);
  return false;
}

std::vector<WithdrawnOutputPart> TakeWithdrawnOutputParts() {
  std::vector<WithdrawnOutputPart> parts;
  for (const platform::WithdrawnFile& file : platform::TakeWithdrawnOutputFiles()) {
    parts.push_back({platform::Utf8ToUtf16(file.path), file.error, file.restored});
  }
  return parts;
}

int CloseHandleSafe(FileHandle file) {
  if (file == kNoFile) return 0;
  return platform::CloseFile(file) == 0 ? 1 : 0;
}

// An empty file and a size that cannot be read both give 0, so a caller that must tell them apart
// needs another test.
uint64_t GetFileSize64(FileHandle file) { return platform::GetSize(file).value_or(0); }

bool SeekFile64(FileHandle file, uint64_t offset) {
  const auto position = platform::Seek(file, offset);
  return position && static_cast<uint32_t>(*position) == static_cast<uint32_t>(offset);
}

bool GetFilePos64(FileHandle file, uint64_t* position) {
  const auto current = platform::GetPosition(file);
  if (!current) return false;
  // A null `position` is allowed and only asks whether the position can be read.
  if (position != nullptr) *position = *current;
  return true;
}

int64_t ReadAtCount(FileHandle file, void* buffer, uint64_t offset, size_t count) {
  // A failed seek returns before the read, so the buffer stays untouched.
  if (!platform::Seek(file, offset)) return -1;
  return platform::Read(file, buffer, count);
}

bool ReadAt(FileHandle file, void* buffer, uint64_t offset, size_t count) {
  // A short read fails as well: 2048 bytes asked with 100 left gives 100, hence false, though
  // those 100 bytes are already in the buffer.
  return ReadAtCount(file, buffer, offset, count) == static_cast<int64_t>(count);
}

bool ReadExact(FileHandle file, void* buffer, size_t count) {
  return platform::Read(file, buffer, count) == static_cast<int64_t>(count);
}

int64_t WriteAt(FileHandle file, const void* buffer, uint64_t offset, size_t count) {
  // The sentinel skips the seek, so successive writes simply follow one another.
  if (offset != kCurrentFilePosition && !platform::Seek(file, offset)) return -1;
  return platform::Write(file, buffer, count);
}

int64_t WriteAnsiTextAt(FileHandle file, std::u16string_view text, uint64_t offset) {
  // Text ends at its first NUL, like a terminated string; without one, find gives npos and substr
  // keeps everything.
  text = text.substr(0, text.find(u'\0'));
  const auto bytes = platform::Utf16ToMultiByte(text, platform::kCodePageAnsi);
  // The + 1 counts a terminator that is never written, so the longest text accepted is 262,143
  // bytes.
  if (!bytes || bytes->size() + 1 > kMaxAnsiTextBytes) return -1;
  const int64_t written = WriteAt(file, bytes->data(), offset, bytes->size());
  // Unlike WriteAt, a partial count becomes -1; the bytes that did go out stay in the file.
  return written == static_cast<int64_t>(bytes->size()) ? written : -1;
}

int QueryFileInfo(std::u16string_view path, FileInfo* info) {
  const auto status = platform::StatPath(path);
  if (!status) return -1;
  if (info != nullptr) *info = *status;
  return 0;
}

char16_t* FindLastBackslash(char16_t* path) {
  // The cast to const picks the other overload; without it this function would call itself.
  // Casting back is sound because the result points into the caller's writable buffer.
  return const_cast<char16_t*>(FindLastBackslash(static_cast<const char16_t*>(path)));
}

const char16_t* FindLastBackslash(const char16_t* path) {
  if (path == nullptr) return nullptr;
  const char16_t* last = nullptr;
  for (; *path != 0; ++path)
    if (*path == u'/') last = path;
  return last;
}

bool EndsWithBackslash(std::u16string_view path) { return !path.empty() && path.back() == u'/'; }

bool EndsWithBackslash(const char16_t* path) {
  // The null test must come first, since building the view reads up to the terminator.
  return path != nullptr && EndsWithBackslash(std::u16string_view(path));
}

int AppendBackslash(char16_t* path) {
  if (path == nullptr) return 0;
  size_t length = std::char_traits<char16_t>::length(path);
  if (!EndsWithBackslash(std::u16string_view(path, length))) {
    // The slash overwrites the old terminator and a new one follows, so "ab" needs four units. An
    // empty path becomes "/", the root.
    path[length++] = u'/';
    path[length] = 0;
  }
  return static_cast<int>(length);
}

int AppendBackslash(std::u16string& path) {
  if (!EndsWithBackslash(path)) path.push_back(u'/');
  return static_cast<int>(path.size());
}

int RemoveTrailingBackslash(char16_t* path) {
  if (path == nullptr) return 0;
  size_t length = std::char_traits<char16_t>::length(path);
  // Only one slash goes: "a//" becomes "a/", and "/" becomes empty.
  if (EndsWithBackslash(std::u16string_view(path, length))) path[--length] = 0;
  return static_cast<int>(length);
}

int RemoveTrailingBackslash(std::u16string& path) {
  if (EndsWithBackslash(path)) path.pop_back();
  return static_cast<int>(path.size());
}

void SplitInt64(uint64_t value, uint32_t* low, uint32_t* high) {
  // Either pointer may be null. 0x123456789 splits into low 0x23456789 and high 1.
  if (low != nullptr) *low = static_cast<uint32_t>(value);
  if (high != nullptr) *high = static_cast<uint32_t>(value >> 32);
}

void MakeInt64(uint32_t low, uint32_t high, uint64_t* value) {
  // The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  if (value != nullptr) *value = static_cast<uint64_t>(high) << 32 | low;
}
