// ISO 9660 and Joliet names for the writer (ECMA-119 7.5 file identifiers, Joliet's UCS-2 names).
//
// ISO names are the long name in the ANSI code page (Windows-1252), upper-cased unless lower case
// is allowed, cut to the folder's limit (12 = the 8.3 rules, 30, 221 bytes) and made unique with
// "~N" before the extension. The limits 12 and 30 are ISO 9660 levels 1 and 2, whose names hold
// only d-characters (A-Z, 0-9, "_"; ECMA-119 7.4.1) and one "." in a file name: every other
// character, the numbering mark included, becomes "_" there (lower case stays when allowed). Joliet names are the long name cut to 64, 110 or 127 UTF-16 units the
// same way. A name is unique by exact comparison within its folder, and a generated name never
// takes the long name of another entry that may keep it. Characters that no reader accepts in a
// name (control characters, and for Joliet also * / : ; ? \) become '_'.
#include <algorithm>
#include <string>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/services.h"
#include "core/text_conversion.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

constexpr std::size_t kMaxLongNameUnits = 255;
constexpr std::size_t kMaxAnsiNameBytes = 256;

bool IsVideoCdLayout(const ImageDocument* doc) { return doc->videoCdKind != 0; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The first `count` units, never ending inside a surrogate pair.
std::u16string_view CutUnits(std::u16string_view text, std::size_t count) {
  if (text.size() <= count) return text;
  if (count > 0 && IsHighSurrogate(text[count - 1])) --count;
  return text.substr(0, count);
}

// Windows-1252 upper case: ASCII and the Latin letters of the code page.
char UpperAnsi(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 32);
  switch (c) {
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    case 0xFF: return static_cast<char>(0x9F);
    default: return ch;
  }
}

bool IsJolietForbidden(char16_t c) {
  return c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\';
}

std::string ToAnsi(std::u16string_view text) {
  std::string bytes = platform::Utf16ToMultiByte(text, platform::kCodePageAnsi).value_or(std::string());
  if (bytes.size() > kMaxAnsiNameBytes) bytes.resize(kMaxAnsiNameBytes);
  return bytes;
}

std::u16string FromAnsi(std::string_view bytes) {
  return platform::MultiByteToUtf16(bytes, platform::kCodePageAnsi).value_or(std::u16string());
}

// ISO 9660 levels 1 and 2: the names the strict readers accept.
bool IsStrictLevel(int limit) { return limit == 12 || limit == 30; }

// d-characters only (a-z too when lower case is allowed); anything else becomes "_".
void KeepDCharacters(std::string& part, bool lowerCase) {
  for (char& ch : part) {
    const bool upper = ch >= 'A' && ch <= 'Z';
    const bool lower = lowerCase && ch >= 'a' && ch <= 'z';
    if (!upper && !lower && !(ch >= '0' && ch <= '9') && ch != '_') ch = '_';
  }
}

int DecimalDigits(int number) {
  int digits = 1;
  while (number >= 10) {
    number /= 10;
    ++digits;
  }
  return digits;
}

// Upper case of the characters an ISO name can hold (Windows-1252); others compare exactly.
char16_t FoldAnsiWide(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  switch (c) {
    case 0x0161: return 0x0160;
    case 0x0153: return 0x0152;
    case 0x017E: return 0x017D;
    case 0x00FF: return 0x0178;
    default: return c;
  }
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAnsiWide(a[i]) != FoldAnsiWide(b[i])) return false;
  }
  return true;
}

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

void SetIsoRecordName(ImageDocument* doc, TreeEntry* entry, int nameLength) {
  entry->isoRecord[ISO_REC_NAME_LENGTH] = static_cast<uint8_t>(nameLength);
  int length = 33 + nameLength + ((nameLength % 2) == 0 ? 1 : 0);
  if (IsVideoCdLayout(doc)) length += 14;
  entry->isoRecord[ISO_REC_LENGTH] = static_cast<uint8_t>(std::min(length, 255));
}

bool JolietWritten(const ImageDocument* doc) { return doc->jolietLevel != 0 || doc->udfEnabled != 0; }

}  // namespace

FolderNameSets::FolderNameSets() : longNameIndex(NewNameIndex()) {}

FolderNameSets::~FolderNameSets() { FreeNameIndex(longNameIndex); }

void FolderNameSets::Reset(const TreeFolder* folder) {
  isoNames.clear();
  jolietNames.clear();
  longNames.clear();
  nextIsoNumber.clear();
  nextJolietNumber.clear();
  if (longNameIndex != nullptr) NameHashClear(longNameIndex);
  if (folder == nullptr) return;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    longNames.insert(entry->name.str());
    if (longNameIndex != nullptr) NameHashInsert(longNameIndex, entry, 1);
  }
}

std::string MakeIsoName(const ImageDocument* doc, const TreeEntry* entry, std::u16string_view longName, int limit,
                        int number) {
  if (IsDotName(longName)) return std::string(longName.begin(), longName.end());
  std::u16string wide(CutUnits(longName, kMaxLongNameUnits));
  for (char16_t& c : wide) {
    if (c == u';' || c < 0x20) c = u'_';
  }
  std::string name = ToAnsi(wide);
  if (!doc->allowLowerCase) std::transform(name.begin(), name.end(), name.begin(), UpperAnsi);

  const bool strict = IsStrictLevel(limit);
  // A level-2 folder name has no extension: its dots are no separator.
  const bool wholeBase = limit == 30 && entry != nullptr && entry->IsDirectory();
  const std::size_t dot = wholeBase ? std::string::npos : name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const bool dosRules = limit == 12;
  // The parts as written: d-characters only at the strict levels.
  const auto written = [&](std::string part, bool isExtension) {
    if (strict) {
      std::string rest = isExtension && !part.empty() ? part.substr(1) : part;
      KeepDCharacters(rest, doc->allowLowerCase != 0);
      part = isExtension && !part.empty() ? "." + rest : rest;
    }
    return part;
  };
  const char mark = strict ? '_' : '~';
  const std::size_t n = static_cast<std::size_t>(std::max(limit, 1));
  int k = number;
  std::size_t e = extension.size();

  if (dosRules) {
    bool mustNumber = false;
    if (entry != nullptr && entry->IsDirectory() && !extension.empty()) {
      extension.clear();
      mustNumber = true;
    } else if (extension.size() > 4) {
      extension.resize(4);
      mustNumber = true;
    }
    e = 4;  // the arithmetic below always leaves room for ".EXT"
    if (mustNumber && k < 0) k = 0;
    if (k < 0) {
      if (base.find('.') != std::string::npos) {
        base.resize(base.find('.'));
        k = 0;
      } else if (base.size() <= 8 && extension.size() <= 4) {
        // 8.3: a base of at most 8 bytes and ".EXT" of at most 3 bytes after the dot.
        return written(base, false) + written(extension, true);
      } else {
        k = 0;
      }
    }
  } else if (k < 0) {
    if (base.size() + extension.size() <= n) return written(base, false) + written(extension, true);
    k = 0;
  }

  const std::size_t d = static_cast<std::size_t>(DecimalDigits(k));
  if (!dosRules && n >= d + 4 && e >= n - d - 4) {
    extension.resize(n - d - 4);
    e = extension.size();
  }
  std::size_t taken = 0;
  while (taken < base.size() && taken + d + e + 1 < n) ++taken;
  return written(base.substr(0, taken), false) + mark + std::to_string(k) + written(extension, true);
}

std::u16string MakeJolietName(const ImageDocument* doc, const TreeEntry* /*entry*/, std::u16string_view longName,
                              int limit, int number) {
  if (IsDotName(longName)) return std::u16string(longName);
  std::u16string name(CutUnits(longName, kMaxLongNameUnits));
  if (doc->jolietLevel != 0) {
    for (char16_t& c : name) {
      if (IsJolietForbidden(c)) c = u'_';
    }
  } else {
    // A surrogate without its partner (a disk name's byte that is not UTF-8) is no character: a
    // UDF name holding one reads as garbage in every other reader. It becomes '_', which the
    // save's name-change notice then shows.
    name = platform::ReplaceUnpairedSurrogates(name);
  }
  const std::size_t dot = name.rfind(u'.');
  std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
  std::u16string extension = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
  const std::size_t n = static_cast<std::size_t>(std::max(limit, 1));
  int k = number;
  if (k < 0) {
    if (base.size() + extension.size() <= n) return base + extension;
    k = 0;
  }
  const std::size_t d = static_cast<std::size_t>(DecimalDigits(k));
  if (n >= d + 4 && extension.size() >= n - d - 4) extension = std::u16string(CutUnits(extension, n - d - 4));
  const std::size_t room = n > d + extension.size() + 1 ? n - d - extension.size() - 1 : 0;
  std::u16string result(CutUnits(base, std::min(base.size(), room)));
  result += u'~';
  for (char c : std::to_string(k)) result += static_cast<char16_t>(c);
  result += extension;
  return result;
}

int AssignIsoName(ImageDocument* doc, TreeEntry* entry, FolderNameSets& names) {
  const int limit = doc->isoNameLimit > 0 ? doc->isoNameLimit : 221;
  const bool dot = IsDotName(entry->name);
  // A candidate may not repeat a given ISO name, nor take the long name of another entry (which
  // may still get it as its own ISO name).
  auto acceptable = [&](const std::string& candidate) {
    if (candidate.empty() || names.isoNames.count(candidate) != 0) return false;
    if (dot) return true;
    const std::u16string wide = FromAnsi(candidate);
    if (EqualsIgnoringCase(wide, entry->name)) return true;
    return names.longNameIndex == nullptr || NameHashFind(names.longNameIndex, wide, 1) == nullptr;
  };

  std::string chosen = MakeIsoName(doc, entry, entry->name, limit, -1);
  if (!dot && !acceptable(chosen)) {
    const std::string key = MakeIsoName(doc, entry, entry->name, limit, 0);
    int& next = names.nextIsoNumber[key];
    chosen.clear();
    for (int k = next; k <= kMaxNameNumber; ++k) {
      std::string candidate = MakeIsoName(doc, entry, entry->name, limit, k);
      if (acceptable(candidate)) {
        chosen = std::move(candidate);
        next = k + 1;
        break;
      }
    }
    if (chosen.empty()) return 0;
  }

  if (!dot && !JolietWritten(doc)) {
    // Only a change beyond case is worth a question (ISO names are upper case by default).
    const std::u16string shown = FromAnsi(chosen);
    if (!EqualsIgnoringCase(shown, entry->name)) ConfirmNameChange(entry->name, shown, entry->IsDirectory() ? 1 : 0);
  }
  names.isoNames.insert(chosen);
  if (dot) {
    entry->isoName = std::string(1, entry->name == u"." ? '\0' : '\1');
    SetIsoRecordName(doc, entry, 1);
  } else {
    entry->isoName = std::move(chosen);
    SetIsoRecordName(doc, entry, static_cast<int>(entry->isoName.size()));
  }
  return 1;
}

namespace {
int EffectiveJolietLimit(const ImageDocument* doc) {
  int limit = doc->jolietNameLimit > 0 ? doc->jolietNameLimit : 110;
  // A Joliet record holds at most 255 bytes: 33 + 1 + 2 * 110 fits, 127 units only in UDF.
  if (doc->jolietLevel != 0) limit = std::min(limit, 110);
  return std::min(limit, 127);
}
}  // namespace

int AssignJolietName(ImageDocument* doc, TreeEntry* entry, FolderNameSets& names) {
  if (IsDotName(entry->name)) {
    entry->jolietName = std::u16string(1, entry->name == u"." ? u'\0' : u'\1');
    entry->writer.jolietNameLength = 1;
    return 1;
  }
  const int limit = EffectiveJolietLimit(doc);
  auto acceptable = [&](const std::u16string& candidate) {
    if (candidate.empty() || candidate.size() > static_cast<std::size_t>(limit)) return false;
    if (names.jolietNames.count(candidate) != 0) return false;
    return candidate == entry->name || names.longNames.count(candidate) == 0;
  };

  std::u16string chosen = MakeJolietName(doc, entry, entry->name, limit, -1);
  if (!acceptable(chosen)) {
    const std::u16string key = MakeJolietName(doc, entry, entry->name, limit, 0);
    int& next = names.nextJolietNumber[key];
    chosen.clear();
    for (int k = next; k <= kMaxNameNumber; ++k) {
      std::u16string candidate = MakeJolietName(doc, entry, entry->name, limit, k);
      if (acceptable(candidate)) {
        chosen = std::move(candidate);
        next = k + 1;
        break;
      }
    }
    if (chosen.empty()) return 0;
  }
  if (chosen != entry->name) ConfirmNameChange(entry->name, chosen, entry->IsDirectory() ? 1 : 0);
  names.jolietNames.insert(chosen);
  entry->writer.jolietNameLength = static_cast<int32_t>(chosen.size() * 2);
  entry->jolietName = std::move(chosen);
  return 1;
}
