// The navigation commands of the main window: Back and Forward through the folder history with
// their drop-down lists, and the recent files of the File menu.
#pragma once

#include <string_view>

#include "ui/commands/command_ids.h"

class CMainFrame;

// Registers the handlers of Back, Forward, the history entries and the recent files, puts Back
// and Forward with their drop-downs on the main toolbar, fills the Recent Files menu, and
// records each folder the file list shows.
void InstallNavigation(CMainFrame* frame);
// A document was opened, created or closed: the folder history starts anew.
void ClearFolderHistory();
// A document was opened from `path`: it becomes the newest recent file.
void NoteRecentFile(std::u16string_view path);
// Opening `path` failed: it leaves the list.
void ForgetRecentFile(std::u16string_view path);
// The folder history shown by a drop-down: Back lists the older entries, Forward the newer.
void FillFolderHistoryMenu(class QMenu* menu, int direction, CMainFrame* frame);
