// The frame's commands that act on the views: Extract, View, Up, and the selection and delete
// keys the tree and the lists pass on.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "ui/main_frame.h"
#include "ui/external_control/automation_requests.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

// Gives the tree entries behind the file list's selected rows, in the order SelectedRows returns
// them. A row for which the model has no entry is skipped, so the result can be shorter than the
// selection, and it is empty when there is no file view.
std::vector<TreeEntry*> SelectedFileListEntries() {
  std::vector<TreeEntry*> entries;
  CISOFileView* view = MainFileView();
  if (view == nullptr) return entries;
  for (int row : view->List()->SelectedRows()) {
    if (TreeEntry* entry = view->List()->Model()->EntryAt(row)) entries.push_back(entry);
  }
  return entries;
}

// Dereferences doc unchecked, so callers test the current document first. A document without a
// root folder counts as empty.
bool RootHasContent(const ImageDocument* doc) {
  if (doc->rootFolder == nullptr) return false;
  TreeStats stats;
  CollectTreeStats(doc, doc->rootFolder, &stats, 0);
  return stats.fileCount + stats.folderCount > 0;
}

// Builds the list of items from the focused pane: pane 1 is the tree, and any other value reads
// the file list's selection. An empty list then stands for the whole document.
void CMainFrame::OnExtract() {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return;
  // Audio CD projects rip their tracks instead.
  if (g_viewKind == VIEW_KIND_AUDIO_PROJECT) {
    RunCommand(ID_TRACK_EXTRACT);
    return;
  }
  // The content test comes first, so an empty document returns before RequireDocumentSaved is
  // called; a nonzero answer from that call ends the command.
  if (!RootHasContent(doc) || RequireDocumentSaved() != 0) return;
  const bool fromTree = GetFocusedPane() == 1;
  CISOTreeView* tree = MainTreeView();
  CSelectedItemList list;
  // A selected root adds nothing here and so reaches the whole-document case below, which also
  // sets g_extractAllFiles.
  if (fromTree && tree != nullptr && tree->SelectedFolder() != nullptr && !tree->IsRootSelected()) {
    list.AddTreeEntry(tree->SelectedFolder());
  } else if (!fromTree) {
    for (TreeEntry* entry : SelectedFileListEntries()) {
      if (entry->folder != nullptr) {
        list.AddTreeEntry(entry->folder);
      } else {
        list.AddItem(entry);
      }
    }
  }
  if (list.Items().empty()) {
    // Nothing chosen: the whole document, with paths from its root.
    g_extractAllFiles = 1;
    list.AddTreeEntry(doc->rootFolder);
  }
  ExtractWithDialog(this, list);
  if (tree != nullptr) tree->ClearContextItem();
  ClearStatusText();
  g_automation = 0;
  ClearAutomationFlag();
}

// Finds the MPEG file of a track by its fixed name, or gives null; a folder bearing that name
// counts as missing. Track 3 is AVSEQ03.MPG with super set, otherwise AVSEQ03.DAT and, failing
// that, MUSIC03.DAT. The remainder by 100 keeps the number to two digits, so the name fits the
// buffer.
TreeEntry* VideoTrackFile(const TreeFolder* folder, int track, bool super) {
  char name[16];
  std::snprintf(name, sizeof name, super ? "AVSEQ%02d.MPG" : "AVSEQ%02d.DAT", track % 100);
  TreeEntry* entry = FindEntryByName(folder, std::u16string(name, name + std::strlen(name)));
  if (!super && (entry == nullptr || IsFolderEntry(entry))) {
    std::snprintf(name, sizeof name, "MUSIC%02d.DAT", track % 100);
    entry = FindEntryByName(folder, std::u16string(name, name + std::strlen(name)));
  }
  return entry != nullptr && !IsFolderEntry(entry) ? entry : nullptr;
}

// Turns the selected rows, or every track when none is selected, into file numbers, looks these up
// through VideoTrackFile and extracts what it finds.
void CMainFrame::OnExtractVideoTracks() {
  ImageDocument* doc = g_currentDocument;
  CISOFileView* view = MainTrackView();
  if (doc == nullptr || CurrentImageSupports(kSupportsVideoCd) == 0 || doc->rootFolder == nullptr || view == nullptr) {
    return;
  }
  const int rows = view->List()->Model()->rowCount();
  if (rows == 0) return;
  const bool super = doc->videoCdKind == 2;
  // Track 1 is the data track: row r shows track r + 1.
  std::vector<int> tracks;
  const std::vector<int> selected = view->List()->SelectedRows();
  g_extractAllFiles = selected.empty() ? 1 : 0;
  if (selected.empty()) {
    // The layout's count includes the data track, so a trackCount of 4 gives the file numbers 1, 2
    // and 3. Without a layout, 3 rows give rows + 1 = 4 and the same numbers.
    const int trackCount = doc->discLayout != nullptr ? doc->discLayout->trackCount : rows + 1;
    for (int n = 1; n < trackCount && n < kMaxDiscTracks; ++n) tracks.push_back(n);
  } else {
    // File numbers start at 1 for the first row, one less than the disc's track number: row 0 is
    // disc track 2 but file 01.
    for (int row : selected) tracks.push_back(row + 1);
  }
  const TreeEntry* mpeg = FindEntryByName(doc->rootFolder, super ? u"MPEG2" : u"MPEGAV");
  CSelectedItemList list;
  if (mpeg != nullptr && mpeg->folder != nullptr) {
    for (int n : tracks) {
      TreeEntry* file = VideoTrackFile(mpeg->folder, n, super);
      // The first number without a file ends the search; files found before it are still
      // extracted.
      if (file == nullptr) break;
      list.AddItem(file);
    }
  }
  // An empty list covers both a missing MPEG folder and missing files, so past this point mpeg and
  // its folder are known to be non-null.
  if (list.Items().empty()) {
    AppMessageBox(u"The MPEG files of the tracks cannot be found in this image.", MB_ICONERROR);
    return;
  }
  // Paths start below the MPEG folder: the files land in the chosen folder itself.
  g_extractBaseFolder = mpeg->folder;
  ExtractWithDialog(this, list);
  ClearStatusText();
}

void CMainFrame::WireViewCommands() {
  auto hasTree = [] { return g_currentDocument != nullptr && CurrentImageSupports(kSupportsFileTree) != 0; };
  SetCommandHandler(ID_EDIT_SELECT_ALL, [] {
    if (CISOFileView* view = MainFileView()) {
      view->SelectAll();
      // Extract and Delete choose their target by the focused pane, so the focus goes to the list
      // whose selection was just made.
      view->List()->setFocus();
    }
  }, hasTree);
  SetCommandHandler(ID_EDIT_INVERT_SELECTION, [] {
    if (CISOFileView* view = MainFileView()) {
      view->InvertSelection();
      view->List()->setFocus();
    }
  }, hasTree);
  SetCommandHandler(ID_TRACK_SELECT_ALL, [] {
    if (CISOFileView* view = MainTrackView()) view->SelectAll();
  }, [] {
    const CISOFileView* view = MainTrackView();
    const bool tracks = CurrentImageSupports(kSupportsAudioTracks) != 0 || CurrentImageSupports(kSupportsVideoCd) != 0;
    return tracks && view != nullptr && view->List()->Model()->rowCount() > 0;
  });
  SetCommandHandler(ID_ACTION_VIEW, [] {
    if (CISOFileView* view = MainFileView()) view->OpenSelectedItem(0);
  }, [hasTree] {
    const CISOFileView* view = MainFileView();
    return hasTree() && view != nullptr && view->List()->SelectedRows().size() == 1;
  });
  SetCommandHandler(ID_VIEW_UP, [] {
    if (CISOTreeView* tree = MainTreeView()) tree->ShowParentFolder();
  }, [hasTree] {
    const CISOTreeView* tree = MainTreeView();
    return hasTree() && tree != nullptr && tree->SelectedFolder() != nullptr && !tree->IsRootSelected();
  });
}

// True means that a selection was handed to the core for deletion, not that anything was removed.
bool CMainFrame::DeleteFromFileList() {
  const std::vector<TreeEntry*> selection = SelectedFileListEntries();
  if (selection.empty()) return false;
  DeleteSelectedItems(ViewPane::kFileList, selection);
  return true;
}
