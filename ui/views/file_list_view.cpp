/*
 * Connects a list control to the current document: shows a folder's entries or the disc's tracks,
 * sorts on header clicks, and opens or extracts entries. ShowFolder is the central step, which
 * fills the list, sorts it in files mode and then tells the tree and listeners; the first layout,
 * a change of style and the opening of a folder lead there. The shown folder, sort order and view
 * styles are globals, so they outlive a refill of the list. Opening a file extracts it into a new
 * work folder and hands that copy to the viewer if no error was recorded.
 */
#include "ui/views/file_list_view.h"

#include <QApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QVBoxLayout>
#include <algorithm>

#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/processes.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "core/messages.h"
#include "operations/dialogs/run_file_choice_dialog.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "ui/main_frame.h"
#include "ui/status_bar.h"
#include <QAbstractItemView>

#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"

namespace {

// More rows than this make showing a folder wait with the busy cursor.
constexpr int kWaitCursorRows = 500;
constexpr int kViewCommand = 32909;

// Counts just far enough to answer "more than stopAfter": with 500 it ends at 501, however long
// the folder is. A null folder counts 0.
int CountListedEntries(const TreeFolder* folder, int stopAfter) {
  int count = 0;
  for (const TreeEntry* e = folder != nullptr ? folder->firstEntry : nullptr; e != nullptr && count <= stopAfter;
       e = e->nextEntry)
    if (IsListedEntry(e)) ++count;
  return count;
}

// Holds the busy cursor for a scope, so each way out of it restores the cursor. Qt stacks override
// cursors, so the one in ShowFolder may nest inside the one in SetViewMode. A copy would restore
// twice, hence no copying.
class WaitCursor {
 public:
  explicit WaitCursor(bool on) : on_(on) {
    if (on_) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (on_) QApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool on_;
};

// Setting bit 0x20 turns ASCII capitals into small letters ('E' 0x45 becomes 'e' 0x65), so ".EXE"
// and ".exe" both match. The length test keeps substr within the name.
bool IsExecutableName(std::u16string_view name) {
  if (name.size() < 4) return false;
  const std::u16string_view tail = name.substr(name.size() - 4);
  return tail[0] == u'.' && (tail[1] | 0x20) == u'e' && (tail[2] | 0x20) == u'x' && (tail[3] | 0x20) == u'e';
}

// Whether running one file alone might miss the files it needs.
bool HoldsMoreThanOneFile() {
  const ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return false;
  TreeStats stats;
  CollectTreeStats(doc, doc->rootFolder, &stats, 1);
  return stats.folderCount >= 1 || stats.fileCount >= 2;
}

// A folder of its own in the work folder for each file opened: a viewer keeps its copy (and any
// change made to it) whatever is opened after it, also a file of the same name from another
// folder or another document. Empty with the failure shown.
std::u16string MakeViewFolder() { return MakeWorkSubfolder("view-"); }

// "a/b/name" of an entry below the root, as extracted with all files.
std::u16string PathInsideDocument(const TreeEntry* entry) {
  // A parent path of "\docs\old" and the name "a.txt" give "docs/old/a.txt"; a parent path of "\"
  // leaves just "a.txt". The leading separators have to go because OpenEntry appends the result
  // directly to the work folder.
  std::u16string path = entry->parentFolder != nullptr ? BuildEntryPath(g_currentDocument, entry->parentFolder) : u"";
  std::replace(path.begin(), path.end(), u'\\', u'/');
  while (!path.empty() && path.front() == u'/') path.erase(0, 1);
  if (!path.empty()) path += u'/';
  return path + entry->name;
}

}  // namespace

CISOFileView::CISOFileView(int mode, QWidget* parent) : QWidget(parent), list_(new CFileListCtrl(this)), mode_(mode) {
  setObjectName(mode == kListModeFiles ? QStringLiteral("CISOFileView") : QStringLiteral("CISOTrackView"));
  setProperty("templateId", kTemplateId);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  list_->SetListMode(mode);
  if (mode == kListModeFiles) list_->SetupFileColumns();
  else if (mode == kListModeAudio) list_->SetupAudioColumns();
  else list_->SetupVideoColumns();
  connect(list_, &CFileListCtrl::headerClicked, this, &CISOFileView::OnHeaderClicked);
  connect(list_, &CFileListCtrl::rowActivated, this, [this](int) { OpenSelectedItem(0); });
  connect(list_, &CFileListCtrl::enterPressed, this, &CISOFileView::OnEnter);
  // While a progress window is open, selection changes schedule no status update.
  connect(list_, &CFileListCtrl::selectionChanged, this, [] {
    if (g_progressWindow.load() == nullptr) ScheduleStatusUpdate();
  });
  // The shared selection is brought up to date before the signal, so whoever shows the menu finds
  // the rows it applies to. The flag tells whether anything is selected.
  connect(list_, &CFileListCtrl::contextMenuAt, this, [this](const QPoint& at) {
    if (mode_ == kListModeFiles) CollectSelectedItems(list_);
    emit contextMenuRequested(at, !list_->SelectedRows().empty());
  });
}

// Acts once, at the first width of 100 or more. Setting up the columns deletes the rows, so the
// folder or tracks are filled in again right after.
void CISOFileView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!firstLayout_ || width() < 100) return;
  // The first real size lays the columns out in details style.
  firstLayout_ = false;
  if (mode_ == kListModeFiles) {
    g_fileListViewStyle = kViewStyleDetails;
    list_->SetupFileColumns();
    if (g_currentFolder != nullptr) ShowFolder(g_currentFolder);
  } else {
    g_trackListViewStyle = kViewStyleDetails;
    if (mode_ == kListModeAudio) list_->SetupAudioColumns();
    else list_->SetupVideoColumns();
    ShowFolder(nullptr);
  }
}

// Switches a track view between audio and video; a files view never changes its kind. The column
// setup leaves the list empty, so the caller has to call ShowFolder next.
void CISOFileView::SetTrackMode(int mode) {
  if (mode_ == kListModeFiles || (mode != kListModeAudio && mode != kListModeVideo) || mode == mode_) return;
  mode_ = mode;
  list_->SetListMode(mode);
  if (mode == kListModeAudio) list_->SetupAudioColumns();
  else list_->SetupVideoColumns();
}

// Refills the list from `folder` in files mode, where null gives an empty list. A track view
// ignores `folder` and leaves g_currentFolder as it is.
void CISOFileView::ShowFolder(TreeFolder* folder, bool /*force*/) {
  // Redraw stays off until the rows are filled and sorted, so the folder's unsorted order is not
  // drawn in between.
  list_->SetRedraw(false);
  g_currentFolder = mode_ == kListModeFiles ? folder : g_currentFolder;
  ImageDocument* doc = g_currentDocument;
  // The comment pane may stay only while the root folder of the document is shown.
  if (mode_ == kListModeFiles && g_mainFrame != nullptr && (doc == nullptr || folder != doc->rootFolder))
    g_mainFrame->HideCommentPane();
  if (mode_ != kListModeFiles) {
    FillTrackList(list_, mode_);
  } else {
    // Either the rows about to be dropped or those about to come can make this slow. If the old
    // list is long enough, the new folder is not counted at all.
    const bool wait = list_->Model()->rowCount() >= kWaitCursorRows ||
                      CountListedEntries(folder, kWaitCursorRows) > kWaitCursorRows;
    WaitCursor cursor(wait);
    FillFileList(list_, folder);
    SortFileList(list_, g_sortColumn, g_sortAscending, 0);
    list_->SetSortMark(g_sortColumn, g_sortAscending);
  }
  list_->SetRedraw(true);
  if (mode_ == kListModeFiles) {
    if (tree_ != nullptr) tree_->FollowShownFolder(folder);
    emit folderShown(folder);
  }
  ScheduleStatusUpdate();
}

// Entries without a row are skipped. False means that none was found, and the selection is then
// untouched.
bool CISOFileView::SelectEntries(const std::vector<const TreeEntry*>& entries) {
  FileListModel* model = list_->Model();
  std::vector<int> rows;
  for (const TreeEntry* entry : entries) {
    const int row = model->FindRowByEntry(entry);
    if (row >= 0) rows.push_back(row);
  }
  if (rows.empty()) return false;
  QItemSelection selection;
  for (int row : rows) selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
  const QModelIndex first = model->index(*std::min_element(rows.begin(), rows.end()), 0);
  // NoUpdate moves the current row without touching the selection, which the next call replaces as
  // a whole. The current row is the topmost one found, not the first in `entries`.
  list_->Selection()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  list_->Selection()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list_->ActiveView()->scrollTo(first);
  return true;
}

void CISOFileView::SetViewMode(int style) {
  if (style < kViewStyleLargeIcons || style > kViewStyleDetails) return;
  if (style == GetViewMode()) return;
  // The same rows stay selected in the new style.
  const std::vector<int> selected = list_->SelectedRows();
  // Entries and track slots are remembered instead of row numbers, as the rows are deleted and
  // built anew below and may come back in another order.
  std::vector<TreeEntry*> entries;
  std::vector<int> tracks;
  for (int row : selected) {
    if (mode_ == kListModeFiles) entries.push_back(list_->Model()->EntryAt(row));
    else tracks.push_back(list_->Model()->TrackAt(row));
  }
  if (mode_ == kListModeFiles) {
    WaitCursor cursor(true);
    g_fileListViewStyle = style;
    list_->SetupFileColumns();
    list_->SetImageLists(style);
    ShowFolder(g_currentFolder);
  } else {
    g_trackListViewStyle = style;
    list_->SetImageLists(style);
    if (mode_ == kListModeVideo) list_->SetupVideoColumns();
    else list_->SetupAudioColumns();
    ShowFolder(nullptr);
  }
  FileListModel* model = list_->Model();
  int first = -1;
  for (int row = 0; row < model->rowCount(); ++row) {
    // Each row is searched for in the whole remembered selection, so the work grows with rows
    // times selected rows.
    const bool keep = mode_ == kListModeFiles
                          ? std::find(entries.begin(), entries.end(), model->EntryAt(row)) != entries.end()
                          : std::find(tracks.begin(), tracks.end(), model->TrackAt(row)) != tracks.end();
    if (!keep) continue;
    list_->SelectRow(row, true);
    if (first < 0) first = row;
  }
  if (first >= 0) list_->ActiveView()->scrollTo(model->index(first, 0));
}

int CISOFileView::GetViewMode() const {
  if (mode_ == kListModeFiles) return g_fileListViewStyle;
  if (mode_ == kListModeAudio || mode_ == kListModeVideo) return g_trackListViewStyle;
  return -1;
}

// Stores the order in the globals that ShowFolder reads, so it also holds for the next folder.
// Track views only record it; their rows are not sorted.
void CISOFileView::SetSort(int column, int ascending) {
  g_sortColumn = column;
  g_sortAscending = ascending;
  if (mode_ == kListModeFiles) SortFileList(list_, column, ascending, 0);
  list_->SetSortMark(column, ascending);
}

void CISOFileView::OnHeaderClicked(int column) {
  if (QApplication::mouseButtons() & Qt::RightButton) return;
  // A click on the current sort column flips the direction, while another column starts ascending:
  // from column 0 ascending, a click on 0 gives descending and a click on 1 gives column 1
  // ascending.
  const int ascending = column == g_sortColumn ? (g_sortAscending != 0 ? 0 : 1) : 1;
  SetSort(column, ascending);
}

void CISOFileView::OnEnter() {
  // The command runs only for a single selected row; with none or several, Enter does nothing
  // here.
  if (list_->SelectedRows().size() == 1 && g_mainFrame != nullptr) g_mainFrame->RunCommand(kViewCommand);
}

// Forgets the shown folder in files mode, so that a later layout or style change does not go back
// to a folder of a closed document. The sort returns to column 0 ascending.
void CISOFileView::Clear() {
  if (mode_ == kListModeFiles) g_currentFolder = nullptr;
  list_->SetRedraw(false);
  list_->Model()->RemoveAllRows();
  g_listInsertIndex = 0;
  list_->SetRedraw(true);
  g_sortColumn = 0;
  g_sortAscending = 1;
}

void CISOFileView::SelectAll() {
  ListSelectAll(list_);
  // The focus goes to the view that shows the rows, so the next keys act on the new selection.
  list_->ActiveView()->setFocus();
}

void CISOFileView::InvertSelection() {
  ListInvertSelection(list_);
  list_->ActiveView()->setFocus();
}

void CISOFileView::OpenSelectedItem(int how) {
  if (mode_ != kListModeFiles) return;
  const std::vector<int> rows = list_->SelectedRows();
  if (rows.size() != 1) return;
  OpenEntry(list_->Model()->EntryAt(rows.front()), how);
}

// A folder is shown in place and a file is extracted and opened. The question about the other
// files comes only when `how` is 0, the name ends in .exe and the document holds more than one
// file.
void CISOFileView::OpenEntry(TreeEntry* entry, int how) {
  if (mode_ != kListModeFiles || entry == nullptr) return;
  if (entry->folder != nullptr) {
    ShowFolder(entry->folder);
    return;
  }
  if (how == 0 && IsExecutableName(entry->name) && HoldsMoreThanOneFile()) {
    CRunFileChoiceDlg dialog(entry->name, this);
    if (RunModalDialog(&dialog) != QDialog::Accepted) return;
    if (dialog.Choice() == IDC_RUN_DIRECTLY) {
      ExtractAndOpen(entry, 0);
    } else if (dialog.Choice() == IDC_EXTRACT_ALL_FIRST) {
      ClearStatusText();
      const std::u16string folder = MakeViewFolder();
      if (folder.empty()) return;
      // Both switches are globals and must be set before the extraction starts. The overwrite
      // switch is cleared right after it, so that it does not carry over to later extractions.
      g_extractAllFiles = 1;
      // Names the document holds twice are written over each other, as before into the work folder.
      g_overwriteSilently = 1;
      ExtractSelection(true, nullptr, folder);
      g_overwriteSilently = 0;
      // Extracting everything keeps the folder structure, so the file lies at its path inside the
      // document and not directly in the work folder.
      if (g_lastErrorCode.load() == 0) OpenWithViewer(folder + PathInsideDocument(entry), 0);
    }
  } else {
    ExtractAndOpen(entry, how);
  }
  ClearStatusText();
}

// Extracts one file and opens the copy. With the file's parent as base folder, the copy is
// expected directly in the work folder, where the last line looks for it by name alone.
void CISOFileView::ExtractAndOpen(TreeEntry* entry, int how) {
  ClearStatusText();
  StopPlayback();
  const std::u16string folder = MakeViewFolder();
  if (folder.empty()) return;
  CSelectedItemList items;
  items.m_destination = folder;
  items.AddItem(entry);
  g_extractBaseFolder = entry->parentFolder;
  if (CurrentImageSupports(kSupportsFileTree) != 0) items.ExtractItems();
  if (g_lastErrorCode.load() == 0) OpenWithViewer(folder + entry->name, how);
}

// What is extracted is chosen in this order: the whole document, the given folder, else the
// selected rows.
void CISOFileView::ExtractSelection(bool wholeDocument, TreeFolder* folder, std::u16string_view target) {
  StopPlayback();
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return;
  CSelectedItemList items;
  items.m_destination = std::u16string(target);
  if (wholeDocument) {
    items.AddTreeEntry(doc->rootFolder);
    g_extractBaseFolder = doc->rootFolder;
  } else if (folder != nullptr) {
    items.AddTreeEntry(folder);
    // The base is the parent and not the folder itself, just as a folder selected in the list has
    // the folder on view as its base.
    g_extractBaseFolder = folder->parentFolder;
  } else {
    g_extractBaseFolder = g_currentFolder;
    for (int row : list_->SelectedRows()) {
      TreeEntry* entry = list_->Model()->EntryAt(row);
      // A row may have lost its entry through ClearRowEntry and still be selected.
      if (entry == nullptr) continue;
      if (entry->folder != nullptr) items.AddTreeEntry(entry->folder);
      else items.AddItem(entry);
    }
  }
  if (CurrentImageSupports(kSupportsFileTree) != 0) items.ExtractItems();
}
