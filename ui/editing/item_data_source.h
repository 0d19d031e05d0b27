// Items of the document on the clipboard. Other programs see "text/uri-list" and
// "x-special/gnome-copied-files" (so that a cut pasted in a file manager moves); the files are
// written into the work folder the first time such a format is asked for, and never again for
// the same copy. This program sees its own items ("application/x-velmorabinder-items") and
// copies or moves them inside the document without writing anything.
//
// The items point into the document's tree: the tree reports every entry and folder it deletes
// or moves (DetachClipboardItem), and closing the document forgets them all, so no item outlives
// its entry.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <vector>

struct TreeEntry;
struct TreeFolder;

class CItemDataSource : public QMimeData {
  Q_OBJECT

 public:
  // kind: 1 a folder of the tree, 2 rows of the file list, 3 the files of Video CD tracks.
  CItemDataSource(int kind, bool cut, TreeFolder* sourceFolder);

  void AddItem(TreeEntry* entry) { items_.push_back(entry); }
  const std::vector<TreeEntry*>& Items() const { return items_; }
  TreeFolder* SourceFolder() const { return sourceFolder_; }
  bool IsCut() const { return cut_; }
  int Kind() const { return kind_; }
  // A drag's source (not the clipboard's): its items are moved when dropped inside the document.
  void SetDrag() { drag_ = true; }
  bool IsDrag() const { return drag_; }
  // The entry, or everything inside the folder, is going away.
  void Detach(const TreeEntry* entry, const TreeFolder* folder);
  void Forget();
  // How many times the items were written out (0 or 1).
  int ExtractionCount() const { return extractions_; }

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  const QList<QUrl>& ExtractedUrls() const;

  int kind_;
  bool cut_;
  bool drag_ = false;
  TreeFolder* sourceFolder_;
  std::vector<TreeEntry*> items_;
  mutable bool extracted_ = false;
  mutable int extractions_ = 0;
  mutable QList<QUrl> urls_;
};

inline constexpr char kOwnItemsMimeType[] = "application/x-velmorabinder-items";

// The program's items on the clipboard now, or null (the clipboard owns the object).
CItemDataSource* ClipboardSource();
