// Copy, Cut and Paste of the main window: items of the folder tree or the file list onto the
// clipboard, and files from the clipboard into the document (the program's own items are copied
// or moved inside it, files of other programs are added from disk).
#pragma once

#include <QList>
#include <QUrl>

class CMainFrame;
struct TreeEntry;
struct TreeFolder;

class CItemDataSource;

void InstallClipboardCommands(CMainFrame* frame);
// Set around one paste into a folder row (Paste into folder): the folder the paste goes to while
// the file list has the focus.
extern TreeFolder* g_pasteTargetFolder;
// A new source holding what Copy would take from the pane with the focus (the tree's folder, or
// the file list's rows); null when nothing may be taken. The caller owns it.
CItemDataSource* CollectFocusedItems(CMainFrame* frame, bool cut);
// Copies or moves the source's items into the target folder (a drag's items move; the
// clipboard's when they were cut). A drop on the folder they come from does nothing; a paste
// there says so.
void CopyOrMoveItems(CItemDataSource* source, TreeFolder* target);
// cut: items leave their folder when pasted.
void CopyToClipboard(CMainFrame* frame, bool cut);
void PasteFromClipboard(CMainFrame* frame);
// The MPEG files of the Video CD tracks selected in the track list onto the clipboard (the
// program pastes them as files too); audio tracks have no files and say so.
void CopyTracksToClipboard();
// Disk files dropped or pasted into a folder of the document (local files only).
void AddDroppedFiles(const QList<QUrl>& urls, TreeFolder* target);
// The tree deletes or moves an entry or a folder: the clipboard and the last drag let go of it.
void DetachFromClipboard(const TreeEntry* entry, const TreeFolder* folder);
// The document closes: the items of the clipboard and of the last drag are gone with it.
void ForgetClipboardItems();
// Rows and nodes drawn again after the clipboard's cut items changed.
void RedrawCutState();
