/*
 * Finds the installed translations, picks the one to show and answers text requests from it or
 * from the English default. EnumLanguageFilesIn builds the sorted g_languageList and loads the
 * table of the current entry; SwitchLanguageIn takes an index into that list and replaces the
 * table, so the listing has to come first. Both publish through SetLoadedLanguage, while
 * GetLangString takes its own shared reference through GetLoadedLanguage. The mutex guards only
 * that pointer: the list, the index, the language id and the font are plain globals without a
 * lock.
 */
#include "core/language.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/language_format.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/utf.h"

std::vector<LanguageListEntry> g_languageList;
int g_currentLanguageIndex = -1;
std::uint16_t g_uiLanguageId = kEnglishLanguageId;
UiFontChoice g_uiFont;

namespace {

std::mutex g_tableMutex;
std::shared_ptr<const LanguageTable> g_languageTable;

// Setting bit 0x20 folds ASCII capitals, so "DE.LNG" passes: 'L' is 0x4C and becomes 0x6C, 'l'.
// Without the size test, size() - 4 would wrap for a short name and substr would throw.
bool EndsWithLng(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'l' && (ext[2] | 0x20) == 'n' &&
         (ext[3] | 0x20) == 'g';
}

// Names of the .lng files of a folder, sorted so that "the first found" of two files with one
// language id does not depend on the order the file system lists them in.
std::vector<std::u16string> ListLanguageFiles(std::u16string_view folder) {
  std::vector<std::u16string> names;
  DIR* dir = ::opendir(platform::U8(folder).c_str());
  // A folder that cannot be opened counts as empty, which leaves the built-in English as the sole
  // language.
  if (!dir) return names;
  while (dirent* ent = ::readdir(dir)) {
    std::string_view name(ent->d_name);
    if (!EndsWithLng(name)) continue;
    std::u16string wide = platform::U16(name);
    // Keeps LanguageListEntry::fileName below 64 units, extension included: 63 pass, 64 are
    // skipped.
    if (wide.size() >= kLanguageHeaderTextLimit) continue;
    names.push_back(std::move(wide));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// An empty folder yields the bare name, a relative path, rather than a path at the root.
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'/') path += u'/';
  path += name;
  return path;
}

std::u16string DefaultLangFolder() { return JoinPath(GetInstallDir(), u"Lang"); }

void ApplyTableFont(const LanguageTable* table) {
  g_uiFont = table ? CreateUiFont(table->fontFace, table->fontSize) : CreateUiFont({}, 0);
}

}  // namespace

std::shared_ptr<const LanguageTable> GetLoadedLanguage() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return g_languageTable;
}

void SetLoadedLanguage(std::shared_ptr<const LanguageTable> table) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_languageTable = std::move(table);
}

// The local `table` keeps the entries alive while `text` points into them, and the result is a
// copy, so it outlives a switch. For the English "%d files" the translation "%u Dateien" passes,
// since both have the signature "i;", but "%s Dateien" gives "s;" and the English is returned.
std::u16string GetLangString(int id, std::u16string_view englishDefault) {
  std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (table) {
    const std::u16string* text = FindLangString(*table, id);
    if (text && !text->empty() && FormatSpecifiersMatch(englishDefault, *text)) return *text;
  }
  return std::u16string(englishDefault);
}

std::uint16_t LanguageIdFromLocale(std::string_view locale) {
  struct Mapping {
    std::string_view prefix;
    std::uint16_t id;
  };
  // Region-specific rows first: the first prefix that matches wins.
  static constexpr Mapping kMappings[] = {
      {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh", 2052},   {"pt_BR", 1046}, {"pt", 2070},
      {"en_GB", 2057}, {"en", 1033},    {"de", 1031},   {"fr", 1036},    {"es", 3082},
      {"it", 1040},    {"ja", 1041},    {"ko", 1042},   {"ru", 1049},    {"nl", 1043},
      {"pl", 1045},    {"sv", 1053},    {"da", 1030},   {"fi", 1035},    {"nb", 1044},
      {"no", 1044},    {"cs", 1029},    {"hu", 1038},   {"tr", 1055},    {"el", 1032},
      {"he", 1037},    {"ar", 1025},    {"uk", 1058},   {"ro", 1048},    {"bg", 1026},
      {"hr", 1050},    {"sk", 1051},    {"sl", 1060},   {"th", 1054},    {"vi", 1066},
      {"id", 1057},    {"ca", 1027},    {"lt", 1063},   {"lv", 1062},    {"et", 1061},
      {"sr", 3098},    {"fa", 1065},
  };
  // "pt_BR.UTF-8" stops at 1046; "pt_PT" passes over that row and matches "pt" followed by '_',
  // giving 2070. "C" and an empty locale match no row.
  for (const Mapping& m : kMappings) {
    if (locale.substr(0, m.prefix.size()) != m.prefix) continue;
    // "en" must not match "eo": the prefix ends the language or is followed by a separator.
    if (locale.size() == m.prefix.size() ||
        std::string_view("_.@").find(locale[m.prefix.size()]) != std::string_view::npos)
      return m.id;
  }
  return 0;
}

std::uint16_t GetUiLanguageId() {
  // A stored 0x10407 gives 0x0407, which is 1031; 0x10000 has a zero low word and counts as not
  // set.
  std::uint16_t chosen = static_cast<std::uint16_t>(RegGetDword(u"Language", 0) & 0xFFFF);
  if (chosen != 0) return chosen;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    // The first variable with a value decides, even when its language is unknown: LC_ALL=C gives
    // English although LANG may say de_DE.
    std::uint16_t id = LanguageIdFromLocale(value);
    return id != 0 ? id : kEnglishLanguageId;
  }
  return kEnglishLanguageId;
}

void EnumLanguageFilesIn(std::u16string_view langFolder, std::uint16_t uiLanguageId) {
  // Lookups made while the files are being read get English instead of the previous language.
  SetLoadedLanguage(nullptr);
  g_languageList.clear();
  g_currentLanguageIndex = -1;
  g_uiLanguageId = uiLanguageId;
  // Goes in before the files, so a file that also carries id 1033 is a duplicate below and is not
  // listed, and the fallback at the end has an entry to find.
  g_languageList.push_back({u"English", u"English", {}, kEnglishLanguageId});

  for (const std::u16string& fileName : ListLanguageFiles(langFolder)) {
    // The built-in English counts too, so at most 49 files are listed.
    if (g_languageList.size() >= kMaxLanguages) break;
    std::unique_ptr<LanguageTable> table = LoadLanguageFile(JoinPath(langFolder, fileName));
    if (!table) continue;
    bool known = std::any_of(g_languageList.begin(), g_languageList.end(),
                             [&](const LanguageListEntry& e) { return e.languageId == table->languageId; });
    if (known) continue;
    g_languageList.push_back({table->name, table->nativeName, fileName, table->languageId});
  }
  // Has to come before the search for the current entry, because g_currentLanguageIndex is a
  // position in the sorted list.
  std::sort(g_languageList.begin(), g_languageList.end(),
            [](const LanguageListEntry& a, const LanguageListEntry& b) { return a.name < b.name; });

  std::shared_ptr<const LanguageTable> current;
  for (std::size_t i = 0; i < g_languageList.size(); ++i) {
    const LanguageListEntry& entry = g_languageList[i];
    if (entry.languageId != uiLanguageId) continue;
    g_currentLanguageIndex = static_cast<int>(i);
    if (!entry.fileName.empty()) current = LoadLanguageFile(JoinPath(langFolder, entry.fileName));
    break;
  }
  // No entry has the wanted id. English is recognised by its empty file name, since the sort may
  // have moved it away from position 0; `current` stays null.
  if (g_currentLanguageIndex < 0) {
    for (std::size_t i = 0; i < g_languageList.size(); ++i)
      if (g_languageList[i].fileName.empty()) g_currentLanguageIndex = static_cast<int>(i);
  }
  // Has to run before the move on the next line, which leaves `current` null.
  ApplyTableFont(current.get());
  SetLoadedLanguage(std::move(current));
}

void EnumLanguageFiles() { EnumLanguageFilesIn(DefaultLangFolder(), GetUiLanguageId()); }

bool SwitchLanguageIn(int index, std::u16string_view langFolder) {
  // Checked before anything is written, so a refused index changes neither the settings nor the
  // current language.
  if (index < 0 || index >= static_cast<int>(g_languageList.size())) return false;
  const LanguageListEntry& entry = g_languageList[static_cast<std::size_t>(index)];
  // The id is stored rather than the index, which shifts when files are added or removed.
  RegSetDword(u"Language", entry.languageId);
  SetVirtualDriveSettingDword(u"Language", entry.languageId);

  std::shared_ptr<const LanguageTable> table;
  if (!entry.fileName.empty()) table = LoadLanguageFile(JoinPath(langFolder, entry.fileName));
  g_currentLanguageIndex = index;
  g_uiLanguageId = entry.languageId;
  ApplyTableFont(table.get());
  SetLoadedLanguage(std::move(table));
  // Comes last, so that texts fetched for the new labels come from the new table.
  RefreshLanguageTexts();
  return true;
}

bool SwitchLanguage(int index) { return SwitchLanguageIn(index, DefaultLangFolder()); }

std::u16string LanguageMenuItemText(const LanguageListEntry& entry) {
  return entry.name + u" (" + entry.nativeName + u")";
}

// The size counts only with a named face: an empty face with 12 gives Tahoma 8, "ms sans serif"
// with 9 gives Tahoma 9, and "Arial" with 0 keeps 0.
UiFontChoice CreateUiFont(std::u16string_view face, std::uint32_t size) {
  if (face.empty()) return {u"Tahoma", 8};
  constexpr std::u16string_view kOldFace = u"MS Sans Serif";
  // The lengths are compared first because this form of std::equal gets no end for kOldFace and
  // would read past it for a longer face.
  bool oldFace = face.size() == kOldFace.size() &&
                 std::equal(face.begin(), face.end(), kOldFace.begin(), [](char16_t a, char16_t b) {
                   auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
                   return lower(a) == lower(b);
                 });
  return {oldFace ? std::u16string(u"Tahoma") : std::u16string(face), size};
}
