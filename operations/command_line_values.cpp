/*
 * Turns the text of command-line values into checked values: volume sizes, dates, absolute paths,
 * archive passwords and the first file of a split set. The size, date and path readers write their
 * out parameter only on success, so a refused text leaves the caller's value as it was.
 * ResolveFirstVolumeName instead edits its path in place. Nothing is kept between calls, but
 * relative paths depend on the process's current folder at the moment of the call.
 */
#include "operations/command_line_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "operations/command_line.h"
#include "operations/passwords.h"
#include "operations/volumes.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

// Tests by really opening, so a file that exists but may not be read counts as absent. A folder
// passes too, since O_RDONLY can open one.
bool FileOpens(const std::u16string& path) {
  const std::string utf8 = platform::Utf16ToUtf8(path);
  // Non-blocking, so that a named pipe of that name cannot hold the parser up.
  int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool EqualsNoCaseAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLineVolumeSize(std::string_view text, uint64_t* out) {
  const std::u16string cleaned = CleanVolumeSizeText(platform::Utf8ToUtf16(text));
  if (!IsValidVolumeSizeText(cleaned)) return false;
  const uint64_t size = ParseVolumeSize(cleaned);
  // Both limits are themselves allowed sizes.
  if (size < kMinVolumeSize || size > kMaxVolumeSize) return false;
  *out = size;
  return true;
}

bool ParseCommandLineDate(std::string_view text, int64_t* out) {
  // "mm-dd-yyyy:hh:mm:ss"; '-' and ':' both separate; exactly six fields.
  std::array<int64_t, 6> fields{};
  size_t field = 0;
  size_t pos = 0;
  for (;;) {
    // Stops a seventh field before it is written past the array; a separator after the seconds
    // ends here too.
    if (field >= fields.size()) return false;
    size_t end = text.find_first_of("-:", pos);
    std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // An empty part means a doubled, leading or trailing separator. Six digits at most keep the
    // value below 1,000,000, so the sum below cannot overflow.
    if (part.empty() || part.size() > 6) return false;
    int64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    fields[field++] = value;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (field != fields.size()) return false;
  const auto [month, day, year, hour, minute, second] = fields;
  // The parts hold digits only, so no value is negative and the time fields need just an upper
  // limit.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1900 || year > 2800 || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  std::tm local{};
  // std::tm counts years from 1900 and months from 0: 12-05-2024 becomes tm_year 124, tm_mon 11,
  // tm_mday 5.
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  // The text is local time; -1 lets mktime work out whether daylight saving applies on that date.
  local.tm_isdst = -1;
  const time_t seconds = std::mktime(&local);
  *out = static_cast<int64_t>(seconds);  // -1 when it cannot be represented
  return true;
}

// A path that opens as typed wins. Otherwise "set.part03.iso" gives lastDot 10, digitsStart 8 and
// partStart 4, and "set.part1.iso", "set.part01.iso" and so on are tried. On 0 the path is
// unchanged.
int ResolveFirstVolumeName(std::u16string& path) {
  if (FileOpens(path)) return 1;
  // base.partN.ext: "part" in any case, at least one digit, only digits up to the final dot.
  const size_t slash = path.find_last_of(u'/');
  const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t lastDot = path.find_last_of(u'.');
  // A dot before nameStart belongs to a folder, as in "/a.b/file".
  if (lastDot == std::u16string::npos || lastDot < nameStart) return 0;
  size_t digitsStart = lastDot;
  while (digitsStart > nameStart && IsDigit(path[digitsStart - 1])) --digitsStart;
  if (digitsStart == lastDot || digitsStart < nameStart + 4) return 0;
  const size_t partStart = digitsStart - 4;
  if (!EqualsNoCaseAscii(std::u16string_view(path).substr(partStart, 4), u"part")) return 0;
  // "part1.iso" and "mypart1.iso" stop here: a base name and a dot must come before "part".
  if (partStart == nameStart || path[partStart - 1] != u'.') return 0;
  const std::u16string head = path.substr(0, digitsStart);
  const std::u16string tail = path.substr(lastDot);
  for (const char16_t* number : {u"1", u"01", u"001", u"0001", u"00001"}) {
    std::u16string candidate = head + number + tail;
    if (FileOpens(candidate)) {
      path = std::move(candidate);
      return 1;
    }
  }
  return 0;
}

bool MakeFullCommandLinePath(std::u16string_view path, std::u16string* full) {
  std::u16string joined;
  if (!path.empty() && path.front() == u'/') {
    joined = path;
  } else {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return false;
    joined = platform::Utf8ToUtf16(buffer.data()) + u"/" + std::u16string(path);
  }
  // A backslash is a character of a name on this disk, never a separator: turned into one, it
  // would open another file.
  std::vector<std::u16string_view> parts;
  // The views in `parts` point into `joined`, which must stay unchanged until the result is built.
  std::u16string_view rest(joined);
  while (!rest.empty()) {
    const size_t slash = rest.find(u'/');
    std::u16string_view part = rest.substr(0, slash);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // At the root ".." has nothing to remove: "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string result;
  for (std::u16string_view part : parts) {
    result += u'/';
    result += part;
  }
  if (result.empty()) result = u"/";
  // A trailing separator names a folder; keep it.
  if (joined.size() > 1 && joined.back() == u'/' && result.back() != u'/') result += u'/';
  // The limit applies to the resolved path, so a longer text that ".." shortens can still pass.
  if (result.size() > kMaxCommandLinePath) return false;
  *full = std::move(result);
  return true;
}

bool ConvertCommandLinePassword(std::u16string_view password, std::array<char, kArchivePasswordBytes>* out) {
  static_assert(kArchivePasswordBytes == kPasswordBytes);
  // Any result other than 1 counts as a refusal.
  return ConvertPassword(password, *out, 0, kArchivePasswordBytes - 1) == 1;
}
