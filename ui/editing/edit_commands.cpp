#include "ui/editing/edit_commands.h"

#include <QAbstractItemView>
#include <QDir>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/qt_text.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/add_files_job.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/file_folder_chooser.h"
#include "ui/external_control/automation_requests.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

namespace {

constexpr int kPaneTree = 1;

bool Editable() {
  const ImageDocument* doc = g_currentDocument;
  return doc != nullptr && doc->readOnly == 0 && CurrentImageSupports(kSupportsFileTree) != 0;
}

// The folder the chooser showed last, for the next time within this run.
QString& LastChooserFolder() {
  static QString folder = QDir::homePath();
  return folder;
}

bool CanRename(const CMainFrame* frame) {
  if (!Editable()) return false;
  if (frame->GetFocusedPane() == kPaneTree) {
    const CISOTreeView* tree = MainTreeView();
    const TreeFolder* folder = tree != nullptr ? tree->SelectedFolder() : nullptr;
    // The root node carries the volume label, which may be renamed too.
    return folder != nullptr && (tree->IsRootSelected() || !IsVideoCdStructureItem(g_currentDocument, folder->ownEntry));
  }
  const std::vector<TreeEntry*> rows = SelectedFileListEntries();
  return rows.size() == 1 && !IsVideoCdStructureItem(g_currentDocument, rows.front());
}

void StartRename(CMainFrame* frame) {
  if (!CanRename(frame)) return;
  if (frame->GetFocusedPane() == kPaneTree) {
    CISOTreeView* tree = MainTreeView();
    tree->Tree()->edit(tree->GetSelectedNode());
    return;
  }
  CFileListCtrl* list = MainFileView()->List();
  const std::vector<int> rows = list->SelectedRows();
  if (rows.size() != 1) return;
  QAbstractItemView* view = list->ActiveView();
  const QModelIndex index = list->Model()->index(rows.front(), 0);
  view->setFocus();
  view->setCurrentIndex(index);
  view->edit(index);
}

void EditVolumeLabel() {
  if (!Editable()) return;
  CISOTreeView* tree = MainTreeView();
  if (tree == nullptr) return;
  tree->Tree()->setFocus();
  tree->Tree()->edit(tree->Model()->RootIndex());
}

void NewFolder() {
  if (!Editable() || g_currentFolder == nullptr) return;
  TreeEntry* entry = CreateNewFolder(g_currentFolder);
  CISOFileView* files = MainFileView();
  if (entry == nullptr || files == nullptr) return;
  CFileListCtrl* list = files->List();
  const int row = FindListItemByEntry(list, entry);
  if (row < 0) return;
  for (int selected : list->SelectedRows()) list->SelectRow(selected, false);
  list->SelectRow(row, true);
  QAbstractItemView* view = list->ActiveView();
  const QModelIndex index = list->Model()->index(row, 0);
  view->setFocus();
  view->setCurrentIndex(index);
  view->scrollTo(index);
  view->edit(index);
}

// Paste into the folder row that is selected first.
void PasteIntoFolder(CMainFrame* frame) {
  const std::vector<TreeEntry*> rows = SelectedFileListEntries();
  if (rows.empty() || !IsFolderEntry(rows.front())) return;
  g_pasteTargetFolder = rows.front()->folder;
  PasteFromClipboard(frame);
  g_pasteTargetFolder = nullptr;
}

}  // namespace

int ShowAddFilesDialog(TreeFolder* target, QWidget* parent) {
  if (!Editable()) return 0;
  AddFilesRequest request;
  request.target = target;
  if ((g_automationFlag & 1) != 0 && !g_automationPath.empty()) {
    // A controller names the folder whose contents are added; no chooser comes up.
    request.source = AddSource::kFolderContents;
    request.paths.push_back(g_automationPath);
    return RunAddFilesJob(parent, std::move(request));
  }
  CFileFolderSelect chooser(LangText(620, u"Add Files and Folders"), LangText(600, u"Add"),
                            {{LangText(30720, u"All Files"), QStringLiteral("*.*")}}, true, parent);
  chooser.SetFolder(LastChooserFolder());
  if (chooser.DoModal() != QDialog::Accepted) return 0;
  LastChooserFolder() = chooser.Folder();
  request.source = AddSource::kChosen;
  request.paths = chooser.GetPathNames();
  if (request.paths.empty()) return 0;
  return RunAddFilesJob(parent, std::move(request));
}

void InstallEditCommands(CMainFrame* frame) {
  const auto hasTreeAndEditable = [] { return Editable(); };
  const auto addFiles = [frame] {
    (void)ShowAddFilesDialog(g_currentFolder, frame);
    ClearAutomationFlag();
  };
  frame->SetCommandHandler(ID_EDIT_ADD_FILES, addFiles, hasTreeAndEditable);
  // The toolbar's Add: files where the document has a file tree, else music.
  frame->SetCommandHandler(ID_ADD_TOOLBAR, [frame, addFiles] {
    if (CurrentImageSupports(kSupportsFileTree) != 0) {
      addFiles();
    } else {
      (void)frame->RunCommand(ID_ADD_MUSIC);
    }
  }, [frame] {
    if (g_currentDocument == nullptr || IsCurrentImageReadOnly()) return false;
    return CurrentImageSupports(kSupportsFileTree) != 0 || frame->Commands().IsEnabled(ID_ADD_MUSIC);
  });
  frame->SetCommandHandler(ID_EDIT_NEW_FOLDER, &NewFolder, hasTreeAndEditable);
  frame->SetCommandHandler(ID_EDIT_RENAME, [frame] { StartRename(frame); }, [frame] { return CanRename(frame); });
  frame->SetCommandHandler(ID_EDIT_VOLUME_LABEL, &EditVolumeLabel, hasTreeAndEditable);
  frame->SetCommandHandler(ID_EDIT_PASTE_INTO, [frame] { PasteIntoFolder(frame); }, [frame] {
    const std::vector<TreeEntry*> rows = SelectedFileListEntries();
    return !rows.empty() && IsFolderEntry(rows.front()) && frame->Commands().IsEnabled(ID_EDIT_PASTE);
  });
}
