#include "ui/search/search_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "operations/dialogs/date_time_pair.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/document_search.h"
#include "ui/views/entry_texts.h"

namespace {

constexpr int kCloseRetryMs = 100;
constexpr int64_t kOneDay = 86400;

void SetCtrlId(QWidget* widget, int id) { widget->setProperty("ctrlId", id); }

QString FolderPathText(TreeFolder* folder) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || folder == nullptr) return QStringLiteral("\\");
  return ToQString(BuildEntryPath(doc, folder));
}

QDateEdit* NewDatePicker(QWidget* parent, int id) {
  auto* picker = new QDateEdit(QDate::currentDate(), parent);
  picker->setCalendarPopup(true);
  SetCtrlId(picker, id);
  return picker;
}

}  // namespace

CSearchDlg::CSearchDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Search in archive"));
  setProperty("templateId", kTemplateId);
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
  form->addWidget(new QLabel(QStringLiteral("&Name:"), this), 1, 0);
  form->addWidget(name_, 1, 1, 1, 3);
  form->addWidget(new QLabel(QStringLiteral("&Text to find:"), this), 2, 0);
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
  before_->setEnabled(false);
  after_->setEnabled(false);
  SetStartFolder(g_currentFolder);
  UpdateButtons();
  UpdateStatus();
  resize(640, 260);
}

CSearchDlg::~CSearchDlg() {
  // A dialog destroyed while its walk runs (never by the user, who can only close it once the
  // walk ended) stops the walk first.
  stopFlag_ = true;
  if (worker_.joinable()) worker_.join();
}

void CSearchDlg::SetStartFolder(TreeFolder* folder) {
  startFolder_ = folder;
  lookIn_->setText(FolderPathText(folder));
}

void CSearchDlg::Start() {
  ImageDocument* doc = g_currentDocument;
  if (Searching() || doc == nullptr) return;
  results_->setSortingEnabled(false);
  results_->clear();
  files_ = 0;
  folders_ = 0;
  SearchCriteria criteria;
  criteria.namePatterns = SplitNamePatterns(ToU16(name_->text()));
  criteria.text = ToU16(text_->text());
  criteria.includeSubfolders = subfolders_->isChecked();
  if (beforeOn_->isChecked()) criteria.before = GetDatePickerTime(before_);
  if (afterOn_->isChecked()) {
    const int64_t day = GetDatePickerTime(after_);
    if (day >= 0) criteria.after = day + kOneDay;
  }
  if (results_->isHidden()) {
    results_->show();
    resize(width(), height() + 190);
  }
  stopFlag_ = false;
  TreeFolder* folder = startFolder_;
  // The walk only reads the tree; each entry found is handed to the UI thread.
  worker_ = std::thread([this, doc, folder, criteria] {
    (void)SearchDocument(doc, folder, criteria, stopFlag_, [this](TreeEntry* entry) {
      QMetaObject::invokeMethod(this, [this, entry] { AddResult(entry); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
  });
  UpdateButtons();
  UpdateStatus();
}

void CSearchDlg::Stop() {
  if (Searching()) stopFlag_ = true;
}

void CSearchDlg::Reset() {
  if (Searching()) return;
  results_->clear();
  results_->hide();
  files_ = 0;
  folders_ = 0;
  name_->clear();
  text_->clear();
  subfolders_->setChecked(true);
  beforeOn_->setChecked(false);
  afterOn_->setChecked(false);
  UpdateStatus();
}

void CSearchDlg::Browse() {
  if (Searching()) return;
  CChooseFolderDlg chooser(this);
  if (RunModalDialog(&chooser) == QDialog::Accepted) SetStartFolder(chooser.Choice());
}

void CSearchDlg::AddResult(TreeEntry* entry) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return;
  const bool folder = entry->folder != nullptr || entry->IsDirectory();
  auto* row = new QTreeWidgetItem(results_);
  row->setText(0, EntryDisplayName(doc, entry));
  row->setIcon(0, EntryIcon(entry));
  row->setText(1, FolderPathText(entry->parentFolder));
  row->setText(2, folder ? QString() : EntrySizeText(doc, entry));
  row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  row->setText(3, EntryTypeText(entry));
  row->setText(4, EntryDateText(doc, entry));
  ++(folder ? folders_ : files_);
  UpdateStatus();
}

void CSearchDlg::Finished() {
  if (worker_.joinable()) worker_.join();
  results_->setSortingEnabled(true);
  UpdateButtons();
  UpdateStatus();
}

void CSearchDlg::UpdateButtons() {
  const bool running = Searching();
  start_->setEnabled(!running);
  reset_->setEnabled(!running);
  browse_->setEnabled(!running);
  stop_->setEnabled(running);
}

void CSearchDlg::UpdateStatus() {
  QString text = QStringLiteral("Found %1 files and %2 folders").arg(files_).arg(folders_);
  if (Searching()) text.prepend(QStringLiteral("Searching... "));
  status_->setText(text);
}

void CSearchDlg::CloseWhenIdle() {
  if (Searching()) {
    QTimer::singleShot(kCloseRetryMs, this, [this] { CloseWhenIdle(); });
    return;
  }
  closing_ = false;
  QDialog::reject();
}

void CSearchDlg::reject() {
  if (!Searching()) {
    QDialog::reject();
    return;
  }
  stopFlag_ = true;
  if (!closing_) {
    closing_ = true;
    CloseWhenIdle();
  }
}

void CSearchDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

// ---------------------------------------------------------------------------------------------

namespace {

void AddFolderItems(QTreeWidgetItem* parent, TreeFolder* folder, int depth) {
  if (depth > 256) return;
  std::vector<TreeFolder*> subfolders;
  for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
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
  parent->sortChildren(0, Qt::AscendingOrder);
}

}  // namespace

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
    root->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(nullptr)));
    AddFolderItems(root, doc->rootFolder, 0);
    root->setExpanded(true);
    current = root;
    for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
      if (g_currentFolder != doc->rootFolder &&
          static_cast<TreeFolder*>((*it)->data(0, Qt::UserRole).value<void*>()) == g_currentFolder) {
        current = *it;
      }
    }
  }
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this, path](QTreeWidgetItem* item) {
    choice_ = item != nullptr ? static_cast<TreeFolder*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
    path->setText(FolderPathText(choice_));
  });
  if (current != nullptr) tree_->setCurrentItem(current);
  resize(360, 400);
}
