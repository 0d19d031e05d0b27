// The frame's side of the menus: the Action menu that follows the document, the password items,
// the right-click menus of the panes, and the commands on the password and the focused pane
// that the menus offer.
#include <QMenu>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/set_password_dialog.h"
#include "operations/passwords.h"
#include "ui/commands/command_registry.h"
#include "ui/frame_commands_tracks.h"
#include "ui/main_frame.h"
#include "ui/menu_translation.h"
#include "ui/menus/context_menus.h"
#include "ui/menus/menu_builder.h"
#include "ui/menus/menu_tables.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

namespace {

// Finds the Action menu by its place in the menu bar, not by its text. Null when there is no main
// menu, when it has too few top items, or when the item there has no submenu.
QMenu* ActionMenu(const QMenu* mainMenu) {
  if (mainMenu == nullptr) return nullptr;
  const QList<QAction*> top = mainMenu->actions();
  return top.size() > kActionMenuTopIndex ? top[kActionMenuTopIndex]->menu() : nullptr;
}

// Removes `count` items from the first item with the command id on.
void RemoveItemsFrom(QMenu* menu, int commandId, int count) {
  // The position is looked up once: after each removal the next item moves up into the same place.
  // A command that is not in the menu gives a negative position, and nothing is removed.
  const int at = FindMenuItemPosition(menu, commandId);
  for (int i = 0; at >= 0 && i < count; ++i) RemoveMenuItem(menu, at);
}

bool SelectionHasVideoCdItem(const std::vector<TreeEntry*>& selection) {
  for (const TreeEntry* entry : selection) {
    if (IsVideoCdStructureItem(g_currentDocument, entry)) return true;
  }
  return false;
}

}  // namespace

// Takes out the groups that depend on the document and inserts those the current one supports, so
// repeated calls do not pile up items. The counts given to RemoveItemsFrom must match what is
// inserted below: four commands and a separator, then two commands and a separator. Adding a
// command to a group means raising its count too.
void CMainFrame::RebuildActionMenu() {
  QMenu* menu = ActionMenu(mainMenu_);
  if (menu == nullptr) return;
  RemoveItemsFrom(menu, ID_EDIT_ADD_FILES, 5);
  RemoveItemsFrom(menu, ID_ADD_MUSIC, 3);
  const int information = FindMenuItemPosition(menu, ID_ACTION_INFORMATION);
  if (information < 0) return;
  const QList<QAction*> items = menu->actions();
  // The new groups go after the item that follows Information: with Information at position 4,
  // they are inserted before the item at position 6. If no such item exists, before is null and
  // they are appended at the end. The position is taken after the removals, which may have shifted
  // it.
  QAction* before = information + 2 < items.size() ? items[information + 2] : nullptr;
  // Each insertion goes in front of the same action, so the items end up in the order of the
  // calls.
  auto insert = [&](int id, const QString& text) { AddCommandItem(menu, *commands_, id, text, before); };
  auto separator = [&] { menu->insertSeparator(before); };
  if (g_currentDocument != nullptr && CurrentImageSupports(kSupportsFileTree) != 0) {
    insert(ID_EDIT_ADD_FILES, ToQString(GetLangString(310, u"&Add Files and Folders...")));
    insert(ID_EDIT_NEW_FOLDER, ToQString(GetLangString(320, u"&New Folder")));
    insert(ID_EDIT_DELETE, ToQString(GetLangString(330, u"&Delete...")));
    insert(ID_EDIT_RENAME, ToQString(GetLangString(340, u"&Rename")));
    separator();
  }
  if (g_currentDocument != nullptr &&
      (CurrentImageSupports(kSupportsAudioTracks) != 0 || CurrentImageSupports(kSupportsVideoCd) != 0)) {
    insert(ID_ADD_MUSIC, QStringLiteral("Add &Music File(s)..."));
    insert(ID_ADD_VIDEO, QStringLiteral("Add &Video File(s)..."));
    separator();
  }
  UpdatePasswordMenuTexts();
}

void CMainFrame::UpdatePasswordMenuTexts() {
  const bool hasPassword = g_currentDocument != nullptr && g_currentDocument->savePassword.isSet != 0;
  SetMenuItemTextById(mainMenu_, ID_PASSWORD_SET,
                      hasPassword ? GetLangString(920, u"Change Password...") : GetLangString(930, u"Add Password..."),
                      false);
  SetMenuItemTextById(mainMenu_, ID_PASSWORD_REMOVE, GetLangString(940, u"Remove Password..."), false);
}

// The document changes only after the dialog was accepted and the password converted; a cancel or
// a failed conversion leaves the old password in place.
void CMainFrame::SetDocumentPassword() {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return;
  CSetPasswordDlg dialog(doc->savePassword.isSet != 0 ? 1 : 0, this);
  if (RunModalDialog(&dialog) != QDialog::Accepted) return;
  // The buffer starts zeroed, and the conversion is given a limit one byte below its size.
  std::array<char, kPasswordBytes> converted{};
  if (ConvertPassword(dialog.Password(), converted, 0, kPasswordBytes - 1) == 0) return;
  doc->savePassword.text = converted;
  doc->savePassword.isSet = 1;
  update();
  SetDocumentModified(kModifiedEntries);  // mask 2: settings
  UpdatePasswordMenuTexts();
}

void CMainFrame::RemoveDocumentPassword() {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->savePassword.isSet == 0) return;
  // The second button, No, is the default, so pressing Enter at once keeps the password.
  if (AppMessageBox(GetLangString(950, u"Do you want to remove the password?"),
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
    return;
  }
  doc->savePassword.isSet = 0;
  // Clearing the flag alone would leave the old password's bytes in the document.
  doc->savePassword.text.fill(0);
  update();
  SetDocumentModified(kModifiedEntries);  // mask 2: settings
  UpdatePasswordMenuTexts();
}

// Pane numbers are 1 for the folder tree, 2 for the file list and 3 for the track list; with
// another value nothing is deleted. CanDeleteInFocusedPane uses the same numbers, so the two must
// change together.
void CMainFrame::DeleteInFocusedPane() {
  switch (GetFocusedPane()) {
    case 1:
      if (CISOTreeView* tree = MainTreeView()) DeleteSelectedTreeFolder(tree->SelectedFolder());
      if (CISOTreeView* tree = MainTreeView()) tree->ClearContextItem();
      break;
    case 2: DeleteFromFileList(); break;
    case 3: DeleteSelectedTracks(); break;
    default: break;
  }
}

// Each pane's answer is also stored in lastDeleteEnabled_, which is returned when no pane has the
// focus. If the file list last allowed deleting, the command stays enabled after the focus leaves
// the panes. The early return for a missing or read-only document does not touch the stored value.
bool CMainFrame::CanDeleteInFocusedPane() {
  if (g_currentDocument == nullptr || IsCurrentImageReadOnly()) return false;
  switch (GetFocusedPane()) {
    case 1: {
      const CISOTreeView* tree = MainTreeView();
      const TreeFolder* folder = tree != nullptr ? tree->SelectedFolder() : nullptr;
      if (folder == nullptr) return lastDeleteEnabled_ = false;
      // On a Video CD, a folder that belongs to the disc's structure cannot be deleted. The root
      // is left to the next test, and a folder without an entry of its own has nothing to check.
      if (g_currentDocument->videoCdKind != 0 && !tree->IsRootSelected() && folder->ownEntry != nullptr &&
          IsVideoCdStructureItem(g_currentDocument, folder->ownEntry)) {
        return lastDeleteEnabled_ = false;
      }
      // With the root selected, deleting is offered only if there is something below it.
      return lastDeleteEnabled_ = !tree->IsRootSelected() || RootHasContent(g_currentDocument);
    }
    case 2: return lastDeleteEnabled_ = CanDeleteFromFileList();
    case 3: return lastDeleteEnabled_ = CanDeleteSelectedTracks();
    default: return lastDeleteEnabled_;  // no pane has the focus: the item keeps its state
  }
}

// One Video CD structure item in the selection rules out deleting the whole selection.
bool CMainFrame::CanDeleteFromFileList() const {
  if (g_currentDocument == nullptr || IsCurrentImageReadOnly()) return false;
  const std::vector<TreeEntry*> selection = SelectedFileListEntries();
  return !selection.empty() && !SelectionHasVideoCdItem(selection);
}

// Connects only the views that exist at the time of the call, so the views must be created first.
void CMainFrame::WireContextMenus() {
  if (CISOFileView* files = MainFileView()) {
    connect(files, &CISOFileView::contextMenuRequested, this, [this](const QPoint& at, bool hasSelection) {
      if (!hasSelection) {
        ShowFileListBackgroundMenu(this, at);
        return;
      }
      const std::vector<TreeEntry*> selection = SelectedFileListEntries();
      // The folder form of the menu needs exactly one selected entry that is a folder; several
      // folders get the same menu as files.
      ShowItemContextMenu(this, selection.size() == 1 && IsFolderEntry(selection.front()), at);
    });
  }
  if (CISOFileView* tracks = MainTrackView()) {
    connect(tracks, &CISOFileView::contextMenuRequested, this, [this, tracks](const QPoint& at, bool hasSelection) {
      // Read at each click, because the mode then decides between the audio and the video menu.
      const int mode = tracks->Mode();
      if (hasSelection) {
        ShowPopupMenu(this, mode == kListModeVideo ? kMenuVideoTrackItems : kMenuAudioTrackItems, at);
      } else {
        ShowTrackListBackgroundMenu(this, mode, at);
      }
    });
  }
  if (CISOTreeView* tree = MainTreeView()) {
    connect(tree, &CISOTreeView::contextMenuRequested, this, [this, tree](const QPoint& at) {
      ShowTreeContextMenu(this, at);
      // Cleared only after the menu call has returned, so the context item is still set while that
      // call runs.
      tree->ClearContextItem();
    });
  }
}
