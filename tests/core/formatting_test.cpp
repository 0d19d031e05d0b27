/*
 * Checks the text helpers: numbers and sizes as text, file names and extensions, file dialog
 * filter lists, and the validation of names typed by a user. Most tests walk a table of inputs and
 * expected texts, and the thousands grouping is compared with Python's. The filter tests build
 * their list by chaining AppendFilter calls, each taking the position the last one returned, and
 * then look up filters in it by number. The validation tests replace the global view services with
 * a recorder, so that messages can be counted and read, and put the global state back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/formatting.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/services.h"
#include "platform/utf.h"
#include "support/tools.h"

namespace {

using platform::U16;
using platform::U8;

TEST(FormattingTest, ThousandsMatchPython) {
  // The values straddle the points where a separator is added (999 and 1000, 999999 and 1000000)
  // and end at the largest 64-bit number, which Python prints exactly because its integers have no
  // size limit.
  const std::vector<uint64_t> values = {0, 7, 999, 1000, 12345, 999999, 1000000, 123456789012, UINT64_MAX};
  std::string script = "for v in [";
  for (uint64_t v : values) script += std::to_string(v) + ",";
  script += "]: print(format(v, ','))";
  auto r = testsupport::RunTool({"python3", "-c", script});
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  std::string expected;
  // Python's print ends each number with a newline, so the expected text does the same.
  for (uint64_t v : values) expected += U8(FormatThousands(v)) + "\n";
  EXPECT_EQ(expected, r.output);
}

TEST(FormattingTest, SizeTexts) {
  struct Case {
    std::u16string (*format)(uint64_t);
    uint64_t bytes;
    const char16_t* expected;
  };
  // One decimal is shown and dropped when it is zero. 51 bytes are 0.0498 KB and would round to
  // 0.0, so they are raised to 0.1. The unit is picked from the byte count before rounding:
  // 0xFFFFF is one byte short of 1 MB and reads "1024 KB". FormatSize stops at MB,
  // FormatSizeUpToGB at GB, which is why 5 TB reads "5120 GB".
  const Case cases[] = {
      {FormatSizeKB, 0, u"0 KB"},
      {FormatSizeKB, 1, u"0.1 KB"},  // never "0.0 KB" for a nonzero size
      {FormatSizeKB, 51, u"0.1 KB"},
      {FormatSizeKB, 1024, u"1 KB"},
      {FormatSizeKB, 1536, u"1.5 KB"},
      {FormatSizeKB, 12 * 1024, u"12 KB"},
      {FormatSizeMB, 0x100000, u"1 MB"},
      {FormatSizeMB, 0x280000, u"2.5 MB"},
      {FormatSizeGB, 0x40000000, u"1 GB"},
      {FormatSizeGB, 0x60000000, u"1.5 GB"},
      {FormatSize, 0xFFFFF, u"1024 KB"},
      {FormatSize, 0x100000, u"1 MB"},
      {FormatSize, 0x40000000, u"1024 MB"},
      {FormatSizeUpToGB, 0xFFFFF, u"1024 KB"},
      {FormatSizeUpToGB, 0x100000, u"1 MB"},
      {FormatSizeUpToGB, 0x3FFFFFFF, u"1024 MB"},
      {FormatSizeUpToGB, 0x40000000, u"1 GB"},
      {FormatSizeUpToGB, 5ull << 40, u"5120 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.format(c.bytes), c.expected) << c.bytes;
}

TEST(FormattingTest, ReplaceFileExtensionAndImageNames) {
  struct Case {
    const char16_t* source;
    const char16_t* ext;
    int append;
    const char16_t* expected;
  };
  // With append 0 a name without an extension gives an empty result; with 1 the extension is
  // added. Just the last dot counts, and it must come after the last separator. For this search a
  // backslash separates too, so "dir.x\image" has no extension. A final dot is an empty extension
  // and is replaced, while an empty name stays empty even with append.
  const Case cases[] = {
      {u"/home/u/disc.bin", u"cue", 0, u"/home/u/disc.cue"},
      {u"/home/u/my.folder/image", u"iso", 1, u"/home/u/my.folder/image.iso"},  // dot in the folder only
      {u"/home/u/my.folder/image", u"iso", 0, u""},
      {u"dir.x\\image", u"iso", 0, u""},
      {u"a.tar.gz", u"7z", 0, u"a.tar.7z"},
      {u"", u"iso", 1, u""},
      {u"name.", u"iso", 0, u"name.iso"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceFileExtension(c.source, c.ext, c.append), c.expected) << U8(c.source);
  }

  // Kinds 1 and 100 share one extension, and kinds 3 and 4 have none, which gives an empty name.
  const std::pair<int, const char16_t*> kinds[] = {{0, u"/t/a.iso"},   {1, u"/t/a.bin"}, {100, u"/t/a.bin"},
                                                   {2, u"/t/a.daa"},   {7, u"/t/a.kvf"}, {8, u"/t/a.xdi"},
                                                   {151, u"/t/a.7z"}, {3, u""},         {4, u""}};
  for (const auto& [kind, expected] : kinds) EXPECT_EQ(MakeImageFileName(u"/t/a.nrg", kind, 0), expected) << kind;
  // The last argument turns the 7z of kind 151 into zip. A source without an extension gets one
  // added.
  EXPECT_EQ(MakeImageFileName(u"/t/a.nrg", 151, 1), u"/t/a.zip");
  EXPECT_EQ(MakeImageFileName(u"/t/archive", 151, 1), u"/t/archive.zip");
}

TEST(FormattingTest, CombinePathPutsExactlyOneSeparator) {
  EXPECT_EQ(CombinePath(u"/home/u", u"a.iso"), u"/home/u/a.iso");
  EXPECT_EQ(CombinePath(u"/home/u/", u"a.iso"), u"/home/u/a.iso");
  EXPECT_EQ(CombinePath(u"/home/u", u"/a.iso"), u"/home/u/a.iso");
  EXPECT_EQ(CombinePath(u"/home/u/", u"/a.iso"), u"/home/u/a.iso");
  EXPECT_EQ(CombinePath(u"/", u"a.iso"), u"/a.iso");
  // No folder: the name stays relative instead of becoming a path under "/".
  EXPECT_EQ(CombinePath(u"", u"a.iso"), u"a.iso");
}

TEST(FormattingTest, SmallStringUtilities) {
  // The copy belongs to the caller, who releases it with MemFree. Empty text still gives an
  // allocated string holding just the terminator, so null need not be expected for it.
  char16_t* copy = CStringToWide(u"Disc é");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"Disc é");
  MemFree(copy);
  copy = CStringToWide(u"");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], u'\0');
  MemFree(copy);

  const char16_t path[] = u"/a.b/c.iso";
  // The pointer is to the dot, not to the first letter behind it; the dot at index 2 belongs to
  // the folder name and is passed over.
  EXPECT_EQ(FindExtension(path), path + 6);
  EXPECT_EQ(FindExtension(u"noext"), nullptr);
  EXPECT_EQ(FindExtension(static_cast<const char16_t*>(nullptr)), nullptr);

  char16_t text[] = u"a\\b\\c";
  ReplaceChar(text, u'\\', u'/');
  EXPECT_EQ(std::u16string(text), u"a/b/c");
  std::u16string s = u"x-y-z";
  ReplaceChar(s, u'-', u'+');
  EXPECT_EQ(s, u"x+y+z");

  EXPECT_TRUE(CharEqualNoCase(u'A', u'a'));
  EXPECT_TRUE(CharEqualNoCase(u'z', u'Z'));
  EXPECT_FALSE(CharEqualNoCase(u'[', u'{'));   // 0x5B vs 0x7B: only letters fold
  EXPECT_FALSE(CharEqualNoCase(u'É', u'é'));   // outside A-Z compares exactly

  char a[] = "label   ";
  // The result is the index of the last character kept, not the length: "label" gives 4, and text
  // of blanks alone gives -1.
  EXPECT_EQ(TrimTrailingBlanksA(a), 4);
  EXPECT_STREQ(a, "label");
  char blanks[] = "   ";
  EXPECT_EQ(TrimTrailingBlanksA(blanks), -1);
  EXPECT_STREQ(blanks, "");
  char16_t w[] = u" vol\t ";
  // The trailing space goes, but the tab in front of it ends the trimming, and the leading space
  // stays. Five characters remain, so the last index is 4.
  EXPECT_EQ(TrimTrailingBlanksW(w), 4);  // only U+0020 is removed
  EXPECT_EQ(std::u16string(w), u" vol\t");
}

// {ISO, Music (two patterns), All}, in the separator-zero form.
std::u16string SampleFilters() {
  std::u16string list;
  // Each call returns where the next filter has to begin, so the position must be passed on;
  // starting again at 0 would not continue the list.
  size_t pos = AppendFilter(list, u'\0', 0, u"Image Files", u"*.iso");
  pos = AppendFilter(list, u'\0', pos, u"Music Files", u"*.mp3;*.wav");
  AppendFilter(list, u'\0', pos, u"All Files", u"*.*");
  return list;
}

TEST(FormattingTest, AppendFilterBuildsTheListForm) {
  std::u16string list;
  size_t pos = AppendFilter(list, u'|', 0, u"Image Files", u"*.iso");
  EXPECT_EQ(list, u"Image Files (*.iso)|*.iso||");
  // The list ends in two separators and the position is that of the second. The next filter is
  // written over it, so a single separator remains between filters and the double one moves to the
  // new end.
  EXPECT_EQ(pos, list.size() - 1);
  pos = AppendFilter(list, u'|', pos, u"All Files", u"*.*");
  EXPECT_EQ(list, u"Image Files (*.iso)|*.iso|All Files (*.*)|*.*||");

  const std::u16string tooLong(256, u'd');
  // A description of 256 characters is refused as a whole: list and position stay as they were.
  // 255 still fit.
  EXPECT_EQ(AppendFilter(list, u'|', pos, tooLong, u"*.x"), pos);
  EXPECT_EQ(list, u"Image Files (*.iso)|*.iso|All Files (*.*)|*.*||");
  EXPECT_NE(AppendFilter(list, u'|', pos, std::u16string(255, u'd'), u"*.x"), pos);

  const std::u16string zero = SampleFilters();
  using namespace std::string_literals;
  // The s suffix keeps the zeros inside the text; as a plain literal it would end at the first
  // one.
  EXPECT_EQ(zero, u"Image Files (*.iso)\0*.iso\0Music Files (*.mp3;*.wav)\0*.mp3;*.wav\0All Files (*.*)\0*.*\0\0"s);
}

TEST(FormattingTest, FilterIndexAndExtensions) {
  const std::u16string filters = SampleFilters();
  // Filter numbers start at 1, and patterns compare without regard to case.
  EXPECT_EQ(FindFilterIndex(filters, u"*.ISO"), 1);
  EXPECT_EQ(FindFilterIndex(filters, u"*.wav"), 2);  // one of a filter's patterns
  EXPECT_EQ(FindFilterIndex(filters, u"*.*"), 3);
  // A pattern that is not listed falls back to filter 1, not to "*.*", and so do an empty pattern
  // and an empty list.
  EXPECT_EQ(FindFilterIndex(filters, u"*.bin"), 1);
  EXPECT_EQ(FindFilterIndex(filters, u""), 1);
  EXPECT_EQ(FindFilterIndex(u"", u"*.iso"), 1);

  struct Case {
    const char16_t* name;
    int n;
    const char16_t* set;  // after SetExtensionFromFilter
    const char16_t* add;  // after AddFilterExtension
  };
  // Set replaces an existing extension, Add leaves it alone; both add one where it is missing, and
  // a final dot counts as missing. Filter 2 has two patterns and the first, mp3, is used. Numbers
  // 0 and 9 match no filter and change nothing.
  const Case cases[] = {
      {u"disc.bin", 1, u"disc.iso", u"disc.bin"},
      {u"disc", 1, u"disc.iso", u"disc.iso"},
      {u"disc.", 1, u"disc.iso", u"disc.iso"},
      {u"/m/my.folder/disc", 1, u"/m/my.folder/disc.iso", u"/m/my.folder/disc.iso"},
      {u"song", 2, u"song.mp3", u"song.mp3"},
      {u"disc.bin", 3, u"disc.bin", u"disc.bin"},  // "*.*" names no extension
      {u"disc", 3, u"disc", u"disc"},
      {u"disc", 0, u"disc", u"disc"},
      {u"disc", 9, u"disc", u"disc"},               // no such filter
      {u"", 1, u"", u""},
  };
  for (const Case& c : cases) {
    // Both functions edit their argument in place, so each starts from a new copy of the name.
    std::u16string set = c.name;
    SetExtensionFromFilter(set, filters, c.n);
    EXPECT_EQ(set, c.set) << U8(c.name) << " " << c.n;
    std::u16string add = c.name;
    AddFilterExtension(add, filters, c.n);
    EXPECT_EQ(add, c.add) << U8(c.name) << " " << c.n;
  }
}

// Records the message boxes the engines show.
class RecordingView : public ViewServices {
 public:
  // Answers at once with IDOK, so a test does not wait for a user. The text is copied because a
  // string_view does not own its characters.
  int ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view, bool) override {
    texts.emplace_back(text);
    styles.push_back(style);
    return IDOK;
  }
  std::vector<std::u16string> texts;
  std::vector<unsigned> styles;
};

// Sends messages to the recorder for the length of one test. The view services and the console
// flag are global, so both have to be reset or later tests in the same process would see them.
class ValidateFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // exchange switches console mode off and hands back the old value in one step; TearDown stores
    // it again.
    wasConsole_ = g_consoleMode.exchange(false);
    SetViewServices(&view_);
  }
  void TearDown() override {
    // The registration ends here, before view_ is destroyed together with the fixture, so the
    // global pointer is not left to a dead object.
    SetViewServices(nullptr);
    g_consoleMode.store(wasConsole_);
  }
  RecordingView view_;
  bool wasConsole_ = false;
};

TEST_F(ValidateFileNameTest, TrimsAndAcceptsPlainNames) {
  EXPECT_EQ(ValidateFileName(u"  my disc.iso  "), u"my disc.iso");
  EXPECT_EQ(ValidateFileName(u"é 名前"), u"é 名前");
  // A blank name gives the same empty result as a rejected one, but without a message. The caller
  // cannot tell the two apart by the result.
  EXPECT_EQ(ValidateFileName(u"    "), u"");
  EXPECT_EQ(ValidateFileName(u""), u"");
  // Names over 1024 characters are cut to that length without a message.
  EXPECT_EQ(ValidateFileName(std::u16string(2000, u'n')), std::u16string(1024, u'n'));
  EXPECT_TRUE(view_.texts.empty());
}

TEST_F(ValidateFileNameTest, RejectsReservedCharactersWithTheMessage) {
  // The nine characters are tried one by one inside a name that is otherwise fine, so each must
  // cause a rejection by itself.
  for (char16_t c : std::u16string_view(u"\\/:*?\"<>|")) {
    std::u16string name = u"a";
    name += c;
    name += u"b";
    EXPECT_EQ(ValidateFileName(name), u"") << static_cast<int>(c);
  }
  // One message for each rejected name, no more and no less.
  ASSERT_EQ(view_.texts.size(), 9u);
  EXPECT_EQ(view_.texts[0],
            u"A file name cannot contain any of the following characters:\r\n\r\n"
            u"            \\ / : * ? \" < > |");
  // The style also carries button bits, so the mask leaves just the icon to compare.
  for (unsigned style : view_.styles) EXPECT_EQ(style & MB_ICONMASK, MB_ICONERROR);
}

}  // namespace
