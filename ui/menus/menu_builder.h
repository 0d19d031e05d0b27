// Menus built from the menu tables: every item is an action of its own that carries its command
// id (data()) and its English caption (the "englishText" property), runs the command through
// the registry, and takes its enabled and checked state from the registry when its menu is about
// to show. Each menu is translated for its resource id when it is built and drawn with the
// skinned menu style. The Build functions only build: showing (exec) is the caller's.
#pragma once

#include <QMenu>

class CommandRegistry;
class QWidget;

// A menu resource as a menu; null for an id that names no menu. The caller owns the result
// (or gives it a parent).
QMenu* BuildMenuFromTable(int menuId, CommandRegistry& commands, QWidget* parent = nullptr);

// The main menu 128: its items are the top-level popups File ... Help.
QMenu* BuildMainMenu(CommandRegistry& commands, QWidget* parent = nullptr);
// The right-click menu of a file list row: without the View-with items for a folder row, and
// without the clipboard and rename items while the search dialog is open.
QMenu* BuildItemContextMenu(CommandRegistry& commands, bool isFolder, bool searchOpen, QWidget* parent = nullptr);
QMenu* BuildFileListBackgroundMenu(CommandRegistry& commands, QWidget* parent = nullptr);
QMenu* BuildTreeContextMenu(CommandRegistry& commands, QWidget* parent = nullptr);
// Mode 2 (audio tracks): the track list's background menu; mode 3 (video tracks): none (null).
QMenu* BuildTrackListBackgroundMenu(CommandRegistry& commands, int mode, QWidget* parent = nullptr);
// Menu 316 for audio track rows; 351 (video track rows) names no menu: null.
QMenu* BuildTrackItemMenu(CommandRegistry& commands, int menuId, QWidget* parent = nullptr);
// The Add drop-down for a view kind: files only (1), music only (2), both otherwise.
QMenu* BuildAddMenu(CommandRegistry& commands, int viewKind, QWidget* parent = nullptr);
QMenu* BuildViewStyleMenu(CommandRegistry& commands, QWidget* parent = nullptr);
QMenu* BuildTrackViewStyleMenu(CommandRegistry& commands, QWidget* parent = nullptr);
// Add or Change Password (by whether the document has one), Remove Password.
QMenu* BuildPasswordMenu(CommandRegistry& commands, QWidget* parent = nullptr);
// The burn items of the main menu (ids and texts, so translated alike): burn a disc image file,
// an audio CD, a data disc.
QMenu* BuildBurnMenu(CommandRegistry& commands, const QMenu* mainMenu, QWidget* parent = nullptr);
// A copy of the main menu's File > New submenu (ids and texts).
QMenu* BuildNewDocumentMenu(CommandRegistry& commands, const QMenu* mainMenu, QWidget* parent = nullptr);

// One menu item for a command, wired to the registry.
QAction* AddCommandItem(QMenu* menu, CommandRegistry& commands, int commandId, const QString& text,
                        QAction* before = nullptr);
// Position of the first item with that command id in the menu (not its submenus); -1 when none.
int FindMenuItemPosition(const QMenu* menu, int commandId);
// Removes and deletes the item at a position (its submenu with it); false when there is none.
bool RemoveMenuItem(QMenu* menu, int position);
// Enabled and checked states of the menu's command items from the registry.
void ApplyCommandStates(QMenu* menu, const CommandRegistry& commands);
// The command id an item carries; 0 for separators and submenus.
int MenuItemCommand(const QAction* item);
