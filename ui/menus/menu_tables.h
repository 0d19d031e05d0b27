// The menus of the main window as tables: the main menu (128) and the context and drop-down
// menus, each row an item in menu order. Language files address these menus by their resource
// id, their commands by id and their submenus by position, so ids and order are fixed.
#pragma once

#include <span>
#include <string_view>

// Menu resource ids.
enum MenuResource : int {
  kMenuMain = 128,
  kMenuItemContext = 145,
  kMenuFileListBackground = 146,
  kMenuTreeContext = 147,
  kMenuFolderHistory = 166,
  kMenuViewStyle = 167,
  kMenuAdd = 202,
  kMenuVirtualDrive = 203,
  kMenuTrackListBackground = 315,
  kMenuAudioTrackItems = 316,
  kMenuTrackViewStyle = 320,
  kMenuVideoTrackListBackground = 350,  // not defined: no menu
  kMenuVideoTrackItems = 351,           // not defined: no menu
};

inline constexpr int kMenuSeparator = 0;
inline constexpr int kMenuPopup = -1;

struct MenuRow {
  int depth;      // 0 for the items of the menu itself, 1 inside the popup row above, ...
  int commandId;  // kMenuSeparator, kMenuPopup, or a command id
  std::u16string_view text;  // English caption ("&" mnemonic, "\t" before the shortcut text)
  int textId = 0;            // language string of the caption, 0 when the menu's own entry decides
};

// The rows of a menu resource; empty for an id that names no menu.
std::span<const MenuRow> MenuTable(int menuId);

// The position of the language submenu in the main menu: fifth top-level menu, third item.
inline constexpr int kLanguageMenuTopIndex = 4;
inline constexpr int kLanguageMenuPosition = 2;
// The recent-files submenu: the File menu's item 9.
inline constexpr int kRecentFilesPosition = 9;
// The Action menu: the main menu's third submenu.
inline constexpr int kActionMenuTopIndex = 2;
