#include <gtest/gtest.h>

#include "platform/utf.h"

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(Utf, RoundTripsEveryPlaneThroughSurrogatePairs) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD";  // a é € 😀 中
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x4E2D}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

// A name that is not valid UTF-8 keeps its bytes: each stray byte travels as one lone surrogate
// and comes back as itself, so the file it names is the file opened; it never turns into an
// ASCII character (an overlong "/" stays two stray bytes).
TEST(Utf, MalformedInputKeepsItsBytesThroughLoneSurrogates) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", u"\xDC80"},                                 // stray continuation byte
      {"\xE2\x82", u"\xDCE2\xDC82"},                       // truncated sequence
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                       // overlong "/"
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},             // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},   // above U+10FFFF
      {"m\xE9.zip", u"m\xDCE9.zip"},                       // Latin-1 name
      {"\xE9\xC3\xA9", u"\xDCE9\xE9"},                     // a good sequence right after a stray byte
      {"\xEF\xBF\xBD", u"\uFFFD"},                         // a real U+FFFD is a different name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.in)), c.in) << c.in;
    EXPECT_EQ(platform::IsWellFormedUtf8(c.in), c.in == "\xEF\xBF\xBD") << c.in;
  }
  // Surrogates that stand for no byte have no UTF-8 form.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'a'}), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC41}), "\xEF\xBF\xBD");
}

// Escapes that no malformed input makes (a name in an image may hold any code points) must not
// become the bytes of a real, different name: a run whose bytes hold a well-formed sequence is
// written as U+FFFD each; a run that could come from stray bytes keeps them.
TEST(Utf, EscapesOfWellFormedBytesNameNoOtherFile) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"\xDCC3\xDCA9", "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // the bytes of "é"
      {u"x\xDCC3\xDCA9\xDCFF", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // "é" then a stray byte
      {u"\xDCE9\xE9", "\xE9\xC3\xA9"},                                     // a stray byte before "é"
      {std::u16string{0xDCE2, 0xDC82, u'a'}, "\xE2\x82" "a"},                                   // a cut sequence
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

// A name other systems read as text keeps its characters, surrogate pairs included, and only a
// surrogate without its partner (a stray byte's escape, or a half of a pair alone) becomes "_".
TEST(Utf, OnlySurrogatesWithoutPartnersAreReplaced) {
  const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"plain \u00E9.txt", u"plain \u00E9.txt"},
      {std::u16string{u'm', 0xDCE9, u'8'}, u"m_8"},                          // a stray byte
      {std::u16string{0xD83D, 0xDE00, u'x'}, std::u16string{0xD83D, 0xDE00, u'x'}},  // a pair
      {std::u16string{0xD83D, u'x'}, u"_x"},                                   // a high half alone
      {std::u16string{u'x', 0xD83D}, u"x_"},                                   // at the end
      {std::u16string{0xDE00, 0xD83D}, u"__"},                                 // halves in the wrong order
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, std::u16string{u'_', 0xD83D, 0xDE00}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ReplaceUnpairedSurrogates(c.in), c.out);
}
