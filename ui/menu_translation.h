// Menus in the user's language. A menu is walked item by item and each item takes the text
// core/language_ui.h chooses for it (a command by its shared text or its id, a submenu by its
// position key "|0|1"). Each item keeps its English text (the "englishText" property), so
// switching back to English restores it. Works on a QMenuBar or a QMenu alike.
#pragma once

#include <string>
#include <string_view>

class QWidget;

// The main menu's resource id: the key of its texts in a language file.
inline constexpr int kMainMenuId = 128;

// With a language loaded: its texts; without one: the English texts back. With onlyIfForeign
// nothing happens for English (no language or language 1033).
void TranslateMenu(QWidget* menu, int menuId, bool onlyIfForeign);
// Puts every item's English text back.
void TranslateMenuFromResource(QWidget* menu);
// Sets an item's text, the item given by command id or by position. For an item given by id the
// shared default text, when there is one, wins over `text`.
void SetMenuItemTextById(QWidget* menu, int idOrPosition, std::u16string_view text, bool byPosition);
