/*
 * Checks conversion between 8-bit and UTF-16 text, both into a separate buffer and in place, along
 * with byte swapping, trimming of trailing spaces and the shared conversion buffer. Both
 * converters take a length, where -1 means text up to its terminator, then a code page and the
 * destination's size in bytes, even for UTF-16. They return the count written, or 0 on failure.
 * The code pages used are 0 (the Western one with the euro at 0x80), 1 (CP437, checked against
 * iconv) and 65001 (UTF-8).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

TEST(TextConversion, MultiByteToWideInPlaceKeepsEveryCharacter) {
  // n bytes in, n characters and the terminator out, in the same buffer.
  alignas(char16_t) char buffer[64] = "Caf\xE9 \x80 \x81";
  // Measured first, because the conversion overwrites the bytes. The 8 bytes become 9 characters
  // with the terminator, 18 bytes in all.
  const int n = static_cast<int>(std::strlen(buffer));
  const int result = MultiByteToWide(buffer, -1, reinterpret_cast<char16_t*>(buffer), 0, sizeof buffer);
  EXPECT_EQ(result, n + 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"Caf\u00E9 \u20AC \u0081");

  // With an explicit length the result is terminated too, when there is room.
  alignas(char16_t) char oem[16] = "\xC9\xCD\xBB";
  // With an explicit length the added terminator is not counted: 3, not 4.
  EXPECT_EQ(MultiByteToWide(oem, 3, reinterpret_cast<char16_t*>(oem), 1, sizeof oem), 3);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(oem)), u"\u2554\u2550\u2557");
}

TEST(TextConversion, WideToMultiByteInPlace) {
  char16_t buffer[32] = u"Stra\u00DFe \u00E9";
  const int result = WideToMultiByte(buffer, -1, reinterpret_cast<char*>(buffer), 65001, sizeof buffer);
  EXPECT_EQ(result, 11);  // 10 bytes of UTF-8 and the terminator
  // The literal is split because the "e" would otherwise be read as a further hex digit of \x9F.
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Stra\xC3\x9F" "e \xC3\xA9");

  char16_t pair[8] = u"ab";
  EXPECT_EQ(WideToMultiByte(pair, 2, reinterpret_cast<char*>(pair), 0, sizeof pair), 2);
  // Before the call the third byte is the "b" of the UTF-16 text, so this passes only if a
  // terminator was written over it.
  EXPECT_STREQ(reinterpret_cast<char*>(pair), "ab");
}

TEST(TextConversion, ConvertedTextMustFitTheDestination) {
  char out[8];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(WideToMultiByte(u"abcdefgh", -1, out, 0, 8), 0);  // 9 bytes with the terminator
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(WideToMultiByte(u"abcdefg", -1, out, 0, 8), 8);
  EXPECT_STREQ(out, "abcdefg");

  // An explicit length converts just those characters and adds nothing behind them.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(WideToMultiByte(u"abc", 2, out, 0, 8), 2);
  // The "x" survives: into a separate buffer an explicit length adds no terminator, unlike in
  // place.
  EXPECT_EQ(std::string(out, 3), "abx");

  char16_t wide[4];
  // Five characters with the terminator need 10 bytes, and `wide` has 8.
  EXPECT_EQ(MultiByteToWide("abcd", -1, wide, 0, sizeof wide), 0);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(MultiByteToWide("abc", -1, wide, 0, sizeof wide), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(MultiByteToWide("abc", -1, wide, 0, 7), 0);  // 7 bytes hold three characters

  // In place, the terminator that gets added needs room as well.
  char16_t exact[3] = {u'a', u'b', u'c'};
  // Three bytes of text and the terminator need 4 bytes, one more than the size given.
  EXPECT_EQ(WideToMultiByte(exact, 3, reinterpret_cast<char*>(exact), 0, 3), 0);
  EXPECT_EQ(reinterpret_cast<char*>(exact)[0], 0);

  // Size 0 only measures; failures leave an empty destination.
  EXPECT_EQ(WideToMultiByte(u"abc", -1, nullptr, 0, 0), 4);
  EXPECT_EQ(MultiByteToWide("\xC3\xA9", 2, nullptr, 65001, 0), 1);
  std::memset(out, 'x', sizeof out);
  // A length of 0 counts as a failure, not as an empty conversion.
  EXPECT_EQ(WideToMultiByte(u"abc", 0, out, 0, 8), 0);
  EXPECT_EQ(out[0], 0);
  // An unknown code page fails as well and empties the destination.
  EXPECT_EQ(WideToMultiByte(u"abc", -1, out, 12345, 8), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(TextConversion, InPlaceConversionsKeepTheScratchBufferLimits) {
  // 131,072 characters with the terminator still convert in place; one more does not.
  std::vector<char16_t> storage(0x20002, 0);
  char* bytes = reinterpret_cast<char*>(storage.data());
  std::memset(bytes, 'a', 0x1FFFF);
  bytes[0x1FFFF] = 0;
  const int size = static_cast<int>(storage.size() * 2);
  EXPECT_EQ(MultiByteToWide(bytes, -1, storage.data(), 0, size), 0x20000);
  EXPECT_EQ(storage[0x1FFFE], u'a');
  EXPECT_EQ(storage[0x1FFFF], 0);

  std::fill(storage.begin(), storage.end(), 0);
  // The fill above left zeros, so the byte behind these 0x20000 is the terminator.
  std::memset(bytes, 'a', 0x20000);
  EXPECT_EQ(MultiByteToWide(bytes, -1, storage.data(), 0, size), 0);
  EXPECT_EQ(storage[0], 0);
}

TEST(TextConversion, AgreesWithIconvForTheOemCodePage) {
  std::string all;
  // Byte 0 is left out because it would end the text.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir.path() / "oem", all);
  const auto oracle = testsupport::RunTool({"iconv", "-f", "CP437", "-t", "UTF-16LE", (dir.path() / "oem").string()});
  ASSERT_EQ(oracle.exitCode, 0);
  std::vector<char16_t> out(256);
  ASSERT_EQ(MultiByteToWide(all.c_str(), -1, out.data(), 1, static_cast<int>(out.size() * 2)), 256);
  // Compares 255 characters of 2 bytes, without the terminator, which iconv's output does not
  // have.
  EXPECT_EQ(std::memcmp(out.data(), oracle.output.data(), 255 * 2), 0);

  std::vector<char> back(256);
  EXPECT_EQ(WideToMultiByte(out.data(), -1, back.data(), 1, static_cast<int>(back.size())), 256);
  EXPECT_EQ(std::string(back.data()), all);
}

TEST(TextConversion, SwapBytes16Copy) {
  // Inputs that hold a zero byte are built with an explicit length, or they would end at that
  // byte.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("\x41\x00\x42", 3), std::string("\x00\x41\x42", 3)},  // odd last byte stays
      {std::string("\x00\x41\x00\x42", 4), std::string("\x41\x00\x42\x00", 4)},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string copy(c.in.size(), '?');
    SwapBytes16Copy(copy.data(), c.in.data(), c.in.size());
    EXPECT_EQ(copy, c.out);
    std::string inPlace = c.in;
    // Source and destination may be the same buffer.
    SwapBytes16Copy(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, c.out);
  }
}

TEST(TextConversion, TrimTrailingBlanksOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"name   ", "name"}, {"   ", ""}, {"a b", "a b"}, {"tab\t", "tab\t"}, {" lead", " lead"}, {"", ""}};
  for (const auto& c : cases) {
    std::string a = c.in;
    TrimTrailingSpacesA(a.data());
    EXPECT_STREQ(a.c_str(), c.out);
    std::u16string w(a.begin(), a.end());
    w = std::u16string(c.in, c.in + std::strlen(c.in));
    TrimTrailingSpacesW(w.data());
    // Trimming moves the terminator but not the string's size, so the text is read back through
    // c_str().
    EXPECT_EQ(std::u16string(w.c_str()), std::u16string(c.out, c.out + std::strlen(c.out)));
  }
  // A null pointer is accepted and does nothing.
  TrimTrailingSpacesA(nullptr);
  TrimTrailingSpacesW(nullptr);
}

TEST(TextConversion, ConversionBufferIsAllocatedOnce) {
  ASSERT_EQ(AllocConversionBuffer(), 1);
  char* first = g_conversionBuffer;
  ASSERT_NE(first, nullptr);
  // A second call reports success too and must keep the buffer, as others may already hold the
  // pointer.
  EXPECT_EQ(AllocConversionBuffer(), 1);
  EXPECT_EQ(g_conversionBuffer, first);
  first[kConversionBufferBytes - 1] = 1;  // the whole size is addressable
}
