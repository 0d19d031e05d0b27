/*
 * Turns flat table rows into live QMenu trees and adapts them to the situation. BuildMenuFromTable
 * fetches the rows, FillMenu recurses over their depths, AddCommandItem ties each command to the
 * registry, and the finished tree is translated; the specific builders then remove, retitle or
 * mark items. That order matters, because position keys for translation refer to the table's full
 * layout. Enabled and checked states are not set while building but whenever a menu is about to
 * show. The password, burn and New menus have no table and look up or copy their texts instead.
 */
#include "ui/menus/menu_builder.h"

#include <QAction>
#include <QVariant>
#include <vector>

#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/menu_translation.h"
#include "ui/menus/menu_tables.h"
#include "ui/menus/skin_menu_style.h"
#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"

namespace {

// Must stay the same string as in ui/menu_translation.cpp, which reads this property to restore
// English and does not overwrite a stored value.
constexpr char kEnglishText[] = "englishText";

QString RowText(const MenuRow& row) {
  // A textId of 0 means the row's own text is used as it stands.
  const std::u16string text =
      row.textId != 0 ? GetLangString(row.textId, row.text) : std::u16string(row.text);
  return ToQString(text);
}

QMenu* NewMenu(CommandRegistry& commands, const QString& title, QWidget* parent) {
  auto* menu = new QMenu(title, parent);
  ApplySkinMenuStyle(menu);
  // Each popup gets its own connection, which is why ApplyCommandStates handles one level only.
  // The registry is the context object, so the connection ends with it and the lambda cannot use a
  // dead reference.
  QObject::connect(menu, &QMenu::aboutToShow, &commands, [menu, &commands] { ApplyCommandStates(menu, commands); });
  return menu;
}

// Builds rows[at...] of `depth` into `menu`; returns the index after the last row taken.
size_t FillMenu(QMenu* menu, std::span<const MenuRow> rows, size_t at, int depth, CommandRegistry& commands) {
  // A shallower row ends this popup and is left to the caller. In the main menu, File (row 0)
  // recurses with at = 1, New (row 1) with at = 2; New takes rows 2 and 3 and returns 4, the Open
  // row, to File's level.
  while (at < rows.size() && rows[at].depth >= depth) {
    const MenuRow& row = rows[at];
    if (row.depth > depth) {
      ++at;  // a row deeper than its popup: malformed table, skipped
      continue;
    }
    if (row.commandId == kMenuSeparator) {
      menu->addSeparator();
      ++at;
    } else if (row.commandId == kMenuPopup) {
      QMenu* popup = NewMenu(commands, RowText(row), menu);
      // The table text is stored, not the shown title, because RowText may already have returned a
      // translation.
      popup->menuAction()->setProperty(kEnglishText, QString::fromStdU16String(std::u16string(row.text)));
      // Two submenus have pictures of their own: New and Skins.
      const int image = row.text == u"&New" ? UI_IMAGE_NEW_FILE : row.text == u"S&kins" ? UI_IMAGE_SKIN : -1;
      if (const QIcon icon = image >= 0 ? UiIconOfImage(image) : QIcon(); !icon.isNull()) popup->setIcon(icon);
      menu->addMenu(popup);
      at = FillMenu(popup, rows, at + 1, depth + 1, commands);
    } else {
      QAction* item = AddCommandItem(menu, commands, row.commandId, RowText(row));
      item->setProperty(kEnglishText, QString::fromStdU16String(std::u16string(row.text)));
      ++at;
    }
  }
  return at;
}

QMenu* Translated(QMenu* menu, int menuId) {
  // Freshly built items start from their English texts, so there is work only when a foreign
  // language is loaded.
  if (menu != nullptr) TranslateMenu(menu, menuId, true);
  return menu;
}

void RemoveCommand(QMenu* menu, int commandId) {
  const int at = FindMenuItemPosition(menu, commandId);
  if (at >= 0) RemoveMenuItem(menu, at);
}

void SetDefaultItem(QMenu* menu, int position) {
  const QList<QAction*> items = menu->actions();
  if (position >= 0 && position < items.size()) menu->setDefaultAction(items[position]);
}

}  // namespace

int MenuItemCommand(const QAction* item) {
  if (item == nullptr || item->isSeparator() || item->menu() != nullptr) return 0;
  bool ok = false;
  const int id = item->data().toInt(&ok);
  return ok ? id : 0;
}

QAction* AddCommandItem(QMenu* menu, CommandRegistry& commands, int commandId, const QString& text, QAction* before) {
  auto* item = new QAction(text, menu);
  item->setData(commandId);
  const bool historyItem = commandId >= ID_HISTORY_FIRST && commandId <= ID_HISTORY_LAST;
  const QIcon icon = historyItem ? UiIconOfImage(UI_IMAGE_FOLDER) : UiMenuIcon(commandId);
  if (!icon.isNull()) item->setIcon(icon);
  QObject::connect(item, &QAction::triggered, &commands, [&commands, commandId] { (void)commands.Execute(commandId); });
  // With before null, insertAction appends the item.
  menu->insertAction(before, item);
  return item;
}

int FindMenuItemPosition(const QMenu* menu, int commandId) {
  if (menu == nullptr) return -1;
  const QList<QAction*> items = menu->actions();
  for (int i = 0; i < items.size(); ++i) {
    if (MenuItemCommand(items[i]) == commandId) return i;
  }
  return -1;
}

// Later items move up one position, so a caller removing several goes from the back or repeats the
// same index.
bool RemoveMenuItem(QMenu* menu, int position) {
  if (menu == nullptr) return false;
  const QList<QAction*> items = menu->actions();
  if (position < 0 || position >= items.size()) return false;
  QAction* item = items[position];
  menu->removeAction(item);
  if (QMenu* popup = item->menu(); popup != nullptr && popup->parent() == menu) delete popup;
  if (item->parent() == menu) delete item;
  return true;
}

void ApplyCommandStates(QMenu* menu, const CommandRegistry& commands) {
  if (menu == nullptr) return;
  for (QAction* item : menu->actions()) {
    const int id = MenuItemCommand(item);
    if (id == 0) continue;
    item->setEnabled(commands.IsEnabled(id));
    const bool checkable = commands.IsCheckable(id);
    item->setCheckable(checkable);
    // setChecked emits toggled but not triggered, so refreshing a check mark does not run the
    // command.
    if (checkable) item->setChecked(commands.IsChecked(id));
  }
}

QMenu* BuildMenuFromTable(int menuId, CommandRegistry& commands, QWidget* parent) {
  const std::span<const MenuRow> rows = MenuTable(menuId);
  if (rows.empty()) return nullptr;
  QMenu* menu = NewMenu(commands, QString(), parent);
  FillMenu(menu, rows, 0, 0, commands);
  return Translated(menu, menuId);
}

QMenu* BuildMainMenu(CommandRegistry& commands, QWidget* parent) {
  return BuildMenuFromTable(kMenuMain, commands, parent);
}

QMenu* BuildItemContextMenu(CommandRegistry& commands, bool isFolder, bool searchOpen, QWidget* parent) {
  QMenu* menu = BuildMenuFromTable(kMenuItemContext, commands, parent);
  if (searchOpen) {
    // This goes first, while positions still match the table: after the two folder removals below,
    // position 5 would be the Copy item instead of the separator.
    RemoveMenuItem(menu, 5);
    for (int id : {ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE_INTO, ID_EDIT_RENAME}) RemoveCommand(menu, id);
  }
  if (isFolder) {
    RemoveCommand(menu, ID_ACTION_VIEW_WITH);
    RemoveCommand(menu, ID_ACTION_VIEW_DEFAULT);
  }
  SetDefaultItem(menu, 0);
  return menu;
}

QMenu* BuildFileListBackgroundMenu(CommandRegistry& commands, QWidget* parent) {
  return BuildMenuFromTable(kMenuFileListBackground, commands, parent);
}

QMenu* BuildTreeContextMenu(CommandRegistry& commands, QWidget* parent) {
  QMenu* menu = BuildMenuFromTable(kMenuTreeContext, commands, parent);
  SetDefaultItem(menu, 0);
  return menu;
}

QMenu* BuildTrackListBackgroundMenu(CommandRegistry& commands, int mode, QWidget* parent) {
  QMenu* menu = BuildMenuFromTable(mode == 3 ? kMenuVideoTrackListBackground : kMenuTrackListBackground, commands, parent);
  // Mode 3 ends here, as its id has no table.
  if (menu == nullptr) return nullptr;
  const QList<QAction*> items = menu->actions();
  if (!items.isEmpty()) items.first()->setText(ToQString(GetLangString(350, u"&View")));
  return menu;
}

QMenu* BuildTrackItemMenu(CommandRegistry& commands, int menuId, QWidget* parent) {
  QMenu* menu = BuildMenuFromTable(menuId, commands, parent);
  if (menu != nullptr) SetDefaultItem(menu, 0);
  return menu;
}

QMenu* BuildAddMenu(CommandRegistry& commands, int viewKind, QWidget* parent) {
  QMenu* menu = BuildMenuFromTable(kMenuAdd, commands, parent);
  if (viewKind == 1) {
    // The music item, the video item after it and the separator before it.
    const int music = FindMenuItemPosition(menu, ID_ADD_MUSIC);
    if (music >= 0) {
      // Back to front, so that no removal shifts the next target: music is at 3, so 4, 3 and 2 go
      // and the file and folder items remain.
      RemoveMenuItem(menu, music + 1);
      RemoveMenuItem(menu, music);
      if (music > 0) RemoveMenuItem(menu, music - 1);
    }
  } else if (viewKind == 2) {
    const int files = FindMenuItemPosition(menu, ID_EDIT_ADD_FILES);
    // The same index three times, as the rest moves up: Add Files, New Folder and the separator
    // each leave from position 0, and music and video remain.
    for (int i = 0; files >= 0 && i < 3; ++i) RemoveMenuItem(menu, files);
  }
  return menu;
}

QMenu* BuildViewStyleMenu(CommandRegistry& commands, QWidget* parent) {
  return BuildMenuFromTable(kMenuViewStyle, commands, parent);
}

QMenu* BuildTrackViewStyleMenu(CommandRegistry& commands, QWidget* parent) {
  QMenu* menu = BuildMenuFromTable(kMenuTrackViewStyle, commands, parent);
  if (menu == nullptr) return nullptr;
  // The texts of the file list's view-style menu, in its language.
  QMenu* texts = BuildViewStyleMenu(commands);
  const QList<QAction*> from = texts->actions();
  const QList<QAction*> to = menu->actions();
  // Only texts are copied, so the items still run the track commands. Pairing is by position, so
  // both tables need the same order.
  for (int i = 0; i < to.size() && i < from.size(); ++i) to[i]->setText(from[i]->text());
  delete texts;
  return menu;
}

QMenu* BuildPasswordMenu(CommandRegistry& commands, QWidget* parent) {
  QMenu* menu = NewMenu(commands, QString(), parent);
  // Without a document the caption is the Add one; both captions run the same command.
  const bool hasPassword = g_currentDocument != nullptr && g_currentDocument->savePassword.isSet != 0;
  AddCommandItem(menu, commands, ID_PASSWORD_SET,
                 ToQString(hasPassword ? GetLangString(920, u"Change Password...") : GetLangString(930, u"Add Password...")));
  AddCommandItem(menu, commands, ID_PASSWORD_REMOVE, ToQString(GetLangString(940, u"Remove Password...")));
  return menu;
}

namespace {

// The text of the first item of `menu` or its submenus that runs `commandId`, else empty.
QString FindItemText(const QMenu* menu, int commandId) {
  if (menu == nullptr) return {};
  for (const QAction* item : menu->actions()) {
    if (MenuItemCommand(item) == commandId) return item->text();
    if (const QString text = FindItemText(item->menu(), commandId); !text.isEmpty()) return text;
  }
  return {};
}

}  // namespace

QMenu* BuildBurnMenu(CommandRegistry& commands, const QMenu* mainMenu, QWidget* parent) {
  QMenu* menu = NewMenu(commands, QString(), parent);
  for (int id : {ID_BURN_IMAGE_FILE, ID_BURN_AUDIO, ID_BURN_DATA}) {
    const QString text = FindItemText(mainMenu, id);
    // A command not found in the main menu is left out, so the result can be empty, and Track then
    // shows nothing.
    if (!text.isEmpty()) AddCommandItem(menu, commands, id, text);
  }
  return menu;
}

QMenu* BuildNewDocumentMenu(CommandRegistry& commands, const QMenu* mainMenu, QWidget* parent) {
  QMenu* menu = NewMenu(commands, QString(), parent);
  const QList<QAction*> top = mainMenu != nullptr ? mainMenu->actions() : QList<QAction*>();
  // Found by position, since captions may be translated: New has to stay the first item of the
  // first popup.
  const QMenu* file = !top.isEmpty() ? top.first()->menu() : nullptr;
  const QList<QAction*> fileItems = file != nullptr ? file->actions() : QList<QAction*>();
  const QMenu* newMenu = !fileItems.isEmpty() ? fileItems.first()->menu() : nullptr;
  if (newMenu == nullptr) return menu;
  for (const QAction* item : newMenu->actions()) {
    const int id = MenuItemCommand(item);
    // A submenu also gives 0 and would turn into a separator, so New can hold only commands and
    // separators.
    if (id == 0) {
      menu->addSeparator();
    } else {
      AddCommandItem(menu, commands, id, item->text());
    }
  }
  return menu;
}
