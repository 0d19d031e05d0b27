// Language files written by an independent generator (tests/core/lang_file_gen.py, Python's
// zlib.crc32 for the check value) are loaded, looked up, listed and switched; malformed ones
// are refused; translations whose printf arguments differ from the English text are not used.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/language.h"
#include "core/language_format.h"
#include "core/language_ui.h"
#include "core/settings.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;

class LanguageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vb-lang-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "Lang");
    fs::create_directory(dir_ / "config");
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    SetLoadedLanguage(nullptr);
    g_languageList.clear();
    g_currentLanguageIndex = -1;
    ::unsetenv("VELMORABINDER_CONFIG_DIR");
    fs::remove_all(dir_);
  }

  // Runs the generator on a JSON description; returns the written file's path.
  fs::path Generate(const std::string& name, const std::string& json) {
    fs::path request = dir_ / (name + ".json");
    std::ofstream(request) << json;
    fs::path out = dir_ / "Lang" / name;
    std::string cmd = "python3 " VB_TEST_SOURCE_DIR "/core/lang_file_gen.py '" + request.string() +
                      "' '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(request);
    return out;
  }

  // Runs the generator once on a JSON list of specs that name their own outputs.
  void GenerateBatch(const std::string& json) {
    fs::path request = dir_ / "batch.json";
    std::ofstream(request) << json;
    std::string cmd = "python3 " VB_TEST_SOURCE_DIR "/core/lang_file_gen.py '" + request.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(request);
  }

  std::unique_ptr<LanguageTable> Load(const fs::path& path) {
    return LoadLanguageFile(platform::U16(path.string()));
  }

  // A small language: id, names, and one string.
  static std::string Simple(int id, const std::string& name, const std::string& text = "x") {
    return R"({"records": [{"field": 1, "u16": )" + std::to_string(id) +
           R"(}, {"field": 2, "text": ")" + name + R"("}, {"field": 5, "text": "N)" + name +
           R"("}, {"strings": [[100, ")" + text + R"("]]}]})";
  }

  fs::path dir_;
};

constexpr const char* kGerman = R"({"records": [
  {"field": 1, "u16": 1031},
  {"field": 2, "text": "German"},
  {"field": 5, "text": "Deutsch"},
  {"field": 3, "text": "DejaVu Sans"},
  {"field": 4, "u32": 9},
  {"strings": [[100, "Hallo \u00e4\ud83d\ude00"], [101, ""], [102, "Datei %s hat %d Bytes"],
               [103, "%d Bytes in %s"], [104, "%n"], [105, "%-12s: %5lld"], [106, "50 % mehr"],
               [30870, "Gut"], [30880, "Abbrechen"], [10, "  Neu"]]},
  {"controls": [[1000, "Knopf"], [1001, ""], [65535, "|0", "&Datei"], [65535, "|0|1", "&Extras"]],
   "dialog": 300},
  {"controls": [[32900, "Befehl"], [32776, "Nicht benutzt"]], "dialog": 128}
]})";

TEST_F(LanguageFiles, LoadsEveryRecordKind) {
  auto table = Load(Generate("de.lng", kGerman));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->languageId, 1031);
  EXPECT_EQ(table->name, u"German");
  EXPECT_EQ(table->nativeName, u"Deutsch");
  EXPECT_EQ(table->fontFace, u"DejaVu Sans");
  EXPECT_EQ(table->fontSize, 9u);
  EXPECT_EQ(table->entries.size(), 16u);
  ASSERT_NE(FindLangString(*table, 100), nullptr);
  EXPECT_EQ(*FindLangString(*table, 100), u"Hallo \u00e4\U0001F600");
  EXPECT_EQ(FindLangString(*table, 999), nullptr);
  ASSERT_NE(FindLangControlText(*table, 300, 1000), nullptr);
  EXPECT_EQ(*FindLangControlText(*table, 300, 1000), u"Knopf");
  EXPECT_EQ(FindLangControlText(*table, 301, 1000), nullptr);
  // Key entries are not found by control id, control entries are not found by key.
  EXPECT_EQ(FindLangControlText(*table, 300, 0xFFFF), nullptr);
  ASSERT_NE(FindLangKeyText(*table, 300, u"|0|1"), nullptr);
  EXPECT_EQ(*FindLangKeyText(*table, 300, u"|0|1"), u"&Extras");
  EXPECT_EQ(FindLangKeyText(*table, 300, u"|0|2"), nullptr);
  // String-table entries are not control texts of a dialog.
  EXPECT_EQ(FindLangControlText(*table, 0, 100), nullptr);
}

TEST_F(LanguageFiles, MalformedFilesAreRefused) {
  struct Case {
    const char* what;
    std::string json;
  };
  const std::string strings = R"({"strings": [[100, "a"], [101, "b"]]})";
  const Case cases[] = {
      {"check value without the +1", R"({"crcDelta": 0, "records": [)" + strings + "]}"},
      {"wrong magic", R"({"magic": "LANH", "records": [)" + strings + "]}"},
      {"header size 16", R"({"headerSize": 16, "records": [)" + strings + "]}"},
      {"version 3", R"({"version": 3, "records": [)" + strings + "]}"},
      {"more entries than the header count", R"({"count": 1, "records": [)" + strings + "]}"},
      {"huge header count, records short", R"({"count": 4294967295, "records": [{"strings": [[1, "a"]], "count": 4095}]})"},
      {"dialog id 1", R"({"records": [{"controls": [[5, "a"]], "dialog": 1}]})"},
      {"dialog id 0", R"({"records": [{"controls": [[5, "a"]], "dialog": 0}]})"},
      {"record type 0x30", R"({"records": [{"raw": "300000"}]})"},
      {"record type 0x50", R"({"records": [)" + strings + R"(, {"raw": "50"}]})"},
      {"header field 6", R"({"records": [{"field": 6, "raw": "0000"}]})"},
      {"header field 0", R"({"records": [{"field": 0, "raw": "0000"}]})"},
      {"text without terminator", R"({"terminate": false, "records": [)" + strings + "]}"},
      {"run cut inside an id", R"({"truncate": 5, "records": [)" + strings + "]}"},
      {"run count over its items", R"({"records": [{"strings": [[1, "a"]], "count": 2}]})"},
      {"u32 field cut short", R"({"records": [{"field": 4, "raw": "0900"}]})"},
      {"64-unit name", R"({"records": [{"field": 2, "text": ")" + std::string(64, 'n') + R"("}]})"},
      {"64-unit font face", R"({"records": [{"field": 3, "text": ")" + std::string(64, 'f') + R"("}]})"},
      {"key without its text", R"({"truncate": 2, "records": [{"controls": [[65535, "|0", ""]], "dialog": 5}]})"},
      {"lone count byte", R"({"records": [{"raw": "20"}]})"},
  };
  std::string batch = "[";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string request = cases[i].json;
    request.insert(1, R"("out": ")" + (dir_ / ("bad" + std::to_string(i) + ".lng")).string() + R"(", )");
    batch += (i ? "," : "") + request;
  }
  GenerateBatch(batch + "]");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    fs::path file = dir_ / ("bad" + std::to_string(i) + ".lng");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(Load(file), nullptr);
  }
  // Header only, and no file at all.
  std::ofstream(dir_ / "short.lng") << "LANG";
  EXPECT_EQ(Load(dir_ / "short.lng"), nullptr);
  std::ofstream(dir_ / "empty.lng");
  EXPECT_EQ(Load(dir_ / "empty.lng"), nullptr);
  EXPECT_EQ(Load(dir_ / "missing.lng"), nullptr);
  // Larger than 0x1FFFFF bytes, even though the records are sound.
  std::string big = R"({"records": [{"strings": [[1, ")" + std::string(0x100000, 'a') + R"("]]}]})";
  EXPECT_EQ(Load(Generate("big.lng", big)), nullptr);
}

// Every prefix and many damaged copies of a sound file go through the parser (the check value
// is skipped here, as a file whose damage keeps its CRC would be) without reading out of
// bounds; what it accepts never holds more entries than the header allows.
TEST_F(LanguageFiles, DamagedRecordsNeverOverrun) {
  fs::path path = Generate("de.lng", kGerman);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(bytes.size(), 15u);
  const std::uint32_t ceiling = bytes[7] | bytes[8] << 8 | bytes[9] << 16 | std::uint32_t(bytes[10]) << 24;
  int accepted = 0;
  for (std::size_t n = 15; n <= bytes.size(); ++n) {
    std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + n);  // exact-size heap copy
    LanguageTable table;
    if (ParseLanguageFile(table, prefix)) ++accepted;
  }
  EXPECT_GE(accepted, 2);  // the empty body and the whole file at least
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> copy = bytes;
    for (int k = 0; k < 3; ++k) copy[15 + next() % (copy.size() - 15)] = static_cast<std::uint8_t>(next() >> 16);
    LanguageTable table;
    if (ParseLanguageFile(table, copy)) {
      EXPECT_LE(table.entries.size(), ceiling);
    }
  }
}

TEST_F(LanguageFiles, LimitsThatStillLoad) {
  // A 63-unit name, no records at all, and a header count larger than needed.
  auto named = Load(Generate("n.lng", R"({"count": 1000, "records": [{"field": 2, "text": ")" +
                                           std::string(63, 'n') + R"("}]})"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name.size(), 63u);
  EXPECT_NE(Load(Generate("e.lng", R"({"records": []})")), nullptr);
  // A 12-bit run count of 4095 items.
  std::string items;
  for (int i = 0; i < 4095; ++i) items += (i ? ",[" : "[") + std::to_string(i) + R"(, "t"])";
  auto full = Load(Generate("f.lng", R"({"records": [{"strings": [)" + items + "]}]}"));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->entries.size(), 4095u);
}

TEST_F(LanguageFiles, GetLangStringUsesOnlySafeTranslations) {
  SetLoadedLanguage(Load(Generate("de.lng", kGerman)));
  ASSERT_NE(GetLoadedLanguage(), nullptr);
  EXPECT_EQ(GetLangString(100, u"Hello"), u"Hallo \u00e4\U0001F600");
  EXPECT_EQ(GetLangString(101, u"Empty"), u"Empty");   // empty translation
  EXPECT_EQ(GetLangString(999, u"Absent"), u"Absent");  // no translation
  // Same arguments: used. Reordered or foreign arguments: the English default.
  EXPECT_EQ(GetLangString(102, u"File %s has %d bytes"), u"Datei %s hat %d Bytes");
  EXPECT_EQ(GetLangString(103, u"File %s has %d bytes"), u"File %s has %d bytes");
  EXPECT_EQ(GetLangString(104, u"%d"), u"%d");
  EXPECT_EQ(GetLangString(100, u"%d files"), u"%d files");
  EXPECT_EQ(GetLangString(105, u"%s: %lld"), u"%-12s: %5lld");
  EXPECT_EQ(GetLangString(105, u"%s: %ld"), u"%s: %ld");
  // An English text that is no format accepts no '%' from a translation.
  EXPECT_EQ(GetLangString(106, u"50% more"), u"50% more");
  SetLoadedLanguage(nullptr);
  EXPECT_EQ(GetLangString(100, u"Hello"), u"Hello");
}

TEST(LanguageFormat, Signatures) {
  struct Case {
    std::u16string_view english, translation;
    bool match;
  };
  const Case cases[] = {
      {u"%s", u"%s", true},
      {u"%d of %d", u"%u von %x", true},      // same-size integers
      {u"%d", u"%c", false},
      {u"%s", u"%ls", false},                  // other argument width
      {u"%I64d", u"%I64u", true},
      {u"%I64d", u"%d", false},
      {u"%.*s", u"%.*s", true},
      {u"%.*s", u"%s", false},                 // the star consumes an argument
      {u"%5.2f%%", u"%f %%", true},
      {u"100%%", u"100 %%", true},
      {u"no format", u"%% ok", true},
      {u"%s", u"%1$s", false},                 // positional arguments
      {u"%s", u"%", false},                    // dangling percent
      {u"%s", u"%s%n", false},
      {u"%s", u"%q", false},                   // q alone is a length with no conversion
      {u"%d%%", u"%d%", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSpecifiersMatch(c.english, c.translation), c.match)
        << platform::U8(c.english) << " / " << platform::U8(c.translation);
  }
  EXPECT_EQ(FormatSignature(u"%-08.3lx|%*d|%%|%p"), std::u16string(u"li;*;i;p;"));
  EXPECT_FALSE(FormatSignature(u"%n").has_value());
}

TEST_F(LanguageFiles, EnumerationListsSortsAndChoosesTheUiLanguage) {
  Generate("b_german.lng", Simple(1031, "German", "Hallo"));
  Generate("a_dup_german.lng", Simple(1031, "German2", "Dup"));  // same id, found first
  Generate("french.lng", Simple(1036, "French", "Salut"));
  Generate("broken.lng", R"({"crcDelta": 0, "records": []})");
  Generate(std::string(60, 'l') + ".lng", Simple(1040, "Italian"));  // 64 units: too long
  std::ofstream(dir_ / "Lang" / "notes.txt") << "not a language";

  EnumLanguageFilesIn(platform::U16((dir_ / "Lang").string()), 1036);
  ASSERT_EQ(g_languageList.size(), 3u);
  EXPECT_EQ(g_languageList[0].name, u"English");
  EXPECT_EQ(g_languageList[0].fileName, u"");
  EXPECT_EQ(g_languageList[0].languageId, 1033);
  EXPECT_EQ(g_languageList[1].name, u"French");
  EXPECT_EQ(g_languageList[2].name, u"German2");
  EXPECT_EQ(g_languageList[2].fileName, u"a_dup_german.lng");
  EXPECT_EQ(LanguageMenuItemText(g_languageList[2]), u"German2 (NGerman2)");
  EXPECT_EQ(g_currentLanguageIndex, 1);
  EXPECT_EQ(g_uiLanguageId, 1036);
  EXPECT_EQ(GetLangString(100, u"Hi"), u"Salut");
  EXPECT_EQ(g_uiFont.face, u"Tahoma");  // the file names no font

  // An id with no file: English, nothing loaded.
  EnumLanguageFilesIn(platform::U16((dir_ / "Lang").string()), 1049);
  EXPECT_EQ(g_currentLanguageIndex, 0);
  EXPECT_EQ(GetLoadedLanguage(), nullptr);
  EXPECT_EQ(GetLangString(100, u"Hi"), u"Hi");
}

TEST_F(LanguageFiles, EnumerationStopsAtFiftyLanguages) {
  std::string batch = "[";
  for (int i = 0; i < 55; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lang%02d.lng", i);
    std::string request = Simple(2000 + i, "L" + std::to_string(100 + i));
    request.insert(1, R"("out": ")" + (dir_ / "Lang" / name).string() + R"(", )");
    batch += (i ? "," : "") + request;
  }
  GenerateBatch(batch + "]");
  EnumLanguageFilesIn(platform::U16((dir_ / "Lang").string()), 1033);
  ASSERT_EQ(g_languageList.size(), 50u);
  // English is entry 0 and the first 49 files (by file name) follow.
  EXPECT_EQ(g_languageList.back().languageId, 2048);
  EXPECT_EQ(g_currentLanguageIndex, 0);
}

TEST_F(LanguageFiles, SwitchStoresTheChoiceAndLoadsTheFile) {
  Generate("de.lng", kGerman);
  std::u16string folder = platform::U16((dir_ / "Lang").string());
  EnumLanguageFilesIn(folder, 1033);
  ASSERT_EQ(g_languageList.size(), 2u);
  EXPECT_FALSE(SwitchLanguageIn(2, folder));
  EXPECT_FALSE(SwitchLanguageIn(-1, folder));
  ASSERT_TRUE(SwitchLanguageIn(1, folder));
  EXPECT_EQ(RegGetDword(u"Language", 0), 1031u);
  EXPECT_EQ(GetUiLanguageId(), 1031);
  EXPECT_EQ(g_uiLanguageId, 1031);
  EXPECT_EQ(g_uiFont.face, u"DejaVu Sans");
  EXPECT_EQ(g_uiFont.pointSize, 9u);
  EXPECT_EQ(GetLangString(100, u"Hello"), u"Hallo \u00e4\U0001F600");
  ASSERT_TRUE(SwitchLanguageIn(0, folder));
  EXPECT_EQ(GetLoadedLanguage(), nullptr);
  EXPECT_EQ(RegGetDword(u"Language", 0), 1033u);
}

TEST_F(LanguageFiles, UiLanguageFallsBackToTheLocale) {
  RegSetDword(u"Language", 0);
  ::setenv("LC_ALL", "de_AT.UTF-8", 1);
  EXPECT_EQ(GetUiLanguageId(), 1031);
  ::setenv("LC_ALL", "xx_YY", 1);
  EXPECT_EQ(GetUiLanguageId(), 1033);
  ::unsetenv("LC_ALL");
  RegSetDword(u"Language", 0x10000 | 1036);  // only the low word counts
  EXPECT_EQ(GetUiLanguageId(), 1036);
  EXPECT_EQ(LanguageIdFromLocale("pt_BR.UTF-8"), 1046);
  EXPECT_EQ(LanguageIdFromLocale("pt_PT"), 2070);
  EXPECT_EQ(LanguageIdFromLocale("eo"), 0);  // not English
}

TEST(LanguageFont, Choice) {
  EXPECT_EQ(CreateUiFont({}, 12).face, u"Tahoma");
  EXPECT_EQ(CreateUiFont({}, 12).pointSize, 8u);
  EXPECT_EQ(CreateUiFont(u"ms sans SERIF", 11).face, u"Tahoma");
  EXPECT_EQ(CreateUiFont(u"ms sans SERIF", 11).pointSize, 11u);
  EXPECT_EQ(CreateUiFont(u"Noto Sans", 0).face, u"Noto Sans");
}

TEST_F(LanguageFiles, DialogAndMenuHooks) {
  std::vector<DialogControl> controls = {
      {1, u"OK"}, {2, u"Cancel"}, {1000, u"Button"}, {1001, u"Other"}, {1002, u"..."}, {2, u"Close"}};
  // Nothing changes while no language is loaded.
  for (const auto& r : TranslateDialogControls(300, controls)) EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(TranslateMenuItemText(128, {false, 32900, {}}, 0).has_value());

  SetLoadedLanguage(Load(Generate("de.lng", kGerman)));
  auto result = TranslateDialogControls(300, controls);
  ASSERT_EQ(result.size(), controls.size());
  EXPECT_EQ(result[0], std::u16string(u"Gut"));
  EXPECT_EQ(result[1], std::u16string(u"Abbrechen"));
  EXPECT_EQ(result[2], std::u16string(u"Knopf"));
  EXPECT_FALSE(result[3].has_value());  // empty control text keeps the caption
  EXPECT_FALSE(result[4].has_value());
  EXPECT_FALSE(result[5].has_value());  // control 2 with another caption
  // "Cancel" of a dialog the file does not know is still translated.
  EXPECT_EQ(TranslateControlText(999, {2, u"Cancel"}), std::u16string(u"Abbrechen"));

  EXPECT_EQ(MenuItemKey(u"", 0), u"|0");
  EXPECT_EQ(MenuItemKey(u"|0", 12), u"|0|12");
  EXPECT_EQ(TranslateMenuItemText(300, {true, 0, u"|0"}, 0), std::u16string(u"&Datei"));
  EXPECT_FALSE(TranslateMenuItemText(300, {true, 0, u"|1"}, 0).has_value());
  // The "New" popup: its own text when the file has one, else text 10, leading blanks removed.
  EXPECT_EQ(TranslateMenuItemText(300, {true, 0, u"|0|0"}, 32846), std::u16string(u"Neu"));
  EXPECT_FALSE(TranslateMenuItemText(300, {true, 0, u"|0|0"}, 1).has_value());
  // Commands: the shared default text wins over the menu's own entry.
  EXPECT_EQ(TranslateMenuItemText(128, {false, 32900, {}}, 0), std::u16string(u"Befehl"));
  EXPECT_EQ(TranslateMenuItemText(128, {false, 32776, {}}, 0), std::u16string(u"Lar&ge Icon"));
  EXPECT_EQ(GetDefaultMenuText(33259), std::u16string(u"&Delete..."));
  EXPECT_FALSE(GetDefaultMenuText(40000).has_value());
  EXPECT_EQ(GetPropertyPageTitle(324), std::u16string(u"Virtual Drive"));
  EXPECT_FALSE(GetPropertyPageTitle(229).has_value());
  EXPECT_TRUE(IsDynamicCommandId(33153));
  EXPECT_TRUE(IsDynamicCommandId(33203));
  EXPECT_FALSE(IsDynamicCommandId(32845));
  EXPECT_FALSE(IsDynamicCommandId(33131));
}

}  // namespace
