#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

using platform::MultiByteToUtf16;
using platform::Utf16ToMultiByte;

namespace {

std::u16string FromUtf16Le(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        static_cast<unsigned char>(bytes[i + 1]) << 8));
  return out;
}

std::string ToUtf16Le(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// What iconv makes of every byte of a charset: the character of each byte it accepts, and the
// bytes it rejects. iconv stops at the first byte it cannot convert and names its position, so
// such bytes are taken out one at a time until the rest converts.
struct IconvChart {
  std::vector<int> defined;     // bytes iconv accepts, in order
  std::u16string characters;    // their characters, one unit each
  std::vector<int> undefined;
};

IconvChart ChartFromIconv(const std::string& charset) {
  testsupport::TempDir dir;
  IconvChart chart;
  for (int b = 0; b < 256; ++b) chart.defined.push_back(b);
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string bytes;
    for (int b : chart.defined) bytes.push_back(static_cast<char>(b));
    const auto input = dir.path() / "bytes";
    testsupport::WriteFileBytes(input, bytes);
    const auto result = testsupport::RunTool({"iconv", "-f", charset, "-t", "UTF-16LE", input.string()});
    if (result.exitCode == 0) {
      chart.characters = FromUtf16Le(result.output);
      return chart;
    }
    const size_t at = result.errors.find("position ");
    if (at == std::string::npos) break;
    const size_t position = std::stoul(result.errors.substr(at + 9));
    if (position >= chart.defined.size()) break;
    chart.undefined.push_back(chart.defined[position]);
    chart.defined.erase(chart.defined.begin() + static_cast<long>(position));
  }
  ADD_FAILURE() << "iconv could not chart " << charset;
  return chart;
}

struct CodePageCase {
  int codePage;
  const char* charset;
};

}  // namespace

// Every byte of each 8-bit code page decodes to what iconv says and encodes back to itself.
// Windows-1252 leaves five bytes undefined; iconv rejects them, and we decode them as Windows
// does (byte 0x81 is U+0081 ...), so that names made there survive the round trip.
TEST(CodePage, EveryByteMatchesIconvAndRoundTrips) {
  const CodePageCase cases[] = {
      {1252, "CP1252"}, {platform::kCodePageAnsi, "CP1252"}, {437, "CP437"}, {platform::kCodePageOem, "CP437"},
      {10000, "MACINTOSH"}, {28591, "ISO-8859-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    const IconvChart chart = ChartFromIconv(c.charset);
    ASSERT_EQ(chart.characters.size(), chart.defined.size());
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const auto decoded = MultiByteToUtf16(all, c.codePage);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 256u);
    for (size_t i = 0; i < chart.defined.size(); ++i)
      EXPECT_EQ(static_cast<int>((*decoded)[chart.defined[i]]), static_cast<int>(chart.characters[i]))
          << "byte " << chart.defined[i];
    for (int b : chart.undefined) EXPECT_EQ(static_cast<int>((*decoded)[b]), b) << "undefined byte " << b;
    const auto encoded = Utf16ToMultiByte(*decoded, c.codePage);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, all);
  }
  EXPECT_EQ(ChartFromIconv("CP1252").undefined, (std::vector<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct Case {
    std::u16string text;
    int codePage;
    std::string bytes;
  } cases[] = {
      {u"a\u20ACb", 437, "a?b"},                  // no euro in CP437
      {u"\u4E2D\u00E9", 1252, "?\xE9"},
      {u"x\U0001F600y", 1252, "x?y"},            // one character, one mark
      {std::u16string{u'a', 0xD800, u'b'}, 1252, "a?b"},  // unpaired surrogate
      {u"\u2554\u00E9", 437, "\xC9\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToMultiByte(c.text, c.codePage), c.bytes) << c.bytes;
}

TEST(CodePage, EncodingAgreesWithIconv) {
  testsupport::TempDir dir;
  const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \u0152uvre \u2122 \u00E6\u00F8\u00E5 \u2591\u2554\u03C0";
  const auto input = dir.path() / "text";
  testsupport::WriteFileBytes(input, ToUtf16Le(text));
  for (const CodePageCase& c : {CodePageCase{1252, "CP1252"}, CodePageCase{437, "CP437"},
                                CodePageCase{10000, "MACINTOSH"}}) {
    // -c drops what the charset lacks; our '?' for the same characters is removed before comparing.
    const auto oracle = testsupport::RunTool({"iconv", "-c", "-f", "UTF-16LE", "-t", c.charset, input.string()});
    auto ours = Utf16ToMultiByte(text, c.codePage);
    ASSERT_TRUE(ours);
    std::erase(*ours, '?');
    EXPECT_EQ(*ours, oracle.output) << c.charset;
  }
}

TEST(CodePage, Utf8AndUtf16) {
  const std::u16string text = u"A\u00E9\U0001F600";
  EXPECT_EQ(Utf16ToMultiByte(text, 65001), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(MultiByteToUtf16("A\xC3\xA9\xF0\x9F\x98\x80", 65001), text);
  EXPECT_EQ(MultiByteToUtf16("a\xFF", 65001), u"a\uFFFD");
  const std::string le("A\0\xE9\0\x3D\xD8\x00\xDE", 8);
  const std::string be("\0A\0\xE9\xD8\x3D\xDE\x00", 8);
  EXPECT_EQ(Utf16ToMultiByte(text, 1200), le);
  EXPECT_EQ(Utf16ToMultiByte(text, 1201), be);
  EXPECT_EQ(MultiByteToUtf16(le, 1200), text);
  EXPECT_EQ(MultiByteToUtf16(be, 1201), text);
  EXPECT_EQ(MultiByteToUtf16(std::string("A\0B", 3), 1200), u"A\uFFFD");  // odd last byte
}

// Code pages without a table stream through iconv under their Windows name.
TEST(CodePage, DoubleByteCodePageThroughIconv) {
  testsupport::TempDir dir;
  const std::u16string text = u"\u65E5\u672C\u8A9E abc";
  const auto input = dir.path() / "text";
  testsupport::WriteFileBytes(input, ToUtf16Le(text));
  const auto oracle = testsupport::RunTool({"iconv", "-f", "UTF-16LE", "-t", "CP932", input.string()});
  ASSERT_EQ(oracle.exitCode, 0);
  EXPECT_EQ(Utf16ToMultiByte(text, 932), oracle.output);
  EXPECT_EQ(MultiByteToUtf16(oracle.output, 932), text);
  // A lead byte cut off at the end, and a character Shift-JIS lacks.
  EXPECT_EQ(MultiByteToUtf16("ab\x93", 932), u"ab\uFFFD");
  EXPECT_EQ(Utf16ToMultiByte(u"a\u0E01b", 932), "a?b");
}

TEST(CodePage, UnknownCodePageIsRefused) {
  EXPECT_FALSE(MultiByteToUtf16("abc", 12345));
  EXPECT_FALSE(Utf16ToMultiByte(u"abc", 12345));
  EXPECT_FALSE(platform::IsCodePageSupported(12345));
  EXPECT_TRUE(platform::IsCodePageSupported(platform::kCodePageOem));
}
