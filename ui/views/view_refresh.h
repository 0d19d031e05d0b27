// Refreshes of the main file list that belong to no single engine call: the refill after the
// add-files job, and the summary line of the folder shown. The per-edit refreshes are the view
// services (ui/views/view_services.h).
#pragma once

#include <QString>
#include <functional>

struct ImageDocument;
struct TreeFolder;

// Set by the add-files progress dialog while it runs: it refills the list when it ends, so
// single rows are not added meanwhile. Its live-update mark starts set and is cleared when
// updating the list becomes slow; while set, removed entries only lose their row state.
extern int g_addFilesDialogActive;
extern int g_addFilesLiveUpdate;

// Drops rows whose entry is gone, then adds rows for the new entries at the head of
// g_currentFolder up to the first entry that already has one.
void RefreshMainList();

// How the comment view shows a document's archive comment; set by the comment view.
extern std::function<void(ImageDocument*)> g_showDocumentComment;

// When the document has an archive comment: the file list keeps 30% of the frame's height and
// the comment pane below it the rest, the track pane is pushed out of sight, and the comment
// view shows the comment. Called while a document opens (also while its password is asked).
void ShowCommentPane(ImageDocument* doc);

// The navigation bar's summary of the folder shown: the document's file name, the folder's
// path, and the unpacked size, bytes and file count of the whole document. Empty without a
// document.
QString FolderSummaryText(const TreeFolder* folder);
