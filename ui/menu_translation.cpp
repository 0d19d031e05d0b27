/*
 * Walks a menu recursively and swaps item texts between English and the loaded language.
 * TranslateMenu decides whether to do nothing, restore English or translate; the walk then asks
 * TranslateMenuItemText for each item's text and passes a position key down to the submenus. The
 * two directions are linked by the englishText property on the action: it has to be stored before
 * a translated text goes in, or the way back has nothing to restore.
 */
#include "ui/menu_translation.h"

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <optional>

#include "core/language.h"
#include "core/language_ui.h"
#include "operations/dialogs/qt_text.h"

namespace {

constexpr char kEnglishText[] = "englishText";

bool IsForeignLanguageLoaded() {
  const auto table = GetLoadedLanguage();
  return table != nullptr && table->languageId != kEnglishLanguageId;
}

int CommandOf(const QAction* action) {
  bool ok = false;
  const int id = action->data().toInt(&ok);
  return ok ? id : 0;
}

// The item's English text is taken the first time anything changes it.
void KeepEnglish(QAction* action) {
  // Stored once only: on a second change text() may already be a translation, and keeping that
  // would lose the English.
  if (!action->property(kEnglishText).isValid()) action->setProperty(kEnglishText, action->text());
}

void SetItemText(QAction* action, const std::u16string& text) {
  if (text.empty()) return;
  KeepEnglish(action);
  action->setText(ToQString(text));
}

void TranslateMenuItems(QWidget* menu, int menuId, const std::u16string& parentKey) {
  const QList<QAction*> items = menu->actions();
  // One value for the whole level: 0 when there is no second item or it carries no numeric
  // command.
  const int secondItemCommand = items.size() > 1 ? CommandOf(items[1]) : 0;
  for (int i = 0; i < items.size(); ++i) {
    QAction* item = items[i];
    if (item->isSeparator()) continue;
    QMenu* popup = item->menu();
    // The index counts separators too: Recent Files, the tenth entry of the first popup, gets
    // |0|9. Inserting a row shifts the keys after it.
    const std::u16string key = popup != nullptr ? MenuItemKey(parentKey, static_cast<unsigned>(i)) : std::u16string();
    MenuItemInfo info;
    info.isPopup = popup != nullptr;
    info.commandId = popup != nullptr ? 0 : CommandOf(item);
    info.key = key;
    if (const std::optional<std::u16string> text = TranslateMenuItemText(menuId, info, secondItemCommand)) {
      SetItemText(item, *text);
    }
    if (popup != nullptr) TranslateMenuItems(popup, menuId, key);
  }
}

// A position counts this level only. An id is searched depth-first, each submenu before the next
// sibling, so the first of two equal ids wins.
QAction* ItemAt(QWidget* menu, int idOrPosition, bool byPosition) {
  const QList<QAction*> items = menu->actions();
  if (byPosition) return idOrPosition >= 0 && idOrPosition < items.size() ? items[idOrPosition] : nullptr;
  for (QAction* item : items) {
    if (CommandOf(item) == idOrPosition && !item->isSeparator()) return item;
    if (item->menu() != nullptr) {
      if (QAction* inner = ItemAt(item->menu(), idOrPosition, false)) return inner;
    }
  }
  return nullptr;
}

}  // namespace

void TranslateMenu(QWidget* menu, int menuId, bool onlyIfForeign) {
  if (menu == nullptr) return;
  if (onlyIfForeign && !IsForeignLanguageLoaded()) return;
  const std::shared_ptr<const LanguageTable> table = GetLoadedLanguage();
  if (table == nullptr) {
    TranslateMenuFromResource(menu);
    return;
  }
  TranslateMenuItems(menu, menuId, std::u16string());
}

void TranslateMenuFromResource(QWidget* menu) {
  if (menu == nullptr) return;
  for (QAction* item : menu->actions()) {
    if (item->isSeparator()) continue;
    const QVariant english = item->property(kEnglishText);
    // Dynamic commands keep their current text even when an English one is stored.
    if (english.isValid() && !IsDynamicCommandId(CommandOf(item))) item->setText(english.toString());
    if (item->menu() != nullptr) TranslateMenuFromResource(item->menu());
  }
}

void SetMenuItemTextById(QWidget* menu, int idOrPosition, std::u16string_view text, bool byPosition) {
  if (menu == nullptr) return;
  QAction* item = ItemAt(menu, idOrPosition, byPosition);
  if (item == nullptr) return;
  std::u16string chosen(text);
  if (!byPosition) {
    if (std::optional<std::u16string> shared = GetDefaultMenuText(idOrPosition); shared && !shared->empty()) {
      chosen = std::move(*shared);
    }
  }
  item->setText(ToQString(chosen));
}
