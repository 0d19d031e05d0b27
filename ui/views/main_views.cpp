/*
 * Builds the tree, the file list, the track list and the comment pane, links them and gives the
 * rest of the program its ways into them. SetMainViews records the views and joins tree and file
 * list in both directions; InstallMainViews calls it before it fills the frame's panes and
 * registers the command handler, counters and services. The views are held in QPointers, which
 * turn null when a widget is deleted, so users of the accessors must expect null.
 */
#include "ui/views/main_views.h"

#include <QPointer>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "ui/main_frame.h"
#include "ui/status_bar.h"
#include "ui/views/comment_view.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/view_refresh.h"
#include "ui/views/view_services.h"

namespace {

QPointer<CISOTreeView> g_treeView;
QPointer<CISOFileView> g_fileView;
QPointer<CISOFileView> g_trackView;

SelectionTotals CountFileSelection() {
  SelectionTotals totals;
  if (g_fileView == nullptr) return totals;
  const ImageDocument* doc = g_currentDocument;
  for (int row : g_fileView->List()->SelectedRows()) {
    ++totals.objects;
    const TreeEntry* entry = g_fileView->List()->Model()->EntryAt(row);
    // A folder counts as an object without bytes, and so does an entry whose size is UINT64_MAX:
    // two files of 100 and 200 bytes and a folder give 3 objects and, outside a Video CD, 300
    // bytes.
    if (entry == nullptr || IsFolderEntry(entry) || entry->size == UINT64_MAX) continue;
    totals.bytes += doc != nullptr && doc->videoCdKind != 0 ? EntrySizeOnDisc(doc, entry) : entry->size;
  }
  return totals;
}

SelectionTotals CountTrackSelection() {
  SelectionTotals totals;
  const DiscLayout* layout = g_currentDocument != nullptr ? g_currentDocument->discLayout : nullptr;
  if (g_trackView == nullptr || layout == nullptr) return totals;
  for (int row : g_trackView->List()->SelectedRows()) {
    const int track = g_trackView->List()->Model()->TrackAt(row);
    // Unlike in the file count, this test comes before the counting: a row without a valid track
    // is no object at all.
    if (track < 0 || track >= layout->trackCount) continue;
    ++totals.objects;
    // Widened to 64 bits before the product, which would overflow a 32-bit int for lengths above
    // 913045. A negative length adds 0.
    totals.bytes += static_cast<uint64_t>(std::max(0, layout->trackLength[static_cast<size_t>(track)])) * 2352;
  }
  return totals;
}

}  // namespace

CISOTreeView* MainTreeView() { return g_treeView.data(); }
CISOFileView* MainFileView() { return g_fileView.data(); }
CISOFileView* MainTrackView() { return g_trackView.data(); }

void SetMainViews(CISOTreeView* tree, CISOFileView* files, CISOFileView* tracks) {
  g_treeView = tree;
  g_fileView = files;
  g_trackView = tracks;
  if (tree != nullptr) tree->SetFileView(files);
  if (files != nullptr) files->SetTreeView(tree);
}

void InstallMainViews(CMainFrame* frame) {
  // Registered by address below, so it has to outlive this call.
  static UiViewServices services;
  auto* tree = new CISOTreeView;
  auto* files = new CISOFileView(kListModeFiles);
  auto* tracks = new CISOFileView(kListModeAudio);
  SetMainViews(tree, files, tracks);
  if (frame != nullptr) {
    frame->SetPane(FramePane::kFolderTree, tree);
    frame->SetPane(FramePane::kFileList, files);
    frame->SetPane(FramePane::kTrackPane, tracks);
    auto* comments = new CISOCommentsView;
    frame->SetPane(FramePane::kCommentView, comments);
    QPointer<CISOCommentsView> commentsRef(comments);
    // The callback is stored in a global and can be called after the view is deleted; the QPointer
    // is null then and the call does nothing.
    g_showDocumentComment = [commentsRef](ImageDocument* doc) {
      if (commentsRef != nullptr) commentsRef->ShowComment(doc);
    };
    frame->SetFocusWidget(FramePane::kFolderTree, tree->Tree());
    frame->SetFocusWidget(FramePane::kFileList, files->List());
    frame->SetFocusWidget(FramePane::kTrackPane, tracks->List());
    QPointer<CISOTreeView> treeRef(tree);
    frame->SetCommandHandler(CISOTreeView::kExpandCommand, [treeRef] {
      if (treeRef != nullptr) treeRef->ExpandContextItem();
    });
  }
  SetFileListSelectionCounter(&CountFileSelection);
  SetTrackListSelectionCounter(&CountTrackSelection);
  SetViewServices(&services);
}
