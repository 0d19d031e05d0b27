/*
 * Reads a folder from disk once, in SetFolder, and serves everything else from that copy. The
 * entries stay in all_ in the order the directory gave them, while rows_ holds the positions in
 * all_ that pass the filters, in display order. Changing the filters or the sort column therefore
 * only rebuilds rows_ through Refilter and never touches the disk. View indexes are turned into
 * entries by EntryAt, on which the name, path and data queries rest.
 */
#include "ui/editing/chooser_folder_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QCollator>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <memory>

#include "platform/utf.h"

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

QString Shown(const std::string& bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Adds a slash only where one is missing: "/" and "a" give "/a", "/home" and "a" give "/home/a".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

}  // namespace

ChooserFolderModel::ChooserFolderModel(QObject* parent) : QAbstractTableModel(parent) {}

// The filters and sort order set earlier apply to the new folder too. directoryLoaded is emitted
// after the reset has ended, so a receiver sees the finished rows, and it is emitted even when the
// folder could not be opened.
bool ChooserFolderModel::SetFolder(const std::u16string& exactFolder) {
  beginResetModel();
  folderBytes_ = platform::Utf16ToUtf8(exactFolder);
  shownFolder_ = Shown(folderBytes_);
  all_.clear();
  rows_.clear();
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folderBytes_.c_str()));
  // Skipped entries, such as hidden ones, do not count towards the limit.
  while (dir != nullptr && all_.size() < kMaxEntries) {
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) break;
    std::string name(item->d_name);
    if (name.empty() || name.front() == '.') continue;
    Entry entry;
    // An item that vanishes between readdir and here fails both calls and is left out.
    struct stat st {};
    const std::string path = Joined(folderBytes_, name);
    // A link is shown as what it leads to; a broken one as itself.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) continue;
    entry.folder = S_ISDIR(st.st_mode);
    // Folders all get size 0, so sorting by size leaves them ordered by name.
    entry.size = entry.folder ? 0 : static_cast<qint64>(st.st_size);
    entry.modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    entry.shown = Shown(name);
    // Moved last, because the path and the shown name are both made from it.
    entry.bytes = std::move(name);
    all_.push_back(std::move(entry));
  }
  Refilter();
  endResetModel();
  emit directoryLoaded(shownFolder_);
  return dir != nullptr;
}

// A pattern must match the whole shown name: "*.iso" accepts "A.ISO" but not "a.iso.bak". An empty
// list lets every file through.
void ChooserFolderModel::setNameFilters(const QStringList& patterns) {
  beginResetModel();
  patterns_ = patterns;
  matchers_.clear();
  for (const QString& pattern : patterns) {
    matchers_.push_back(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive));
  }
  Refilter();
  endResetModel();
}

bool ChooserFolderModel::Passes(const Entry& entry) const {
  if (entry.folder || matchers_.empty()) return true;
  return std::any_of(matchers_.begin(), matchers_.end(),
                     [&](const QRegularExpression& matcher) { return matcher.match(entry.shown).hasMatch(); });
}

// Folders first, then by the sort column; names compare as people read numbers in them.
void ChooserFolderModel::Refilter() {
  // Callers wrap this in the model's reset or layout signals, since every row may change.
  rows_.clear();
  for (size_t i = 0; i < all_.size(); ++i) {
    if (Passes(all_[i])) rows_.push_back(i);
  }
  QCollator collator;
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  const auto less = [&](size_t a, size_t b) {
    const Entry& x = all_[a];
    const Entry& y = all_[b];
    // Decided before the sort direction is looked at, so folders stay on top in descending order
    // too.
    if (x.folder != y.folder) return x.folder;
    int order = 0;
    switch (sortColumn_) {
      case kSize: order = x.size < y.size ? -1 : x.size > y.size ? 1 : 0; break;
      case kType: order = collator.compare(QFileInfo(x.shown).suffix(), QFileInfo(y.shown).suffix()); break;
      case kModified: order = x.modified < y.modified ? -1 : x.modified > y.modified ? 1 : 0; break;
      default: break;
    }
    // Sorting by name arrives here directly, the other columns only on a tie. Numeric mode puts
    // "track2" before "track10".
    if (order == 0) order = collator.compare(x.shown, y.shown);
    // Names that differ only in case, or are shown alike, still get a fixed order from their
    // bytes.
    if (order == 0) order = x.bytes < y.bytes ? -1 : x.bytes > y.bytes ? 1 : 0;
    // Equal entries must yield false in both directions, as the sort requires, hence order > 0 and
    // not a negated test.
    return sortOrder_ == Qt::AscendingOrder ? order < 0 : order > 0;
  };
  std::stable_sort(rows_.begin(), rows_.end(), less);
}

void ChooserFolderModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged();
  sortColumn_ = column;
  sortOrder_ = order;
  Refilter();
  emit layoutChanged();
}

// The pointer leads into all_, so it survives sorting and filtering but not the next SetFolder.
const ChooserFolderModel::Entry* ChooserFolderModel::EntryAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || index.row() < 0 || static_cast<size_t>(index.row()) >= rows_.size()) {
    return nullptr;
  }
  return &all_[rows_[static_cast<size_t>(index.row())]];
}

bool ChooserFolderModel::isDir(const QModelIndex& index) const {
  const Entry* entry = EntryAt(index);
  return entry != nullptr && entry->folder;
}

QString ChooserFolderModel::fileName(const QModelIndex& index) const {
  const Entry* entry = EntryAt(index);
  return entry != nullptr ? entry->shown : QString();
}

QString ChooserFolderModel::filePath(const QModelIndex& index) const {
  const Entry* entry = EntryAt(index);
  if (entry == nullptr) return {};
  return shownFolder_.endsWith(u'/') ? shownFolder_ + entry->shown : shownFolder_ + u'/' + entry->shown;
}

std::u16string ChooserFolderModel::ExactPath(const QModelIndex& index) const {
  const Entry* entry = EntryAt(index);
  return entry != nullptr ? platform::Utf8ToUtf16(Joined(folderBytes_, entry->bytes)) : std::u16string();
}

// Walks the visible rows and compares exactly, case included; an entry hidden by the filters gives
// an invalid index.
QModelIndex ChooserFolderModel::index(const QString& shownPath) const {
  for (int row = 0; row < rowCount(); ++row) {
    const QModelIndex candidate = index(row, 0);
    if (filePath(candidate) == shownPath) return candidate;
  }
  return {};
}

int ChooserFolderModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ChooserFolderModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant ChooserFolderModel::data(const QModelIndex& index, int role) const {
  const Entry* entry = EntryAt(index);
  if (entry == nullptr) return {};
  if (role == Qt::DecorationRole && index.column() == kName) {
    // Built once and asked for generic icons, so painting a row needs no look at the file itself.
    static const QFileIconProvider icons;
    return icons.icon(entry->folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
  }
  if (role == Qt::TextAlignmentRole && index.column() == kSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case kName: return entry->shown;
    case kSize: return entry->folder ? QString() : QLocale().formattedDataSize(entry->size);
    case kType: {
      if (entry->folder) return tr("Folder");
      // Only the part after the last dot counts: "a.tar.gz" shows as a "gz" file, the same suffix
      // the type sort compares.
      const QString suffix = QFileInfo(entry->shown).suffix();
      return suffix.isEmpty() ? tr("File") : tr("%1 File").arg(suffix);
    }
    case kModified: return QLocale().toString(entry->modified, QLocale::ShortFormat);
    default: return {};
  }
}

QVariant ChooserFolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kName: return tr("Name");
    case kSize: return tr("Size");
    case kType: return tr("Type");
    case kModified: return tr("Date Modified");
    default: return {};
  }
}
