/*
 * Searches the current document's tree on a worker thread and lists the entries found, which can
 * then be opened, extracted, deleted or inspected. Start copies the criteria and launches the
 * walk; the worker touches no widget but queues AddResult for each entry and Finished at the end,
 * both of which run on the UI thread. Rows hold plain pointers to tree entries, so a row must go
 * when its entry is deleted. While the dialog shows, its result list is the frame's active command
 * view. A second dialog lets the user choose the folder where the search starts.
 */
#include "ui/search/search_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "operations/dialogs/date_time_pair.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/document_search.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/file_info_dialog.h"
#include "ui/main_frame.h"
#include "ui/menus/context_menus.h"
#include "ui/views/entry_texts.h"
#include "ui/views/file_list_view.h"
#include "ui/views/header_sort_arrow.h"
#include "ui/views/main_views.h"
#include "ui/views/right_press_off_rows.h"

namespace {

// The pause between two looks at whether the walk has ended, used by CloseWhenIdle.
constexpr int kCloseRetryMs = 100;
// In seconds; Start adds it to the "After" date.
constexpr int64_t kOneDay = 86400;

void SetCtrlId(QWidget* widget, int id) { widget->setProperty("ctrlId", id); }

QString FolderPathText(TreeFolder* folder) {
  ImageDocument* doc = g_currentDocument;
  // No folder stands for the root, which is shown as a single backslash.
  if (doc == nullptr || folder == nullptr) return QStringLiteral("\\");
  return ToQString(BuildEntryPath(doc, folder));
}

// The commands the result list answers while the dialog shows.
constexpr int kResultCommands[] = {ID_ACTION_VIEW,     ID_ACTION_VIEW_WITH,  ID_ACTION_VIEW_DEFAULT,
                                   ID_ACTION_EXTRACT,  ID_EDIT_DELETE,       ID_ACTION_INFORMATION,
                                   ID_EDIT_SELECT_ALL, ID_EDIT_INVERT_SELECTION};

TreeEntry* EntryOfRow(const QTreeWidgetItem* row) {
  // The pointer AddResult stored in column 0. It may be followed only while the entry exists,
  // which is why DeleteSelected removes the rows of freed entries.
  return row != nullptr ? static_cast<TreeEntry*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// A directory entry counts as a folder even when no TreeFolder is linked to it.
bool IsFolderResult(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

// True when the entry is `folder`'s own entry or lies anywhere below it.
bool IsWithin(const TreeEntry* entry, const TreeFolder* folder) {
  if (entry->folder == folder) return true;
  const TreeFolder* at = entry->parentFolder;
  // Climbs from the entry's parent towards the root. The climb ends at a null parent or at a
  // folder that is its own parent, and the depth limit ends it if the links form a longer loop.
  for (int depth = 0; at != nullptr && depth <= 1024; ++depth) {
    if (at == folder) return true;
    if (at->parentFolder == at) break;
    at = at->parentFolder;
  }
  return false;
}

QDateEdit* NewDatePicker(QWidget* parent, int id) {
  auto* picker = new QDateEdit(QDate::currentDate(), parent);
  picker->setCalendarPopup(true);
  SetCtrlId(picker, id);
  return picker;
}

}  // namespace

// Builds the controls, connects them and registers the result commands. The commands are
// registered for results_, so the list must exist before RegisterResultCommands is called.
CSearchDlg::CSearchDlg(QWidget* parent) : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(QStringLiteral("Search in archive"));
  auto* form = new QGridLayout;
  lookIn_ = new QLineEdit(this);
  lookIn_->setReadOnly(true);
  SetCtrlId(lookIn_, kLookIn);
  browse_ = new QPushButton(QStringLiteral("B&rowse..."), this);
  SetCtrlId(browse_, kBrowse);
  name_ = new QLineEdit(this);
  name_->setPlaceholderText(QStringLiteral("*.txt; *.doc"));
  SetCtrlId(name_, kName);
  text_ = new QLineEdit(this);
  SetCtrlId(text_, kText);
  subfolders_ = new QCheckBox(QStringLiteral("Include s&ubfolders"), this);
  subfolders_->setChecked(true);
  SetCtrlId(subfolders_, kSubfolders);
  beforeOn_ = new QCheckBox(QStringLiteral("Date &before"), this);
  afterOn_ = new QCheckBox(QStringLiteral("&After"), this);
  before_ = NewDatePicker(this, kBefore);
  after_ = NewDatePicker(this, kAfter);
  form->addWidget(new QLabel(QStringLiteral("Look in:"), this), 0, 0);
  form->addWidget(lookIn_, 0, 1, 1, 2);
  form->addWidget(browse_, 0, 3);
  // A label's "&" marks the key that moves to its box (Alt+N, Alt+T); the box is its buddy.
  auto* nameLabel = new QLabel(QStringLiteral("&Name:"), this);
  nameLabel->setBuddy(name_);
  auto* textLabel = new QLabel(QStringLiteral("&Text to find:"), this);
  textLabel->setBuddy(text_);
  form->addWidget(nameLabel, 1, 0);
  form->addWidget(name_, 1, 1, 1, 3);
  form->addWidget(textLabel, 2, 0);
  form->addWidget(text_, 2, 1, 1, 3);
  form->addWidget(beforeOn_, 3, 0);
  form->addWidget(before_, 3, 1);
  form->addWidget(afterOn_, 3, 2);
  form->addWidget(after_, 3, 3);
  form->addWidget(subfolders_, 4, 0, 1, 4);

  start_ = new QPushButton(QStringLiteral("&Start"), this);
  stop_ = new QPushButton(QStringLiteral("Sto&p"), this);
  reset_ = new QPushButton(QStringLiteral("R&eset"), this);
  SetCtrlId(start_, kStart);
  SetCtrlId(stop_, kStop);
  SetCtrlId(reset_, kReset);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addWidget(reset_);
  buttons->addStretch();

  results_ = new QTreeWidget(this);
  SetCtrlId(results_, kResults);
  results_->setRootIsDecorated(false);
  results_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  results_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Location"), QStringLiteral("Size"),
                             QStringLiteral("Type"), QStringLiteral("Modified")});
  results_->setSortingEnabled(true);
  results_->header()->setSortIndicatorShown(true);
  // Unsorted (in the order found) until the user clicks a column, which then sorts ascending.
  results_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  PointSortArrowUpForAscending(results_->header());
  results_->setContextMenuPolicy(Qt::CustomContextMenu);
  // A right click below the results is on none of them: no menu for those selected before.
  ClearSelectionOnRightPressOffRows(results_);
  results_->installEventFilter(this);
  // Hidden until the first search, when Start shows the list and makes the window taller.
  results_->hide();
  status_ = new QLabel(this);
  SetCtrlId(status_, kStatus);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(results_, 1);
  layout->addWidget(status_);

  connect(start_, &QPushButton::clicked, this, &CSearchDlg::Start);
  connect(stop_, &QPushButton::clicked, this, &CSearchDlg::Stop);
  connect(reset_, &QPushButton::clicked, this, &CSearchDlg::Reset);
  connect(browse_, &QPushButton::clicked, this, &CSearchDlg::Browse);
  connect(beforeOn_, &QCheckBox::toggled, before_, &QWidget::setEnabled);
  connect(afterOn_, &QCheckBox::toggled, after_, &QWidget::setEnabled);
  // The toggled signal comes only on a change, so the pickers of the two unchecked boxes are
  // disabled by hand here.
  before_->setEnabled(false);
  after_->setEnabled(false);
  connect(results_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
    if (Searching() || row == nullptr) return;
    // OpenSelected needs exactly one selected row, so the row clicked is made the current one
    // first.
    results_->setCurrentItem(row);
    OpenSelected(0);
  });
  connect(results_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const std::vector<TreeEntry*> selection = SelectedEntries();
    // No menu during a search or with nothing selected. The folder form of the menu is used only
    // for a single folder; several rows get the other form, even if all are folders.
    if (Searching() || selection.empty() || g_mainFrame == nullptr) return;
    ShowItemContextMenu(g_mainFrame, selection.size() == 1 && IsFolderResult(selection.front()),
                        results_->viewport()->mapToGlobal(at), this);
  });
  RegisterResultCommands();
  // The search starts in the folder shown in the main window; Browse can change it.
  SetStartFolder(g_currentFolder);
  UpdateButtons();
  UpdateStatus();
  resize(640, 260);
}

CSearchDlg::~CSearchDlg() {
  // A dialog destroyed while its walk runs (never by the user, who can only close it once the
  // walk ended) stops the walk first.
  stopFlag_ = true;
  // The worker uses this object and its stop flag, so it must have ended before the members go.
  // Destroying a std::thread that is still joinable would also end the program.
  if (worker_.joinable()) worker_.join();
  if (g_mainFrame != nullptr) {
    // The handlers capture this dialog, so none may stay in the registry after it.
    for (int id : kResultCommands) g_mainFrame->Commands().Unregister(id, CommandLevel::kView);
  }
}

void CSearchDlg::RegisterResultCommands() {
  if (g_mainFrame == nullptr) return;
  CommandRegistry& commands = g_mainFrame->Commands();
  // The three tests build on each other: idle needs a document and no running search, some also
  // needs a selection, and oneFile needs exactly one row that is not a folder.
  const auto idle = [this] { return !Searching() && g_currentDocument != nullptr; };
  const auto some = [this, idle] { return idle() && !SelectedEntries().empty(); };
  const auto oneFile = [this, idle] {
    const std::vector<TreeEntry*> selection = SelectedEntries();
    return idle() && selection.size() == 1 && !IsFolderResult(selection.front());
  };
  // View also accepts a single folder, unlike the two commands after it, which use oneFile.
  commands.RegisterForView(results_, ID_ACTION_VIEW, [this] { OpenSelected(0); }, [this, idle] {
    return idle() && SelectedEntries().size() == 1;
  });
  commands.RegisterForView(results_, ID_ACTION_VIEW_WITH, [this] { OpenSelected(1); }, oneFile);
  commands.RegisterForView(results_, ID_ACTION_VIEW_DEFAULT, [this] { OpenSelected(2); }, oneFile);
  commands.RegisterForView(results_, ID_ACTION_EXTRACT, [this] { ExtractSelected(); }, some);
  // Deleting changes the image, so a read-only one disables it even with rows selected.
  commands.RegisterForView(results_, ID_EDIT_DELETE, [this] { DeleteSelected(); }, [some] {
    return some() && !IsCurrentImageReadOnly();
  });
  commands.RegisterForView(results_, ID_ACTION_INFORMATION, [this] { ShowInformation(); }, some);
  commands.RegisterForView(results_, ID_EDIT_SELECT_ALL, [this] { results_->selectAll(); }, idle);
  commands.RegisterForView(results_, ID_EDIT_INVERT_SELECTION, [this] { InvertSelection(); }, idle);
}

void CSearchDlg::showEvent(QShowEvent* event) {
  CSkinDialog::showEvent(event);
  // The item menu offers no clipboard and rename items, and the commands go to the result
  // list, while the dialog shows.
  g_searchDialogOpen = true;
  if (g_mainFrame != nullptr) {
    // Remembered so that hideEvent can give the commands back to the view that had them.
    viewBeforeShown_ = g_mainFrame->Commands().ActiveView();
    g_mainFrame->Commands().SetActiveView(results_);
  }
}

void CSearchDlg::hideEvent(QHideEvent* event) {
  CSkinDialog::hideEvent(event);
  g_searchDialogOpen = false;
  // Restored only if the result list is still the active view; a view set by someone else in the
  // meantime is kept.
  if (g_mainFrame != nullptr && g_mainFrame->Commands().ActiveView() == results_) {
    g_mainFrame->Commands().SetActiveView(viewBeforeShown_);
  }
}

// Turns keys pressed in the result list into frame commands, which reach the handlers registered
// for the list. Returning true keeps the key from the list's own handling; other keys go on to the
// base class.
bool CSearchDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == results_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Follows the key itself, not its repeats: set on the press and cleared on the release. While
    // it is set, a Delete press does not run the delete command.
    if (key->key() == Qt::Key_Backspace && !key->isAutoRepeat()) backspaceDown_ = event->type() == QEvent::KeyPress;
    if (event->type() == QEvent::KeyPress && g_mainFrame != nullptr) {
      const bool ctrl = key->modifiers().testFlag(Qt::ControlModifier);
      if (ctrl && key->key() == Qt::Key_A) {
        (void)g_mainFrame->RunCommand(ID_EDIT_SELECT_ALL);
        return true;
      }
      if (key->key() == Qt::Key_Delete && !ctrl && !backspaceDown_) {
        (void)g_mainFrame->RunCommand(ID_EDIT_DELETE);
        return true;
      }
      // With no row or several selected, Enter is left to the base class.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && SelectedEntries().size() == 1) {
        (void)g_mainFrame->RunCommand(ID_ACTION_VIEW);
        return true;
      }
    }
  }
  return CSkinDialog::eventFilter(watched, event);
}

std::vector<TreeEntry*> CSearchDlg::SelectedEntries() const {
  std::vector<TreeEntry*> entries;
  // Walks the rows from top to bottom, so the entries come in the order shown and not in the order
  // they were selected.
  for (int i = 0; i < results_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = results_->topLevelItem(i);
    if (row->isSelected()) {
      if (TreeEntry* entry = EntryOfRow(row)) entries.push_back(entry);
    }
  }
  return entries;
}

// The value of how comes from the command: 0 for View, 1 for View With, 2 for the default viewer.
// It is handed on to OpenEntry.
void CSearchDlg::OpenSelected(int how) {
  const std::vector<TreeEntry*> selection = SelectedEntries();
  if (selection.size() != 1) return;
  if (CISOFileView* files = MainFileView()) files->OpenEntry(selection.front(), how);
}

void CSearchDlg::ExtractSelected() {
  ImageDocument* doc = g_currentDocument;
  const std::vector<TreeEntry*> selection = SelectedEntries();
  // A nonzero answer from RequireDocumentSaved stops the extraction before the list is built.
  if (doc == nullptr || selection.empty() || RequireDocumentSaved() != 0) return;
  CSelectedItemList list;
  for (TreeEntry* entry : selection) {
    // An entry with a linked folder is added as that folder; a file, or a directory entry without
    // one, is added as a single item.
    if (entry->folder != nullptr) {
      list.AddTreeEntry(entry->folder);
    } else {
      list.AddItem(entry);
    }
  }
  // Found files go into the target itself, as selected rows of the file list do; a found folder
  // keeps its path from the folder searched (every result lies below it).
  g_extractBaseFolder = startFolder_ != nullptr ? startFolder_ : doc->rootFolder;
  (void)ExtractWithDialog(this, list);
  ClearStatusText();
}

void CSearchDlg::DeleteSelected() {
  const std::vector<TreeEntry*> selection = SelectedEntries();
  if (selection.empty()) return;
  // The rows that go with the deletion, found while their entries still exist: the selected
  // ones and every result inside a selected folder.
  std::vector<QTreeWidgetItem*> going;
  for (int i = 0; i < results_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = results_->topLevelItem(i);
    const TreeEntry* entry = EntryOfRow(row);
    if (entry == nullptr) continue;
    // With the folder "docs" selected and "docs\a.txt" also among the results, both rows go,
    // though only the first was selected.
    const bool goes = std::any_of(selection.begin(), selection.end(), [entry](const TreeEntry* chosen) {
      return chosen == entry || (chosen->folder != nullptr && IsWithin(entry, chosen->folder));
    });
    if (goes) going.push_back(row);
  }
  // 0 means that nothing was deleted, so the rows and counts stay.
  if (DeleteSelectedItems(ViewPane::kFileList, selection) == 0) return;
  // Their entries are freed now: only the rows' own marks are read.
  for (QTreeWidgetItem* row : going) {
    // Lowers the count that AddResult raised for this row, going by the mark in column 1. Deleting
    // the item also takes it out of the list.
    --(row->data(1, Qt::UserRole).toBool() ? folders_ : files_);
    delete row;
  }
  UpdateStatus();
}

void CSearchDlg::ShowInformation() {
  const std::vector<TreeEntry*> selection = SelectedEntries();
  if (selection.empty()) return;
  FileInfoSubject subject;
  subject.mode = FileInfoMode::kItems;
  // The results may come from several folders; the first selected entry's parent is the one
  // passed.
  subject.folder = selection.front()->parentFolder;
  subject.items = selection;
  CFileInfoDlg dialog(std::move(subject), this);
  (void)RunModalDialog(&dialog);
}

void CSearchDlg::InvertSelection() {
  for (int i = 0; i < results_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = results_->topLevelItem(i);
    row->setSelected(!row->isSelected());
  }
}

// Keeps the folder and the text of the "Look in" box in step. Null is allowed and shows as the
// root.
void CSearchDlg::SetStartFolder(TreeFolder* folder) {
  startFolder_ = folder;
  lookIn_->setText(FolderPathText(folder));
}

void CSearchDlg::Start() {
  ImageDocument* doc = g_currentDocument;
  if (Searching() || doc == nullptr) return;
  // Off while results arrive, so that each new row goes to the end and is not sorted in. Finished
  // turns it on again.
  results_->setSortingEnabled(false);
  results_->clear();
  files_ = 0;
  folders_ = 0;
  // Filled here because widgets may be read on the UI thread only; the worker gets its own copy
  // and later edits in the boxes do not affect it.
  SearchCriteria criteria;
  criteria.namePatterns = SplitNamePatterns(ToU16(name_->text()));
  criteria.text = ToU16(text_->text());
  criteria.includeSubfolders = subfolders_->isChecked();
  // A date whose box is unchecked leaves its criterion at the default.
  if (beforeOn_->isChecked()) criteria.before = GetDatePickerTime(before_);
  if (afterOn_->isChecked()) {
    const int64_t day = GetDatePickerTime(after_);
    // Moves the limit past the chosen day: a day that starts at 864000 gives 950400, the start of
    // the next one. A negative picker value sets no limit.
    if (day >= 0) criteria.after = day + kOneDay;
  }
  if (results_->isHidden()) {
    results_->show();
    resize(width(), height() + 190);
  }
  // Cleared before the thread starts; a flag left from an earlier Stop would otherwise reach the
  // new walk.
  stopFlag_ = false;
  TreeFolder* folder = startFolder_;
  // The walk only reads the tree; each entry found is handed to the UI thread.
  worker_ = std::thread([this, doc, folder, criteria] {
    (void)SearchDocument(doc, folder, criteria, stopFlag_, [this](TreeEntry* entry) {
      // Queued, so the walk does not wait for the list to take the row.
      QMetaObject::invokeMethod(this, [this, entry] { AddResult(entry); }, Qt::QueuedConnection);
    });
    // Posted last from the same thread, so it runs after the AddResult calls queued before it.
    QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
  });
  UpdateButtons();
  UpdateStatus();
}

void CSearchDlg::Stop() {
  // Only asks the walk to end. Finished still follows and does the tidying up, and the rows found
  // so far stay.
  if (Searching()) stopFlag_ = true;
}

void CSearchDlg::Reset() {
  // Clearing the list during a walk would mix old and new results, as queued ones would still
  // arrive.
  if (Searching()) return;
  results_->clear();
  results_->hide();
  files_ = 0;
  folders_ = 0;
  name_->clear();
  text_->clear();
  subfolders_->setChecked(true);
  // Unchecking also disables the pickers through their toggled connections. The dates in them and
  // the start folder are kept.
  beforeOn_->setChecked(false);
  afterOn_->setChecked(false);
  UpdateStatus();
}

void CSearchDlg::Browse() {
  if (Searching()) return;
  CChooseFolderDlg chooser(this);
  // Cancel keeps the old folder. A choice of the root arrives as null, which SetStartFolder
  // accepts.
  if (RunModalDialog(&chooser) == QDialog::Accepted) SetStartFolder(chooser.Choice());
}

// Runs on the UI thread for each entry that the worker queued; without a current document the
// entry is dropped.
void CSearchDlg::AddResult(TreeEntry* entry) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return;
  const bool folder = entry->folder != nullptr || entry->IsDirectory();
  auto* row = new QTreeWidgetItem(results_);
  // Only the pointer is stored; the row does not own the entry.
  row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(entry)));
  // Whether the row counts as a folder, kept for when its entry is gone.
  row->setData(1, Qt::UserRole, folder);
  row->setText(0, EntryDisplayName(doc, entry));
  row->setIcon(0, EntryIcon(entry));
  row->setText(1, FolderPathText(entry->parentFolder));
  row->setText(2, folder ? QString() : EntrySizeText(doc, entry));
  row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  row->setText(3, EntryTypeText(entry));
  row->setText(4, EntryDateText(doc, entry));
  // Raises one of the two counts by the same test that set the row's mark, so that DeleteSelected
  // can lower the right one.
  ++(folder ? folders_ : files_);
  UpdateStatus();
}

void CSearchDlg::Finished() {
  // The worker's last act was to queue this call, so the wait is short. The join must come before
  // Start can assign a new thread.
  if (worker_.joinable()) worker_.join();
  // Sorts by the column the header marks; with none marked, the rows keep the order found.
  results_->setSortingEnabled(true);
  UpdateButtons();
  UpdateStatus();
}

// Start, Reset and Browse are open only between searches, Stop only during one.
void CSearchDlg::UpdateButtons() {
  const bool running = Searching();
  start_->setEnabled(!running);
  reset_->setEnabled(!running);
  browse_->setEnabled(!running);
  stop_->setEnabled(running);
}

void CSearchDlg::UpdateStatus() {
  // With three files and one folder during a walk the text is "Searching... Found 3 files and 1
  // folders".
  QString text = QStringLiteral("Found %1 files and %2 folders").arg(files_).arg(folders_);
  if (Searching()) text.prepend(QStringLiteral("Searching... "));
  status_->setText(text);
}

void CSearchDlg::CloseWhenIdle() {
  if (Searching()) {
    // Looks again after the pause instead of waiting here, so the event loop stays free to run the
    // queued AddResult and Finished calls.
    QTimer::singleShot(kCloseRetryMs, this, [this] { CloseWhenIdle(); });
    return;
  }
  closing_ = false;
  // The base class is called directly, as this class's reject is what started the wait.
  CSkinDialog::reject();
}

// Closes at once when idle. During a search it sets the stop flag and leaves the closing to
// CloseWhenIdle, so the dialog does not go while the worker still uses it.
void CSearchDlg::reject() {
  if (!Searching()) {
    CSkinDialog::reject();
    return;
  }
  stopFlag_ = true;
  // Further attempts to close during the wait must not start a second chain of timers.
  if (!closing_) {
    closing_ = true;
    CloseWhenIdle();
  }
}

void CSearchDlg::closeEvent(QCloseEvent* event) {
  // The window's close button takes the same path as Escape: the event is refused, and reject
  // closes now or once the walk has ended.
  event->ignore();
  reject();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Adds the subfolders of a folder below its tree item, level by level through recursion. The depth
// limit bounds the recursion if the folder links are damaged or loop.
void AddFolderItems(QTreeWidgetItem* parent, TreeFolder* folder, int depth) {
  if (depth > 256) return;
  std::vector<TreeFolder*> subfolders;
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
    // The entries for the folder itself and its parent are no real subfolders; following them
    // would lead back up the tree.
    if (sub->ownEntry != nullptr && sub->ownEntry->IsDotEntry()) continue;
    subfolders.push_back(sub);
  }
  for (TreeFolder* sub : subfolders) {
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, sub->ownEntry != nullptr ? ToQString(sub->ownEntry->name) : QString());
    item->setIcon(0, FolderIcon());
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(sub)));
    AddFolderItems(item, sub, depth + 1);
  }
  // Sorted by name once the level is filled; the order of the document's own links does not
  // change.
  parent->sortChildren(0, Qt::AscendingOrder);
}

}  // namespace

// Fills the tree from the current document and preselects the folder shown in the main window.
// Without a document or a root folder the tree stays empty and no choice is made.
CChooseFolderDlg::CChooseFolderDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Choose folder from image file"));
  setProperty("templateId", kTemplateId);
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setProperty("ctrlId", 1573);
  auto* path = new QLabel(this);
  path->setProperty("ctrlId", 1571);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addWidget(path);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  ImageDocument* doc = g_currentDocument;
  QTreeWidgetItem* current = nullptr;
  if (doc != nullptr && doc->rootFolder != nullptr) {
    auto* root = new QTreeWidgetItem(tree_);
    root->setText(0, ToQString(GetVolumeText(doc, 0)));
    root->setIcon(0, VolumeIcon());
    // The root item holds null instead of the root folder, so choosing it gives a null choice and
    // the path text shows a backslash.
    root->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(nullptr)));
    AddFolderItems(root, doc->rootFolder, 0);
    root->setExpanded(true);
    current = root;
    for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
      // The root folder is left out of the comparison because its item holds null; the selection
      // then stays on the root item set above.
      if (g_currentFolder != doc->rootFolder &&
          static_cast<TreeFolder*>((*it)->data(0, Qt::UserRole).value<void*>()) == g_currentFolder) {
        current = *it;
      }
    }
  }
  // Connected before the first item is made current below, so that this also sets choice_ and the
  // path label. Otherwise OK without a click would return no choice.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this, path](QTreeWidgetItem* item) {
    choice_ = item != nullptr ? static_cast<TreeFolder*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
    path->setText(FolderPathText(choice_));
  });
  if (current != nullptr) tree_->setCurrentItem(current);
  resize(360, 400);
}
