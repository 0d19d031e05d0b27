#include "ui/views/view_services.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/navigation/navigation_commands.h"

#include <QApplication>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "ui/commands/playback_control.h"
#include "ui/main_frame.h"
#include "ui/ui_services.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"
#include "ui/views/view_refresh.h"

namespace {

CFileListCtrl* MainList() { return MainFileView() != nullptr ? MainFileView()->List() : nullptr; }

CFileListCtrl* ListOfPane(ViewPane pane) {
  if (pane == ViewPane::kFileList) return MainList();
  if (pane == ViewPane::kTrackList) return MainTrackView() != nullptr ? MainTrackView()->List() : nullptr;
  return nullptr;
}

bool IsFolder(const TreeEntry* entry) {
  return entry != nullptr && entry->folder != nullptr;
}

}  // namespace

void UiViewServices::UpdateViewsForEntry(ImageDocument* document, TreeFolder* folder, TreeEntry* entry, int added) {
  if (g_consoleMode.load() || document == nullptr || document != g_currentDocument || entry == nullptr) return;
  if (!IsUiThread()) {
    // The adding job's scanner: new items reach the views when the job refreshes them; an item
    // that is about to be freed leaves them now, on the UI thread, while the scanner waits.
    if (added == 0) RunOnUiThread([&] { RemoveEntryFromViews(folder, entry); });
    return;
  }
  if (IsFolder(entry) && MainTreeView() != nullptr) {
    if (added != 0) MainTreeView()->AddFolderNode(entry->folder, folder);
    else MainTreeView()->RemoveFolderNode(entry->folder);
  }
  CFileListCtrl* list = MainList();
  if (list == nullptr || folder == nullptr || folder != g_currentFolder) return;
  if (added != 0) {
    if (g_addFilesDialogActive == 0 && IsListedEntry(entry)) AddEntryRow(list, entry);
    return;
  }
  const int row = FindListItemByEntry(list, entry);
  // An entry without a row leaves the list and the insert position as they are.
  if (row < 0) return;
  if (g_addFilesDialogActive == 0) {
    list->Model()->RemoveRowAt(row);
    if (row < g_listInsertIndex) --g_listInsertIndex;
  } else if (g_addFilesLiveUpdate != 0) {
    list->SelectRow(row, false);
    list->Model()->SetRowCut(row, false);
  }
}

void UiViewServices::RemoveEntryFromViews(TreeFolder* folder, TreeEntry* entry) {
  if (IsFolder(entry) && MainTreeView() != nullptr) MainTreeView()->RemoveFolderNode(entry->folder);
  CFileListCtrl* list = MainList();
  if (list == nullptr || folder == nullptr || folder != g_currentFolder) return;
  const int row = FindListItemByEntry(list, entry);
  if (row < 0) return;
  list->Model()->RemoveRowAt(row);
  if (row < g_listInsertIndex) --g_listInsertIndex;
}

void UiViewServices::SuspendBothViews() {
  if (g_consoleMode.load()) return;
  if (MainTreeView() != nullptr) MainTreeView()->SetRedraw(false);
  if (MainList() != nullptr) MainList()->SetRedraw(false);
  if (qApp != nullptr) QApplication::setOverrideCursor(Qt::WaitCursor);
  ++suspendDepth_;
}

void UiViewServices::RedrawBothViews() {
  if (g_consoleMode.load()) return;
  if (MainTreeView() != nullptr) MainTreeView()->SetRedraw(true);
  if (MainList() != nullptr) MainList()->SetRedraw(true);
  // Only the cursors this object pushed are taken off again.
  if (suspendDepth_ > 0) {
    --suspendDepth_;
    if (qApp != nullptr) QApplication::restoreOverrideCursor();
  }
}

void UiViewServices::ShowFolderInMainList(TreeFolder* folder) {
  if (g_consoleMode.load()) return;
  // As the list shows any folder: sorted, with the path line and the history following.
  if (CISOFileView* files = MainFileView()) {
    files->ShowFolder(folder);
  } else {
    g_currentFolder = folder;
  }
}

void UiViewServices::UpdateListItemDate(ImageDocument* document, TreeFolder* folder, TreeEntry* entry) {
  if (g_consoleMode.load() || document == nullptr || document != g_currentDocument || folder != g_currentFolder)
    return;
  CFileListCtrl* list = MainList();
  if (list == nullptr) return;
  // The date text is made from the entry when the row is drawn.
  list->Model()->RefreshRow(FindListItemByEntry(list, entry));
}

std::vector<int> UiViewServices::CollectSelectedItems(ViewPane pane) {
  if (g_consoleMode.load()) return {};
  CFileListCtrl* list = ListOfPane(pane);
  ::CollectSelectedItems(list);
  if (pane != ViewPane::kTrackList || list == nullptr) return g_selectedIndexes;
  // A track row stands for its slot in the disc layout; the rows list only some of the slots.
  std::vector<int> tracks;
  for (int row : g_selectedIndexes) {
    if (const int track = list->Model()->TrackAt(row); track >= 0) tracks.push_back(track);
  }
  return tracks;
}

void UiViewServices::RemoveEntriesFromList(ViewPane pane, TreeFolder* folder) {
  if (g_consoleMode.load()) return;
  ::RemoveEntriesFromList(ListOfPane(pane), folder);
}

void UiViewServices::RebuildSubfolders(TreeFolder* folder) {
  if (!g_consoleMode.load() && MainTreeView() != nullptr) MainTreeView()->RebuildSubfolders(folder);
}

void UiViewServices::ShowRootFolder() {
  if (!g_consoleMode.load() && MainTreeView() != nullptr) MainTreeView()->ShowRootFolder();
}

void UiViewServices::SelectFolder(TreeFolder* folder, std::u16string_view text) {
  if (!g_consoleMode.load() && MainTreeView() != nullptr) MainTreeView()->SetFolderText(folder, text);
}

void UiViewServices::UpdateTrackPauseColumn(DiscLayout* layout) {
  if (!g_consoleMode.load() && MainTrackView() != nullptr) ::UpdateTrackPauseColumn(MainTrackView()->List(), layout);
}

void UiViewServices::RefreshLanguageTexts() {
  FrameViewServices::RefreshLanguageTexts();
  if (g_consoleMode.load()) return;
  if (MainList() != nullptr) MainList()->UpdateColumnTitles();
  if (MainTrackView() != nullptr) MainTrackView()->List()->UpdateColumnTitles();
  if (g_mainFrame != nullptr) g_mainFrame->RetranslateTexts();
}

void UiViewServices::StopPlayback() {
  if (g_mainFrame != nullptr) g_mainFrame->Playback().StopPlayback();
}

void UiViewServices::RemoveRecentFile(std::u16string_view path) { ForgetRecentFile(path); }

void UiViewServices::DetachClipboardItem(TreeEntry* entry, TreeFolder* folder, int /*index*/) {
  // The clipboard belongs to the UI thread.
  RunOnUiThread([&] { DetachFromClipboard(entry, folder); });
}
