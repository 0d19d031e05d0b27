/*
 * Exercises the settings store, which keeps a registry hive as a text file in the registry export
 * format. The fixture gives it a private config folder; tests either write through WriteHiveValue
 * and inspect the file, or plant a file by hand and read it through ReadHiveValue. A write carries
 * over what could be read from the existing file, so the tests on damaged or oversized input also
 * check what a following write keeps or refuses. Two tests stand outside the fixture: one parses
 * text in memory, the other sets the config variables itself.
 */
#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "platform/utf.h"
#include "support/scoped_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Points the store at a fresh folder for the test's duration.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<uint8_t> Data(const std::optional<RegValue>& v) {
    return v ? v->data : std::vector<uint8_t>{0xEE, 0xEE, 0xEE};  // marks a missing value
  }
  static std::u16string Str(const std::optional<RegValue>& v) { return v ? StringFromValue(*v) : u"<missing>"; }

  testsupport::PrivateConfigDir config_;
  // Must stay below config_: members are initialised in declaration order, and this one reads
  // config_.
  const std::string dir_ = config_.str();
};

constexpr std::u16string_view kKey = u"Software\\Velmorabinder";

TEST_F(SettingsStoreTest, WritesTheRegistryExportFormatAndReadsItBack) {
  ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, u"Plain", MakeStringValue(u"C:\\a \"b\" \u00E9\U0001F600")));
  ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, u"Status", MakeDwordValue(0x0100002A)));
  const std::vector<uint8_t> small{0x01, 0xAB};
  ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, u"Small", MakeBinaryValue(small)));

  const std::string text = ReadFile("hkcu.reg");
  // Matching from byte 0 also shows that the store writes no byte order mark and ends these lines
  // with a bare LF.
  EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n"))
      << text;
  // Backslashes and quotes gain a backslash, while non-ASCII text goes out as UTF-8: U+1F600, a
  // surrogate pair in memory, must become the single sequence F0 9F 98 80 rather than two encoded
  // halves.
  EXPECT_NE(text.find("\"Plain\"=\"C:\\\\a \\\"b\\\" \xC3\xA9\xF0\x9F\x98\x80\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Status\"=dword:0100002a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Small\"=hex:01,ab\n"), std::string::npos) << text;

  // Lookups ignore the case of value names, so "plain" finds what was written as "Plain".
  EXPECT_EQ(Str(ReadHiveValue(Hive::kCurrentUser, kKey, u"plain")), u"C:\\a \"b\" \u00E9\U0001F600");
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, kKey, u"STATUS")), MakeDwordValue(0x0100002A).data);
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, kKey, u"Small")), small);
  // Other hives are other files.
  EXPECT_FALSE(ReadHiveValue(Hive::kLocalMachine, kKey, u"Status"));
  ASSERT_TRUE(WriteHiveValue(Hive::kLocalMachine, kKey, u"Install_Dir", MakeStringValue(u"/opt/vb")));
  EXPECT_NE(ReadFile("hklm.reg").find("[HKEY_LOCAL_MACHINE\\Software\\Velmorabinder]"), std::string::npos);
}

TEST_F(SettingsStoreTest, ValuesThatCannotBeQuotedRoundTripWithoutAddingLines) {
  struct Case {
    std::u16string name;
    RegValue value;
  };
  std::vector<uint8_t> big(1000);
  // 7 is odd, so the low byte runs through all 256 values before repeating: i = 36 gives 252, i =
  // 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // The first two have no faithful quoted form: a raw line break would end the line and let the
  // next one pass for a key header, and 0xD800 without a partner has no UTF-8 encoding.
  const Case cases[] = {
      {u"NewLines", MakeStringValue(u"line1\n[HKEY_CURRENT_USER\\Evil]\n\"x\"=dword:1")},
      {u"LoneSurrogate", MakeStringValue(std::u16string{u'a', 0xD800, u'b'})},
      {u"Big", MakeBinaryValue(big)},
      {u"Multi", RegValue{7, {'a', 0, 0, 0, 0, 0}}},
      {u"Empty", MakeBinaryValue({})},
      {u"Name \"with\" \\ quotes", MakeDwordValue(1)},
  };
  // All cases are written before the first is read, so later writes must also carry the earlier
  // values through unchanged.
  for (const Case& c : cases) ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, c.name, c.value));
  for (const Case& c : cases) {
    const auto got = ReadHiveValue(Hive::kCurrentUser, kKey, c.name);
    ASSERT_TRUE(got) << Utf16ToUtf8(c.name);
    // The type is compared as well, since a string stored as hex bytes could otherwise come back
    // as plain binary with the same data.
    EXPECT_EQ(got->type, c.value.type) << Utf16ToUtf8(c.name);
    EXPECT_EQ(got->data, c.value.data) << Utf16ToUtf8(c.name);
  }
  const std::string text = ReadFile("hkcu.reg");
  EXPECT_EQ(text.find("[HKEY_CURRENT_USER\\Evil]"), std::string::npos);
  // The number in parentheses is the value type; 61,00 are the first two data bytes, 'a' and 0.
  EXPECT_NE(text.find("\"Multi\"=hex(7):61,00"), std::string::npos) << text;
  EXPECT_EQ(ParseHiveText(text).keys.size(), 1u);
  // Long binaries wrap as export tools do, keeping lines short.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 100u);
}

TEST_F(SettingsStoreTest, ReadsHandWrittenExportFiles) {
  // Mixes what an editor or export tool may leave behind: a byte order mark, CRLF line ends, a
  // comment, a key in another case, spaces around "=" and a wrapped hex value.
  WriteFile("hkcu.reg",
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
            "; a comment\r\n"
            "[hkey_current_user\\software\\VELMORABINDER]\r\n"
            "@=\"default\"\r\n"
            "\"Text\" = \"x\\\\y\"\r\n"
            "\"Wrapped\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "\"Twice\"=dword:1\r\n"
            "[HKEY_CURRENT_USER\\Software\\Velmorabinder\\Virtual Drive]\r\n"
            "\"Twice\"=dword:00000005\r\n"
            "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\r\n"
            "\"Twice\"=dword:00000002\r\n");
  // The "@" entry is the key's default value, which callers ask for with an empty name.
  EXPECT_EQ(Str(ReadHiveValue(Hive::kCurrentUser, kKey, u"")), u"default");
  EXPECT_EQ(Str(ReadHiveValue(Hive::kCurrentUser, kKey, u"Text")), u"x\\y");
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, kKey, u"Wrapped")), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Both headers for this key, though spelled in different case, feed one key, and the later line
  // wins: 1 is replaced by 2. The 5 in between belongs to the subkey.
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, kKey, u"Twice")), MakeDwordValue(2).data);
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, u"Software\\Velmorabinder\\Virtual Drive", u"Twice")),
            MakeDwordValue(5).data);
}

TEST_F(SettingsStoreTest, CorruptFilesLoseOnlyTheirBrokenLines) {
  // Apart from the lines that are wrong in themselves, such as a dword of nine digits where 32
  // bits hold eight, some values are lost by position: "Orphan" precedes any key, and
  // "AfterDeleteKey" follows a delete header, which opens no key to put it in.
  std::string text =
      "Windows Registry Editor Version 5.00\n"
      "\"Orphan\"=dword:00000001\n"  // before any key
      "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n"
      "\"Unterminated=\"x\n"
      "\"BadEscape\"=\"a\\nb\"\n"
      "\"BadDword\"=dword:123456789\n"
      "\"BadHex\"=hex:1,zz\n"
      "\"BadType\"=hex(zz):01\n"
      "\"Trailing\"=\"a\"junk\n"
      "\"Deleted\"=-\n"
      "\"CutWrap\"=hex:01,\\\n"
      "[HKEY_CURRENT_USER\\Software\\Velmorabinder\\Sub]\n"  // ends the broken wrap, still a key
      "\"InSub\"=dword:00000009\n"
      "[-HKEY_CURRENT_USER\\Software\\Velmorabinder]\n"
      "\"AfterDeleteKey\"=dword:00000001\n"
      "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n"
      "\"Long\"=\"" +
      std::string(kMaxHiveLineBytes, 'x') +
      "\"\n"
      "\"Good\"=\"yes\"\n";
  // Added by push_back because appending a C string stops at its first NUL.
  text.push_back('\0');
  text.append("\xFF\xFE garbage \x01\n");
  text.append("\"EndsInWrap\"=hex:07,\\\n");
  WriteFile("hkcu.reg", text);
  for (const char16_t* name : {u"Orphan", u"Unterminated", u"BadEscape", u"BadDword", u"BadHex", u"BadType",
                               u"Trailing", u"Deleted", u"AfterDeleteKey", u"Long", u"CutWrap"}) {
    EXPECT_FALSE(ReadHiveValue(Hive::kCurrentUser, kKey, name)) << Utf16ToUtf8(name);
  }
  EXPECT_EQ(Str(ReadHiveValue(Hive::kCurrentUser, kKey, u"Good")), u"yes");
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, u"Software\\Velmorabinder\\Sub", u"InSub")),
            MakeDwordValue(9).data);
  // A wrap cut off by the end of the file keeps the bytes read so far, unlike "CutWrap", whose
  // continuation runs into a key header and is dropped.
  EXPECT_EQ(Data(ReadHiveValue(Hive::kCurrentUser, kKey, u"EndsInWrap")), std::vector<uint8_t>{7});

  // A write keeps what could be read and drops the rest.
  ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, u"New", MakeDwordValue(3)));
  EXPECT_EQ(Str(ReadHiveValue(Hive::kCurrentUser, kKey, u"Good")), u"yes");
  EXPECT_TRUE(ReadHiveValue(Hive::kCurrentUser, kKey, u"New"));
}

TEST_F(SettingsStoreTest, HugeContinuedValueIsCappedNotGrown) {
  std::string text = "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n\"Huge\"=hex:00,\\\n";
  std::string row;
  for (int i = 0; i < 1000; ++i) row += "00,";
  // A data byte takes three characters, so the loop below sizes the text by three times the cap,
  // with 10000 characters to spare for the row ends.
  row += "\\\n";
  while (text.size() < kMaxValueDataBytes * 3 + 10000) text += row;
  text += "  00\n\"After\"=dword:00000001\n";
  WriteFile("hkcu.reg", text);
  // The oversized value is dropped whole rather than cut to the cap, and the parser still finds
  // the end of the wrap, or "After" would be lost too.
  EXPECT_FALSE(ReadHiveValue(Hive::kCurrentUser, kKey, u"Huge"));
  EXPECT_TRUE(ReadHiveValue(Hive::kCurrentUser, kKey, u"After"));
}

TEST(SettingsStoreParse, ManyKeysAndValuesParseInOnePass) {
  // Quadratic lookups would turn this file into a hang; the parser indexes as it goes.
  constexpr int kCount = 60000;
  std::string text = "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n";
  for (int i = 0; i < kCount; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  for (int i = 0; i < kCount; ++i) text += "[HKEY_CURRENT_USER\\k" + std::to_string(i) + "]\n\"x\"=dword:00000002\n";
  text += "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n\"v0\"=dword:00000003\n";
  const HiveContents hive = ParseHiveText(text);
  // The 60000 "k" keys plus the first one. Reopening the first key at the end of the text adds
  // neither a key nor a value; it changes v0 from 1 to 3.
  EXPECT_EQ(hive.keys.size(), kCount + 1u);
  EXPECT_EQ(hive.keys.front().values.size(), static_cast<std::size_t>(kCount));
  const RegValue* last = FindValue(hive, u"HKEY_CURRENT_USER\\k59999", u"x");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->data, MakeDwordValue(2).data);
  const RegValue* first = FindValue(hive, u"HKEY_CURRENT_USER\\Software\\Velmorabinder", u"V0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->data, MakeDwordValue(3).data);
}

TEST_F(SettingsStoreTest, WriteRefusesToReplaceAFileItCannotRead) {
  const std::string path = dir_ + "/hkcu.reg";
  WriteFile("hkcu.reg", "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\n\"Keep\"=dword:00000001\n");
  // Growing a file with truncate fills it with zero bytes, so the "Keep" line stays intact at the
  // start while the size is one byte over the limit.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxHiveFileBytes) + 1), 0);
  // Treating the unreadable file as empty would replace it with one holding just "New" and lose
  // "Keep"; the unchanged size below shows it was left alone.
  EXPECT_FALSE(WriteHiveValue(Hive::kCurrentUser, kKey, u"New", MakeDwordValue(1)));
  EXPECT_EQ(fs::file_size(path), kMaxHiveFileBytes + 1);
  EXPECT_FALSE(ReadHiveValue(Hive::kCurrentUser, kKey, u"Keep"));
}

TEST_F(SettingsStoreTest, WriteReplacesTheFileByRenameAndLeavesNoTemporaryFiles) {
  ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, u"A", MakeDwordValue(1)));
  struct stat before {};
  ASSERT_EQ(::stat((dir_ + "/hkcu.reg").c_str(), &before), 0);
  // A reader holding the old file keeps seeing the old contents.
  std::ifstream oldReader(dir_ + "/hkcu.reg");
  ASSERT_TRUE(WriteHiveValue(Hive::kCurrentUser, kKey, u"B", MakeDwordValue(2)));
  ASSERT_TRUE(DeleteHiveValue(Hive::kCurrentUser, kKey, u"A"));
  struct stat after {};
  ASSERT_EQ(::stat((dir_ + "/hkcu.reg").c_str(), &after), 0);
  // oldReader still holds the first file open, so its inode number cannot be reused and differing
  // numbers do prove a replacement.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::stringstream old;
  old << oldReader.rdbuf();
  EXPECT_EQ(old.str().find("\"B\""), std::string::npos);
  EXPECT_FALSE(ReadHiveValue(Hive::kCurrentUser, kKey, u"A"));
  EXPECT_TRUE(ReadHiveValue(Hive::kCurrentUser, kKey, u"B"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order. The lock file is expected to remain beside the hive.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hkcu.lock", "hkcu.reg"}));
}

TEST_F(SettingsStoreTest, RefusesNamesThatWouldBreakTheFile) {
  EXPECT_FALSE(WriteHiveValue(Hive::kCurrentUser, kKey, u"a\nb", MakeDwordValue(1)));
  // Written as is, this key would close its header early and start a second one, [y].
  EXPECT_FALSE(WriteHiveValue(Hive::kCurrentUser, u"Software\\x\r\n[y]", u"a", MakeDwordValue(1)));
  EXPECT_FALSE(fs::exists(dir_ + "/hkcu.reg"));
}

TEST(SettingsConfigDir, FollowsTheOverrideThenXdgThenHome) {
  struct Env {
    const char* name;
    std::optional<std::string> old;
  } env[] = {{"VELMORABINDER_CONFIG_DIR", {}}, {"XDG_CONFIG_HOME", {}}, {"HOME", {}}};
  // Saved before the first setenv, as all three variables are overwritten below.
  for (auto& e : env) {
    if (const char* v = std::getenv(e.name)) e.old = v;
  }
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  ::setenv("VELMORABINDER_CONFIG_DIR", "/override", 1);
  EXPECT_EQ(SettingsConfigDir(), "/override");
  EXPECT_EQ(HiveFilePath(Hive::kClassesRoot), "/override/hkcr.reg");
  ::unsetenv("VELMORABINDER_CONFIG_DIR");
  EXPECT_EQ(SettingsConfigDir(), "/xdg/velmorabinder");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(SettingsConfigDir(), "/home/someone/.config/velmorabinder");
  // The checks above are EXPECTs, which do not leave the test on failure, so this restore is still
  // reached.
  for (auto& e : env) {
    if (e.old) {
      ::setenv(e.name, e.old->c_str(), 1);
    } else {
      ::unsetenv(e.name);
    }
  }
}

}  // namespace
