/*
 * Collects log text in a buffer and writes it out as compressed, scrambled blocks, with one state
 * object behind one mutex. The public append calls format the text or add the time, then meet in
 * AppendLocked, which passes the buffer to WriteLogBlock when it is full or a flush is asked for.
 * A flushed partial block stays in the buffer and is written again at the same offset as it grows.
 * The helpers that take a LogState expect the caller to hold its mutex. A failed write closes the
 * log, and later appends do nothing until a log is opened again.
 */
#include "core/diagnostic_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/deflate_codec.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "platform/codepage.h"
#include "platform/dirs.h"
#include "platform/file_io.h"
#include "platform/time.h"
#include "platform/utf.h"

namespace {

// The 8 zero bytes behind a block's stream mark the end of the log for a reader.
constexpr std::size_t kBlockTrailer = 8;

struct LogState {
  std::mutex lock;
  platform::FileHandle file = platform::kNoFile;
  std::u16string path;
  std::unique_ptr<std::uint8_t[]> text;   // kLogTextBlockSize
  std::unique_ptr<std::uint8_t[]> block;  // kLogBlockBufferSize
  std::size_t textUsed = 0;
  std::uint64_t offset = 0;   // where the current block goes
  std::uint64_t fileEnd = 0;  // end of the last write, trailer included
  // Start key of the next write, not of the next block: a partial block that is written again gets
  // a new start key, which its byte 3 records.
  std::uint8_t key = kLogKeyStart;
};

LogState& Log() {
  static LogState state;
  return state;
}

void CloseLocked(LogState& log) {
  platform::CloseFile(log.file);
  log.file = platform::kNoFile;
  log.text.reset();
  log.block.reset();
}

// Compresses, scrambles and writes one block at `offset`; the stream's length goes to
// `written`. A failure closes the log.
bool WriteLogBlock(LogState& log, std::uint64_t offset, std::size_t length, std::size_t& written) {
  // Clearing the buffer puts the zero trailer behind the stream. The compressor is limited to 4096
  // - 8 = 4088 bytes, so the 8 zeros fit however long the stream gets.
  std::memset(log.block.get(), 0, kLogBlockBufferSize);
  int streamLength = CompressChunked(log.text.get(), log.block.get(), static_cast<int>(length),
                                     static_cast<int>(kLogBlockBufferSize - kBlockTrailer));
  if (streamLength < 8) {
    CloseLocked(log);
    return false;
  }
  std::size_t n = static_cast<std::size_t>(streamLength);
  log.key = ScrambleLogStream(std::span(log.block.get(), n), log.key);
  if (platform::WriteAt(log.file, log.block.get(), n + kBlockTrailer, offset) !=
      static_cast<int64_t>(n + kBlockTrailer)) {
    CloseLocked(log);
    return false;
  }
  // AppendLocked advances `offset` by the stream's length alone, so the next block covers this
  // trailer. A 900-byte stream at offset 0 gives a `fileEnd` of 908, and the next block goes to
  // 900.
  log.fileEnd = offset + n + kBlockTrailer;
  written = n;
  return true;
}

void AppendLocked(LogState& log, bool flush, std::u16string_view text) {
  if (log.file == platform::kNoFile) return;
  std::string ansi = platform::Utf16ToMultiByte(text, platform::kCodePageAnsi).value_or(std::string());
  std::size_t pos = 0;
  while (pos < ansi.size()) {
    // With 2000 bytes buffered and 100 to add, 48 complete the block, which is written, and the
    // other 52 start the next one.
    std::size_t n = std::min(kLogTextBlockSize - log.textUsed, ansi.size() - pos);
    std::memcpy(log.text.get() + log.textUsed, ansi.data() + pos, n);
    log.textUsed += n;
    pos += n;
    std::size_t written = 0;
    if (log.textUsed == kLogTextBlockSize) {
      if (!WriteLogBlock(log, log.offset, log.textUsed, written)) return;
      log.offset += written;
      log.textUsed = 0;
    } else if (flush) {
      if (!WriteLogBlock(log, log.offset, log.textUsed, written)) return;
    }
  }
}

std::u16string TimePrefix() {
  platform::CivilTime t;
  int offset = 0;
  platform::LocalFromUnixTime(platform::NowUnixTime(), t, offset);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
  return platform::U16(buf);
}

// Measures first, then fills. vsnprintf uses up the list it reads, so the measuring call gets a
// copy. A format error gives empty text.
std::u16string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed < 0) return {};
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(needed));
  return platform::U16(out);
}

}  // namespace

// With key 0x5C, bytes 4 to 7 are XOR-ed with 0x5C, 0x97, 0xD2 and 0x0D, the last one wrapped from
// 0x10D. A stream under 4 bytes has no room for the key and is left unchanged, as is the key.
std::uint8_t ScrambleLogStream(std::span<std::uint8_t> stream, std::uint8_t key) {
  if (stream.size() < 4) return key;
  stream[3] = key;
  for (std::size_t i = 4; i < stream.size(); ++i) {
    stream[i] ^= key;
    key = static_cast<std::uint8_t>(key + kLogKeyStep);
  }
  return key;
}

std::u16string MakeLogFilePath(int year, int month, int day, int hour, int minute, int second) {
  char name[64];
  std::snprintf(name, sizeof name, "Velmorabinder-%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d.log", year, month,
                day, hour, minute, second);
  std::u16string path = platform::DocumentsDir();
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path + platform::U16(name);
}

std::u16string MakeLogFilePath() {
  platform::CivilTime t;
  int offset = 0;
  platform::LocalFromUnixTime(platform::NowUnixTime(), t, offset);
  return MakeLogFilePath(static_cast<int>(t.year), t.month, t.day, t.hour, t.minute, t.second);
}

bool OpenLogFile(std::u16string_view path) {
  // Comes before the lock is taken, because CloseLogFile locks the same mutex, which is not
  // recursive.
  CloseLogFile();
  LogState& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  log.text.reset(new (std::nothrow) std::uint8_t[kLogTextBlockSize]);
  log.block.reset(new (std::nothrow) std::uint8_t[kLogBlockBufferSize]);
  if (!log.text || !log.block) {
    log.text.reset();
    log.block.reset();
    AppMessageBox(GetLangString(30810, u"Out of memory. Program abort."), MB_ICONERROR);
    return false;
  }
  // A log never replaces a file: its name carries the second it was started in.
  log.file = platform::OpenFile(path, platform::OpenMode::kCreateExclusive);
  if (log.file == platform::kNoFile) {
    log.text.reset();
    log.block.reset();
    ShowFileError(path);
    return false;
  }
  log.path = std::u16string(path.substr(0, 1024));
  log.textUsed = 0;
  log.offset = 0;
  log.fileEnd = 0;
  log.key = kLogKeyStart;
  char start[96];
  std::snprintf(start, sizeof start, "%s(%s) %d\r\n", "Velmorabinder Log Start", "1.0", GetOsKind());
  // Flushing the start line tries compression and writing at once; a failure has already closed
  // the log, which makes the result below false.
  AppendLocked(log, true, TimePrefix() + platform::U16(start));
  return log.file != platform::kNoFile;
}

bool CloseLogFile() {
  LogState& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  if (log.file == platform::kNoFile) return false;
  AppendLocked(log, true, TimePrefix() + u"Velmorabinder Log End\r\n");
  if (log.file == platform::kNoFile) return false;
  // A block flushed earlier at the same offset may have been longer than its final form.
  platform::Truncate(log.file, log.fileEnd);
  bool closed = platform::CloseFile(log.file) == 0;
  log.file = platform::kNoFile;
  log.text.reset();
  log.block.reset();
  return closed;
}

bool IsLogOpen() {
  LogState& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  return log.file != platform::kNoFile;
}

void AppendLogText(bool flush, std::u16string_view text) {
  LogState& log = Log();
  std::lock_guard<std::mutex> guard(log.lock);
  AppendLocked(log, flush, text);
}

void LogText(bool flush, bool withTime, std::u16string_view text) {
  if (!IsLogOpen()) return;
  AppendLogText(flush, withTime ? TimePrefix() + std::u16string(text) : std::u16string(text));
}

void LogPrintf(bool flush, bool withTime, const char* format, ...) {
  // Spares the formatting when no log is open. Another thread may still close it before the
  // append, so AppendLocked tests the handle again under the lock.
  if (!IsLogOpen()) return;
  va_list args;
  va_start(args, format);
  std::u16string text = FormatV(format, args);
  va_end(args);
  LogText(flush, withTime, text);
}

// Full lines are 16 values separated by blanks. The short last line keeps that form for 6, 10
// or 12 values; any other count is written value by value, each with a trailing blank. Readers
// of old logs know both forms.
void LogHexDump(bool flush, std::span<const std::uint8_t> bytes) {
  if (!IsLogOpen()) return;
  auto line = [](std::span<const std::uint8_t> values, bool trailingBlanks) {
    std::string out;
    char hex[4];
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", values[i]);
      if (i > 0 && !trailingBlanks) out += ' ';
      out += hex;
      if (trailingBlanks) out += ' ';
    }
    out += "\r\n";
    return platform::U16(out);
  };
  if (bytes.empty()) {
    AppendLogText(flush, u"\r\n");
    return;
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t n = std::min<std::size_t>(16, bytes.size() - pos);
    bool last = pos + n == bytes.size();
    // 22 bytes give a line of 16 and a joined line of 6; 5 bytes give one line with a blank after
    // the fifth value too.
    bool joined = n == 16 || n == 6 || n == 10 || n == 12;
    // Only the last line passes the flush on, so a dump does not rewrite a partial block for every
    // line. The lock is taken per line, so text of other threads may fall in between.
    AppendLogText(flush && last, line(bytes.subspan(pos, n), !joined));
    pos += n;
  }
}
