/*
 * Runs an open dialog that can return files and folders together. The name box is the one source
 * of the result: selecting rows writes quoted names into it, and accept() parses its text,
 * resolves each name to its exact path on the disk and packs the paths as records into a buffer.
 * GetPathNames() unpacks those records after the dialog has closed. DoModal() must come first,
 * since it allocates the buffer and accept() takes no names without it. The current folder is held
 * twice, as its exact path for the disk and as decoded text for the screen, and OpenFolder() keeps
 * the two in step.
 */
#include "ui/editing/file_folder_chooser.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/qt_paths.h"
#include "operations/dialogs/qt_text.h"
#include "platform/utf.h"
#include "ui/editing/chooser_folder_model.h"

namespace {

// The error_code form does not throw: a path that cannot be examined, for lack of permission for
// example, counts as absent.
bool Exists(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(platform::Utf16ToUtf8(path)), error);
}

bool IsFolder(const std::u16string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(platform::Utf16ToUtf8(path)), error);
}

// The folder holding an exact path ("/" for the top).
std::u16string ParentOf(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  // "/a/b/" has lost its last slash by now and gives "/a"; "/a" has its only slash at 0 and gives
  // "/", as "/" itself does.
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos || slash == 0 ? std::u16string(u"/") : path.substr(0, slash);
}

bool HasWildcard(const QString& text) { return text.contains(u'*') || text.contains(u'?'); }

// "*.*" names every file, with or without a dot, as it does where the lists come from.
QStringList NameFilters(const QString& patterns) {
  QStringList result;
  for (const QString& piece : patterns.split(u';', Qt::SkipEmptyParts)) {
    const QString pattern = piece.trimmed();
    result.push_back(pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
  }
  return result;
}

// A name as the name box holds it: in quotes, a quote of its own written twice (a file name on
// the disk may hold one).
QString Quoted(QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

// The next name of the name box from `at`: a quoted one exactly as it is quoted, a run of text
// up to the next quote with its blanks trimmed.
std::u16string NextName(const std::u16string& all, size_t& at) {
  // `at` must be inside the text on entry and is left after the part consumed. For "a.txt"
  // "b.txt", each in quotes, three calls give a.txt, an empty name for the blank between them, and
  // b.txt; the caller skips the empty one.
  std::u16string name;
  if (all[at] != u'"') {
    const size_t quote = all.find(u'"', at);
    const size_t end = quote == std::u16string::npos ? all.size() : quote;
    name = ToU16(ToQString(all.substr(at, end - at)).trimmed());
    at = end;
    return name;
  }
  for (++at; at < all.size(); ++at) {
    if (all[at] != u'"') {
      // Two quotes in a row stand for one quote of the name, undoing Quoted(); a single one ends
      // it. A name whose closing quote is missing runs to the end of the text.
      name.push_back(all[at]);
    } else if (at + 1 < all.size() && all[at + 1] == u'"') {
      name.push_back(u'"');
      ++at;
    } else {
      ++at;
      break;
    }
  }
  return name;
}

// The top folder "/" already ends in a slash and stays as it is, so joining a name to it does not
// give "//name".
QString WithTrailingSlash(QString folder) {
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

}  // namespace

CFileFolderSelect::CFileFolderSelect(const QString& title, const QString& okText, std::vector<ChooserFilter> filters,
                                     bool foldersMode, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), filters_(std::move(filters)), foldersMode_(foldersMode) {
  setWindowTitle(title);
  resize(640, 440);
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  folderBox_ = WithCtrlId(new QLineEdit(this), IDC_CHOOSER_FOLDER);
  auto* up = WithCtrlId(new QPushButton(QStringLiteral(".."), this), IDC_CHOOSER_UP);
  // Push buttons in a dialog are auto-default, so with the focus here Enter would go up a folder
  // instead of pressing OK.
  up->setAutoDefault(false);
  top->addWidget(folderBox_, 1);
  top->addWidget(up);
  layout->addLayout(top);

  model_ = new ChooserFolderModel(this);
  list_ = WithCtrlId(new QTreeView(this), IDC_CHOOSER_LIST);
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(true);
  list_->sortByColumn(0, Qt::AscendingOrder);
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(list_, 1);

  names_ = WithCtrlId(new QLineEdit(this), IDC_CHOOSER_NAMES);
  // Long enough to name more than the selection may hold, so that too long a list is refused
  // with its message instead of being cut short.
  names_->setMaxLength(static_cast<int>(2 * kMaxSelectionChars));
  layout->addWidget(names_);
  filterBox_ = WithCtrlId(new QComboBox(this), IDC_CHOOSER_FILTER);
  // Items are added in the order of filters_, because ApplyFilter uses the box's row as an index
  // into it.
  for (const ChooserFilter& filter : filters_) filterBox_->addItem(filter.label + QStringLiteral(" (") + filter.patterns + u')');
  layout->addWidget(filterBox_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = WithCtrlId(buttons->addButton(okText, QDialogButtonBox::AcceptRole), IDOK);
  WithCtrlId(buttons->addButton(QDialogButtonBox::Cancel), IDCANCEL);
  ok->setDefault(true);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &CFileFolderSelect::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CFileFolderSelect::reject);
  connect(up, &QPushButton::clicked, this, [this] { OpenFolder(ParentOf(exactFolder_)); });
  connect(folderBox_, &QLineEdit::returnPressed, this, [this] {
    const std::optional<std::u16string> exact = ExactPickedPath(ToU16(QDir::cleanPath(folderBox_->text())));
    if (exact && IsFolder(*exact)) OpenFolder(*exact);
  });
  connect(list_, &QTreeView::doubleClicked, this, &CFileFolderSelect::OpenIndex);
  // The selection model belongs to the model set above; setModel installs a new one, so connecting
  // before that call would watch the wrong object.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CFileFolderSelect::MirrorSelection);
  connect(filterBox_, &QComboBox::currentIndexChanged, this, &CFileFolderSelect::ApplyFilter);
  // The box picked its first row while it was being filled, before the signal was connected, so
  // the first filter is applied by hand.
  ApplyFilter(0);
  SetFolder(QDir::homePath());
  // Typing goes to the name box first, as in any open dialog.
  names_->setFocus();
}

CFileFolderSelect::~CFileFolderSelect() = default;

int CFileFolderSelect::DoModal() {
  // Allocated without throwing, so a failure becomes a message and -1, which is neither Accepted
  // nor Rejected. The units are not initialised: only the first used_ of them mean anything.
  buffer_.reset(new (std::nothrow) char16_t[kMaxSelectionChars]);
  if (!buffer_) {
    AppMessageBox(GetLangString(30810, u"Out of memory. Program abort."), MB_ICONERROR);
    return -1;
  }
  used_ = 0;
  ready_ = false;
  return RunModalDialog(this);
}

// Takes a path as shown on screen and looks up the exact one; when that fails the dialog stays in
// the folder it had.
void CFileFolderSelect::SetFolder(const QString& folder) {
  const std::optional<std::u16string> exact = ExactPickedPath(ToU16(QDir(folder).absolutePath()));
  if (exact) OpenFolder(*exact);
}

void CFileFolderSelect::OpenFolder(const std::u16string& exactFolder) {
  exactFolder_ = exactFolder;
  model_->SetFolder(exactFolder_);
  // Decoded for display only. For a name that is not valid UTF-8 this text can differ from
  // exactFolder_, which is why going up a folder starts from exactFolder_.
  folder_ = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(platform::Utf16ToUtf8(exactFolder_))));
  folderBox_->setText(folder_);
  // If rows are still selected this runs MirrorSelection, which in folders mode also empties the
  // name box unless it holds a pattern.
  list_->clearSelection();
}

void CFileFolderSelect::ApplyFilter(int row) {
  // Covers a box with no current row (-1) and an empty filter list, for which the constructor
  // still passes 0.
  if (row < 0 || static_cast<size_t>(row) >= filters_.size()) {
    model_->setNameFilters({});
    return;
  }
  model_->setNameFilters(NameFilters(filters_[static_cast<size_t>(row)].patterns));
}

void CFileFolderSelect::OpenIndex(const QModelIndex& index) {
  if (!index.isValid()) return;
  if (model_->isDir(index)) {
    OpenFolder(model_->ExactPath(index));
    return;
  }
  names_->setText(Quoted(model_->fileName(index)));
  accept();
}

void CFileFolderSelect::MirrorSelection() {
  if (!foldersMode_) {
    // Files only: folders are opened, not chosen.
    QStringList quoted;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
      if (!model_->isDir(index)) quoted.push_back(Quoted(model_->fileName(index)));
    }
    // An empty selection, or one of folders only, leaves what was typed in the box.
    if (!quoted.isEmpty()) names_->setText(quoted.join(u' '));
    return;
  }
  const QString prefix = WithTrailingSlash(folder_);
  QStringList quoted;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    QString path = model_->filePath(index);
    // Names inside the folder shown are written without it: in /home/u, the item /home/u/x appears
    // as "x".
    if (path.startsWith(prefix) && path.size() > prefix.size()) path = path.mid(prefix.size());
    quoted.push_back(Quoted(path));
  }
  if (!quoted.isEmpty()) {
    names_->setText(quoted.join(u' '));
  } else if (!HasWildcard(names_->text())) {
    names_->clear();
  }
}

// Writes the kind, the name and a closing zero, so a record takes the name's length plus 2. It
// checks no bounds; TakeNames makes sure of the room first.
void CFileFolderSelect::AppendRecord(char16_t kind, std::u16string_view name) {
  buffer_[used_++] = kind;
  for (char16_t c : name) buffer_[used_++] = c;
  buffer_[used_++] = 0;
}

// All or nothing: each failure sets used_ back to 0, so a half-read list is never left in the
// buffer. A name given twice is recorded twice.
bool CFileFolderSelect::TakeNames(const QString& text) {
  used_ = 0;
  const std::u16string all = ToU16(text);
  const std::u16string folder = ToU16(WithTrailingSlash(folder_));
  size_t at = 0;
  while (at < all.size()) {
    const std::u16string name = NextName(all, at);
    if (name.empty()) continue;
    // The list shows a name that is not valid UTF-8 as Qt decodes it: the file it stands for is
    // found on the disk, and a name two files share on screen is refused rather than guessed.
    const std::optional<std::u16string> resolved = ExactPickedPath(name.front() == u'/' ? name : folder + name);
    if (!resolved) {
      used_ = 0;
      return false;
    }
    const std::u16string& path = *resolved;
    if (!Exists(path)) {
      AppMessageBox(name + u"\r\n" + GetLangString(640, u"The above file name is invalid."), MB_ICONINFORMATION);
      used_ = 0;
      return false;
    }
    // Kind 1 is a name relative to the folder, kind 2 a full path. With /home/u/ shown,
    // /home/u/a.txt becomes kind 1 with "a.txt", 5 + 2 = 7 units, while /tmp/b stays whole as kind
    // 2.
    const bool inFolder = path.starts_with(folder) && path.size() > folder.size();
    const std::u16string_view record = inFolder ? std::u16string_view(path).substr(folder.size()) : path;
    if (used_ + record.size() + 2 > kMaxSelectionChars) {
      AppMessageBox(GetLangString(630, u"Too many files selected."), MB_ICONERROR);
      used_ = 0;
      return false;
    }
    AppendRecord(inFolder ? 1 : 2, record);
  }
  // False when the text held nothing but blanks or empty quotes, which keeps the dialog open.
  return used_ > 0;
}

void CFileFolderSelect::accept() {
  const QString text = names_->text().trimmed();
  if (text.isEmpty()) {
    // Nothing named: an item selected in the list is opened as the list would.
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.size() == 1 && model_->isDir(rows.front())) OpenFolder(model_->ExactPath(rows.front()));
    return;
  }
  // An unquoted * or ? makes the text a filter for the list and the dialog stays open. In quotes
  // it is taken as a name, so a file with such a character in it can still be chosen.
  if (HasWildcard(text) && !text.contains(u'"')) {
    model_->setNameFilters(NameFilters(text));
    return;
  }
  if (buffer_ == nullptr || !TakeNames(text)) return;
  if (!foldersMode_) {
    // Files only: a named folder is opened instead.
    const std::vector<std::u16string> paths = GetPathNames();
    if (paths.size() == 1 && IsFolder(paths.front())) {
      // The record just taken named the folder, so it is dropped before the dialog moves there and
      // carries on.
      used_ = 0;
      names_->clear();
      OpenFolder(paths.front());
      return;
    }
  }
  // Kind 1 records only make sense with the folder they were cut from, so it is kept beside them
  // for GetPathNames.
  folderAtOk_ = ToU16(WithTrailingSlash(folder_));
  ready_ = true;
  CSkinDialog::accept();
}

std::vector<std::u16string> CFileFolderSelect::GetPathNames() const {
  std::vector<std::u16string> paths;
  if (buffer_ == nullptr) return paths;
  // Before OK, as when accept() calls this itself, the folder shown is the base; afterwards it is
  // the one saved at OK.
  const std::u16string folder = ready_ ? folderAtOk_ : ToU16(WithTrailingSlash(folder_));
  size_t at = 0;
  while (at < used_) {
    const char16_t kind = buffer_[at++];
    std::u16string name;
    while (at < used_ && buffer_[at] != 0) name.push_back(buffer_[at++]);
    // Steps over the closing zero to the kind of the next record.
    ++at;
    paths.push_back(kind == 1 ? folder + name : name);
  }
  return paths;
}
