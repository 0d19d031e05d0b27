#include "ui/views/file_list_ctrl.h"

#include <QApplication>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QTableView>
#include <algorithm>

#include "ui/main_frame.h"
#include "ui/views/file_list_model.h"
#include "ui/views/header_sort_arrow.h"
#include "ui/views/list_state.h"
#include "ui/views/right_press_off_rows.h"
#include "ui/views/row_table_view.h"

namespace {

// Column widths in percent of the control's width less 20 pixels.
const std::vector<int>& ColumnPercents(int mode) {
  static const std::vector<int> files = {30, 20, 30, 20};
  static const std::vector<int> audio = {10, 20, 16, 10, 10, 10, 24};
  static const std::vector<int> video = {10, 30, 20, 20, 15};
  return mode == kListModeAudio ? audio : mode == kListModeVideo ? video : files;
}

}  // namespace

CFileListCtrl::CFileListCtrl(QWidget* parent)
    : QWidget(parent), model_(new FileListModel(this)), stack_(new QStackedLayout(this)), table_(new RowTableView),
      icons_(new QListView) {
  setProperty("ctrlId", kControlId);
  setObjectName(QStringLiteral("fileList"));
  stack_->setContentsMargins(0, 0, 0, 0);
  table_->setModel(model_);
  icons_->setModel(model_);
  icons_->setSelectionModel(table_->selectionModel());
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(table_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows are the unit, not cells: Tab leaves the list for the next pane.
    view->setTabKeyNavigation(false);
    // The label editor opens on the Rename command (and the desktop's rename key), never on a
    // click on a selected row: that click may be the start of a drag.
    view->setEditTriggers(QAbstractItemView::EditKeyPressed);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->installEventFilter(this);
    ClearSelectionOnRightPressOffRows(view);
    connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { emit rowActivated(i.row()); });
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& p) { emit contextMenuAt(view->viewport()->mapToGlobal(p)); });
  }
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  // Fixed row heights keep scrolling through 100,000 rows as cheap as through 100.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->horizontalHeader()->setSectionsMovable(true);
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->horizontalHeader()->setSortIndicatorShown(false);
  table_->horizontalHeader()->setSectionsClickable(true);
  connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { emit headerClicked(c); });
  connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    if (!sizingColumns_) userSizedColumns_ = true;
  });
  PointSortArrowUpForAscending(table_->horizontalHeader());
  icons_->setUniformItemSizes(true);
  icons_->setLayoutMode(QListView::Batched);
  icons_->setBatchSize(1000);
  stack_->addWidget(table_);
  stack_->addWidget(icons_);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit selectionChanged(); });
  SetImageLists(kViewStyleDetails);
}

QItemSelectionModel* CFileListCtrl::Selection() const { return table_->selectionModel(); }

QAbstractItemView* CFileListCtrl::ActiveView() const {
  return stack_->currentWidget() == table_ ? static_cast<QAbstractItemView*>(table_) : icons_;
}

void CFileListCtrl::SetListMode(int mode) {
  model_->SetListMode(mode);
  const bool tracks = mode != kListModeFiles;
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(tracks ? QAbstractItemView::NoEditTriggers : QAbstractItemView::EditKeyPressed);
}

int CFileListCtrl::ListMode() const { return model_->ListMode(); }

void CFileListCtrl::SetImageLists(int style) {
  const int size = style == kViewStyleLargeIcons ? 32 : 16;
  if (style == kViewStyleDetails) {
    stack_->setCurrentWidget(table_);
  } else {
    icons_->setViewMode(style == kViewStyleLargeIcons ? QListView::IconMode : QListView::ListMode);
    // The list mode makes a QListView static, which stops it taking drops (a file from the disk
    // would then reach the frame, which opens it in place of the document) and keeping a
    // multiple selection when a selected row is pressed: the panes need both in every style.
    icons_->setDragEnabled(true);
    icons_->viewport()->setAcceptDrops(true);
    icons_->setFlow(style == kViewStyleList ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(style != kViewStyleDetails);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setIconSize(QSize(size, size));
    if (style == kViewStyleLargeIcons) icons_->setGridSize(QSize(96, 72));
    else icons_->setGridSize(QSize());
    stack_->setCurrentWidget(icons_);
  }
  table_->setIconSize(QSize(16, 16));
  // Focus given to the control (by Tab or by the frame) goes to the view that shows the rows.
  setFocusProxy(stack_->currentWidget());
}

void CFileListCtrl::SetupColumns(int mode, int style) {
  model_->SetListMode(mode);
  model_->SetupColumns(style);
  userSizedColumns_ = false;
  if (style == kViewStyleDetails) {
    SizeColumns();
    // Column 0 shows first even after the user moved the columns.
    QHeaderView* header = table_->horizontalHeader();
    if (header->visualIndex(0) != 0) header->moveSection(header->visualIndex(0), 0);
  }
}

int CFileListCtrl::MinimumColumnWidth(int column) const {
  const QFontMetrics metrics(table_->font());
  const QFontMetrics headerMetrics(table_->horizontalHeader()->font());
  // Title, sort mark and margins.
  int width = headerMetrics.horizontalAdvance(model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) + 28;
  if (model_->ListMode() == kListModeFiles) {
    // The widest texts of the size and date columns.
    if (column == 1) width = std::max(width, metrics.horizontalAdvance(QStringLiteral("999,999,999 KB")) + 16);
    if (column == 3) width = std::max(width, metrics.horizontalAdvance(QStringLiteral("88-88-88 88:88")) + 16);
  }
  return width;
}

void CFileListCtrl::SizeColumns() {
  const int available = std::max(0, (width() > 100 ? width() : 640) - 20);
  const auto& percents = ColumnPercents(model_->ListMode());
  sizingColumns_ = true;
  for (int c = 0; c < model_->columnCount() && c < static_cast<int>(percents.size()); ++c)
    table_->setColumnWidth(c, std::max(MinimumColumnWidth(c), available * percents[static_cast<size_t>(c)] / 100));
  sizingColumns_ = false;
}

void CFileListCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!userSizedColumns_ && stack_->currentWidget() == table_ && model_->columnCount() > 1) SizeColumns();
}

void CFileListCtrl::SetupFileColumns() { SetupColumns(kListModeFiles, g_fileListViewStyle); }
void CFileListCtrl::SetupAudioColumns() { SetupColumns(kListModeAudio, g_trackListViewStyle); }
void CFileListCtrl::SetupVideoColumns() { SetupColumns(kListModeVideo, g_trackListViewStyle); }
void CFileListCtrl::UpdateColumnTitles() { model_->UpdateColumnTitles(); }

void CFileListCtrl::SetSortMark(int column, int direction) {
  if (model_->ListMode() != kListModeFiles) return;
  QHeaderView* header = table_->horizontalHeader();
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column, direction == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

int CFileListCtrl::SetDropHighlight(const QPoint& globalPoint, bool leaving) {
  if (leaving) {
    dropRow_ = -1;
    model_->SetDropRow(-1);
    return 1;
  }
  QAbstractItemView* view = ActiveView();
  const QModelIndex hit = view->indexAt(view->viewport()->mapFromGlobal(globalPoint));
  const int row = hit.isValid() ? hit.row() : -1;
  if (row >= 0 && row == model_->DropRow()) return 1;
  const bool takesDrop = row >= 0 && (model_->ListMode() != kListModeFiles || IsFolderEntry(model_->EntryAt(row)));
  model_->SetDropRow(takesDrop ? row : -1);
  dropRow_ = row;
  return 1;
}

void CFileListCtrl::SetRedraw(bool on) {
  table_->setUpdatesEnabled(on);
  icons_->setUpdatesEnabled(on);
}

std::vector<int> CFileListCtrl::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : Selection()->selectedRows(0)) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CFileListCtrl::SelectRow(int row, bool select) {
  const QModelIndex at = model_->index(row, 0);
  if (!at.isValid()) return;
  Selection()->select(at, (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                              QItemSelectionModel::Rows);
}

bool CFileListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == table_ || watched == icons_)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A key the label editor passed on (its Enter ends the edit) is not the list's: Enter there
    // would open the row just named.
    const QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus != watched && static_cast<QWidget*>(watched)->isAncestorOf(focus)) {
      return QWidget::eventFilter(watched, event);
    }
    {
      // The keypad's Enter is Enter too.
      const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        emit enterPressed();
        return true;
      }
      if (g_mainFrame != nullptr) {
        g_mainFrame->SetKeySourcePane(model_->ListMode() == kListModeFiles ? 2 : 3);
        if (g_mainFrame->OnShortcutKey(key->key(), key->modifiers())) return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}
