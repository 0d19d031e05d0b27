// The items of one folder for the file-and-folder chooser, read from the disk by their bytes.
// The toolkit's own folder model drops an entry whose name is not valid UTF-8 (it looks the name
// up again as decoded, and finds nothing), so such a file could never be chosen. Here every
// entry is listed under its name as the toolkit shows it (a stray byte as U+FFFD) and keeps its
// exact path, so that a pick names the file on the disk, and two names shown alike are two rows.
// Hidden entries are left out; files are filtered by wildcard patterns (case-insensitive),
// folders never; a folder holding more than kMaxEntries items shows the first ones.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <string>
#include <vector>

class ChooserFolderModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column : int { kName, kSize, kType, kModified, kColumnCount };
  static constexpr size_t kMaxEntries = 200000;

  explicit ChooserFolderModel(QObject* parent);

  // Lists the folder named by its exact path (platform/utf.h); false (and empty) when it cannot
  // be read.
  bool SetFolder(const std::u16string& exactFolder);
  void setNameFilters(const QStringList& patterns);
  QStringList nameFilters() const { return patterns_; }

  bool isDir(const QModelIndex& index) const;
  // The name and the path as shown (the folder's path as shown, then the name).
  QString fileName(const QModelIndex& index) const;
  QString filePath(const QModelIndex& index) const;
  // The entry's exact path.
  std::u16string ExactPath(const QModelIndex& index) const;
  // The row whose shown path this is (the first of names shown alike).
  QModelIndex index(const QString& shownPath) const;
  using QAbstractTableModel::index;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 signals:
  // The folder's items are listed (as the toolkit's model says once it has read a folder).
  void directoryLoaded(const QString& shownPath);

 private:
  struct Entry {
    std::string bytes;  // the name on the disk
    QString shown;
    bool folder = false;
    qint64 size = 0;
    QDateTime modified;
  };
  bool Passes(const Entry& entry) const;
  void Refilter();
  const Entry* EntryAt(const QModelIndex& index) const;

  std::string folderBytes_;
  QString shownFolder_;
  std::vector<Entry> all_;
  std::vector<size_t> rows_;  // indexes into all_, in the order shown
  QStringList patterns_;
  std::vector<QRegularExpression> matchers_;
  int sortColumn_ = kName;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};
