/*
 * Holds the menus as constant rows and finds a menu's rows by its id. A row has a depth, a command
 * id or one of the marks S and P, an English caption and, for some, a text id. The tree lies in
 * order and depth alone: a popup's children are the rows right after it that are one deeper.
 * FillMenu in ui/menus/menu_builder.cpp reads them this way, and some builders there count on
 * fixed positions, so adding or moving a row can affect both that code and the translation keys.
 */
#include "ui/menus/menu_tables.h"

#include <array>

#include "ui/commands/command_ids.h"

namespace {

// Stands in the command column, so it must differ from every real command id. FillMenu does not
// read the caption of such a row, hence the empty texts.
constexpr int S = kMenuSeparator;
// Children are optional: the Language popup has none in its table and is built as an empty
// submenu.
constexpr int P = kMenuPopup;

// The main menu: File, View, Action, Tools, Options, Help.
constexpr MenuRow kMainMenu[] = {
    {0, P, u"&File"},
    {1, P, u"&New", 10},
    {2, ID_FILE_NEW_ZIP, u"&Zip Archive"},
    {2, ID_FILE_NEW_7Z, u"&7z Archive"},
    {1, ID_FILE_OPEN, u"&Open...\tCtrl+O"},
    {1, ID_FILE_CLOSE, u"&Close"},
    {1, S, u""},
    {1, ID_FILE_SAVE, u"&Save\tCtrl+S"},
    {1, ID_FILE_SAVE_AS, u"Save &As..."},
    {1, S, u""},
    {1, ID_FILE_ARCHIVE_PROPERTIES, u"Archive &Properties..."},
    {1, S, u""},
    {1, P, u"&Recent Files"},
    {2, ID_FILE_RECENT_FIRST, u"<None>", 1750},
    {1, S, u""},
    {1, ID_APP_EXIT, u"E&xit"},

    {0, P, u"&View"},
    {1, ID_VIEW_TOOLBAR, u"&Tool Bar"},
    {1, ID_VIEW_EXPLORER_BAR, u"&Explorer Bar"},
    {1, ID_VIEW_STATUS_BAR, u"&Status Bar"},
    {1, S, u""},
    {1, ID_VIEW_LARGE_ICON, u"Lar&ge Icon"},
    {1, ID_VIEW_LARGE_ICON + 1, u"S&mall Icon"},
    {1, ID_VIEW_LARGE_ICON + 2, u"&List"},
    {1, ID_VIEW_DETAILS, u"&Detail"},
    {1, S, u""},
    {1, P, u"Arrange &Icons"},
    {2, ID_SORT_BY_NAME, u"By &Name"},
    {2, ID_SORT_BY_NAME + 1, u"By &Size"},
    {2, ID_SORT_BY_NAME + 2, u"By &Type"},
    {2, ID_SORT_BY_DATE, u"By &Date"},
    {1, S, u""},
    {1, ID_EDIT_SELECT_ALL, u"Select A&ll\tCtrl+A"},
    {1, ID_EDIT_INVERT_SELECTION, u"&Invert Selection"},

    // Items from position 7 on follow the document (RebuildActionMenu).
    {0, P, u"&Action"},
    {1, ID_ACTION_VIEW, u"&View"},
    {1, ID_ACTION_VIEW_WITH, u"View wit&h..."},
    {1, ID_ACTION_VIEW_DEFAULT, u"View with Default &Viewer"},
    {1, S, u""},
    {1, ID_ACTION_EXTRACT, u"E&xtract..."},
    {1, ID_ACTION_INFORMATION, u"I&nformation..."},
    {1, S, u""},
    {1, ID_EDIT_CUT, u"Cu&t to Clipboard\tCtrl+X"},
    {1, ID_EDIT_COPY, u"&Copy to Clipboard\tCtrl+C"},
    {1, ID_EDIT_PASTE, u"&Paste from Clipboard\tCtrl+V"},
    {1, S, u""},
    {1, ID_SEARCH, u"Search in archive..."},
    {1, S, u""},
    {1, ID_PASSWORD_SET, u"Add Password...", 930},
    {1, ID_PASSWORD_REMOVE, u"Remove Password...", 940},
    {1, ID_SPLIT_ARCHIVE, u"S&plit Archive..."},
    {1, ID_ARCHIVE_SETTINGS, u"Archive &Settings..."},

    {0, P, u"&Tools"},
    {1, ID_BURN_IMAGE_FILE, u"Burn Disc Image File..."},
    {1, ID_BURN_AUDIO, u"Burn Audio CD..."},
    {1, ID_BURN_DATA, u"Burn Data Disc -- CD, DVD, BD..."},
    {1, ID_MAKE_IMAGE, u"&Make Image File from Disc..."},
    {1, S, u""},
    {1, ID_COMPRESS_IMAGE, u"&Compress Disc Image File..."},
    {1, ID_DECOMPRESS_IMAGE, u"&Decompress Disc Image File..."},
    {1, ID_CONVERT_IMAGE, u"Con&vert Disc Image File..."},

    {0, P, u"&Options"},
    {1, ID_CONFIGURATION, u"&Configuration..."},
    {1, P, u"S&kins"},
    {2, ID_SKIN_FIRST, u"&Blue"},
    {2, ID_SKIN_FIRST + 1, u"Blue &Sky"},
    {2, ID_SKIN_FIRST + 2, u"&Flower"},
    {2, ID_SKIN_FIRST + 3, u"&Gray"},
    {2, ID_SKIN_FIRST + 4, u"S&ilver"},
    {2, ID_SKIN_LAST, u"&Painting"},
    {1, P, u"&Language", 1800},
    {1, ID_DRIVE_SETTINGS, u"&Drive Settings..."},

    {0, P, u"&Help"},
    {1, ID_HELP_CONTENTS, u"Help &Contents"},
    {1, ID_HELP_ONLINE, u"&Online Help"},
    {1, S, u""},
    {1, ID_HELP_HOMEPAGE, u"&Velmorabinder Homepage"},
    {1, ID_HELP_SUPPORT, u"Product Support"},
    {1, ID_HELP_CHECK_UPDATES, u"Check for &Updates..."},
    {1, S, u""},
    {1, ID_APP_ABOUT, u"&About Velmorabinder..."},
};

// A row of the file list: position 5 is the separator before the clipboard items, which the
// search dialog removes with them.
constexpr MenuRow kItemContext[] = {
    {0, ID_ACTION_VIEW, u"&View"},
    {0, ID_ACTION_VIEW_WITH, u"View wit&h..."},
    {0, ID_ACTION_VIEW_DEFAULT, u"View with Default &Viewer"},
    {0, S, u""},
    {0, ID_ACTION_EXTRACT, u"E&xtract..."},
    {0, S, u""},
    {0, ID_EDIT_CUT, u"Cu&t to Clipboard"},
    {0, ID_EDIT_COPY, u"&Copy to Clipboard\tCtrl+C"},
    {0, ID_EDIT_PASTE_INTO, u"&Paste from Clipboard\tCtrl+V"},
    {0, S, u""},
    {0, ID_EDIT_DELETE, u"&Delete..."},
    {0, ID_EDIT_RENAME, u"&Rename"},
    {0, S, u""},
    {0, ID_ACTION_INFORMATION, u"I&nformation..."},
};

// The two popups come first, so their position keys are |0 and |1; a row placed before them
// changes the keys. Ids written as a base plus 1 or 2 rely on those view and sort commands being
// numbered consecutively. QMenu shows the text after a tab in its shortcut column, but that text
// registers no shortcut.
constexpr MenuRow kFileListBackground[] = {
    {0, P, u"&View"},
    {1, ID_VIEW_LARGE_ICON, u"Lar&ge Icon"},
    {1, ID_VIEW_LARGE_ICON + 1, u"S&mall Icon"},
    {1, ID_VIEW_LARGE_ICON + 2, u"&List"},
    {1, ID_VIEW_DETAILS, u"&Detail"},
    {0, P, u"Arrange &Icons"},
    {1, ID_SORT_BY_NAME, u"By &Name"},
    {1, ID_SORT_BY_NAME + 1, u"By &Size"},
    {1, ID_SORT_BY_NAME + 2, u"By &Type"},
    {1, ID_SORT_BY_DATE, u"By &Date"},
    {0, S, u""},
    {0, ID_EDIT_PASTE, u"&Paste from Clipboard\tCtrl+V"},
    {0, S, u""},
    {0, ID_EDIT_ADD_FILES, u"&Add Files and Folders..."},
    {0, ID_EDIT_NEW_FOLDER, u"&New Folder"},
    {0, S, u""},
    {0, ID_EDIT_SELECT_ALL, u"Select A&ll\tCtrl+A"},
    {0, ID_EDIT_INVERT_SELECTION, u"&Invert Selection"},
};

// BuildTreeContextMenu makes position 0 the default item, so Open has to remain first.
constexpr MenuRow kTreeContext[] = {
    {0, ID_TREE_OPEN, u"&Open"},
    {0, S, u""},
    {0, ID_ACTION_EXTRACT, u"E&xtract..."},
    {0, S, u""},
    {0, ID_EDIT_CUT, u"Cu&t to Clipboard"},
    {0, ID_EDIT_COPY, u"&Copy to Clipboard\tCtrl+C"},
    {0, ID_EDIT_PASTE, u"&Paste from Clipboard\tCtrl+V"},
    {0, S, u""},
    {0, ID_EDIT_NEW_FOLDER, u"&New Folder"},
    {0, ID_EDIT_DELETE, u"&Delete..."},
    {0, ID_EDIT_RENAME, u"&Rename"},
    {0, ID_EDIT_VOLUME_LABEL, u"Edit Volume &Label"},
    {0, S, u""},
    {0, ID_ACTION_INFORMATION, u"I&nformation..."},
};

// Serves twice: as a drop-down of its own and as the source of captions for the track view-style
// menu, which copies them by position. The rows must keep the order of kTrackViewStyle, or a track
// command would get the wrong caption.
constexpr MenuRow kViewStyle[] = {
    {0, ID_VIEW_LARGE_ICON, u"Lar&ge Icon"},
    {0, ID_VIEW_LARGE_ICON + 1, u"S&mall Icon"},
    {0, ID_VIEW_LARGE_ICON + 2, u"&List"},
    {0, ID_VIEW_DETAILS, u"&Detail"},
};

// BuildTrackViewStyleMenu replaces these captions with those of kViewStyle, so here the ids are
// what counts. Copying stops at the shorter menu: a fifth row added only here would keep its own
// caption.
constexpr MenuRow kTrackViewStyle[] = {
    {0, ID_TRACK_LARGE_ICON, u"Lar&ge Icon"},
    {0, ID_TRACK_LARGE_ICON + 1, u"S&mall Icon"},
    {0, ID_TRACK_LARGE_ICON + 2, u"&List"},
    {0, ID_TRACK_DETAILS, u"&Detail"},
};

// Files part, then the music part after its separator (ShowAddMenu keeps one of them).
constexpr MenuRow kAdd[] = {
    {0, ID_EDIT_ADD_FILES, u"&Add File(s)..."},
    {0, ID_EDIT_NEW_FOLDER, u"&New Folder"},
    {0, S, u""},
    {0, ID_ADD_MUSIC, u"Add &Music File(s)..."},
    {0, ID_ADD_VIDEO, u"Add &Video File(s)..."},
};

// The first item's caption is set to string 350 when the menu is shown.
constexpr MenuRow kTrackListBackground[] = {
    {0, P, u"&View"},
    {1, ID_TRACK_LARGE_ICON, u"Lar&ge Icon"},
    {1, ID_TRACK_LARGE_ICON + 1, u"S&mall Icon"},
    {1, ID_TRACK_LARGE_ICON + 2, u"&List"},
    {1, ID_TRACK_DETAILS, u"&Detail"},
    {0, S, u""},
    {0, ID_ADD_MUSIC, u"Add &Music File(s)..."},
    {0, ID_TRACK_PASTE, u"&Paste from Clipboard\tCtrl+V"},
    {0, S, u""},
    {0, ID_TRACK_SELECT_ALL, u"Select &All"},
    {0, ID_TRACK_INVERT_SELECTION, u"&Invert Selection"},
};

// BuildTrackItemMenu makes the first row the default item, here View, so a row put before it would
// take over that role.
constexpr MenuRow kAudioTrackItems[] = {
    {0, ID_TRACK_VIEW, u"&View"},
    {0, S, u""},
    {0, ID_TRACK_EXTRACT, u"E&xtract..."},
    {0, S, u""},
    {0, ID_TRACK_COPY, u"&Copy to Clipboard\tCtrl+C"},
    {0, ID_TRACK_PASTE, u"&Paste from Clipboard\tCtrl+V"},
    {0, ID_TRACK_DELETE, u"&Delete..."},
    {0, S, u""},
    {0, ID_TRACK_MOVE_UP, u"Move &Up"},
    {0, ID_TRACK_MOVE_DOWN, u"Move Dow&n"},
    {0, S, u""},
    {0, ID_TRACK_SELECT_ALL, u"Select &All"},
    {0, ID_TRACK_INVERT_SELECTION, u"&Invert Selection"},
};

// Ties a menu id to its rows. The span only points at them, which holds because the tables have
// static storage duration.
struct MenuEntry {
  int id;
  std::span<const MenuRow> rows;
};

// A table can be reached only through an entry here. The video track list's background menu has
// none, which is how its builder comes to return null. Ids must be unique, as the first match
// wins.
constexpr std::array kMenus = {
    MenuEntry{kMenuMain, kMainMenu},
    MenuEntry{kMenuItemContext, kItemContext},
    MenuEntry{kMenuFileListBackground, kFileListBackground},
    MenuEntry{kMenuTreeContext, kTreeContext},
    MenuEntry{kMenuViewStyle, kViewStyle},
    MenuEntry{kMenuTrackViewStyle, kTrackViewStyle},
    MenuEntry{kMenuAdd, kAdd},
    MenuEntry{kMenuTrackListBackground, kTrackListBackground},
    MenuEntry{kMenuAudioTrackItems, kAudioTrackItems},
};

}  // namespace

// The returned rows live as long as the program, so callers can keep the span without copying.
std::span<const MenuRow> MenuTable(int menuId) {
  for (const MenuEntry& entry : kMenus) {
    if (entry.id == menuId) return entry.rows;
  }
  // An unknown id gives an empty span, which BuildMenuFromTable turns into null. An entry with an
  // empty table would look the same to it.
  return {};
}
