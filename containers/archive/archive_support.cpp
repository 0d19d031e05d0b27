// Value types of the archive bridge: string conversion at the library boundary, property values,
// error codes, default item names and file information.
#include "containers/archive/archive_support.h"

#include <cerrno>
#include <limits>

#include "core/formatting.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/time.h"

using namespace sevenzip;

// Table of library entry points. Each use in this file tests its pointer first, so an unfilled
// entry gives a null string, a failed clear or a skipped release instead of a crash.
ArchiveRuntimeFunctions g_archiveRuntime;

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr uint64_t kFileTimeUnixOffset = 116444736000000000ull;  // 1601 to 1970 in 100 ns

// Surrogate values are excluded too: alone they are no character, though they lie below the upper
// limit.
bool IsCodePoint(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Types whose value owns no memory: cleared by resetting the type alone.
bool IsPlainType(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: case 2: case 3: case 4: case 5: case 6: case 7: case VT_ERROR: case VT_BOOL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_FILETIME:
      return true;
    // VT_BSTR ends up here with every type not listed, so its memory is released through the
    // runtime's variantClear.
    default:
      return false;
  }
}

}  // namespace

// Merges each surrogate pair into one code point, so the result can be shorter than the input. A
// surrogate without its partner becomes U+FFFD.
std::u32string Utf16ToUtf32(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 is
      // U+1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string Utf32ToUtf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The library's own strings hold a character beyond the BMP as a UTF-16 pair in two
    // 32-bit units (it reads 7z names unit by unit and decodes UTF-8 to pairs); some handlers
    // give the code point itself. Both are one character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Must come before the IsCodePoint test, which would turn each half of the pair into U+FFFD.
      out.push_back(static_cast<char16_t>(c));
      out.push_back(static_cast<char16_t>(text[++i]));
      continue;
    }
    if (!IsCodePoint(c)) c = kReplacement;
    if (c >= 0x10000) {
      // The reverse split: U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D, its
      // lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Unlike Utf16ToUtf32, keeps a pair as two 32-bit units, the form the library's own strings use.
// The result therefore has exactly as many units as the input, and Utf32ToUtf16 restores the
// pairs.
std::u32string Utf16ToLibraryText(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back(kReplacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::u16string LibraryTextToUtf16(const OLECHAR* text) {
  if (!text) return {};
  return Utf32ToUtf16(std::u32string_view(text));
}

std::u16string BstrToUtf16(BSTR text) {
  if (!text) return {};
  // The stored length keeps text after an embedded NUL; the fallback, used when sysStringLen is
  // not loaded, stops at the first NUL.
  const uint32_t length = g_archiveRuntime.sysStringLen ? g_archiveRuntime.sysStringLen(text)
                                                        : static_cast<uint32_t>(std::u32string_view(text).size());
  return Utf32ToUtf16(std::u32string_view(text, length));
}

// Returns null when the allocator is not loaded, the text is too long or the allocation fails;
// SetText turns each of these into E_OUTOFMEMORY. The caller owns the result and releases it with
// FreeBstr or hands it to a property value.
BSTR AllocBstr(std::u16string_view text) {
  if (!g_archiveRuntime.sysAllocStringLen) return nullptr;
  const std::u32string wide = Utf16ToLibraryText(text);
  // The text and its terminator, at four bytes a unit, must fit a 32-bit byte count: the longest
  // accepted text, 1073741822 units, needs 4294967292 bytes.
  if (wide.size() > std::numeric_limits<uint32_t>::max() / 4 - 1) return nullptr;
  return g_archiveRuntime.sysAllocStringLen(wide.c_str(), static_cast<uint32_t>(wide.size()));
}

void FreeBstr(BSTR text) {
  if (text && g_archiveRuntime.sysFreeString) g_archiveRuntime.sysFreeString(text);
}

HRESULT HResultFromErrno(int errnoValue) {
  // The caller is reporting a failure, so an errno of 0 must still give a failing code.
  if (errnoValue == 0) return E_FAIL;
  if (errnoValue == ENOMEM) return E_OUTOFMEMORY;
  // The top bit marks failure and the low 16 bits carry the errno: 2 becomes 0x88000002.
  return static_cast<HRESULT>(0x88000000u | (static_cast<uint32_t>(errnoValue) & 0xFFFFu));
}

HRESULT HResultFromLastSystemError() { return HResultFromErrno(platform::GetLastSystemError()); }

// ---------------------------------------------------------------------------------------------

void PropertyValue::Zero() {
  // Overwrites without releasing anything, so it is only right when the value owns no memory or,
  // as in Detach, has just handed it over.
  value_.vt = VT_EMPTY;
  value_.wReserved1 = value_.wReserved2 = value_.wReserved3 = 0;
  value_.uhVal = 0;
}

// The value must be initialised, since its type decides whether memory is released. Null is
// ignored.
void ClearPropVariant(PROPVARIANT* value) {
  if (!value) return;
  if (IsPlainType(value->vt)) {
    // The payload keeps its old bits here; setters of narrower values zero it themselves.
    value->vt = VT_EMPTY;
    value->wReserved1 = 0;
    return;
  }
  HRESULT hr = E_FAIL;
  if (g_archiveRuntime.variantClear) hr = g_archiveRuntime.variantClear(value);
  if (hr != S_OK) {
    // After a failed clear the old type must not remain, or a later reader would follow its
    // pointer. VT_ERROR is a plain type, so the next clear succeeds without the runtime.
    value->vt = VT_ERROR;
    value->scode = hr;
  }
}

void PropertyValue::Clear() { ClearPropVariant(&value_); }

void PropertyValue::SetText(std::u16string_view text) {
  Clear();
  BSTR bstr = AllocBstr(text);
  if (!bstr) {
    // The setter returns nothing; a failed allocation shows only as an error value inside the
    // property.
    value_.vt = VT_ERROR;
    value_.scode = E_OUTOFMEMORY;
    return;
  }
  value_.vt = VT_BSTR;
  value_.bstrVal = bstr;
}

void PropertyValue::SetBytes(const void* data, uint32_t size) {
  Clear();
  // The size counts bytes, not characters, and the data is not converted. The result still has
  // type VT_BSTR, so only the property's meaning tells raw bytes from text.
  BSTR bstr = g_archiveRuntime.sysAllocStringByteLen
                  ? g_archiveRuntime.sysAllocStringByteLen(static_cast<const char*>(data), size)
                  : nullptr;
  if (!bstr) {
    value_.vt = VT_ERROR;
    value_.scode = E_OUTOFMEMORY;
    return;
  }
  value_.vt = VT_BSTR;
  value_.bstrVal = bstr;
}

void PropertyValue::SetBool(bool value) {
  Clear();
  // Clear leaves the old payload of a plain type, and boolVal covers only part of the union;
  // without this, bits of an earlier 64-bit value would remain beside it.
  value_.uhVal = 0;
  value_.vt = VT_BOOL;
  value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void PropertyValue::SetU32(uint32_t value) {
  Clear();
  value_.uhVal = 0;
  value_.vt = VT_UI4;
  value_.ulVal = value;
}

void PropertyValue::SetU64(uint64_t value) {
  Clear();
  value_.vt = VT_UI8;
  value_.uhVal = value;
}

void PropertyValue::SetI32(int32_t value) {
  Clear();
  value_.uhVal = 0;
  value_.vt = VT_I4;
  value_.lVal = value;
}

void PropertyValue::SetFileTime(uint64_t fileTime) {
  Clear();
  value_.vt = VT_FILETIME;
  // The plain path of ClearPropVariant resets only the first reserved word, the one
  // ItemTimeToUnixTime reads as a precision mark.
  value_.wReserved2 = value_.wReserved3 = 0;
  value_.filetime.dwLowDateTime = static_cast<uint32_t>(fileTime);
  value_.filetime.dwHighDateTime = static_cast<uint32_t>(fileTime >> 32);
}

void PropertyValue::Detach(PROPVARIANT* target) {
  if (!target) return;
  // Whatever the target held is released before it is overwritten.
  ClearPropVariant(target);
  *target = value_;
  // The copy above is shallow, so both values now point to the same string; emptying this one
  // leaves the target as sole owner and prevents a second release.
  Zero();
}

// Gives a value only for integer types holding zero or more. Negative numbers, VT_EMPTY and other
// types give nullopt, so a missing size stays distinct from a size of 0.
std::optional<uint64_t> PropertyToUInt64(const PROPVARIANT& value) {
  switch (value.vt) {
    case VT_UI1: return value.bVal;
    case VT_UI2: return value.uiVal;
    case VT_UI4: case VT_UINT: return value.ulVal;
    case VT_UI8: return value.uhVal;
    case VT_I2: if (value.iVal >= 0) return static_cast<uint64_t>(value.iVal); break;
    case VT_I4: case VT_INT: if (value.lVal >= 0) return static_cast<uint64_t>(value.lVal); break;
    case VT_I8: if (value.hVal >= 0) return static_cast<uint64_t>(value.hVal); break;
    default: break;
  }
  return std::nullopt;
}

std::optional<uint64_t> PropertyToFileTime(const PROPVARIANT& value) {
  if (value.vt != VT_FILETIME) return std::nullopt;
  return (static_cast<uint64_t>(value.filetime.dwHighDateTime) << 32) | value.filetime.dwLowDateTime;
}

// Returns Unix seconds, or nullopt when the value is not a VT_FILETIME. DOS times hold local clock
// fields without a zone, so they are converted again with the offset valid at their own date.
std::optional<int64_t> ItemTimeToUnixTime(const PROPVARIANT& value) {
  constexpr uint16_t kTimePrecisionDos = 2;  // the library's mark in the first reserved word
  const auto fileTime = PropertyToFileTime(value);
  if (!fileTime) return std::nullopt;
  const int64_t instant = platform::FileTimeToUnixTime(*fileTime);
  if (value.wReserved1 != kTimePrecisionDos) return instant;
  // Assumes the fields were turned into UTC with today's offset; adding it back recovers them.
  // Example: now +2 h, a January item of 12:00 arrives as 10:00 UTC, becomes 12:00 again, and with
  // January's +1 h ends as 11:00 UTC.
  const int offsetWhenRead = platform::LocalOffsetAt(platform::NowUnixTime());
  const platform::CivilTime dosFields = platform::UtcFromUnixTime(instant + offsetWhenRead);
  int64_t local = 0;
  // If the fields cannot be converted as local time, the library's instant is kept.
  if (!platform::UnixTimeFromLocal(dosFields, local)) return instant;
  return local;
}

std::u16string FormatUInt64(uint64_t value) {
  // The largest 64-bit value has 20 digits. They are produced lowest first and then copied out in
  // reverse; the do loop makes 0 give one digit.
  char16_t buffer[24];
  int n = 0;
  do {
    buffer[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::u16string text;
  while (n > 0) text.push_back(buffer[--n]);
  return text;
}

std::u16string FormatInt64(int64_t value) {
  if (value >= 0) return FormatUInt64(static_cast<uint64_t>(value));
  // Negating in unsigned arithmetic also handles the smallest value, whose magnitude,
  // 9223372036854775808, does not fit int64_t.
  return u"-" + FormatUInt64(0 - static_cast<uint64_t>(value));
}

bool PropertyToText(const PROPVARIANT& value, std::u16string& text) {
  text.clear();
  switch (value.vt) {
    // An empty property succeeds with empty text; false is kept for types without a text form and
    // for file times past year 9999.
    case VT_EMPTY: return true;
    case VT_UI1: text = FormatUInt64(value.bVal); return true;
    case VT_UI2: text = FormatUInt64(value.uiVal); return true;
    case VT_UI4: text = FormatUInt64(value.ulVal); return true;
    case VT_UI8: text = FormatUInt64(value.uhVal); return true;
    case VT_I2: text = FormatInt64(value.iVal); return true;
    case VT_I4: text = FormatInt64(value.lVal); return true;
    case VT_I8: text = FormatInt64(value.hVal); return true;
    case VT_BSTR: text = BstrToUtf16(value.bstrVal); return true;
    case VT_BOOL: text = value.boolVal ? u"+" : u"-"; return true;
    case VT_FILETIME: return FileTimeToText(*PropertyToFileTime(value), true, true, text);
    default: return false;
  }
}

bool FileTimeToText(uint64_t fileTime, bool withTime, bool withSeconds, std::u16string& text) {
  text.clear();
  // The FILETIME of 9999-12-31 23:59:59.9999999: beyond it the calendar text would not fit.
  constexpr uint64_t kLastFileTime = 2650467743999999999ull;
  if (fileTime > kLastFileTime) return false;
  // Signed operands allow dates before 1970: a file time of 0 gives -11644473600, which is
  // 1601-01-01. Fractions of a second are dropped.
  const int64_t seconds = static_cast<int64_t>(fileTime / 10000000) - static_cast<int64_t>(kFileTimeUnixOffset / 10000000);
  const platform::CivilTime t = platform::UtcFromUnixTime(seconds);
  auto put = [&text](int64_t number, int width) {
    std::u16string digits = FormatUInt64(static_cast<uint64_t>(number));
    // Pads with zeros but does not cut: 7 with width 2 gives "07".
    if (static_cast<int>(digits.size()) < width) text.append(width - digits.size(), u'0');
    text += digits;
  };
  put(t.year, 4);
  text += u'-';
  put(t.month, 2);
  text += u'-';
  put(t.day, 2);
  if (withTime) {
    text += u' ';
    put(t.hour, 2);
    text += u':';
    put(t.minute, 2);
    if (withSeconds) {
      text += u':';
      put(t.second, 2);
    }
  }
  return true;
}

std::u16string ExtractFileName(std::u16string_view path) {
  // Accepts both separators, as names may come from either kind of system; a path ending in one
  // gives an empty name.
  const size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!CharEqualNoCase(a[i], b[i])) return false;
  }
  return true;
}

// Rules, in order: "name.ext" with the format's extension gives "name" + addExtension; a name
// with a dot after its first character loses its last extension and takes addExtension; else
// the name takes addExtension, or "~" when there is none. Trailing blanks, tabs and line feeds
// are cut from the result.
std::u16string MakeDefaultItemName(std::u16string_view fileName, std::u16string_view extension,
                                   std::u16string_view addExtension) {
  std::u16string result;
  const size_t extLength = extension.size();
  // The length test demands at least one character before the dot and keeps the index in range.
  // "a.tar.gz" with "gz" and nothing to add gives "a.tar"; ".gz" fails here and, its dot being
  // first, takes the suffix or "~".
  if (fileName.size() > extLength + 1 && fileName[fileName.size() - extLength - 1] == u'.' &&
      EqualsNoCase(fileName.substr(fileName.size() - extLength), extension)) {
    result = std::u16string(fileName.substr(0, fileName.size() - extLength - 1));
    result += addExtension;
  } else {
    // "x.tgz" with extension "gz" and ".tar" to add arrives here, because "t" precedes "gz"
    // instead of a dot, and gives "x.tar".
    const size_t dot = fileName.rfind(u'.');
    if (dot != std::u16string_view::npos && dot > 0) {
      result = std::u16string(fileName.substr(0, dot));
      result += addExtension;
    } else if (!addExtension.empty()) {
      result = std::u16string(fileName);
      result += addExtension;
    } else {
      result = std::u16string(fileName);
      result += u'~';
    }
  }
  while (!result.empty() && (result.back() == u' ' || result.back() == u'\n' || result.back() == u'\t')) {
    result.pop_back();
  }
  return result;
}

// On entry size is the count wanted, on return the count read. S_OK with a smaller size means the
// stream ended early, so callers needing all bytes must compare.
HRESULT ReadStreamFully(ISequentialInStream* stream, void* data, size_t& size) {
  const size_t wanted = size;
  size = 0;
  auto* out = static_cast<uint8_t*>(data);
  while (size < wanted) {
    const size_t left = wanted - size;
    // Read takes a 32-bit size, so larger requests go in pieces of at most 2 GiB.
    const uint32_t chunk = static_cast<uint32_t>(left > 0x80000000u ? 0x80000000u : left);
    uint32_t processed = 0;
    const HRESULT hr = stream->Read(out + size, chunk, &processed);
    if (processed > chunk) return E_FAIL;  // a stream that claims more than it was given
    // Counted before the result is tested, so bytes delivered along with a failure are still
    // reported.
    size += processed;
    if (hr != S_OK) return hr;
    // Zero bytes with success is the end of the stream; without this test the loop would not
    // finish.
    if (processed == 0) break;
  }
  return S_OK;
}

std::optional<FindFileInfo> FindFirstFileInfo(std::u16string_view path) {
  const std::optional<platform::FileStat> st = platform::StatPath(path, true);
  if (!st) return std::nullopt;
  FindFileInfo info;
  info.size = st->type == platform::FileType::kDirectory ? 0 : st->size;
  // File times count 100 ns units, so 123456789 ns adds 1234567.
  const uint64_t writeTime = platform::UnixTimeToFileTime(st->mtime) + st->mtimeNsec / 100;
  info.writeTime = writeTime;
  info.accessTime = writeTime;
  info.creationTime = platform::UnixTimeToFileTime(st->ctime);
  // The Unix mode goes in the upper 16 bits, marked by the extension flag: mode 0x81A4 adds
  // 0x81A40000.
  info.attributes = (st->type == platform::FileType::kDirectory ? kFileAttributeDirectory : kFileAttributeArchive) |
                    kFileAttributeUnixExtension | ((st->mode & 0xFFFFu) << 16);
  info.name = ExtractFileName(path);
  return info;
}
