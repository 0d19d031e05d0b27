// Reads and writes the hive files of the settings store. Format: the "Windows Registry Editor
// Version 5.00" text that registry export tools write, here in UTF-8: a header line, then
// sections "[KEY\PATH]" each followed by lines "name"=value, where the value is a quoted string
// (only \\ and \" escaped), dword:xxxxxxxx, hex:aa,bb,... (binary) or hex(N):aa,bb,... (any
// other type; a line ending in a backslash continues on the next). "@" names the default
// value. Deletion forms ("[-KEY]", "name"=-) are not ours and are ignored.
//
// Strategy: the file is small and untrusted (any process of the user can write it). The reader
// takes it whole up to kMaxHiveFileBytes, splits it into lines, skips any line longer than
// kMaxHiveLineBytes and any line it does not understand, and caps each value's data at
// kMaxValueDataBytes. The writer only emits what the reader accepts: a string holding control
// characters, lone surrogates or an embedded NUL is written in hex(1) form so that no value
// can ever add lines of its own.
#include "platform/settings_store.h"

#include "platform/dirs.h"
#include "platform/last_error.h"
#include "platform/utf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {
namespace {

// SerializeHive puts this at the top of what it writes. ParseHiveText doesn't check for it: the
// line comes before any section, so it is skipped like any other line without a key.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// A full row is 25 pairs with their commas, 75 characters, plus the backslash and the indent of
// two on continued rows.
constexpr std::size_t kHexBytesPerLine = 25;

// ---- small text helpers ----------------------------------------------------------------

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Folds A to Z only, so "Ä" and "ä" count as different names. HiveBuilder::Folded uses the same
// folding; the two must stay in step, or a value merged while parsing could not be found by
// lookup.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Takes both cases, although AppendHexList writes lower case only. The -1 must be tested before
// the digit is used in arithmetic.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Covers NUL, line feed and carriage return, the characters that could end or split a line of the
// file. ValidName and QuotableString both rely on it.
bool HasControlChars(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

// ---- parsing ---------------------------------------------------------------------------

// Parses a quoted text at the start of `s` (which begins with '"'); on success `s` is left
// after the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
  // On every failure `s` is left as it was, since it is only moved once the closing quote is
  // found.
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      // A backslash before anything else, or at the very end, refuses the whole text instead of
      // being taken literally: "a\\b" gives a\b, while "a\nb" is refused.
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
      out.push_back(s[i + 1]);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;  // unterminated
}

// Appends the bytes of "aa,bb,..." to `out`. Returns false on a malformed list; sets
// `continues` when the list ends in a backslash.
bool ParseHexList(std::string_view s, std::vector<uint8_t>& out, bool& continues) {
  // Bytes read before a malformed pair stay in `out`, so a caller that gets false must discard the
  // value, as both callers do.
  continues = false;
  s = TrimSpaces(s);
  if (!s.empty() && s.back() == '\\') {
    continues = true;
    s.remove_suffix(1);
    s = TrimSpaces(s);
  }
  if (!s.empty() && s.back() == ',') s.remove_suffix(1);  // "aa,bb,\" before a continuation
  // An empty list is valid: "hex:" alone is a value of no bytes, and a blank line after a
  // continuation ends the value normally.
  if (s.empty()) return true;
  while (true) {
    s = TrimSpaces(s);
    if (s.size() < 2) return false;
    const int hi = HexDigit(s[0]);
    const int lo = HexDigit(s[1]);
    if (hi < 0 || lo < 0) return false;
    // `out` already holds the bytes of earlier lines when a value is continued, so the cap applies
    // to the whole value and not to one line.
    if (out.size() >= kMaxValueDataBytes) return false;
    // "1f" gives 1 * 16 + 15 = 31.
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    s.remove_prefix(2);
    s = TrimSpaces(s);
    if (s.empty()) return true;
    if (s.front() != ',') return false;
    // A comma must be followed by another pair, so "aa,,bb" fails on the next turn of the loop.
    s.remove_prefix(1);
  }
}

// Low byte first whatever the machine's byte order: "A" becomes 41 00, and `terminate` adds 00 00.
std::vector<uint8_t> Utf16LeBytes(std::u16string_view text, bool terminate) {
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) {
    bytes.push_back(0);
    bytes.push_back(0);
  }
  return bytes;
}

// Collects parsed values with hash indexes, so that a file of many keys or values costs time
// in proportion to its size, not to its square.
class HiveBuilder {
 public:
  // Setting a name again, in any ASCII case, replaces the value but keeps the first spelling and
  // position, as SetValue does. A key exists in the result only once a value was set in it, so a
  // section without values leaves no trace.
  void Set(std::u16string_view keyPath, std::u16string_view name, RegValue value) {
    auto [keyIt, newKey] = keyIndex_.try_emplace(Folded(keyPath), hive_.keys.size());
    if (newKey) {
      hive_.keys.push_back(RegKey{std::u16string(keyPath), {}});
      // Keeps valueIndex_ the same length as hive_.keys; the index found for a key is used in
      // both.
      valueIndex_.emplace_back();
    }
    RegKey& key = hive_.keys[keyIt->second];
    auto [valueIt, newValue] = valueIndex_[keyIt->second].try_emplace(Folded(name), key.values.size());
    if (newValue) {
      key.values.push_back(RegNamedValue{std::u16string(name), std::move(value)});
    } else {
      key.values[valueIt->second].value = std::move(value);
    }
  }
  // To be called last: the indexes stay behind and would refer to keys that have been moved away.
  HiveContents Take() { return std::move(hive_); }

 private:
  static std::u16string Folded(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out) c = AsciiLower(c);
    return out;
  }

  HiveContents hive_;
  // Maps a folded key path to its place in hive_.keys; valueIndex_[i] does the same for the value
  // names of key i. Places are stored and not pointers, because the vectors move their elements as
  // they grow.
  std::unordered_map<std::u16string, std::size_t> keyIndex_;
  std::vector<std::unordered_map<std::u16string, std::size_t>> valueIndex_;
};

// A hex value whose list goes on to the next line. It keeps its own key path and name, and reaches
// the HiveBuilder only when the list ends.
struct PendingHex {
  bool active = false;
  std::u16string keyPath;
  std::u16string name;
  RegValue value;
};

// Parses the value part of a line (after '='); `continues` is set when a hex list goes on to the
// next line.
std::optional<RegValue> ParseValueText(std::string_view v, bool& continues) {
  continues = false;
  v = TrimSpaces(v);
  if (v.empty()) return std::nullopt;
  if (v.front() == '"') {
    auto text = ParseQuoted(v);
    // Nothing but blanks may follow the closing quote, so `"a" b` is refused as a whole.
    if (!text || !TrimSpaces(v).empty()) return std::nullopt;
    // A byte of UTF-8 yields at most one UTF-16 unit, which is two bytes of data, so half the cap
    // is the limit for the text before its terminator.
    if (text->size() > kMaxValueDataBytes / 2) return std::nullopt;
    return RegValue{kRegSz, Utf16LeBytes(Utf8ToUtf16(*text), true)};
  }
  if (v.starts_with("dword:")) {
    std::string_view digits = v.substr(6);
    // One to eight digits, so that `n` cannot overflow: "dword:1f" is accepted and gives 31, the
    // same as "dword:0000001f".
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t n = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      n = n * 16 + static_cast<uint32_t>(d);
    }
    return MakeDwordValue(n);
  }
  uint32_t type = 0;
  std::string_view list;
  if (v.starts_with("hex:")) {
    type = kRegBinary;
    list = v.substr(4);
  } else if (v.starts_with("hex(")) {
    const std::size_t close = v.find("):");
    // The digits start at index 4, after "hex(", so a close at 4 means there are none and at 12
    // means eight, the most a uint32_t can hold. In "hex(7):" the close is at 5.
    if (close == std::string_view::npos || close == 4 || close > 12) return std::nullopt;
    for (char c : v.substr(4, close - 4)) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      type = type * 16 + static_cast<uint32_t>(d);
    }
    list = v.substr(close + 2);
  } else {
    return std::nullopt;
  }
  RegValue value{type, {}};
  // When the list continues, the value returned is only its first part; ParseHiveText appends the
  // following lines to the same data.
  if (!ParseHexList(list, value.data, continues)) return std::nullopt;
  return value;
}

// ---- serialization ---------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view utf8) {
  out.push_back('"');
  for (char c : utf8) {
    // ParseQuoted accepts exactly these two escapes, so another one added here would make the
    // reader drop the line.
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendHexList(std::string& out, std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
    if (i + 1 < data.size()) {
      out.push_back(',');
      // Breaks only when more bytes follow: 25 bytes stay on one row, while 26 give a full row
      // ending in ",\" and a second row with one byte. ParseHexList drops that comma and trims the
      // indent.
      if ((i + 1) % kHexBytesPerLine == 0) out.append("\\\n  ");
    }
  }
}

// The text of a REG_SZ whose quoted form the reader gives back unchanged, or nullopt.
std::optional<std::string> QuotableString(const RegValue& value) {
  const auto& d = value.data;
  // The quoted form implies a terminator, which ParseValueText adds back. Data without one, of odd
  // length or empty would come back changed, so it must go out as hex.
  if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) return std::nullopt;
  std::u16string text;
  // Stops short of the last two bytes, the terminator checked above; data of just 00 00 gives an
  // empty text.
  for (std::size_t i = 0; i + 2 < d.size(); i += 2) text.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
  if (HasControlChars(text) || text.find(u'\0') != std::u16string::npos) return std::nullopt;
  std::string utf8 = Utf16ToUtf8(text);
  if (Utf8ToUtf16(utf8) != text) return std::nullopt;  // lone surrogates would not survive
  // Escaping can double the text, so its length is counted twice, with 64 to spare: 500 bytes
  // count as 1064. A longer text goes out in hex, which is broken into rows.
  if (utf8.size() * 2 + 64 > kMaxHiveLineBytes) return std::nullopt;
  return utf8;
}

void AppendValueLine(std::string& out, const RegNamedValue& nv) {
  if (nv.name.empty()) {
    out.push_back('@');
  } else {
    AppendQuoted(out, Utf16ToUtf8(nv.name));
  }
  out.push_back('=');
  const RegValue& v = nv.value;
  // A string that cannot be quoted falls through to the hex(N) form below, which keeps its bytes
  // exactly.
  if (v.type == kRegSz) {
    if (auto text = QuotableString(v)) {
      AppendQuoted(out, *text);
      out.push_back('\n');
      return;
    }
  }
  // A dword whose data is not four bytes long also falls through to hex(N), so its odd length
  // survives.
  if (v.type == kRegDword && v.data.size() == 4) {
    char buf[16];
    // Bytes 1f 00 00 00 become dword:0000001f. The cast keeps a top byte of 80 or more from being
    // shifted into the sign bit of an int.
    const uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    out.append(buf);
    out.push_back('\n');
    return;
  }
  if (v.type == kRegBinary) {
    out.append("hex:");
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out.append(buf);
  }
  AppendHexList(out, v.data);
  out.push_back('\n');
}

// ---- files -----------------------------------------------------------------------------

std::string_view HiveFileName(Hive hive) {
  switch (hive) {
    case Hive::kCurrentUser: return "hkcu";
    case Hive::kLocalMachine: return "hklm";
    case Hive::kClassesRoot: return "hkcr";
  }
  return "hkcu";
}

// kMissing is apart from kFailed because a hive without a file is simply empty and may be written,
// whereas one that cannot be read must not be overwritten.
enum class ReadResult { kOk, kMissing, kFailed };

ReadResult ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, and callers turn errno into the last system error.
    const int err = errno;
    ::close(fd);
    errno = err;
    return ReadResult::kFailed;
  }
  // The size means something for regular files only, so a folder, pipe or device is refused before
  // anything is read.
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxHiveFileBytes) {
    ::close(fd);
    errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
    return ReadResult::kFailed;
  }
  // Read straight into the text, sized by the file and grown if it grows meanwhile (never past
  // one byte over the limit, which refuses the file): a large buffer on the stack would be
  // touched page by page on every call, file or no file.
  std::size_t filled = 0;
  // The extra byte lets an unchanged file finish without growing the buffer: 10000 bytes fill
  // 10000 of 10001, and the next read has room to report the end with 0.
  text.resize(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096));
  while (true) {
    if (filled == text.size()) {
      // The buffer is one byte larger than the limit, so filling it proves that the file is too
      // long.
      if (text.size() >= kMaxHiveFileBytes + 1) {
        ::close(fd);
        text.clear();
        errno = EFBIG;
        return ReadResult::kFailed;
      }
      text.resize(std::min<std::size_t>(text.size() * 2, kMaxHiveFileBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      text.clear();
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Cuts off the unused end of the buffer, which would otherwise be parsed as NUL characters.
  text.resize(filled);
  ::close(fd);
  return ReadResult::kOk;
}

// write may take only part of the data, so the loop goes on with the rest until nothing is left.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Used for key paths and value names alike. An empty name passes, since it stands for the default
// value; the limit is in UTF-16 units, not characters.
bool ValidName(std::u16string_view s) { return !HasControlChars(s) && s.size() <= 16383; }

// Outer backslashes are dropped, so "\Software\X\" and "Software\X" name the same key; doubled
// ones inside stay. An empty subkey gives the root itself.
std::u16string FullKeyPath(Hive hive, std::u16string_view subkey) {
  std::u16string path(HiveRootName(hive));
  while (!subkey.empty() && subkey.front() == u'\\') subkey.remove_prefix(1);
  while (!subkey.empty() && subkey.back() == u'\\') subkey.remove_suffix(1);
  if (!subkey.empty()) {
    path.push_back(u'\\');
    path.append(subkey);
  }
  return path;
}

// UpdateHive holds its lock through this: closing the descriptor on any return gives the lock up.
// Copying is barred because two guards would close the same number twice.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Runs `change` on the hive's contents under the write protocol.
template <typename Change>
bool UpdateHive(Hive hive, Change change) {
  // Lock, read, change, write a temporary file, rename it into place. On failure the reason is
  // left in errno, which the public callers pass on as the last system error.
  const std::string dir = SettingsConfigDir();
  if (dir.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!MakePrivateFolders(dir)) return false;
  const std::string base = std::string(HiveFileName(hive));
  const std::string lockPath = dir + "/" + base + ".lock";
  // The lock is on a file of its own because the rename replaces the .reg file: a lock on that
  // would stay with the old file while another process locked the new one. The lock file is left
  // in place after use.
  FdGuard lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return false;
  // Waits until other writers are done. The contents must be read after this point, or a change
  // made meanwhile by another process would be lost.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  const std::string path = dir + "/" + base + ".reg";
  std::string text;
  if (ReadWholeFile(path, text) == ReadResult::kFailed) return false;  // never drop what we cannot read
  // A missing file gives empty text and so an empty hive, which is how the file first comes into
  // being. Comments and lines the parser skips are not carried over into the new text.
  HiveContents contents = ParseHiveText(text);
  change(contents);
  const std::string newText = SerializeHive(contents);

  // In the same folder as the target, because rename cannot cross file systems. mkostemp fills in
  // the X's in place, so the string then holds the real name.
  std::string tempPath = dir + "/." + base + ".reg.XXXXXX";
  const int tfd = ::mkostemp(tempPath.data(), O_CLOEXEC);
  if (tfd < 0) return false;
  // The data must reach the disk before the rename, or a crash could leave the new name on a file
  // without its contents.
  bool ok = WriteAll(tfd, newText) && ::fsync(tfd) == 0;
  const int savedErrno = errno;
  if (::close(tfd) != 0) ok = false;
  // The rename swaps the file in one step, so readers, which take no lock, see either the whole
  // old text or the whole new one.
  if (ok && ::rename(tempPath.c_str(), path.c_str()) == 0) return true;
  const int err = ok ? errno : savedErrno;
  ::unlink(tempPath.c_str());
  // unlink may have changed errno, so the cause of the failure is put back.
  errno = err;
  return false;
}

}  // namespace

// ---- public ----------------------------------------------------------------------------

bool MakePrivateFolders(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Starts past a leading slash so that no empty name is tried: "/a/b" makes "/a", then "/a/b".
  std::size_t pos = 1;
  while (true) {
    pos = path.find('/', pos);
    const std::string part = path.substr(0, pos);
    // EEXIST is also reported when the name is a file, hence the check of the final path below.
    // Folders that already exist keep their mode.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
    ++pos;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string SettingsConfigDir() {
  // The variable's text is used as it stands, with nothing appended; set but empty counts as
  // unset.
  if (const char* v = std::getenv("VELMORABINDER_CONFIG_DIR"); v != nullptr && v[0] != '\0') return v;
  const std::string config = Utf16ToUtf8(UserConfigDir());
  if (config.empty()) return {};
  return config + "/velmorabinder";
}

// UpdateHive builds the same path from the same parts; the two must agree, or reads would miss
// what was written.
std::string HiveFilePath(Hive hive) {
  const std::string dir = SettingsConfigDir();
  if (dir.empty()) return {};
  return dir + "/" + std::string(HiveFileName(hive)) + ".reg";
}

// The first part of every path FullKeyPath makes, and so part of the file format: changing a name
// would hide the keys already stored.
std::u16string_view HiveRootName(Hive hive) {
  switch (hive) {
    case Hive::kCurrentUser: return u"HKEY_CURRENT_USER";
    case Hive::kLocalMachine: return u"HKEY_LOCAL_MACHINE";
    case Hive::kClassesRoot: return u"HKEY_CLASSES_ROOT";
  }
  return u"HKEY_CURRENT_USER";
}

HiveContents ParseHiveText(std::string_view text) {
  HiveBuilder hive;
  // The UTF-8 byte order mark that some editors put at the front.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Empty until a valid section line is met, and again after a bad one, so that values under a
  // refused section are skipped and not added to the key before it.
  std::optional<std::u16string> currentKey;
  PendingHex pending;

  auto finishPending = [&] {
    if (pending.active) hive.Set(pending.keyPath, pending.name, std::move(pending.value));
    pending = PendingHex{};
  };

  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline: `end` is then npos and the whole rest is taken.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxHiveLineBytes) {
      pending = PendingHex{};  // a broken continuation drops its value
      continue;
    }
    // Comes before blank, comment and section lines are recognised, because a continuation line is
    // only a list of bytes and can be told by nothing but the state left from the line before.
    if (pending.active) {
      bool continues = false;
      if (ParseHexList(line, pending.value.data, continues)) {
        if (!continues) finishPending();
        continue;
      }
      pending = PendingHex{};  // a broken continuation drops its value; the line is read afresh
    }
    line = TrimSpaces(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Searches from the right so that a path may contain the bracket itself: "[A]B]" gives A]B.
      const std::size_t close = line.rfind(']');
      currentKey.reset();
      if (close == std::string_view::npos || close < 2 || line[1] == '-') continue;
      std::u16string path = Utf8ToUtf16(line.substr(1, close - 1));
      if (!ValidName(path)) continue;
      currentKey = std::move(path);
      continue;
    }
    if (!currentKey) continue;
    std::u16string name;
    std::string_view rest = line;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else {
      auto quoted = ParseQuoted(rest);
      if (!quoted) continue;
      name = Utf8ToUtf16(*quoted);
      // The default value can be written only as "@"; a quoted empty name is skipped.
      if (name.empty() || !ValidName(name)) continue;
    }
    rest = TrimSpaces(rest);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    bool continues = false;
    auto value = ParseValueText(rest, continues);
    if (!value) continue;
    if (continues) {
      pending = PendingHex{true, *currentKey, std::move(name), std::move(*value)};
    } else {
      hive.Set(*currentKey, name, std::move(*value));
    }
  }
  finishPending();  // a file that ends inside a continuation keeps what it had
  return hive.Take();
}

// Keys and values keep their order in `hive`, so a rewrite moves nothing. A key left without
// values still gets its section line, but the next parse makes no key of it.
std::string SerializeHive(const HiveContents& hive) {
  std::string out(kHeader);
  out.append("\n\n");
  for (const RegKey& key : hive.keys) {
    out.push_back('[');
    out.append(Utf16ToUtf8(key.path));
    out.append("]\n");
    for (const RegNamedValue& nv : key.values) AppendValueLine(out, nv);
    out.push_back('\n');
  }
  return out;
}

// The pointer leads into `hive` and ends with any change to it. Paths are unique in a parsed hive,
// so the search stops at the first matching key.
const RegValue* FindValue(const HiveContents& hive, std::u16string_view keyPath, std::u16string_view name) {
  for (const RegKey& key : hive.keys) {
    if (!EqualNoCase(key.path, keyPath)) continue;
    for (const RegNamedValue& nv : key.values) {
      if (EqualNoCase(nv.name, name)) return &nv.value;
    }
    return nullptr;
  }
  return nullptr;
}

void SetValue(HiveContents& hive, std::u16string_view keyPath, std::u16string_view name, RegValue value) {
  auto key = std::find_if(hive.keys.begin(), hive.keys.end(),
                          [&](const RegKey& k) { return EqualNoCase(k.path, keyPath); });
  if (key == hive.keys.end()) {
    hive.keys.push_back(RegKey{std::u16string(keyPath), {}});
    // push_back may have moved the elements, so the iterator is taken anew.
    key = hive.keys.end() - 1;
  }
  for (RegNamedValue& nv : key->values) {
    if (EqualNoCase(nv.name, name)) {
      nv.value = std::move(value);
      return;
    }
  }
  key->values.push_back(RegNamedValue{std::u16string(name), std::move(value)});
}

// The key itself stays even when its last value goes.
bool DeleteValue(HiveContents& hive, std::u16string_view keyPath, std::u16string_view name) {
  for (RegKey& key : hive.keys) {
    if (!EqualNoCase(key.path, keyPath)) continue;
    const auto before = key.values.size();
    std::erase_if(key.values, [&](const RegNamedValue& nv) { return EqualNoCase(nv.name, name); });
    return key.values.size() != before;
  }
  return false;
}

// No file, an unreadable file and a missing value all give nullopt. The value is copied out
// because the parsed hive ends with this call.
std::optional<RegValue> ReadHiveValue(Hive hive, std::u16string_view subkey, std::u16string_view name) {
  const std::string path = HiveFilePath(hive);
  if (path.empty()) return std::nullopt;
  std::string text;
  if (ReadWholeFile(path, text) != ReadResult::kOk) return std::nullopt;
  const HiveContents contents = ParseHiveText(text);
  const RegValue* value = FindValue(contents, FullKeyPath(hive, subkey), name);
  if (value == nullptr) return std::nullopt;
  return *value;
}

bool WriteHiveValue(Hive hive, std::u16string_view subkey, std::u16string_view name, const RegValue& value) {
  const std::u16string keyPath = FullKeyPath(hive, subkey);
  // Checked before the lock is taken, so a refused call touches no file. The size cap is the one
  // the parser applies to hex data.
  if (!ValidName(keyPath) || !ValidName(name) || value.data.size() > kMaxValueDataBytes) {
    SetLastSystemError(EINVAL);
    return false;
  }
  if (UpdateHive(hive, [&](HiveContents& contents) { SetValue(contents, keyPath, name, value); })) return true;
  SetLastSystemErrorFromErrno();
  return false;
}

bool DeleteHiveValue(Hive hive, std::u16string_view subkey, std::u16string_view name) {
  const std::u16string keyPath = FullKeyPath(hive, subkey);
  // The result of DeleteValue is not used: deleting a value that is not there succeeds, and the
  // file is rewritten all the same.
  if (UpdateHive(hive, [&](HiveContents& contents) { DeleteValue(contents, keyPath, name); })) return true;
  SetLastSystemErrorFromErrno();
  return false;
}

// A missing file gives an empty hive; nullopt means that there is no path or that the file could
// not be read.
std::optional<HiveContents> ReadHive(Hive hive) {
  const std::string path = HiveFilePath(hive);
  if (path.empty()) return std::nullopt;
  std::string text;
  switch (ReadWholeFile(path, text)) {
    case ReadResult::kOk: return ParseHiveText(text);
    case ReadResult::kFailed: return std::nullopt;
    default: return HiveContents{};
  }
}

// `change` runs while the hive's lock is held. Calling a writing function for the same hive inside
// it would open the lock file a second time and wait for itself forever.
bool ModifyHive(Hive hive, const std::function<void(HiveContents&)>& change) {
  if (UpdateHive(hive, change)) return true;
  SetLastSystemErrorFromErrno();
  return false;
}

bool HiveKeyExists(Hive hive, std::u16string_view subkey) {
  const std::string path = HiveFilePath(hive);
  std::string text;
  if (path.empty() || ReadWholeFile(path, text) != ReadResult::kOk) return false;
  const std::u16string keyPath = FullKeyPath(hive, subkey);
  const HiveContents contents = ParseHiveText(text);
  // Matches the exact path only: a section for A\B does not make A exist, nor does a section
  // without values.
  return std::any_of(contents.keys.begin(), contents.keys.end(), [&](const RegKey& key) { return EqualNoCase(key.path, keyPath); });
}

bool DeleteHiveKey(Hive hive, std::u16string_view subkey) {
  const std::u16string keyPath = FullKeyPath(hive, subkey);
  bool removed = false;
  const bool written = UpdateHive(hive, [&](HiveContents& contents) {
    // Subkeys have sections of their own and stay: removing A leaves A\B.
    removed = std::erase_if(contents.keys, [&](const RegKey& key) { return EqualNoCase(key.path, keyPath); }) > 0;
  });
  if (!written) {
    SetLastSystemErrorFromErrno();
    return false;
  }
  // Tells "no such key" from a failed write, though both return false; the file has been rewritten
  // in this case too.
  if (!removed) SetLastSystemError(ENOENT);
  return removed;
}

// The terminator is part of the data: "Hi" is stored as 48 00 69 00 00 00.
RegValue MakeStringValue(std::u16string_view text) { return RegValue{kRegSz, Utf16LeBytes(text, true)}; }

RegValue MakeDwordValue(uint32_t value) {
  // Low byte first, the order in which AppendValueLine puts the number together again.
  return RegValue{kRegDword,
                  {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                   static_cast<uint8_t>(value >> 24)}};
}

RegValue MakeBinaryValue(std::span<const uint8_t> data) {
  return RegValue{kRegBinary, std::vector<uint8_t>(data.begin(), data.end())};
}

// Ignores the type and reads the bytes as UTF-16 up to the first NUL or the end, so a missing
// terminator does no harm, an odd last byte is dropped and a list of strings gives its first.
std::u16string StringFromValue(const RegValue& value) {
  std::u16string text;
  const auto& d = value.data;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    if (c == u'\0') break;
    text.push_back(c);
  }
  return text;
}

}  // namespace platform
