// Byte searches, base64 (RFC 4648 alphabet, as property lists carry <data>) and the small XML
// element lookups the DMG reader needs. The lookups are not an XML parser: the reader only needs
// a few elements of text it searches anyway, and treats what it cannot find as "not a DMG".
#include "containers/blockmap/dmg_text.h"

#include <algorithm>
#include <cstring>

namespace {

bool TagEndsHere(std::u16string_view text, size_t at, std::u16string_view tag) {
  if (!tag.empty() && tag.back() == u'>') return true;
  const size_t next = at + tag.size();
  if (next >= text.size()) return false;
  const char16_t c = text[next];
  return c == u'\t' || c == u' ' || c == u'>';
}

}  // namespace

// The C library's searches: every file that is not an ISO is searched for a property list over
// up to 6 MB, at memory speed rather than a byte at a time.
int64_t FindBytes(std::span<const uint8_t> haystack, std::string_view needle) {
  if (needle.empty() || haystack.size() < needle.size()) return -1;
  const void* found = ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
  return found == nullptr ? -1 : static_cast<const uint8_t*>(found) - haystack.data();
}

int64_t FindBytesReverse(std::span<const uint8_t> haystack, std::string_view needle) {
  if (needle.empty() || haystack.size() < needle.size()) return -1;
  const uint8_t first = static_cast<uint8_t>(needle.front());
  // The last possible start first; each miss leaves only the bytes before it to search.
  for (size_t end = haystack.size() - needle.size() + 1; end > 0;) {
    const void* found = ::memrchr(haystack.data(), first, end);
    if (found == nullptr) return -1;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(found) - haystack.data());
    if (std::memcmp(haystack.data() + at, needle.data(), needle.size()) == 0) return static_cast<int64_t>(at);
    end = at;
  }
  return -1;
}

bool IsBase64Char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

std::string KeepBase64Chars(std::span<const uint8_t> text) {
  std::string kept;
  kept.reserve(text.size());
  for (uint8_t c : text) {
    if (IsBase64Char(c)) kept.push_back(static_cast<char>(c));
  }
  return kept;
}

uint8_t Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '=') return 0;
  return 63;
}

std::vector<uint8_t> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at + 4 <= text.size(); at += 4) {
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) group = group << 6 | Base64Value(static_cast<uint8_t>(text[at + i]));
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group));
  }
  size_t padding = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < out.size(); --i) ++padding;
  out.resize(out.size() - std::min(padding, out.size()));
  return out;
}

bool ExtractXmlElement(std::u16string_view text, size_t* cursor, std::u16string_view open, std::u16string_view close,
                       std::u16string* content) {
  size_t at = *cursor;
  for (;;) {
    at = text.find(open, at);
    if (at == std::u16string_view::npos) return false;
    if (TagEndsHere(text, at, open)) break;
    at += open.size();
  }
  size_t start = at + open.size();
  if (open.back() != u'>') {
    start = text.find(u'>', start);
    if (start == std::u16string_view::npos) return false;
    ++start;
  }
  while (start < text.size() && (text[start] == u'\t' || text[start] == u' ')) ++start;
  const size_t end = text.find(close, start);
  if (end == std::u16string_view::npos) return false;
  content->assign(text.substr(start, end - start));
  *cursor = end;
  return true;
}

size_t FindLastXmlTag(std::u16string_view text, size_t before, std::u16string_view tag) {
  size_t limit = std::min(before, text.size());
  while (limit > 0) {
    const size_t at = text.rfind(tag, limit - 1);
    if (at == std::u16string_view::npos) return std::u16string_view::npos;
    if (TagEndsHere(text, at, tag)) return at;
    limit = at;
  }
  return std::u16string_view::npos;
}
