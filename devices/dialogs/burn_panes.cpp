/*
 * Fills the compilation dialogs' folder tree and their list of files or tracks from the document's
 * own structures. Rows hold bare pointers or track indexes, so a pane has to be filled again once
 * the objects behind its rows are gone. A pick by the user goes out through the registered hooks,
 * and the window's own selection comes in through SelectFolder and SyncSelection. Counters raised
 * around the panes' own changes keep those from going out as picks. The sort state of the file
 * list lives outside the widgets and outlasts them.
 */
#include "devices/dialogs/burn_panes.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"

namespace {

// What the role holds depends on the pane: a TreeFolder pointer in the tree, a TreeEntry pointer
// in the file list, a zero-based track index in the track list. Pointers travel as void*, so a
// reader must cast back to the type that was stored; nothing checks it.
constexpr int kEntryRole = Qt::UserRole + 1;
constexpr int kSortKeyRole = Qt::UserRole + 2;

// The sort state the pane shares with the main file list.
int g_paneSortColumn = 0;
// 1 is ascending, 0 descending. Being global, column and direction carry over to the next pane
// that is opened.
int g_paneSortDirection = 1;

QWidget* FillWith(QWidget* pane, QWidget* control) {
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(control);
  return pane;
}

QString DateText(const TreeEntry* entry) {
  const uint8_t* d = &entry->isoRecord[ISO_REC_DATE];
  // A record without a month or a day has no usable date and leaves the cell empty.
  if (d[1] == 0 || d[2] == 0) return {};
  char text[32];
  // The first byte counts years from 1900: bytes 124, 3, 5, 14, 7 give "2024-03-05 14:07". With
  // the year first and fixed widths, comparing these texts also orders them by time.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", 1900 + d[0], d[1], d[2], d[3], d[4]);
  return QString::fromLatin1(text);
}

// Entries sort folders first, then by the column's key.
class EntryItem final : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* a = static_cast<const TreeEntry*>(data(0, kEntryRole).value<void*>());
    const auto* b = static_cast<const TreeEntry*>(other.data(0, kEntryRole).value<void*>());
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    if (a != nullptr && b != nullptr && a->IsDirectory() != b->IsDirectory()) {
      // Folders stay on top whichever way the list is sorted.
      const bool ascending = treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
      // A descending sort puts the greater item first, so there the folder has to count as the
      // greater one. For a folder a and a file b this gives true when ascending and false when
      // descending, and a comes first both times.
      return ascending ? a->IsDirectory() : b->IsDirectory();
    }
    const QVariant ka = data(column, kSortKeyRole);
    const QVariant kb = other.data(column, kSortKeyRole);
    // Only the size column carries a key; names, types and dates fall through to the text
    // comparison, which ignores case.
    if (ka.isValid() && kb.isValid()) return ka.toULongLong() < kb.toULongLong();
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
  }
};

}  // namespace

// There are 75 frames in a second and 4500 in a minute: 13687 frames give 3 minutes, 182 % 60 = 2
// seconds and 37 frames, "03:02.37". A negative length shows as zero, and 100 minutes or more
// simply widen the first field.
std::u16string FormatTrackDuration(int32_t frames) {
  if (frames < 0) frames = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d.%02d", frames / 4500, frames / 75 % 60, frames % 75);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// ---------------------------------------------------------------------------------------------

CBurnTreeView::CBurnTreeView(QWidget* parent) : QWidget(parent) {
  tree_ = WithCtrlId(new QTreeWidget(this), kTreeCtrlId);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  FillWith(this, tree_);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
}

// Rebuilds the tree from nothing; a null root leaves it empty. The counter is up throughout
// because setCurrentItem raises the same signal as a click, which would make the window navigate
// to the root each time the pane is filled.
void CBurnTreeView::ShowRoot(TreeFolder* root) {
  filling_ = 1;
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  if (root != nullptr) InsertFolder(root, nullptr);
  if (QTreeWidgetItem* top = tree_->topLevelItem(0)) {
    top->setExpanded(true);
    tree_->setCurrentItem(top);
  }
  tree_->setUpdatesEnabled(true);
  filling_ = 0;
}

QTreeWidgetItem* CBurnTreeView::FindItem(const TreeFolder* folder) const {
  if (folder == nullptr) return nullptr;
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
    // Only the addresses are compared, so the search itself never reads a folder through a stored
    // pointer.
    if ((*it)->data(0, kEntryRole).value<void*>() == folder) return *it;
  }
  return nullptr;
}

bool CBurnTreeView::SelectFolder(const TreeFolder* folder) {
  QTreeWidgetItem* item = FindItem(folder);
  if (item == nullptr) return false;
  // Counted rather than set to a flag, so that nested changes do not let selection signals through
  // before the outermost one has ended.
  ++filling_;
  for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) parent->setExpanded(true);
  tree_->setCurrentItem(item);
  --filling_;
  return true;
}

void CBurnTreeView::InsertFolder(TreeFolder* folder, TreeFolder* parent) {
  if (folder == nullptr) return;
  ++filling_;
  QTreeWidgetItem* parentItem = FindItem(parent);
  // A missing parent is accepted in two cases: the tree is still empty, so the folder becomes its
  // root, or no parent was named, so it goes to the top level.
  if (parentItem == nullptr && tree_->topLevelItemCount() > 0 && parent != nullptr) {
    // The early way out must lower the counter as well; left raised, it would silence the user's
    // later picks for good.
    --filling_;
    return;  // its parent is not shown: nothing to attach to
  }
  QTreeWidgetItem* item = InsertItem(folder, parentItem);
  if (parentItem != nullptr) parentItem->sortChildren(0, Qt::AscendingOrder);
  (void)item;
  --filling_;
}

QTreeWidgetItem* CBurnTreeView::InsertItem(TreeFolder* folder, QTreeWidgetItem* parentItem) {
  auto* item = new QTreeWidgetItem();
  // Decided before the item is attached, while the tree still has no top-level item. The recursive
  // calls pass a parent item, so a subfolder never takes the volume label or the disc icon.
  const bool root = parentItem == nullptr && tree_->topLevelItemCount() == 0;
  QString text;
  if (root) {
    text = ToQString(GetVolumeText(g_currentDocument, 0));
  } else if (folder->ownEntry != nullptr) {
    text = ToQString(folder->ownEntry->name);
  }
  item->setText(0, text);
  item->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(folder)));
  item->setIcon(0, style()->standardIcon(root ? QStyle::SP_DriveCDIcon : QStyle::SP_DirIcon));
  if (folder->ownEntry != nullptr && (folder->ownEntry->isoRecord[ISO_REC_FLAGS] & kIsoFlagHidden) != 0) {
    item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));  // the "cut" look
  }
  if (parentItem != nullptr) {
    parentItem->addChild(item);
  } else {
    tree_->addTopLevelItem(item);
  }
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    if (sub->ownEntry != nullptr && sub->ownEntry->IsDotEntry()) continue;
    InsertItem(sub, item);
  }
  // Each level sorts its own children once they are all in, so the whole branch is ordered when
  // the outermost call returns.
  item->sortChildren(0, Qt::AscendingOrder);
  return item;
}

void CBurnTreeView::ShowRootLabel(const QString& label) {
  if (QTreeWidgetItem* root = tree_->topLevelItem(0)) root->setText(0, label);
}

TreeFolder* CBurnTreeView::SelectedFolder() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item != nullptr ? static_cast<TreeFolder*>(item->data(0, kEntryRole).value<void*>()) : nullptr;
}

void CBurnTreeView::OnSelectionChanged() {
  if (filling_ != 0) return;
  TreeFolder* folder = SelectedFolder();
  if (folder == nullptr) return;
  if (const auto& show = GetBurnFrameHooks().showFolder) show(folder);
}

// ---------------------------------------------------------------------------------------------

CBurnFileView::CBurnFileView(Mode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
  list_ = WithCtrlId(new QTreeWidget(this), kListCtrlId);
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->header()->setSectionsClickable(true);
  FillWith(this, list_);
  if (mode_ == kTracks) {
    ShowTrackColumns();
  } else {
    ShowFileColumns();
  }
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnDoubleClicked(); });
  // The list's automatic sorting is not switched on: a header click only reaches OnHeaderClicked,
  // which updates the shared state and sorts through Refresh.
  connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) { OnHeaderClicked(column); });
}

void CBurnFileView::ShowFileColumns() {
  list_->clear();
  list_->setHeaderLabels({ToQString(GetLangString(30000, u"Name")), ToQString(GetLangString(30020, u"Size")),
                          ToQString(GetLangString(30010, u"Type")), ToQString(GetLangString(30030, u"Modified"))});
  list_->headerItem()->setTextAlignment(1, Qt::AlignRight);
}

void CBurnFileView::ShowTrackColumns() {
  list_->clear();
  // These headers are not translated.
  list_->setHeaderLabels({QStringLiteral("Track"), QStringLiteral("Title"), QStringLiteral("Duration"), QStringLiteral("Path")});
  list_->headerItem()->setTextAlignment(2, Qt::AlignHCenter);
}

// Replaces the rows with the folder's entries in their chain order, then lets Refresh sort them. A
// null folder just empties the list. New rows start unselected, so the window's selection has to
// be brought in afterwards with SyncSelection.
void CBurnFileView::ShowFolder(TreeFolder* folder) {
  if (mode_ != kFiles) return;
  ++syncing_;
  list_->clear();
  for (TreeEntry* entry = folder != nullptr ? folder->firstEntry : nullptr; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    auto* item = new EntryItem();
    item->setData(0, kEntryRole, QVariant::fromValue(static_cast<void*>(entry)));
    item->setText(0, ToQString(entry->name));
    item->setIcon(0, style()->standardIcon(entry->IsDirectory() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    if (!entry->IsDirectory()) {
      // Rounded up to whole KB: 1 byte shows as 1 KB, 1025 bytes as 2 KB, and an empty file as 0
      // KB.
      item->setText(1, ToQString(FormatThousands((entry->size + 1023) / 1024) + u" KB"));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The exact size is the key, so files of 1025 and 2000 bytes, both shown as 2 KB, still sort
    // apart. Folders get a key too, though their size cell stays blank.
    item->setData(1, kSortKeyRole, QVariant::fromValue<qulonglong>(entry->size));
    item->setText(2, entry->IsDirectory() ? ToQString(GetLangString(0, u"File folder")) : ToQString(entry->typeName));
    item->setText(3, DateText(entry));
    list_->addTopLevelItem(item);
  }
  --syncing_;
  Refresh();
}

void CBurnFileView::ShowTracks(const DiscLayout* layout) {
  if (mode_ != kTracks) return;
  ++syncing_;
  list_->clear();
  // A null layout leaves the list empty, and the second limit keeps the index inside the layout's
  // arrays whatever trackCount says.
  for (int t = 0; layout != nullptr && t < layout->trackCount && t < kMaxDiscTracks; ++t) AddTrackRow(layout, t);
  --syncing_;
}

void CBurnFileView::AddTrackRow(const DiscLayout* layout, int index) {
  if (layout == nullptr || index < 0 || index >= kMaxDiscTracks) return;
  auto* item = new QTreeWidgetItem();
  item->setText(0, QString::number(index + 1));
  const std::u16string& path = layout->trackFilePath[static_cast<size_t>(index)];
  QString title;
  // The text blocks are shifted by one against the other arrays: the track at index 0 has its
  // block in slot 1.
  if (const CdTextBlock* block = layout->cdText[static_cast<size_t>(index) + 1].get(); block != nullptr) {
    title = ToQString(block->text[0]);
  }
  // Without a title in its text block a track shows its file name: "/music/a.wav" becomes "a.wav",
  // and a path without a slash is shown whole.
  if (title.isEmpty() && !path.empty()) {
    const size_t slash = path.find_last_of(u'/');
    title = ToQString(slash == std::u16string::npos ? path : path.substr(slash + 1));
  }
  item->setText(1, title);
  item->setText(2, ToQString(FormatTrackDuration(layout->trackLength[static_cast<size_t>(index)])));
  item->setTextAlignment(2, Qt::AlignHCenter | Qt::AlignVCenter);
  item->setText(3, ToQString(path));
  // The index, not the number shown in the first column, is what is exchanged with the window: the
  // row "1" stands for track 0.
  item->setData(0, kEntryRole, index);
  list_->addTopLevelItem(item);
}

void CBurnFileView::SyncSelection() {
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  // Each setSelected below may raise the selection signal; unguarded, a half-updated selection
  // would be sent back to the window being copied from.
  ++syncing_;
  if (mode_ == kFiles && hooks.selectedEntries) {
    const std::vector<TreeEntry*> chosen = hooks.selectedEntries();
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = list_->topLevelItem(row);
      auto* entry = static_cast<TreeEntry*>(item->data(0, kEntryRole).value<void*>());
      item->setSelected(std::find(chosen.begin(), chosen.end(), entry) != chosen.end());
    }
  } else if (mode_ == kTracks && hooks.selectedTracks) {
    const std::vector<int> chosen = hooks.selectedTracks();
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = list_->topLevelItem(row);
      item->setSelected(std::find(chosen.begin(), chosen.end(), item->data(0, kEntryRole).toInt()) != chosen.end());
    }
  }
  --syncing_;
}

void CBurnFileView::Refresh() {
  // Tracks are never sorted, since their order in the list is their order in the layout.
  if (mode_ == kFiles) {
    list_->sortItems(g_paneSortColumn, g_paneSortDirection == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  list_->header()->setSortIndicatorShown(mode_ == kFiles);
  list_->header()->setSortIndicator(g_paneSortColumn, g_paneSortDirection == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CBurnFileView::OnHeaderClicked(int column) {
  if (mode_ != kFiles) return;
  // With the list sorted by name, a click on Size gives column 1 with direction 1, and a second
  // click direction 0. The state is changed before the hook and Refresh run, so both lists get the
  // same order.
  if (column == g_paneSortColumn) {
    g_paneSortDirection = g_paneSortDirection == 1 ? 0 : 1;
  } else {
    g_paneSortColumn = column;
    g_paneSortDirection = 1;
  }
  if (const auto& sortMain = GetBurnFrameHooks().sortMainList) sortMain(g_paneSortColumn, g_paneSortDirection);
  Refresh();
}

int CBurnFileView::SortColumn() const { return g_paneSortColumn; }
int CBurnFileView::SortDirection() const { return g_paneSortDirection; }

void CBurnFileView::OnSelectionChanged() {
  if (syncing_ != 0) return;
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  if (mode_ == kFiles) {
    std::vector<TreeEntry*> entries;
    for (QTreeWidgetItem* item : list_->selectedItems()) {
      entries.push_back(static_cast<TreeEntry*>(item->data(0, kEntryRole).value<void*>()));
    }
    // An empty list is passed on as well, so clearing the selection here also clears it in the
    // window.
    if (hooks.selectEntries) hooks.selectEntries(entries);
  } else {
    std::vector<int> tracks;
    for (QTreeWidgetItem* item : list_->selectedItems()) tracks.push_back(item->data(0, kEntryRole).toInt());
    if (hooks.selectTracks) hooks.selectTracks(tracks);
  }
}

void CBurnFileView::OnDoubleClicked() {
  if (mode_ != kFiles) return;
  const QList<QTreeWidgetItem*> items = list_->selectedItems();
  if (items.size() != 1) return;
  const auto* entry = static_cast<const TreeEntry*>(items.front()->data(0, kEntryRole).value<void*>());
  if (entry == nullptr || !entry->IsDirectory()) return;
  // The hook takes no entry and opens what the window has selected. This works because
  // OnSelectionChanged has already handed over the picked row by the time a double click arrives.
  if (const auto& open = GetBurnFrameHooks().openSelectedItem) open();
}
