#include "ui/editing/clipboard_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <memory>
#include <vector>

#include "core/add_files.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "operations/dialogs/qt_paths.h"
#include "operations/dialogs/qt_text.h"
#include "ui/commands/command_ids.h"
#include "ui/editing/add_files_job.h"
#include "ui/editing/item_data_source.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

namespace {

constexpr int kPaneTree = 1;

bool Editable() {
  ImageDocument* doc = g_currentDocument;
  return doc != nullptr && doc->readOnly == 0 && CurrentImageSupports(kSupportsFileTree) != 0;
}

bool HasTree() { return g_currentDocument != nullptr && CurrentImageSupports(kSupportsFileTree) != 0; }

bool IsRootFolder(const TreeFolder* folder) {
  return g_currentDocument != nullptr && folder == g_currentDocument->rootFolder;
}

// What a copy or drag of the root carries: its listed children, folders and files.
std::vector<TreeEntry*> RootChildren(TreeFolder* root) {
  std::vector<TreeEntry*> children;
  for (TreeEntry* entry = root->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (IsListedEntry(entry)) children.push_back(entry);
  }
  return children;
}

bool HasVideoCdItem(const std::vector<TreeEntry*>& entries) {
  for (const TreeEntry* entry : entries) {
    if (IsVideoCdStructureItem(g_currentDocument, entry)) return true;
  }
  return false;
}

// What Copy and Cut would take: the tree's folder when the tree has the focus, else the rows.
bool CanCopy(CMainFrame* frame, bool cut) {
  if (!HasTree() || (cut && !Editable())) return false;
  if (frame->GetFocusedPane() == kPaneTree) {
    CISOTreeView* tree = MainTreeView();
    TreeFolder* folder = tree != nullptr ? tree->SelectedFolder() : nullptr;
    if (folder == nullptr || IsVideoCdStructureItem(g_currentDocument, folder->ownEntry)) return false;
    // The root leaves as its children: there must be some, and a Video CD's root holds its
    // structure, which stays.
    if (IsRootFolder(folder)) return g_currentDocument->videoCdKind == 0 && !RootChildren(folder).empty();
    return folder->ownEntry != nullptr;
  }
  const std::vector<TreeEntry*> rows = SelectedFileListEntries();
  return !rows.empty() && !HasVideoCdItem(rows);
}

bool ClipboardOffersFiles() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data != nullptr && (ClipboardSource() != nullptr || !OfferedFileUrls(data).isEmpty());
}

// The tree's nodes of both folders are made again and the folder shown is filled again (the
// tree's selection and the path box follow it); the items that arrived in it are the selected
// rows, else the rows selected before stay so.
void RefreshAfterEdit(TreeFolder* target, TreeFolder* source, const std::vector<const TreeEntry*>& arrived) {
  CISOFileView* files = MainFileView();
  std::vector<const TreeEntry*> selectedBefore;
  if (files != nullptr) {
    for (const TreeEntry* entry : SelectedFileListEntries()) selectedBefore.push_back(entry);
  }
  if (CISOTreeView* tree = MainTreeView()) {
    tree->RebuildSubfolders(target);
    if (source != nullptr && source != target) tree->RebuildSubfolders(source);
  }
  if (files == nullptr) return;
  files->ShowFolder(g_currentFolder, true);
  if (target != g_currentFolder || !files->SelectEntries(arrived)) (void)files->SelectEntries(selectedBefore);
}

}  // namespace

void CopyOrMoveItems(CItemDataSource* source, TreeFolder* target) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || target == nullptr) return;
  TreeFolder* from = source->SourceFolder();
  if (from == nullptr || source->Items().empty()) return;
  if (from == target) {
    if (!source->IsDrag()) {
      AppMessageBox(GetLangString(1090, u"The destination folder is the same as the source folder."), MB_ICONSTOP);
    }
    return;
  }
  if (source->IsDrag()) {
    // Let go over one of the folders being dragged: the pointer came back to where it started.
    for (const TreeEntry* item : source->Items()) {
      if (item->folder == target) return;
    }
  }
  const bool move = source->IsCut() || source->IsDrag();
  // The name-clash answer belongs to this paste only: an earlier "Yes to all" replaces nothing here.
  g_overwriteMode = -1;
  std::vector<const TreeEntry*> arrived;
  // A copy of the list: a move detaches each item from the source as it goes.
  const std::vector<TreeEntry*> items = source->Items();
  // The views wait for the whole paste; a message or question on the way shows them as they are.
  SuspendBothViews();
  for (TreeEntry* item : items) {
    if (g_overwriteMode.load() == ANSWER_CANCEL) break;
    if (item->folder != nullptr) {
      // A folder pasted onto itself or into a folder below it is refused with the reason.
      if (const TreeFolder* copied = CopyOrMoveFolder(doc, item->folder, target, move ? 1 : 0, 0)) {
        arrived.push_back(copied->ownEntry);
      }
    } else if (const TreeEntry* copied = CopyOrMoveEntry(doc, target, item, move ? 1 : 0)) {
      arrived.push_back(copied);
    }
  }
  RedrawBothViews();
  g_overwriteMode = -1;
  RefreshAfterEdit(target, from, arrived);
  if (!arrived.empty()) SetDocumentModified(kModifiedEntries);
  if (move && !source->IsDrag() && source->Items().empty()) QApplication::clipboard()->clear();
}

TreeFolder* g_pasteTargetFolder = nullptr;

void AddDroppedFiles(const QList<QUrl>& urls, TreeFolder* target) {
  if (!Editable() || target == nullptr) return;
  // Nothing is added while another operation runs on the document.
  if (g_progressWindow.load() != nullptr) return;
  AddFilesRequest request;
  request.source = AddSource::kDropped;
  request.target = target;
  request.paths = LocalPathsOf(urls);
  if (request.paths.empty()) return;
  (void)RunAddFilesJob(g_mainFrame, std::move(request));
}

namespace {

TreeFolder* PasteTarget(CMainFrame* frame) {
  if (frame->GetFocusedPane() == kPaneTree) {
    if (CISOTreeView* tree = MainTreeView(); tree != nullptr && tree->SelectedFolder() != nullptr) return tree->SelectedFolder();
  } else if (g_pasteTargetFolder != nullptr) {
    return g_pasteTargetFolder;
  }
  return g_currentFolder != nullptr ? g_currentFolder : g_currentDocument->rootFolder;
}

}  // namespace

CItemDataSource* CollectFocusedItems(CMainFrame* frame, bool cut) {
  if (!CanCopy(frame, cut)) return nullptr;
  CItemDataSource* source = nullptr;
  if (frame->GetFocusedPane() == kPaneTree) {
    TreeFolder* folder = MainTreeView()->SelectedFolder();
    if (IsRootFolder(folder)) {
      source = new CItemDataSource(1, cut, folder);
      for (TreeEntry* child : RootChildren(folder)) source->AddItem(child);
    } else {
      source = new CItemDataSource(1, cut, folder->parentFolder);
      source->AddItem(folder->ownEntry);
    }
  } else {
    source = new CItemDataSource(2, cut, g_currentFolder);
    for (TreeEntry* entry : SelectedFileListEntries()) source->AddItem(entry);
  }
  return source;
}

void CopyToClipboard(CMainFrame* frame, bool cut) {
  ClearStatusText();
  CItemDataSource* source = CollectFocusedItems(frame, cut);
  if (source == nullptr) return;
  // The clipboard owns the source from here on.
  QApplication::clipboard()->setMimeData(source);
  NoteClipboardSource(source);
  RedrawCutState();
}

void PasteFromClipboard(CMainFrame* frame) {
  if (!Editable()) return;
  ClearStatusText();
  TreeFolder* target = PasteTarget(frame);
  if (CItemDataSource* own = ClipboardSource()) {
    CopyOrMoveItems(own, target);
    return;
  }
  const QMimeData* data = QApplication::clipboard()->mimeData();
  const QList<QUrl> urls = OfferedFileUrls(data);
  if (!urls.isEmpty()) AddDroppedFiles(urls, target);
}

void CopyTracksToClipboard() {
  ImageDocument* doc = g_currentDocument;
  CISOFileView* view = MainTrackView();
  if (doc == nullptr || view == nullptr || view->List()->SelectedRows().empty()) return;
  ClearStatusText();
  // Audio tracks have no file in the image to hand over.
  if (doc->videoCdKind == 0 || doc->rootFolder == nullptr) {
    AppMessageBox(u"Audio tracks cannot be copied as files. Use Extract to save them as sound files.", MB_ICONINFORMATION);
    return;
  }
  const bool super = doc->videoCdKind == 2;
  const TreeEntry* mpeg = FindEntryByName(doc->rootFolder, super ? u"MPEG2" : u"MPEGAV");
  auto source = std::make_unique<CItemDataSource>(3, false, mpeg != nullptr ? mpeg->folder : nullptr);
  // Track 1 is the data track: row r shows track r + 1.
  for (int row : view->List()->SelectedRows()) {
    TreeEntry* file = mpeg != nullptr && mpeg->folder != nullptr ? VideoTrackFile(mpeg->folder, row + 1, super) : nullptr;
    if (file == nullptr) break;
    source->AddItem(file);
  }
  if (source->Items().empty()) {
    AppMessageBox(u"The MPEG files of the tracks cannot be found in this image.", MB_ICONERROR);
    return;
  }
  // The clipboard owns the source from here on.
  QApplication::clipboard()->setMimeData(source.release());
  NoteClipboardSource(ClipboardSource());
}

void DetachFromClipboard(const TreeEntry* entry, const TreeFolder* folder) {
  if (CItemDataSource* source = ClipboardSource()) source->Detach(entry, folder);
  if (CItemDataSource* dragged = LastDragSource()) dragged->Detach(entry, folder);
  ForgetReadyItemFiles();
}

void ForgetClipboardItems() {
  ForgetReadyItemFiles();
  if (CItemDataSource* dragged = LastDragSource()) dragged->Forget();
  if (CItemDataSource* source = ClipboardSource()) {
    source->Forget();
    QApplication::clipboard()->clear();
  }
}

void RedrawCutState() {
  if (CISOFileView* files = MainFileView()) files->List()->Model()->RefreshAllRows();
  if (CISOTreeView* tree = MainTreeView()) tree->Tree()->viewport()->update();
}

void InstallClipboardCommands(CMainFrame* frame) {
  // Another program taking the clipboard (or a paste that used up a cut) ends the cut look.
  QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, frame, [] {
    NoteClipboardSource(ClipboardSource());
    RedrawCutState();
  });
  frame->SetCommandHandler(ID_EDIT_COPY, [frame] { CopyToClipboard(frame, false); }, [frame] { return CanCopy(frame, false); });
  frame->SetCommandHandler(ID_EDIT_CUT, [frame] { CopyToClipboard(frame, true); }, [frame] { return CanCopy(frame, true); });
  frame->SetCommandHandler(ID_TRACK_COPY, [] { CopyTracksToClipboard(); }, [] {
    const CISOFileView* tracks = MainTrackView();
    return g_currentDocument != nullptr &&
           (CurrentImageSupports(kSupportsAudioTracks) != 0 || CurrentImageSupports(kSupportsVideoCd) != 0) &&
           tracks != nullptr && !tracks->List()->SelectedRows().empty();
  });
  frame->SetCommandHandler(ID_EDIT_PASTE, [frame] { PasteFromClipboard(frame); },
                           [] { return Editable() && ClipboardOffersFiles(); });
}
