/*
 * Ties the folder history and the recent files to the window's menus and commands.
 * InstallNavigation sets the handlers, loads the saved list and connects the file list's
 * folderShown signal to RecordShownFolder, which feeds g_folderHistory. Back, Forward and the
 * drop-down entries move the history position first and then show the folder through
 * ShowHistoryEntry, which raises g_historyNavigating so that the signal is not recorded. Changes
 * to the recent files go through g_recentFiles and are followed by a rebuild of the menu.
 */
#include "ui/navigation/navigation_commands.h"

#include <QAction>
#include <QCoreApplication>
#include <QThread>
#include <functional>
#include <QMenu>
#include <QMenuBar>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "operations/open_image_file.h"
#include "ui/commands/command_registry.h"
#include "ui/main_frame.h"
#include "ui/menus/menu_builder.h"
#include "ui/menus/menu_tables.h"
#include "ui/navigation/folder_history.h"
#include "ui/navigation/recent_files.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

// Shows a history entry without recording it again.
void ShowHistoryEntry(const std::u16string& path) {
  CISOTreeView* tree = MainTreeView();
  if (tree == nullptr || path.empty()) return;
  // The mark covers the folderShown signal sent while the tree changes folder. With C, B, A in the
  // history and Back now on B, recording B again would drop C, the entry ahead, and leave Forward
  // nothing to go to.
  g_historyNavigating = true;
  // A folder that is gone (deleted or renamed since) leaves the history.
  if (!tree->ShowFolderByPath(path)) g_folderHistory.RemovePath(path);
  g_historyNavigating = false;
}

void RecordShownFolder(TreeFolder* folder) {
  ImageDocument* doc = g_currentDocument;
  if (g_historyNavigating || doc == nullptr || folder == nullptr) return;
  g_folderHistory.Push(BuildEntryPath(doc, folder));
}

// The "Recent Files" popup of the File menu.
QMenu* RecentFilesMenu(CMainFrame* frame) {
  QMenu* main = frame->MainMenu();
  // The popup is found by its place in the first menu. Callers take null as "no menu to fill".
  if (main == nullptr || main->actions().isEmpty() || main->actions().first()->menu() == nullptr) return nullptr;
  const QList<QAction*> items = main->actions().first()->menu()->actions();
  return kRecentFilesPosition < items.size() ? items[kRecentFilesPosition]->menu() : nullptr;
}

void RebuildRecentFilesMenu(CMainFrame* frame) {
  QMenu* menu = RecentFilesMenu(frame);
  if (menu == nullptr) return;
  menu->clear();
  const auto& items = g_recentFiles.Items();
  if (items.empty()) {
    // The placeholder uses the first entry's command, whose enable test is then 0 < 0 and fails.
    AddCommandItem(menu, frame->Commands(), ID_FILE_RECENT_FIRST, ToQString(GetLangString(1750, u"<None>")));
    return;
  }
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    AddCommandItem(menu, frame->Commands(), ID_FILE_RECENT_FIRST + i,
                   ToQString(RecentFileMenuText(i, items[static_cast<size_t>(i)])));
  }
}

void OpenRecentFile(CMainFrame* frame, int index) {
  const auto& items = g_recentFiles.Items();
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  // -1 ends the command before the history or the open document is touched.
  if (frame->QuerySaveModified() == -1) return;
  // A copy: the list may be changed during the open, and the reference into it would then show
  // another entry or none.
  const std::u16string path = items[static_cast<size_t>(index)];
  ClearFolderHistory();
  frame->CloseDocument();
  if (frame->OpenDocument(path) == 0) {
    // A result of 0 means that the open failed: the path leaves the list, and a default document
    // replaces the one closed above.
    ForgetRecentFile(path);
    frame->NewDefaultDocument();
  }
  ClearDocumentModified();
  frame->UpdateBarsForView(0);
}

}  // namespace

void FillFolderHistoryMenu(QMenu* menu, int direction, CMainFrame* frame) {
  menu->clear();
  // The mark is set only when an entry is chosen, so a drop-down closed without a choice leaves
  // the next folder shown recorded as usual.
  auto add = [menu, frame](int index) {
    AddCommandItem(menu, frame->Commands(), ID_HISTORY_FIRST + index, ToQString(g_folderHistory.At(index)));
  };
  // Nearest entry first in both directions. With five entries and the position on 2, Back lists 3
  // and 4, Forward lists 1 and 0. The id holds the index in the history, which the handler passes
  // to SetPos.
  if (direction == ID_GO_BACK) {
    for (int i = g_folderHistory.Pos() + 1; i < g_folderHistory.Count(); ++i) add(i);
  } else {
    for (int i = g_folderHistory.Pos() - 1; i >= 0; --i) add(i);
  }
}

void ClearFolderHistory() { g_folderHistory.Clear(); }

namespace {

// Opening and reading report to the list from job threads too: the list and its menu change on
// the UI thread only.
void OnUiThread(std::function<void()> change) {
  if (QCoreApplication::instance() == nullptr) return;
  // On the UI thread the change is done when this returns; from another thread it runs later, so
  // it must own what it uses.
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    change();
  } else {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(change), Qt::QueuedConnection);
  }
}

}  // namespace

void NoteRecentFile(std::u16string_view path) {
  // The view may end before a queued change runs, hence the string of its own.
  OnUiThread([copy = std::u16string(path)] {
    g_recentFiles.Add(copy);
    if (g_mainFrame != nullptr) RebuildRecentFilesMenu(g_mainFrame);
  });
}

void ForgetRecentFile(std::u16string_view path) {
  OnUiThread([copy = std::u16string(path)] {
    g_recentFiles.Remove(copy);
    if (g_mainFrame != nullptr) RebuildRecentFilesMenu(g_mainFrame);
  });
}

namespace {

// Runs on the UI thread: the options sheet's button.
void ClearRecentFileList() {
  g_recentFiles.Clear();
  if (g_mainFrame != nullptr) RebuildRecentFilesMenu(g_mainFrame);
}

}  // namespace

void InstallNavigation(CMainFrame* frame) {
  g_addRecentFile = &NoteRecentFile;
  g_clearRecentFiles = &ClearRecentFileList;
  frame->SetCommandHandler(
      ID_GO_BACK, [] { ShowHistoryEntry(g_folderHistory.Back(1)); }, [] { return g_folderHistory.BackCount() != 0; });
  frame->SetCommandHandler(
      ID_GO_FORWARD, [] { ShowHistoryEntry(g_folderHistory.Forward(1)); }, [] { return g_folderHistory.Pos() != 0; });
  // One handler for each id of the range, both ends included; ids past the current count are
  // disabled by their test.
  for (int i = 0; i <= ID_HISTORY_LAST - ID_HISTORY_FIRST; ++i) {
    frame->SetCommandHandler(
        ID_HISTORY_FIRST + i, [i] { ShowHistoryEntry(g_folderHistory.SetPos(i)); },
        [i] { return i < g_folderHistory.Count(); });
  }
  for (int i = 0; i <= ID_FILE_RECENT_LAST - ID_FILE_RECENT_FIRST; ++i) {
    frame->SetCommandHandler(
        ID_FILE_RECENT_FIRST + i, [frame, i] { OpenRecentFile(frame, i); },
        [i] { return i < static_cast<int>(g_recentFiles.Items().size()); });
  }
  // Loaded before the menu is built, which would otherwise show the empty list's placeholder.
  g_recentFiles.Load();
  RebuildRecentFilesMenu(frame);
  if (CISOFileView* files = MainFileView()) {
    QObject::connect(files, &CISOFileView::folderShown, frame, [](TreeFolder* folder) { RecordShownFolder(folder); });
  }
}
