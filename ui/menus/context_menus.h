// The right-click menus of the panes and the drop-down menus of the toolbar buttons, each built
// for the document as it is and tracked with the main frame as owner, so that the chosen command
// runs through the frame's command table. "Below a button" means at the lower-left corner of the
// button that runs the command; without such a button the menu opens at the cursor.
#pragma once

#include <QPoint>

class CMainFrame;

void ShowNewDocumentMenu(CMainFrame* frame);
// The folders Back (ID_GO_BACK) or Forward (ID_GO_FORWARD) would go to, below its button.
void ShowFolderHistoryMenu(CMainFrame* frame, int direction);
void ShowAddMenu(CMainFrame* frame);
void ShowViewStyleMenu(CMainFrame* frame);
void ShowTrackViewStyleMenu(CMainFrame* frame);
void ShowItemContextMenu(CMainFrame* frame, bool isFolder, const QPoint& globalPos);
void ShowFileListBackgroundMenu(CMainFrame* frame, const QPoint& globalPos);
void ShowTreeContextMenu(CMainFrame* frame, const QPoint& globalPos);
// Mode 2 audio tracks, 3 video tracks (which have no background menu).
void ShowTrackListBackgroundMenu(CMainFrame* frame, int mode, const QPoint& globalPos);
// Menu 316 (audio track rows) or 351 (video track rows, no menu).
void ShowPopupMenu(CMainFrame* frame, int menuId, const QPoint& globalPos);
// The virtual-drive menu below the Mount button, from a fresh snapshot of the drives.
void ShowVirtualDriveMenu(CMainFrame* frame);
// The burn commands of the Tools menu (disc image file, audio CD, data disc), below the Burn
// button.
void ShowBurnMenu(CMainFrame* frame);
// x = -1: below the Encrypt button.
void ShowPasswordMenu(CMainFrame* frame, int x, int y);

// True while the search dialog is open (its code sets it): the item menu then offers no
// clipboard and no rename items.
extern bool g_searchDialogOpen;
