// Menus in the user's language. A menu is walked item by item: a command item takes the shared
// text of its command (GetDefaultMenuText) or the language's text for (menu id, command id); a
// submenu is found by its position key, "|0" for the first top-level popup, "|0|1" for the
// second popup inside it. Each item keeps its English text (the "englishText" property), so
// switching back to English restores it. Works on a QMenuBar or a QMenu alike.
#pragma once

#include <string>
#include <string_view>

class QWidget;

// The main menu's resource id: the key of its texts in a language file.
inline constexpr int kMainMenuId = 128;

// The shared text of the list and edit commands (translated), empty for other ids.
std::u16string GetDefaultMenuText(int commandId);
// The same text in English, as the menus are built.
std::u16string GetDefaultMenuEnglishText(int commandId);
// Ids whose texts the program sets at run time (recent files, skins, drives, languages): the
// English texts never overwrite them.
bool IsDynamicCommandId(int commandId);
// With a language loaded: its texts; without one: the English texts back. With onlyIfForeign
// nothing happens for English (no language or language 1033).
void TranslateMenu(QWidget* menu, int menuId, bool onlyIfForeign);
// Puts every item's English text back.
void TranslateMenuFromResource(QWidget* menu);
// Sets an item's text, the item given by command id or by position. For an item given by id the
// shared default text, when there is one, wins over `text`.
void SetMenuItemTextById(QWidget* menu, int idOrPosition, std::u16string_view text, bool byPosition);
