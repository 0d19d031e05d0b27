// Items of the document leaving the program, by drag or by clipboard. Other programs see
// "text/uri-list" and "x-special/gnome-copied-files" (so that a cut pasted in a file manager
// moves); the first time a target asks for them, the items are extracted by the extraction
// engine (its progress dialog, Cancel and error messages) into a folder of their own inside the
// work folder, and the list names the files written there (ui/editing/item_transfer.h). A
// source extracts once; a failure is shown by the engine and the target gets no list, never an
// empty one that looks like success. No extraction runs a loop of its own while the drag's loop
// runs: a program that looks at the data during the drag is answered once a worker has written
// the files (ui/editing/drag_time_files.h), or gets none, and what it asked for is written after
// the drop (ui/editing/item_transfer.h). This program sees
// its own items ("application/x-velmorabinder-items") and copies or moves them inside the
// document without writing anything.
//
// The items point into the document's tree: the tree reports every entry and folder it deletes
// or moves (DetachFromClipboard), and closing the document forgets them all, so no item
// outlives its entry. A drag's source lives on after the drag loop (a target on the X server
// asks for the data after the drop): the window system owns and deletes it, also while the
// extraction for a request runs, which therefore works on the shared ItemTransfer only.
#pragma once

#include <QMimeData>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

#include "ui/editing/item_transfer.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

class CItemDataSource : public QMimeData {
  Q_OBJECT

 public:
  // kind: 1 a folder of the tree (or the root's children), 2 rows of the file list, 3 the files of
  // Video CD tracks. The document is the current one.
  CItemDataSource(int kind, bool cut, TreeFolder* sourceFolder);
  ~CItemDataSource() override;

  void AddItem(TreeEntry* entry);
  const std::vector<TreeEntry*>& Items() const { return transfer_->items; }
  // Whether the entry (a file, or a folder's own entry) is one of the items.
  bool Holds(const TreeEntry* entry) const { return transfer_->held.count(entry) != 0; }
  TreeFolder* SourceFolder() const { return transfer_->sourceFolder; }
  bool IsCut() const { return transfer_->cut; }
  int Kind() const { return transfer_->kind; }
  // Makes this the source of a drag; its items are moved when dropped inside the document.
  void StartDrag();
  bool IsDrag() const { return transfer_->drag; }
  // The state the source shares with the writing of its files, which may outlive it.
  std::shared_ptr<ItemTransfer> Transfer() const;
  // The entry, or everything inside the folder, is going away.
  void Detach(const TreeEntry* entry, const TreeFolder* folder) { DetachTransferItem(*transfer_, entry, folder); }
  void Forget();
  // How many times the items were handed to the extraction engine (0 or 1).
  int ExtractionCount() const { return transfer_->extractions; }

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  // For the file lists this writes the files when they are not written yet (a target is asking
  // for them); the program's own code tells its own items apart before it asks.
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  std::shared_ptr<ItemTransfer> transfer_;
};

inline constexpr char kOwnItemsMimeType[] = "application/x-velmorabinder-items";

// The program's items on the clipboard now, or null (the clipboard owns the object).
CItemDataSource* ClipboardSource();
// The program's items on the clipboard as last put there or seen (no round trip to the window
// system: the views ask it for every row they draw), or null.
CItemDataSource* KnownClipboardSource();
void NoteClipboardSource(CItemDataSource* source);
// The source of the last drag while the window system still holds it, or null.
CItemDataSource* LastDragSource();
// Whether the row or node of `entry` is drawn cut: the clipboard holds the entry from a cut.
bool IsShownCut(const TreeEntry* entry);
