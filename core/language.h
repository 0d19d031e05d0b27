// Translated user-visible text. Every text the program shows goes through GetLangString with
// its numeric id and its English default; ids 10..2350 label the interface, 30000 and up are
// messages. Translations come from the .lng files in the "Lang" folder of the install folder
// (core/language_file.h reads them); the user's choice is the "Language" setting.
//
// Thread safety: any thread may call the lookups; the loaded table is swapped only by the UI
// thread (EnumLanguageFiles, SwitchLanguage), and a lookup keeps the table it started with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/language_file.h"

// The translated text of `id` from the loaded language file, else `englishDefault`. A
// translation is used only when it is not empty and asks for the same printf arguments as the
// English default (core/language_format.h), so that any text may serve as a format.
std::u16string GetLangString(int id, std::u16string_view englishDefault);

// --- Language list -------------------------------------------------------------------------

inline constexpr int kMaxLanguages = 50;
inline constexpr std::uint16_t kEnglishLanguageId = 1033;
// Command id of the first item of the language submenu (one item per list entry).
inline constexpr int kFirstLanguageCommandId = 33153;

struct LanguageListEntry {
  std::u16string name;        // each fewer than 64 units
  std::u16string nativeName;
  std::u16string fileName;    // empty for the built-in English
  std::uint16_t languageId = 0;
};

// The languages found, sorted by name; entry for the built-in English included.
extern std::vector<LanguageListEntry> g_languageList;
// The list entry in use, -1 none.
extern int g_currentLanguageIndex;
extern std::uint16_t g_uiLanguageId;

// The loaded language, null for the built-in English. Lookups hold the returned pointer, so a
// switch never pulls a table from under them.
std::shared_ptr<const LanguageTable> GetLoadedLanguage();
// Replaces the loaded language (null: English). For the start-up and switch below, and tests.
void SetLoadedLanguage(std::shared_ptr<const LanguageTable> table);

// The low word of the "Language" setting when nonzero, else the system's language (from the
// locale environment: LC_ALL, LC_MESSAGES, LANG), 1033 when unknown.
std::uint16_t GetUiLanguageId();
// The Windows language id of a POSIX locale name such as "de_DE.UTF-8"; 0 when unknown.
std::uint16_t LanguageIdFromLocale(std::string_view locale);

// Start-up: lists GetInstallDir() + "/Lang/*.lng" and makes the UI language current.
void EnumLanguageFiles();
// The same for a given folder and UI language id.
void EnumLanguageFilesIn(std::u16string_view langFolder, std::uint16_t uiLanguageId);

// The language command: stores the choice ("Language" and the virtual-drive setting), loads the
// entry's file from GetInstallDir() + "/Lang/", chooses the font and asks the views to label
// everything again (RefreshLanguageTexts). False when the index is out of range.
bool SwitchLanguage(int index);
// The same, loading from a given folder.
bool SwitchLanguageIn(int index, std::u16string_view langFolder);

// The menu item text of a list entry: "%s (%s)" with name and native name.
std::u16string LanguageMenuItemText(const LanguageListEntry& entry);

// --- UI font ---------------------------------------------------------------------------------

struct UiFontChoice {
  std::u16string face;
  std::uint32_t pointSize = 0;  // 0: the toolkit's default height
};
// The dialog font of the current language, as CreateUiFont chose it.
extern UiFontChoice g_uiFont;
// No face (or an empty one): "Tahoma" 8 points; "MS Sans Serif" (any case) becomes "Tahoma"
// keeping the size.
UiFontChoice CreateUiFont(std::u16string_view face, std::uint32_t size);
