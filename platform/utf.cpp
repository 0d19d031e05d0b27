#include "platform/utf.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Where a stray byte 0x80-0xFF travels in UTF-16 (bytes below 0x80 are always well-formed).
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one scalar value at s[i], advancing i past it; rejects overlong forms,
// surrogates and values above U+10FFFF as RFC 3629 asks: then returns kInvalid with i unmoved.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length;
  char32_t cp;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  size_t k = i + 1;
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  i = k;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsStrayByteEscape(char16_t unit) { return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF; }

// The escapes of utf16 from `i` on as the bytes they stand for. They become those bytes only when
// Utf8ToUtf16 would have escaped each of them, that is when no well-formed sequence starts among
// them; otherwise they were made some other way, and the bytes would name something else (a
// real, different UTF-8 name): each becomes U+FFFD. Returns the index after the run.
size_t AppendStrayByteRun(std::string& out, std::u16string_view utf16, size_t i) {
  std::string bytes;
  for (; i < utf16.size() && IsStrayByteEscape(utf16[i]); ++i) bytes.push_back(static_cast<char>(utf16[i] - kEscapeBase));
  bool stray = true;
  for (size_t k = 0; k < bytes.size() && stray; ++k) {
    size_t at = k;
    stray = DecodeUtf8(bytes, at) == kInvalid;
  }
  if (stray) {
    out += bytes;
  } else {
    for (size_t k = 0; k < bytes.size(); ++k) AppendUtf8(out, kReplacement);
  }
  return i;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp == kInvalid) {
      // One byte at a time: what follows a bad lead byte may start a good sequence of its own.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(utf8[i])));
      ++i;
    } else if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

bool IsWellFormedUtf8(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    if (DecodeUtf8(utf8, i) == kInvalid) return false;
  }
  return true;
}

bool HasStrayByteEscape(std::u16string_view utf16) { return FindStrayByteEscape(utf16) != std::u16string_view::npos; }

std::u16string ReplaceUnpairedSurrogates(std::u16string_view utf16, char16_t standIn) {
  std::u16string text(utf16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      text[i] = standIn;
    }
  }
  return text;
}

size_t FindStrayByteEscape(std::u16string_view utf16, size_t from) {
  for (size_t i = from; i < utf16.size(); ++i) {
    if (utf16[i] >= 0xD800 && utf16[i] <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      ++i;
    } else if (IsStrayByteEscape(utf16[i])) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  AppendUtf16AsUtf8(out, utf16);
  return out;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view utf16) {
  size_t i = 0;
  while (i < utf16.size()) {
    // A run of ASCII (most names) is copied in one step.
    size_t run = i;
    while (run < utf16.size() && utf16[run] < 0x80) ++run;
    if (run > i) {
      const size_t at = out.size();
      out.resize(at + (run - i));
      for (size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char>(utf16[k]);
      i = run;
      continue;
    }
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (IsStrayByteEscape(utf16[i])) {
      i = AppendStrayByteRun(out, utf16, i);
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
    ++i;
  }
}

}  // namespace platform
