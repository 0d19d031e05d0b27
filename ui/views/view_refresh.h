// Refreshes of the main file list that belong to no single engine call: the refill after the
// add-files job, and the summary line of the folder shown. The per-edit refreshes are the view
// services (ui/views/view_services.h).
#pragma once

#include <QString>

struct TreeFolder;

// Set by the add-files progress dialog while it runs: it refills the list when it ends, so
// single rows are not added meanwhile. Its live-update mark starts set and is cleared when
// updating the list becomes slow; while set, removed entries only lose their row state.
extern int g_addFilesDialogActive;
extern int g_addFilesLiveUpdate;

// Drops rows whose entry is gone, then adds rows for the new entries at the head of
// g_currentFolder up to the first entry that already has one.
void RefreshMainList();

// The navigation bar's summary of the folder shown: the document's file name, the folder's
// path, and the unpacked size, bytes and file count of the whole document. Empty without a
// document.
QString FolderSummaryText(const TreeFolder* folder);
