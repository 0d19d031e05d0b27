// Copy, Cut and Paste of the main window: items of the folder tree or the file list onto the
// clipboard, and files from the clipboard into the document (the program's own items are copied
// or moved inside it, files of other programs are added from disk).
#pragma once

#include <QList>
#include <QUrl>

class CMainFrame;
struct TreeEntry;
struct TreeFolder;

void InstallClipboardCommands(CMainFrame* frame);
// Set around one paste into a folder row (Paste into folder): the folder the paste goes to while
// the file list has the focus.
extern TreeFolder* g_pasteTargetFolder;
// cut: items leave their folder when pasted.
void CopyToClipboard(CMainFrame* frame, bool cut);
void PasteFromClipboard(CMainFrame* frame);
// Disk files dropped or pasted into a folder of the document (local files only).
void AddDroppedFiles(const QList<QUrl>& urls, TreeFolder* target);
// The tree deletes or moves an entry or a folder: the clipboard lets go of it.
void DetachFromClipboard(const TreeEntry* entry, const TreeFolder* folder);
// The document closes: the clipboard's items are gone with it.
void ForgetClipboardItems();
