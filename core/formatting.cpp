/*
 * Builds the size, number, path and filter texts, keeping no state between calls. The size
 * functions choose a divisor and leave rounding to FormatScaled. Functions that change an
 * extension find it with ExtensionDot, and the filter readers walk the NUL-separated list with
 * FilterPattern before PatternExtension turns a pattern into an extension. Of the name checks,
 * ValidateFileName shows its own message, while the two "Problem" functions only return the reason
 * for the caller to show.
 */
#include "core/formatting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/language.h"
#include "core/memory.h"
#include "core/messages.h"
#include "platform/utf.h"

namespace {

// Widens unit by unit, which is right only for ASCII text.
std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// "%.1f <unit>" of bytes / divisor, "x.0" shown as "x".
std::u16string FormatScaled(uint64_t bytes, double divisor, const char* unit) {
  // Ample room: the largest value over the smallest divisor used, 2^64 / 1024, prints as 17 digits
  // and ".0".
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / divisor);
  std::string number(text);
  // Only a final ".0" goes: "12.0" becomes "12", while "1.5" and "10.5" stay.
  if (number.size() >= 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  return Ascii((number + " " + unit).c_str());
}

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/' || c == u':'; }

// Position of the '.' that starts the extension of the last name component, or npos.
size_t ExtensionDot(std::u16string_view name) {
  // Only the last dot can start the extension, and a separator behind it means it belongs to a
  // folder: "dir.v1/readme" gives npos. For ".profile" the result is 0, so the whole name counts
  // as extension.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return dot;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (IsPathSeparator(name[i])) return std::u16string_view::npos;
  }
  return dot;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  // Equal lengths are also what makes indexing `b` by the length of `a` valid below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!CharEqualNoCase(a[i], b[i])) return false;
  }
  return true;
}

// The pattern text of the n-th (1-based) {description, pattern} pair of a NUL-separated list.
std::optional<std::u16string_view> FilterPattern(std::u16string_view filters, int n) {
  // With "ISO\0*.iso\0All\0*.*\0\0", n = 2 gives "*.*"; n = 3 meets the empty description that
  // ends the list and gives nullopt. Zero and negative numbers match nothing.
  if (n <= 0) return std::nullopt;
  size_t pos = 0;
  for (int index = 1;; ++index) {
    const size_t descEnd = filters.find(u'\0', pos);
    if (descEnd == pos || descEnd == std::u16string_view::npos) return std::nullopt;  // end of list
    const size_t patStart = descEnd + 1;
    size_t patEnd = filters.find(u'\0', patStart);
    // The last pattern may end with the view instead of a NUL.
    if (patEnd == std::u16string_view::npos) patEnd = filters.size();
    if (index == n) return filters.substr(patStart, patEnd - patStart);
    if (patEnd >= filters.size()) return std::nullopt;
    pos = patEnd + 1;
  }
}

std::u16string_view FirstPattern(std::u16string_view patterns) {
  return patterns.substr(0, patterns.find(u';'));
}

// The extension a pattern gives a name (".iso" of "*.iso"), or nullopt when the pattern holds a
// wildcard past its leading '*'.
std::optional<std::u16string_view> PatternExtension(std::u16string_view patterns) {
  std::u16string_view p = FirstPattern(patterns);
  // One leading '*' is dropped, so "*.tar.gz" gives ".tar.gz". "*.*" leaves ".*" and "*" leaves
  // nothing; both give nullopt below.
  if (!p.empty() && p.front() == u'*') p.remove_prefix(1);
  if (p.empty() || p.find_first_of(u"*?") != std::u16string_view::npos) return std::nullopt;
  return p;
}

}  // namespace

// ---- numbers and sizes ----

std::string_view FormatThousandsInto(uint64_t value, char (&room)[kThousandsRoom]) {
  // Digits come out lowest first, so the text grows leftwards from the end of `room`. The returned
  // view points into `room` and must not outlive it.
  char* const end = room + kThousandsRoom;
  char* first = end;
  for (int inGroup = 0;; ++inGroup) {
    // The comma is written only when another digit is about to follow, so 100 gets none and 1000
    // becomes "1,000".
    if (inGroup == 3) {
      *--first = ',';
      inGroup = 0;
    }
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
    // Tested after the digit is written, so that 0 still gives "0".
    if (value == 0) break;
  }
  return std::string_view(first, static_cast<size_t>(end - first));
}

void AppendThousands(std::string& out, uint64_t value) {
  char room[kThousandsRoom];
  out.append(FormatThousandsInto(value, room));
}

std::u16string FormatThousands(uint64_t value) {
  std::string text;
  AppendThousands(text, value);
  return std::u16string(text.begin(), text.end());
}

std::u16string FormatSizeKB(uint64_t bytes) {
  std::u16string text = FormatScaled(bytes, 1024.0, "KB");
  // Sizes of 1 to 51 bytes round to 0.0; from 52 bytes on the rounding itself gives 0.1.
  if (bytes != 0 && text == u"0 KB") return u"0.1 KB";
  return text;
}

std::u16string FormatSizeMB(uint64_t bytes) { return FormatScaled(bytes, 1048576.0, "MB"); }

std::u16string FormatSizeGB(uint64_t bytes) { return FormatScaled(bytes, 1073741824.0, "GB"); }

// 0xFFFFF is one byte short of 1 MB and shows as "1024 KB" after rounding; the next size shows as
// "1 MB".
std::u16string FormatSize(uint64_t bytes) { return bytes <= 0xFFFFF ? FormatSizeKB(bytes) : FormatSizeMB(bytes); }

std::u16string FormatSizeUpToGB(uint64_t bytes) {
  if (bytes < 0x100000) return FormatSizeKB(bytes);
  // 0x3FFFFFFF is one byte short of 1 GB and rounds to "1024 MB".
  if (bytes <= 0x3FFFFFFF) return FormatSizeMB(bytes);
  return FormatSizeGB(bytes);
}

// ---- names and paths ----

std::u16string ReplaceFileExtension(std::u16string_view source, std::u16string_view extension, int append) {
  if (source.empty()) return {};
  const size_t dot = ExtensionDot(source);
  std::u16string out;
  // "disc.v2" with "iso" gives "disc.iso", because whatever follows the last dot is replaced.
  // `extension` comes without its dot, which is added below.
  if (dot != std::u16string_view::npos) {
    out = source.substr(0, dot);
  } else if (append == 1) {
    out = source;
  } else {
    return {};
  }
  out += u'.';
  out += extension;
  return out;
}

std::u16string MakeImageFileName(std::u16string_view source, int kind, int zipFlag) {
  std::u16string_view ext;
  switch (kind) {
    case 0: ext = u"iso"; break;
    case 1:
    case 100: ext = u"bin"; break;
    case 2: ext = u"daa"; break;
    case 7: ext = u"kvf"; break;
    case 8: ext = u"xdi"; break;
    case 151: ext = zipFlag == 1 ? u"zip" : u"7z"; break;
    default: return {};
  }
  // Appending is on, so for a known kind the result is empty only when `source` is.
  return ReplaceFileExtension(source, ext, 1);
}

std::u16string CombinePath(std::u16string_view folder, std::u16string_view name) {
  // Returning here keeps a relative name relative: a "/" put before it would make it start at the
  // root. It also makes back() below valid.
  if (folder.empty()) return std::u16string(name);
  std::u16string out(folder);
  const bool folderEnds = out.back() == u'/';
  const bool nameStarts = !name.empty() && name.front() == u'/';
  // "a/" and "/b" lose one slash, "a" and "b" gain one, and with exactly one present the texts are
  // simply joined. An empty name after "a" gives "a/".
  if (folderEnds && nameStarts) {
    name.remove_prefix(1);
  } else if (!folderEnds && !nameStarts) {
    out += u'/';
  }
  out += name;
  return out;
}

char16_t* CStringToWide(std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(MemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = u'\0';
  return copy;
}

// Separators are not looked at, unlike in ExtensionDot: "dir.v1/readme" gives ".v1/readme". The
// result points into `text`, at the dot.
const char16_t* FindExtension(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const char16_t* last = nullptr;
  for (; *text != u'\0'; ++text) {
    if (*text == u'.') last = text;
  }
  return last;
}

char16_t* FindExtension(char16_t* text) {
  return const_cast<char16_t*>(FindExtension(static_cast<const char16_t*>(text)));
}

void ReplaceChar(char16_t* text, char16_t from, char16_t to) {
  if (text == nullptr) return;
  for (; *text != u'\0'; ++text) {
    if (*text == from) *text = to;
  }
}

void ReplaceChar(std::u16string& text, char16_t from, char16_t to) {
  for (char16_t& c : text) {
    if (c == from) c = to;
  }
}

std::u16string EscapeControlCharacters(std::u16string_view name) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string shown;
  shown.reserve(name.size());
  for (const char16_t c : name) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      shown += u"\\x";
      // Two digits suffice because the characters escaped all lie below 0x100: U+001B becomes
      // "\x1b". A backslash already in the name is left as it is, so the text is for display and
      // cannot be turned back reliably.
      shown += kHex[(c >> 4) & 0xF];
      shown += kHex[c & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

bool CharEqualNoCase(char16_t a, char16_t b) {
  // 32 is the distance from 'A' to 'a'. Folding ASCII alone keeps the result independent of the
  // locale.
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  return fold(a) == fold(b);
}

template <typename Char>
static int TrimTrailingBlanks(Char* text) {
  // Returns the new length minus one, so "ab" with two trailing spaces gives 1. A text of spaces
  // only gives -1, the same as null.
  if (text == nullptr) return -1;
  size_t length = 0;
  while (text[length] != 0) ++length;
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = 0;
  return static_cast<int>(length) - 1;
}

int TrimTrailingBlanksA(char* text) { return TrimTrailingBlanks(text); }

int TrimTrailingBlanksW(char16_t* text) { return TrimTrailingBlanks(text); }

// ---- filter lists ----

size_t AppendFilter(std::u16string& buffer, char16_t separator, size_t position, std::u16string_view description,
                    std::u16string_view pattern) {
  if (description.size() > 255) return position;
  // Cuts the buffer back to `position`, which drops the list's closing separator when a filter is
  // added; a buffer shorter than that is padded with separators.
  buffer.resize(position, separator);
  buffer += description;
  buffer += u" (";
  buffer += pattern;
  buffer += u')';
  buffer += separator;
  buffer += pattern;
  buffer += separator;
  buffer += separator;
  // "ISO" and "*.iso" at position 0 make 19 units and return 18. The next call resizes to 18,
  // keeping the separator that ends the pattern and overwriting the one that ended the list.
  return buffer.size() - 1;
}

void SetExtensionFromFilter(std::u16string& name, std::u16string_view filters, int n) {
  if (name.empty() || n == 0) return;
  const std::optional<std::u16string_view> pattern = FilterPattern(filters, n);
  if (!pattern) return;
  const std::optional<std::u16string_view> ext = PatternExtension(*pattern);
  if (!ext) return;
  const size_t dot = ExtensionDot(name);
  // The filter's extension brings its own dot, so the name is cut before its dot: "disc.bin" with
  // "*.iso" becomes "disc.iso".
  if (dot != std::u16string::npos) name.resize(dot);
  name += *ext;
}

void AddFilterExtension(std::u16string& name, std::u16string_view filters, int n) {
  if (name.empty() || n == 0) return;
  const size_t dot = ExtensionDot(name);
  // "disc.bin" returns here unchanged; "disc." goes on, since nothing follows its dot.
  if (dot != std::u16string::npos && dot + 1 < name.size()) return;
  const std::optional<std::u16string_view> pattern = FilterPattern(filters, n);
  if (!pattern) return;
  const std::optional<std::u16string_view> ext = PatternExtension(*pattern);
  if (!ext) return;
  if (dot != std::u16string::npos) name.resize(dot);  // the trailing '.'
  name += *ext;
}

int FindFilterIndex(std::u16string_view filters, std::u16string_view pattern) {
  if (filters.empty() || pattern.empty()) return 1;
  for (int n = 1;; ++n) {
    const std::optional<std::u16string_view> patterns = FilterPattern(filters, n);
    if (!patterns) return 1;
    // The whole pattern text is compared first, so a joined "*.mp3;*.wav" can be found as such;
    // its parts are tried one by one afterwards.
    if (EqualNoCase(*patterns, pattern)) return n;
    std::u16string_view rest = *patterns;
    while (!rest.empty()) {
      const size_t semi = rest.find(u';');
      if (EqualNoCase(rest.substr(0, semi), pattern)) return n;
      // No further ';' means the part just compared was the last, and the search moves to the next
      // filter.
      if (semi == std::u16string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
}

// ---- file names ----

std::u16string ValidateFileName(std::u16string_view name) {
  constexpr size_t kMaxNameUnits = 1024;
  // The cut comes before the trimming, so leading spaces count towards the 1024 units.
  name = name.substr(0, kMaxNameUnits);
  const size_t first = name.find_first_not_of(u' ');
  // A name of spaces only gives an empty result without a message.
  if (first == std::u16string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(u' ') - first + 1);

  if (name.find_first_of(u"\\/:*?\"<>|") != std::u16string_view::npos) {
    std::u16string text = GetLangString(1520, u"A file name cannot contain any of the following characters:");
    text += u"\r\n\r\n            \\ / : * ? \" < > |";
    AppMessageBox(text, MB_ICONERROR);
    return {};
  }
  // A control character (pasted into the editor, or typed through an input method) makes a name
  // no file system shows sanely; FAT refuses it outright.
  if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; })) {
    // Shown escaped, so that a line break or similar in the name cannot disturb the message.
    AppMessageBox(EscapeControlCharacters(name) + u"\r\n\r\n" +
                      GetLangString(0, u"A file name cannot contain control characters."),
                  MB_ICONERROR);
    return {};
  }
  return std::u16string(name);
}

std::u16string ArchiveItemNameProblem(std::u16string_view name) {
  // Tested first, so a name with both problems is reported for its backslash.
  if (name.find(u'\\') != std::u16string_view::npos) {
    return GetLangString(0, u"A backslash separates folders in an archive item's name: rename the file without it.");
  }
  if (platform::HasStrayByteEscape(name)) {
    return GetLangString(0, u"The name is not valid UTF-8, which an archive item's name must be: rename the file first.");
  }
  return {};
}

std::u16string FatNameProblem(std::u16string_view name) {
  const bool forbidden = std::any_of(name.begin(), name.end(), [](char16_t c) {
    // U+007F passes here, although ValidateFileName refuses it.
    return c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos;
  });
  if (!forbidden) return {};
  return GetLangString(0, u"A name on a FAT volume cannot contain a control character or any of \\ / : * ? \" < > |.");
}

std::u16string LowerCaseExtension(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'/');
  // Only "/" ends a folder here, so "dir.v1/readme" gives an empty text. "A.ISO" gives "iso", and
  // "disc." gives an empty text too, as nothing follows the dot.
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
  std::u16string extension(path.substr(dot + 1));
  for (char16_t& c : extension) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return extension;
}
