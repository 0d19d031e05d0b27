/*
 * Checks how programs are launched, how web links are chosen and how text is converted between
 * UTF-16 and UTF-8. The launch tests put recording scripts ahead of the real programs on PATH,
 * call the launcher, then read back which arguments the script received. Settings written by a
 * test go to a configuration folder inside the same temporary directory. The conversion tests need
 * no fixture: they compare results with Python's encoder and with hand-worked tables of buffer
 * sizes.
 */
#include <gtest/gtest.h>

#include "core/processes.h"
#include "core/settings.h"
#include "platform/utf.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Recording stand-ins for the desktop's programs: each writes its argument count and then its
// arguments, one per line, to <name>.rec in the record folder, renaming the file into place
// when complete.
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "out=\"$RECORD_DIR/$(basename \"$0\").rec\"\n"
    "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vb-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    bin_ = root_ + "/bin";
    fs::create_directories(bin_);
    fs::create_directories(root_ + "/config");
    for (const char* name : {"xdg-open", "pkexec", "my-viewer"}) MakeRecorder(bin_ + "/" + name);
    // The old values must be saved before the setenv calls below, or TearDown would restore the
    // test's own values.
    Save("PATH");
    Save("RECORD_DIR");
    Save("VELMORABINDER_CONFIG_DIR");
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin_ + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("RECORD_DIR", root_.c_str(), 1);
    ::setenv("VELMORABINDER_CONFIG_DIR", (root_ + "/config").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was not set before is removed again; setting it to an empty string would
    // leave a different environment behind.
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }
  void Save(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  static void MakeRecorder(const std::string& path) {
    std::ofstream(path) << kRecorder;
    // Without the execute permission the scripts could not be started by name.
    fs::permissions(path, fs::perms::owner_all);
  }
  // The arguments the stand-in `name` received; waits until it has run.
  std::vector<std::string> Recorded(const std::string& name) {
    const std::string path = root_ + "/" + name + ".rec";
    // The launched program runs on its own time, so its record is polled for: at most 3000 waits
    // of 10 ms, about 30 seconds. The script renames a finished file into place, so a record that
    // exists is complete.
    for (int i = 0; i < 3000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removing the record makes the next call wait for a new run; otherwise a second launch of the
    // same program could be checked against the old arguments.
    fs::remove(path);
    // The first line holds the argument count. One argument gives the two lines "1" and the
    // argument, and 2 - 1 matches. An argument containing a line break would add a line and fail
    // here.
    if (lines.empty() || lines.front() != std::to_string(lines.size() - 1)) {
      ADD_FAILURE() << name << " did not run or its record is inconsistent";
      return {};
    }
    return {lines.begin() + 1, lines.end()};
  }
  using Args = std::vector<std::string>;

  std::string root_;
  std::string bin_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProcessesTest, OpenHandsTheNameOverAsExactlyOneArgument) {
  // The space, the semicolon and $(x) would be split or expanded if the name passed through a
  // shell unquoted, so an unchanged single argument proves that it does not.
  const std::string name = root_ + "/a b;$(x).txt";
  ASSERT_TRUE(ShellOpen(platform::U16(name)));
  EXPECT_EQ(Recorded("xdg-open"), Args{name});
  ASSERT_TRUE(ShellOpen(u"https://www.velmorabinder.example/?a=1&b=2"));
  EXPECT_EQ(Recorded("xdg-open"), Args{"https://www.velmorabinder.example/?a=1&b=2"});
  // A relative name that looks like an option is made unmistakably a file.
  ASSERT_TRUE(ShellOpen(u"--help"));
  EXPECT_EQ(Recorded("xdg-open"), Args{"./--help"});
  EXPECT_FALSE(ShellOpen(u""));
}

TEST_F(ProcessesTest, ViewerModesPickTheirProgram) {
  const std::string file = root_ + "/it's here.iso";
  ASSERT_TRUE(OpenWithViewer(platform::U16(file), 0));
  EXPECT_EQ(Recorded("xdg-open"), Args{file});
  ASSERT_TRUE(OpenWithViewer(platform::U16(file), 1));
  EXPECT_EQ(Recorded("xdg-open"), Args{file});
  // Mode 2 without a "DefaultViewer" setting: the desktop's opener.
  EXPECT_EQ(GetDefaultViewer(), u"xdg-open");
  ASSERT_TRUE(OpenWithViewer(platform::U16(file), 2));
  EXPECT_EQ(Recorded("xdg-open"), Args{file});
  ASSERT_TRUE(SetDefaultViewer(platform::U16(bin_ + "/my-viewer")));
  ASSERT_TRUE(OpenWithViewer(platform::U16(file), 2));
  EXPECT_EQ(Recorded("my-viewer"), Args{file});
  // A viewer that cannot be found must be reported as a failure, with no fallback to the desktop's
  // opener.
  ASSERT_TRUE(SetDefaultViewer(u"no-such-viewer-vb"));
  EXPECT_FALSE(OpenWithViewer(platform::U16(file), 2));
}

TEST_F(ProcessesTest, ElevatedRunsGoThroughPkexecWithTheInstalledPrograms) {
  // The folder has a space and a trailing slash: the program name is appended without doubling the
  // slash, and the path stays one argument.
  ASSERT_TRUE(RegSetString(u"Install_Dir", u"/opt/velmora binder/"));
  const std::vector<std::u16string> args{u"-ii1", u"-vset"};
  ASSERT_TRUE(RunMainProgramElevated(args));
  EXPECT_EQ(Recorded("pkexec"), (Args{"/opt/velmora binder/velmorabinder", "-ii1", "-vset"}));
  const std::vector<std::u16string> helperArgs{u"-vset_virtual_drive_parameters"};
  ASSERT_TRUE(RunHelperElevated(helperArgs));
  EXPECT_EQ(Recorded("pkexec"), (Args{"/opt/velmora binder/vlhelper", "-vset_virtual_drive_parameters"}));
  // The installer path is taken as given, not joined to Install_Dir, and /sleep=3000 is added as a
  // separate argument.
  ASSERT_TRUE(RunInstallerElevated(u"/tmp/setup $(id).run"));
  EXPECT_EQ(Recorded("pkexec"), (Args{"/tmp/setup $(id).run", "/sleep=3000"}));
}

TEST_F(ProcessesTest, WebLinksByKindAndLanguage) {
  struct Case {
    int kind;
    uint16_t language;
    std::u16string link;
  } cases[] = {
      {0, 1033, u"https://www.velmorabinder.example"},
      {3, 1033, u"support@velmorabinder.example"},
      {4, 1033, u"https://www.velmorabinder.example/download.htm"},
      {5, 1033, u"https://www.velmorabinder.example/virtual-drive.htm"},
      {6, 1033, u"https://www.velmorabinder.example"},
      {7, 1033, u"https://www.velmorabinder.example/tutorial/index.htm"},
      {0, 2052, u"https://www.velmorabinder.example/cn/index.htm"},
      {3, 2052, u"support@velmorabinder.example"},
      {4, 2052, u"https://www.velmorabinder.example/cn/download.htm"},
      {6, 2052, u"https://www.velmorabinder.example/cn"},
      {7, 2052, u"https://www.velmorabinder.example/cn/tutorial/index.htm"},
  };
  // The built-in links are checked first, while WebSite and SupportMail are still unset; the
  // settings written below replace the site and the address.
  for (const Case& c : cases) {
    EXPECT_EQ(GetWebLinkForLanguage(c.kind, c.language), c.link) << c.kind << " " << c.language;
  }
  ASSERT_TRUE(RegSetString(u"WebSite", u"https://mirror.example/vb/"));
  ASSERT_TRUE(RegSetString(u"SupportMail", u"help@mirror.example"));
  EXPECT_EQ(GetWebLinkForLanguage(4, 1033), u"https://mirror.example/vb/download.htm");
  EXPECT_EQ(GetWebLinkForLanguage(3, 1033), u"help@mirror.example");
  // Only web addresses are taken from the setting; anything else falls back to the default.
  for (const char16_t* bad : {u"file:///etc/passwd", u"javascript:alert(1)", u"https://x.example/a b", u""}) {
    ASSERT_TRUE(RegSetString(u"WebSite", bad));
    EXPECT_EQ(GetWebLinkForLanguage(0, 1033), kDefaultWebSite) << platform::U8(bad);
  }
  ASSERT_TRUE(RegSetString(u"SupportMail", u"not an address"));
  EXPECT_EQ(GetWebLinkForLanguage(3, 1033), kDefaultSupportMail);
}

// python3's UTF-8 encoding of the code points given in hex.
std::string PythonUtf8(const std::string& hexCodePoints) {
  // The code points are deliberately left unquoted, so the shell splits "61 10000" into two
  // arguments, one for each character. The result travels as hex digits, which keeps the pipe
  // plain ASCII.
  const std::string cmd = "python3 -c 'import sys; sys.stdout.write(\"\".join(chr(int(c, 16)) for c in "
                          "sys.argv[1:]).encode(\"utf-8\").hex())' " +
                          hexCodePoints;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "<no python3>";
  std::string hex;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) hex += buf;
  ::pclose(p);
  std::string bytes;
  // Each pair of digits becomes one byte: "e282ac" gives E2 82 AC.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(Utf8Buffers, EncodingMatchesPythonIncludingSurrogatePairs) {
  struct Case {
    std::u16string text;
    std::string codePoints;
  } cases[] = {
      {u"\u00E9", "e9"},
      {u"\u20AC", "20ac"},
      {u"\U0001F600", "1f600"},
      {u"a\U00010000z\U0010FFFD\u4E2D", "61 10000 7a 10fffd 4e2d"},
  };
  for (const Case& c : cases) {
    const std::string expected = PythonUtf8(c.codePoints);
    std::array<char, 64> buffer{};
    std::size_t n = 0;
    EXPECT_EQ(WideToUtf8(c.text, buffer, &n), 1);
    EXPECT_EQ(std::string(buffer.data(), n), expected) << c.codePoints;
    EXPECT_EQ(WideToUtf8Static(c.text), expected);
    std::array<char16_t, 64> wide{};
    std::size_t units = 0;
    EXPECT_EQ(Utf8ToWide(expected, wide, &units), 1);
    EXPECT_EQ(std::u16string(wide.data(), units), c.text) << c.codePoints;
  }
}

TEST(Utf8Buffers, EncodingNeverSplitsASequenceOrFillsTheLastByte) {
  const std::u16string text = u"a\u00E9\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes
  // Indexed by buffer size, with one byte always held back. Size 4 leaves 3 usable bytes, enough
  // for the 1 + 2 bytes of the first two characters. Size 6 leaves 5, but the next character needs
  // 3 more, so the result stays at 3 until size 7.
  const std::size_t expected[] = {0, 0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (std::size_t size = 0; size < std::size(expected); ++size) {
    // Four extra bytes lie beyond the span handed over. The check from n onwards therefore catches
    // writes past the end as well as any write into the unused part of the span.
    std::vector<char> buffer(size + 4, '#');
    // Starting from 99 shows that the count is written even when nothing fits.
    std::size_t n = 99;
    WideToUtf8(text, std::span<char>(buffer.data(), size), &n);
    EXPECT_EQ(n, expected[size]) << size;
    for (std::size_t i = n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << size << " " << i;
  }
  std::size_t n = 0;
  std::array<char, 8> buffer{};
  // 0xDC00 is a low surrogate with no high one before it; it becomes U+FFFD, and the text after it
  // is still converted.
  WideToUtf8(std::u16string{0xDC00, u'x'}, buffer, &n);
  EXPECT_EQ(std::string(buffer.data(), n), "\xEF\xBF\xBDx");  // a lone surrogate is no character
}

TEST(Utf8Buffers, DecodingBoundsAndBadInput) {
  struct Case {
    std::string in;
    // Room is counted in UTF-16 units, one of which stays free: "abc" in 3 units yields "ab". An
    // invalid byte becomes 0xDC00 plus its value, so C0 gives DCC0.
    std::size_t room;
    std::u16string out;
  } cases[] = {
      {"\xE2\x82\xAC", 8, u"\u20AC"},
      {"\x80", 8, u"\xDC80"},                  // a stray byte is carried as its escape, not dropped
      {"A\xE2\x82", 8, u"A"},                  // the text ends inside a sequence: decoding stops
      {"\xF0\x9F\x98", 8, u""},
      {"ab\xF0\x9F\x98\x80", 4, u"ab"},        // a pair would leave no unit free: not split
      {"ab\xF0\x9F\x98\x80", 5, u"ab\U0001F600"},
      {"abc", 3, u"ab"},
      {std::string("ab\0cd", 5), 8, u"ab"},    // the text ends at its NUL
      {"x\xC0\xAFy", 8, u"x\xDCC0\xDCAFy"},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> buffer(c.room + 2, u'#');
    std::size_t n = 99;
    Utf8ToWide(c.in, std::span<char16_t>(buffer.data(), c.room), &n);
    EXPECT_EQ(std::u16string(buffer.data(), n), c.out) << c.in;
    for (std::size_t i = n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], u'#');
  }
  // Overlong input is cut to what the static buffers hold, and the limits differ: 1022 UTF-16
  // units when decoding, 1023 bytes when encoding.
  EXPECT_EQ(Utf8ToWideStatic(std::string(3000, 'x')).size(), 1022u);
  EXPECT_EQ(WideToUtf8Static(std::u16string(3000, u'x')).size(), 1023u);
}

}  // namespace
