/*
 * Exercises the settings layer by storing values through its setters and checking what the getters
 * return for missing, mistyped, oversized or out-of-range data. The tests built on the fixture
 * work on a private configuration directory, while the two plain placement tests pass byte records
 * straight to the decision and build functions and touch no store. Within a test, steps build on
 * each other: a value stays stored until a later call overwrites it, so the checks for absent
 * values come before the first write. Window placement is covered in layers, first the byte record
 * alone, then its trip through the store, then the console-mode switch that blocks both
 * directions.
 */
#include <gtest/gtest.h>

#include "core/services.h"
#include "core/settings.h"
#include "platform/settings_store.h"
#include "platform/utf.h"
#include "support/scoped_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes settings when
  // there is no private directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  testsupport::PrivateConfigDir config_;
  // Members are initialised in declaration order, so this must stay below config_, whose path it
  // copies.
  const std::string dir_ = config_.str();
};

// Six forked children write 15 rounds each into the same store at once. Every number has its own
// name and value, such as Child3_4 = 3004, so an update lost to another process shows up as the
// 0xFFFFFFFF fallback in the final reads.
TEST_F(SettingsTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kChildren = 6;
  constexpr int kRounds = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int r = 0; r < kRounds; ++r) {
        const std::u16string name = platform::U16("Child" + std::to_string(c) + "_" + std::to_string(r));
        // The call stands before "&& ok" so that short-circuiting can't skip later writes once one
        // has failed.
        ok = RegSetDword(name, static_cast<uint32_t>(c * 1000 + r)) && ok;
        ok = RegSetString(platform::U16("Last" + std::to_string(c)), platform::U16(std::to_string(r))) && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children must have finished before the reads below, or a value not yet written would look
  // like a lost one.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < kChildren; ++c) {
    for (int r = 0; r < kRounds; ++r) {
      const std::u16string name = platform::U16("Child" + std::to_string(c) + "_" + std::to_string(r));
      EXPECT_EQ(RegGetDword(name, 0xFFFFFFFF), static_cast<uint32_t>(c * 1000 + r)) << c << " " << r;
    }
    // Each child rewrites its own "Last" value in round order, so the text left at the end is
    // "14".
    EXPECT_EQ(RegGetString(platform::U16("Last" + std::to_string(c))), platform::U16(std::to_string(kRounds - 1)));
  }
}

// The limit counts UTF-16 units, not characters: 511 units take 1022 bytes, or 1024 with a
// terminating unit, and one unit more makes the value unreadable. Storing still succeeds for the
// long texts; only the read reports them as missing.
TEST_F(SettingsTest, StringsLongerThan1024BytesOfUtf16ReadAsMissing) {
  struct Case {
    std::u16string text;
    bool readable;
  };
  std::u16string emoji255;
  // Each emoji is a surrogate pair, so 255 of them make 510 units and the table can reach 511 or
  // 512 with one more character.
  for (int i = 0; i < 255; ++i) emoji255 += u"\U0001F600";
  const Case cases[] = {
      {std::u16string(511, u'x'), true},
      {std::u16string(512, u'x'), false},
      {std::u16string(600, u'x'), false},
      {emoji255 + u"x", true},              // 511 units, though only 256 characters
      {emoji255 + u"\U0001F600", false},    // 512 units
      {u"", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(RegSetString(u"Text", c.text));
    const auto got = RegGetString(u"Text");
    // An empty text counts as present, so has_value() must be true for it too.
    EXPECT_EQ(got.has_value(), c.readable) << c.text.size();
    if (c.readable && got) {
      EXPECT_EQ(*got, c.text);
    }
  }
}

TEST_F(SettingsTest, ValuesOfAnotherTypeOrKeyAreMissing) {
  ASSERT_TRUE(RegSetDword(u"Number", 7));
  ASSERT_TRUE(RegSetString(u"Text", u"7"));
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(RegSetBinary(u"Bytes", bytes));
  EXPECT_FALSE(RegGetString(u"Number"));
  // The text "7" is not converted to a number; the caller's default comes back instead.
  EXPECT_EQ(RegGetDword(u"Text", 99), 99u);
  std::array<uint8_t, 3> buffer{};
  EXPECT_FALSE(RegGetBinary(u"Text", buffer));
  std::size_t n = 0;
  EXPECT_TRUE(RegGetBinary(u"Bytes", buffer, {}, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buffer, (std::array<uint8_t, 3>{1, 2, 3}));
  std::array<uint8_t, 2> small{};
  EXPECT_FALSE(RegGetBinary(u"Bytes", small));  // does not fit: not read, as with a too-small buffer

  const std::u16string_view drive = u"Software\\Velmorabinder\\Virtual Drive";
  // The same name under another key is a separate value: writing 8 here leaves the 7 under the
  // default key alone.
  ASSERT_TRUE(RegSetDword(u"Number", 8, drive));
  EXPECT_EQ(RegGetDword(u"Number", 0, drive), 8u);
  EXPECT_EQ(RegGetDword(u"Number", 0), 7u);
  EXPECT_EQ(RegGetDword(u"Number", 0, u"Software\\Other"), 0u);
}

// A value outside the range yields the default and is not clamped: 200 and 129 give 8, not 128,
// while both limits, 8 and 128, are accepted. The case with nothing stored has to come first,
// because no later step removes the value.
TEST_F(SettingsTest, RangedReadsCompareUnsigned) {
  struct Case {
    std::optional<uint32_t> stored;
    uint32_t expected;
  } cases[] = {{std::nullopt, 8}, {200, 8}, {0xFFFFFFFF, 8}, {0, 8}, {7, 8}, {8, 8}, {64, 64}, {128, 128}, {129, 8}};
  for (const Case& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(SetSetting(u"BurnBuffer", *c.stored));
    }
    EXPECT_EQ(GetSettingInRange(u"BurnBuffer", 8, 8, 128), c.expected) << (c.stored ? *c.stored : 0);
  }
  // The "OggEncodeQuality" range spans the high half-words.
  ASSERT_TRUE(SetSetting(u"OggEncodeQuality", 0x3001F4));
  EXPECT_EQ(GetSettingInRange(u"OggEncodeQuality", 0x101770, 0x100000, 0x3001F4), 0x3001F4u);
  // One above the inclusive upper limit, so the default 0x101770 comes back.
  ASSERT_TRUE(SetSetting(u"OggEncodeQuality", 0x3001F5));
  EXPECT_EQ(GetSettingInRange(u"OggEncodeQuality", 0x101770, 0x100000, 0x3001F4), 0x101770u);
}

// The compression level sits in the top byte of the status word. A stored 7 reads as level 0, and
// setting level 2 replaces the old bits rather than adding to them: 0x07060105 becomes 0x02060105,
// with the low 24 bits unchanged.
TEST_F(SettingsTest, StatusWordDefaultsAndCompressionField) {
  EXPECT_EQ(GetStatusFlags(), 5u);
  EXPECT_EQ(GetCompressionLevel(), 0u);
  ASSERT_TRUE(SetStatusFlags(0x07060105));  // compression 7, bits 17 and 18 set, shuffle, skin 5
  EXPECT_EQ(GetCompressionLevel(), 0u);
  ASSERT_TRUE(SetCompressionLevel(2));
  EXPECT_EQ(GetCompressionLevel(), 2u);
  EXPECT_EQ(GetStatusFlags(), 0x02060105u);  // every other bit kept
  ASSERT_TRUE(SetCompressionLevel(1));
  EXPECT_EQ(GetStatusFlags(), 0x01060105u);
}

TEST_F(SettingsTest, NamedStringSettings) {
  EXPECT_EQ(GetAudioFileNameFormat(), u"|#-|t");
  // Storing an empty format succeeds but reads back as the default, unlike RegGetString, which
  // returns an empty text as it is.
  ASSERT_TRUE(SetAudioFileNameFormat(u""));
  EXPECT_EQ(GetAudioFileNameFormat(), u"|#-|t");
  ASSERT_TRUE(SetAudioFileNameFormat(u"|t"));
  EXPECT_EQ(GetAudioFileNameFormat(), u"|t");
  EXPECT_FALSE(GetCustomSkinPath());
  ASSERT_TRUE(SetCustomSkinPath(u"/home/u/skin \u00E9.png"));
  EXPECT_EQ(GetCustomSkinPath(), u"/home/u/skin \u00E9.png");
}

// The sources are filled from lowest to highest priority, so each step shows the new one
// overriding the last. The trailing slash of a stored path is dropped on reading.
TEST_F(SettingsTest, InstallDirPrefersMachineThenUserThenProgramFolder) {
  char exe[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string programFolder = fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path().string();
  EXPECT_EQ(platform::U8(GetInstallDir()), programFolder);

  ASSERT_TRUE(RegSetString(u"Install_Dir", u"/opt/user/"));
  EXPECT_EQ(GetInstallDir(), u"/opt/user");
  ASSERT_TRUE(platform::WriteHiveValue(platform::Hive::kLocalMachine, kSettingsKey, u"Install_Dir",
                                       platform::MakeStringValue(u"")));
  EXPECT_EQ(GetInstallDir(), u"/opt/user");  // empty machine value falls through
  ASSERT_TRUE(platform::WriteHiveValue(platform::Hive::kLocalMachine, kSettingsKey, u"Install_Dir",
                                       platform::MakeStringValue(u"/opt/machine")));
  EXPECT_EQ(GetInstallDir(), u"/opt/machine");
}

TEST_F(SettingsTest, TrustedLibraryPathsAreOwnedRegularFilesNobodyElseCanWrite) {
  const std::string lib = dir_ + "/lib.so";
  std::ofstream(lib) << "x";
  const std::string link = dir_ + "/link.so";
  // The link must get the same verdict as its target, so permissions are judged on the file it
  // leads to.
  ASSERT_EQ(::symlink(lib.c_str(), link.c_str()), 0);
  struct Case {
    mode_t mode;
    bool trusted;
  } cases[] = {{0644, true}, {0755, true}, {0600, true}, {0664, false}, {0646, false}, {0666, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(lib.c_str(), c.mode), 0);
    EXPECT_EQ(IsTrustedLibraryPath(platform::U16(lib)), c.trusted) << std::oct << c.mode;
    EXPECT_EQ(IsTrustedLibraryPath(platform::U16(link)), c.trusted) << std::oct << c.mode;
  }
  EXPECT_FALSE(IsTrustedLibraryPath(platform::U16(dir_)));  // a folder
  EXPECT_FALSE(IsTrustedLibraryPath(platform::U16(dir_ + "/missing.so")));
  EXPECT_FALSE(IsTrustedLibraryPath(u""));
  EXPECT_TRUE(IsTrustedLibraryPath(u"/bin/sh"));  // root's own
  // The loop ended on mode 0666; going back to an accepted mode leaves ownership as the only
  // reason for the refusal below.
  ASSERT_EQ(::chmod(lib.c_str(), 0644), 0);
  // Giving a file to another user needs root, so this check runs only then.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(lib.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(IsTrustedLibraryPath(platform::U16(lib)));
  }
}

// The stored number is inverted: 1 means off and 0 means on. Applying the setting writes 1 when
// nothing is stored and keeps an existing 0. The default of 99 tells a stored value from a missing
// one.
TEST_F(SettingsTest, ShellIntegrationIsOnlyStoredAndMissingMeansOff) {
  EXPECT_FALSE(IsShellIntegrationOn());
  ApplyShellIntegrationSetting();
  EXPECT_EQ(RegGetDword(u"ShellIntegration", 99), 1u);
  RegisterShellExtension(true);
  EXPECT_EQ(RegGetDword(u"ShellIntegration", 99), 0u);
  EXPECT_TRUE(IsShellIntegrationOn());
  ApplyShellIntegrationSetting();
  EXPECT_TRUE(IsShellIntegrationOn());
}

// A normal rectangle needs a left edge on the desktop, sides of at least 50 and no larger than the
// desktop, and may overhang right or bottom by up to 10: 1130 + 800 = 1930 passes on a 1920
// desktop, 1931 does not. The maximised flag makes a record usable even with a rectangle that
// would fail.
TEST(MainWindowPlacement, SavedRectangleIsUsedOnlyWhenItFitsTheDesktop) {
  const ScreenRect desktop{0, 0, 1920, 1080};
  auto record = [](int32_t l, int32_t t, int32_t w, int32_t h, int32_t max) {
    std::array<uint8_t, kPlacementRecordSize> r{};
    const int32_t fields[] = {l, t, w, h, max};
    for (std::size_t f = 0; f < 5; ++f) {
      // Splits each field into four bytes, lowest first. The unsigned cast gives negative values
      // their two's complement bytes, so -1 becomes four 0xFF.
      for (std::size_t b = 0; b < 4; ++b) r[f * 4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[f]) >> (8 * b));
    }
    return r;
  };
  struct Case {
    std::array<uint8_t, kPlacementRecordSize> rec;
    bool used;
    const char* what;
  } cases[] = {
      {record(100, 100, 800, 600, 0), true, "ordinary"},
      {record(100, 100, 40, 600, 0), false, "40 wide"},
      {record(100, 100, 50, 50, 0), true, "smallest"},
      {record(1130, 100, 800, 600, 0), true, "10 beyond the right edge"},
      {record(1131, 100, 800, 600, 0), false, "11 beyond the right edge"},
      {record(100, 490, 800, 600, 0), true, "10 beyond the bottom"},
      {record(100, 491, 800, 600, 0), false, "11 beyond the bottom"},
      {record(-1, 100, 800, 600, 0), false, "left of the desktop"},
      {record(0, 0, 1921, 600, 0), false, "wider than the desktop"},
      {record(-5000, -5000, 10, 10, 1), true, "maximised"},
      {record(INT32_MAX, 0, INT32_MAX, 100, 0), false, "sums that overflow 32 bits"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideMainWindowPlacement(c.rec, desktop).useSaved, c.used) << c.what;
  }
  // Short or missing records read as zeros: nothing to use.
  EXPECT_FALSE(DecideMainWindowPlacement({}, desktop).useSaved);
  // These eight bytes hold just left = 100 and top = 100, which leaves the width at 0, below the
  // minimum.
  const std::array<uint8_t, 8> partial{100, 0, 0, 0, 100, 0, 0, 0};
  EXPECT_FALSE(DecideMainWindowPlacement(partial, desktop).useSaved);
}

TEST(MainWindowPlacement, RecordIsFiveLittleEndianIntegers) {
  NormalPlacement kept{10, 20, 300, 400};
  // The rectangle is given as edges but stored as sizes: 1000 - (-8) = 1008 is 0x03F0 and 700 - 2
  // = 698 is 0x02BA. The call also updates kept, which the maximised record below relies on.
  const auto normal = BuildMainWindowPlacementRecord(false, ScreenRect{-8, 2, 1000, 700}, kept);
  EXPECT_EQ(normal, (std::array<uint8_t, 20>{0xF8, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0xF0, 0x03, 0, 0, 0xBA, 0x02, 0, 0,
                                              0, 0, 0, 0}));
  EXPECT_EQ(kept.width, 1008);
  // Maximised: the kept normal rectangle is stored with the flag, whatever the window's size.
  const auto maximised = BuildMainWindowPlacementRecord(true, ScreenRect{0, 0, 1920, 1080}, kept);
  EXPECT_EQ(maximised, (std::array<uint8_t, 20>{0xF8, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 0xF0, 0x03, 0, 0, 0xBA, 0x02, 0,
                                                 0, 1, 0, 0, 0}));
  const PlacementDecision d = DecideMainWindowPlacement(maximised, ScreenRect{0, 0, 1920, 1080});
  EXPECT_TRUE(d.maximised);
  EXPECT_EQ(d.kept.left, -8);
  EXPECT_EQ(d.kept.height, 698);
}

TEST_F(SettingsTest, PlacementSurvivesTheStore) {
  NormalPlacement kept;
  ASSERT_TRUE(StoreMainWindowPlacement(false, ScreenRect{100, 50, 900, 650}, kept));
  const PlacementDecision d = LoadMainWindowPlacement(ScreenRect{0, 0, 1920, 1080});
  EXPECT_TRUE(d.useSaved);
  EXPECT_FALSE(d.maximised);
  EXPECT_EQ(d.kept.left, 100);
  EXPECT_EQ(d.kept.top, 50);
  EXPECT_EQ(d.kept.width, 800);
  EXPECT_EQ(d.kept.height, 600);
  // A record too big for the 255-byte buffer is not read at all.
  std::vector<uint8_t> big(300, 0);
  // This replaces the good record stored above under the same name, so a refusal can't come from
  // an empty store.
  ASSERT_TRUE(RegSetBinary(u"MainWindow", big));
  EXPECT_FALSE(LoadMainWindowPlacement(ScreenRect{0, 0, 1920, 1080}).useSaved);
}

TEST_F(SettingsTest, PlacementIsNeitherReadNorWrittenInConsoleMode) {
  NormalPlacement kept;
  ASSERT_TRUE(StoreMainWindowPlacement(false, ScreenRect{100, 50, 900, 650}, kept));
  g_consoleMode = true;
  EXPECT_FALSE(LoadMainWindowPlacement(ScreenRect{0, 0, 1920, 1080}).useSaved);
  // The 60 x 60 rectangle would be valid if stored, so the width of 800 read at the end proves
  // that the earlier record was left alone.
  EXPECT_FALSE(StoreMainWindowPlacement(false, ScreenRect{0, 0, 60, 60}, kept));
  // The flag is global to the process and must be cleared for the reads below and for later tests.
  g_consoleMode = false;
  const PlacementDecision d = LoadMainWindowPlacement(ScreenRect{0, 0, 1920, 1080});
  EXPECT_TRUE(d.useSaved);
  EXPECT_EQ(d.kept.width, 800);
}

}  // namespace
