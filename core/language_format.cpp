#include "core/language_format.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Integer conversions of the same size read the same argument, so a translation may turn
// "%d" into "%u" or "%x"; everything else must keep its kind.
char16_t ConversionKind(char16_t c) {
  switch (c) {
    case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
      return u'i';
    case u'c': case u'C':
      return u'c';
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
      return u'f';
    case u's': case u'S':
      return u's';
    case u'p':
      return u'p';
    default:
      return 0;  // includes 'n', which writes through its argument
  }
}

// Length modifiers, longest first so that "ll" wins over "l" and "I64" over "I".
constexpr std::u16string_view kLengthModifiers[] = {u"I64", u"I32", u"hh", u"ll", u"h", u"l",
                                                    u"L",   u"q",   u"j",  u"z",  u"t", u"I"};

}  // namespace

std::optional<std::u16string> FormatSignature(std::u16string_view text) {
  std::u16string signature;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i++] != u'%') continue;
    if (i < text.size() && text[i] == u'%') {
      ++i;
      continue;
    }
    while (i < text.size() && std::u16string_view(u"-+ #0'").find(text[i]) != std::u16string_view::npos)
      ++i;
    if (i < text.size() && text[i] == u'*') {
      signature += u"*;";
      ++i;
    } else {
      while (i < text.size() && IsDigit(text[i])) ++i;
      if (i < text.size() && text[i] == u'$') return std::nullopt;
    }
    if (i < text.size() && text[i] == u'.') {
      ++i;
      if (i < text.size() && text[i] == u'*') {
        signature += u"*;";
        ++i;
      } else {
        while (i < text.size() && IsDigit(text[i])) ++i;
      }
    }
    std::u16string_view length;
    for (std::u16string_view m : kLengthModifiers) {
      if (text.substr(i, m.size()) == m) {
        length = m;
        break;
      }
    }
    i += length.size();
    if (i >= text.size()) return std::nullopt;
    char16_t kind = ConversionKind(text[i++]);
    if (kind == 0) return std::nullopt;
    signature += length;
    signature += kind;
    signature += u';';
  }
  return signature;
}

bool FormatSpecifiersMatch(std::u16string_view english, std::u16string_view translation) {
  std::optional<std::u16string> expected = FormatSignature(english);
  if (!expected) return translation.find(u'%') == std::u16string_view::npos;
  std::optional<std::u16string> actual = FormatSignature(translation);
  return actual && *actual == *expected;
}
