// The navigation commands of the main window: Back and Forward through the folder history with
// their drop-down lists, and the recent files of the File menu.
#pragma once

#include <string_view>

class CMainFrame;

enum NavigationCommand : int {
  ID_NAV_BACK = 32772,
  ID_NAV_FORWARD = 32773,
  ID_NAV_HISTORY_FIRST = 32815,  // .. + 7: the entries of the history drop-downs
  ID_FILE_RECENT_FIRST = 32841,  // .. + 3: the recent files
};

// Creates the commands, the toolbar buttons with their drop-downs and the Recent Files menu,
// loads the recent files and records each folder the file list shows.
void InstallNavigation(CMainFrame* frame);
// A document was opened, created or closed: the folder history starts anew.
void ClearFolderHistory();
// A document was opened from `path`: it becomes the newest recent file.
void NoteRecentFile(std::u16string_view path);
// Opening `path` failed: it leaves the list.
void ForgetRecentFile(std::u16string_view path);
// The folder history shown by a drop-down: Back lists the older entries, Forward the newer.
void FillFolderHistoryMenu(class QMenu* menu, int direction, CMainFrame* frame);
