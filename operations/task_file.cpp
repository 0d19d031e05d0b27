#include "operations/task_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/byte_order.h"
#include "platform/runtime_dir.h"
#include "platform/utf.h"

std::deque<TaskItem> g_taskList;
int g_taskListRunning = 0;

namespace {

bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; }
bool IsSeparator(char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n' || c == u' '; }

// The units of a UTF-16LE byte run; a trailing odd byte is dropped.
std::u16string DecodeUtf16Le(std::span<const uint8_t> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return text;
}

// The encoding a byte-order mark in front declares: iconv's "UTF-16" and Python's "utf-16" write
// the mark of the machine's order, editors and PowerShell the UTF-8 one. Without a mark the text
// is UTF-16LE, as the program writes it.
enum class TaskTextEncoding { kUtf16Le, kMarkedUtf16Le, kMarkedUtf16Be, kMarkedUtf8 };

TaskTextEncoding EncodingOf(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return TaskTextEncoding::kMarkedUtf8;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return TaskTextEncoding::kMarkedUtf16Le;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return TaskTextEncoding::kMarkedUtf16Be;
  return TaskTextEncoding::kUtf16Le;
}

// The text of a task file's bytes in the encoding its mark declares, the mark skipped: kept, it
// would spoil the first line and the run would go on without that step. A trailing odd byte of
// UTF-16 is dropped.
std::u16string DecodeTaskText(std::span<const uint8_t> bytes) {
  switch (EncodingOf(bytes)) {
    case TaskTextEncoding::kMarkedUtf8: {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3);
      return platform::Utf8ToUtf16(text);
    }
    case TaskTextEncoding::kMarkedUtf16Be: {
      std::u16string text((bytes.size() - 2) / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(GetBe16(bytes.data() + 2 + 2 * i));
      return text;
    }
    case TaskTextEncoding::kMarkedUtf16Le: return DecodeUtf16Le(bytes.subspan(2));
    case TaskTextEncoding::kUtf16Le: break;
  }
  return DecodeUtf16Le(bytes);
}

// Reads one token of `line` from `*pos` on (separators before it skipped); empty at the end.
std::u16string_view NextToken(std::u16string_view line, size_t* pos) {
  while (*pos < line.size() && IsSeparator(line[*pos])) ++*pos;
  const size_t start = *pos;
  while (*pos < line.size() && !IsSeparator(line[*pos])) ++*pos;
  return line.substr(start, *pos - start);
}

// A line that is not "-c WORD [ARGUMENT]" is kept as a line that is no step: dropped, it would
// let the run go on without what its writer meant it to do (a mistyped switch, a lost "-c").
TaskItem ParseStepLine(std::u16string_view line) {
  size_t pos = 0;
  const std::u16string_view flag = NextToken(line, &pos);
  const std::u16string_view word = NextToken(line, &pos);
  if (flag != u"-c" || word.empty()) return TaskItem{std::u16string(line), std::nullopt, true};
  TaskItem item{std::u16string(word), std::nullopt};
  while (pos < line.size() && (line[pos] == u' ' || line[pos] == u'\t')) ++pos;
  if (pos < line.size()) item.argument = std::u16string(line.substr(pos));
  return item;
}

std::u16string_view StripQuotes(std::u16string_view path) {
  if (!path.empty() && path.front() == u'"') path.remove_prefix(1);
  if (!path.empty() && path.back() == u'"') path.remove_suffix(1);
  return path;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TaskFileRefusal CheckTaskFileOwner(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return TaskFileRefusal::kNotRegular;
  if (st.st_uid != ::geteuid()) return TaskFileRefusal::kNotOwned;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return TaskFileRefusal::kWritableByOthers;
  if (static_cast<uint64_t>(st.st_size) > kMaxTaskFileBytes) return TaskFileRefusal::kTooLarge;
  return TaskFileRefusal::kNone;
}

// The whole content of an open file of `size` bytes; nothing on a short or failed read.
std::optional<std::vector<uint8_t>> ReadWhole(int fd, size_t size) {
  std::vector<uint8_t> bytes(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return bytes;
}

bool HasUnpairedSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      // A byte of a disk name that is not UTF-8, as the extension writes the path it was given.
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Steps written as 8-bit text (UTF-8 or ANSI) instead of UTF-16LE: "-c" followed by a blank,
// as single bytes at the start of a line.
bool LooksLikeEightBitSteps(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (size_t at = text.find("-c"); at != std::string_view::npos; at = text.find("-c", at + 1)) {
    const bool lineStart = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r';
    if (lineStart && at + 2 < text.size() && (text[at + 2] == ' ' || text[at + 2] == '\t')) return true;
  }
  return false;
}

// Steps written as UTF-16BE without a mark: "-c" and a blank at the start of a line once the
// bytes of each unit are swapped.
bool LooksLikeBigEndianSteps(std::span<const uint8_t> bytes) {
  std::u16string swapped;
  swapped.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) swapped += static_cast<char16_t>(GetBe16(bytes.data() + i));
  for (size_t at = swapped.find(u"-c"); at != std::u16string::npos; at = swapped.find(u"-c", at + 1)) {
    const bool lineStart = at == 0 || IsLineEnd(swapped[at - 1]);
    if (lineStart && at + 2 < swapped.size() && (swapped[at + 2] == u' ' || swapped[at + 2] == u'\t')) return true;
  }
  return false;
}

// Text after the last line end that is more than blanks: a line the file ends in the middle of.
bool EndsInsideALine(std::u16string_view text) {
  size_t tail = text.size();
  while (tail > 0 && !IsLineEnd(text[tail - 1])) --tail;
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(tail), text.end(),
                     [](char16_t c) { return !IsSeparator(c); });
}

TaskFileRefusal Refuse(TaskFileRefusal why) {
  g_taskList.clear();
  return why;
}

}  // namespace

std::u16string TaskFileRefusalText(TaskFileRefusal why, std::u16string_view path) {
  std::u16string reason;
  switch (why) {
    case TaskFileRefusal::kNone: return {};
    case TaskFileRefusal::kOpenFailed: reason = u"it cannot be opened (it is missing or a symbolic link)."; break;
    case TaskFileRefusal::kNotRegular: reason = u"it is not a regular file."; break;
    case TaskFileRefusal::kNotOwned: reason = u"it does not belong to you."; break;
    case TaskFileRefusal::kWritableByOthers: reason = u"other users may change it (it is writable by group or others)."; break;
    case TaskFileRefusal::kTooLarge: reason = u"it is larger than 16 MB."; break;
    case TaskFileRefusal::kReadFailed: reason = u"it cannot be read."; break;
    case TaskFileRefusal::kTooManySteps: reason = u"it holds more than 65,536 steps."; break;
    case TaskFileRefusal::kBadEncoding: reason = u"its text is not UTF-16LE."; break;
    case TaskFileRefusal::kCutShort: reason = u"its last line does not end with a line break (the file was cut short)."; break;
    case TaskFileRefusal::kNoSteps: reason = u"it holds no step."; break;
    case TaskFileRefusal::kZeroUnit: reason = u"it holds a zero character (the file is damaged)."; break;
  }
  return u"The task file \"" + std::u16string(StripQuotes(path)) + u"\" was not run: " + reason;
}

bool IsTaskWord(std::u16string_view word) {
  return std::find(std::begin(kTaskWords), std::end(kTaskWords), word) != std::end(kTaskWords);
}

std::optional<std::vector<TaskItem>> ParseTaskText(std::span<const uint8_t> bytes) {
  const std::u16string text = DecodeTaskText(bytes);
  const std::u16string_view all(text);
  std::vector<TaskItem> items;
  size_t pos = 0;
  while (pos < all.size()) {
    // Blanks, tabs and line ends before a line; a zero unit is an empty line.
    while (pos < all.size() && (IsSeparator(all[pos]) || all[pos] == u'\0')) ++pos;
    const size_t start = pos;
    while (pos < all.size() && !IsLineEnd(all[pos])) ++pos;
    if (pos == start) continue;
    if (items.size() >= kMaxTaskItems) return std::nullopt;
    items.push_back(ParseStepLine(all.substr(start, pos - start)));
  }
  return items;
}

TaskFileRefusal LoadTaskFile(std::u16string_view path) {
  const std::u16string_view bare = StripQuotes(path);
  if (bare.empty()) return Refuse(TaskFileRefusal::kOpenFailed);
  // No link is followed and the checks are made on the file that was opened, so nothing can
  // be swapped in between the check and the read.
  const ScopedFd fd(::open(platform::Utf16ToUtf8(bare).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Refuse(TaskFileRefusal::kOpenFailed);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Refuse(TaskFileRefusal::kOpenFailed);
  if (const TaskFileRefusal why = CheckTaskFileOwner(st); why != TaskFileRefusal::kNone) return Refuse(why);
  const std::optional<std::vector<uint8_t>> bytes = ReadWhole(fd.get(), static_cast<size_t>(st.st_size));
  if (!bytes) return Refuse(TaskFileRefusal::kReadFailed);
  const bool unmarked = EncodingOf(*bytes) == TaskTextEncoding::kUtf16Le;
  // A byte more or less than whole units means a cut or a file that is not UTF-16 at all.
  if (EncodingOf(*bytes) != TaskTextEncoding::kMarkedUtf8 && bytes->size() % 2 != 0) {
    return Refuse(TaskFileRefusal::kBadEncoding);
  }
  const std::u16string text = DecodeTaskText(*bytes);
  if (HasUnpairedSurrogate(text)) return Refuse(TaskFileRefusal::kBadEncoding);
  if (text.find(u'\0') != std::u16string::npos) {
    // Zeros where text should be: a big-endian file without a mark (its ASCII units hold no zero
    // unit), else a damaged one.
    return Refuse(unmarked && LooksLikeBigEndianSteps(*bytes) ? TaskFileRefusal::kBadEncoding : TaskFileRefusal::kZeroUnit);
  }
  std::optional<std::vector<TaskItem>> items = ParseTaskText(*bytes);
  if (!items || g_taskList.size() + items->size() > kMaxTaskItems) return Refuse(TaskFileRefusal::kTooManySteps);
  const bool holdsNoStep = std::all_of(items->begin(), items->end(), [](const TaskItem& item) { return item.notAStep; });
  if (holdsNoStep && unmarked && (LooksLikeEightBitSteps(*bytes) || LooksLikeBigEndianSteps(*bytes))) {
    return Refuse(TaskFileRefusal::kBadEncoding);
  }
  if (EndsInsideALine(text)) return Refuse(TaskFileRefusal::kCutShort);
  if (holdsNoStep) return Refuse(TaskFileRefusal::kNoSteps);
  for (TaskItem& item : *items) g_taskList.push_back(std::move(item));
  return TaskFileRefusal::kNone;
}

namespace {

constexpr std::string_view kTaskFilePrefix = "task-";

void AppendUtf16Le(std::vector<uint8_t>& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool IsSafeTaskText(std::u16string_view text) {
  if (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) return false;
  return std::none_of(text.begin(), text.end(), IsLineEnd);
}

std::u16string CreateTaskFile(std::span<const TaskItem> items) {
  const bool safe = std::all_of(items.begin(), items.end(), [](const TaskItem& item) {
    return !item.command.empty() && IsSafeTaskText(item.command) && item.command.find(u' ') == std::u16string::npos &&
           (!item.argument || IsSafeTaskText(*item.argument));
  });
  if (!safe) return {};
  const std::string folder = platform::RuntimeDir();
  if (folder.empty()) return {};
  std::string name = folder + "/" + std::string(kTaskFilePrefix) + "XXXXXX";
  const ScopedFd fd(::mkstemp(name.data()));
  if (fd.get() < 0) return {};
  std::vector<uint8_t> bytes;
  for (const TaskItem& item : items) {
    AppendUtf16Le(bytes, u"-c " + item.command);
    if (item.argument) AppendUtf16Le(bytes, u" " + *item.argument);
    AppendUtf16Le(bytes, u"\r\n");
  }
  if (!WriteAll(fd.get(), bytes)) {
    ::unlink(name.c_str());
    return {};
  }
  return platform::Utf8ToUtf16(name);
}

bool IsProgramTaskFile(std::u16string_view path) {
  const std::string folder = platform::RuntimeDir();
  if (folder.empty()) return false;
  const std::filesystem::path given(platform::Utf16ToUtf8(StripQuotes(path)));
  return given.parent_path() == std::filesystem::path(folder) &&
         given.filename().string().starts_with(kTaskFilePrefix);
}

namespace {

std::u16string TrimBlanks(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return std::u16string(text);
}

// The absolute form of an existing path; empty when it does not exist or is too long.
std::u16string ExistingAbsolutePath(std::u16string_view name) {
  constexpr size_t kMaxStartupPath = 1024;
  std::error_code error;
  const std::filesystem::path given(platform::Utf16ToUtf8(name));
  if (given.empty() || !std::filesystem::exists(given, error)) return {};
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  if (error) return {};
  std::u16string result = platform::Utf8ToUtf16(absolute.lexically_normal().string());
  return result.size() <= kMaxStartupPath ? result : std::u16string();
}

}  // namespace

StartupRequest HandleStartupArguments(std::span<const std::u16string> arguments) {
  StartupRequest request;
  if (arguments.empty()) return request;
  if (arguments.size() == 1 && arguments[0] == u"-auto") {
    request.automation = true;
    return request;
  }
  if (arguments.size() > 1 && (arguments[0] == u"-pf" || arguments[0] == u"-pfh")) {
    request.taskFile = true;
    request.refusalText = TaskFileRefusalText(LoadTaskFile(arguments[1]), arguments[1]);
    return request;
  }
  request.fileToOpen = TrimBlanks(ExistingAbsolutePath(arguments.back()));
  return request;
}
