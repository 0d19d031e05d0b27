// The files behind a data source of the document's items (ui/editing/item_data_source.h): the
// items, and the files they become once a target asks for them, written by the extraction
// engine into a folder of their own in the work folder.
//
// The extraction runs its progress dialog, whose loop runs the window system's events while
// the target waits; among them may be the end of the source itself (a drag target that stops
// waiting ends the drag, another program takes the clipboard). So the state lives here, shared
// by the source and the running extraction, and the extraction never reaches back into the
// source or into the document's tree once its loop has run.
//
// No request is served with a loop of its own while the drag's loop (QDrag::exec) runs: the
// window system ends and deletes the drag from events that loop would run, and the drag loop,
// resumed afterwards, works on what was freed. A program that asks for the drag's files while
// the drag is held (as the pointer enters or moves over it) is answered by the program itself
// once a worker has written them (ui/editing/drag_time_files.h), within a bound; a request that
// gets none (the items are slow, a password may be needed, a paste meanwhile) is noted, and
// after the drop, when no later request made the files, they are written and the user is told
// to drag or paste them again.
//
// A target waits a few seconds for the files (a Qt program 5). When the files are ready too late
// for it the user is told, and the files stay ready: asked again, by the same clipboard or by a
// new drag or copy of the same items while the document is unchanged, they are handed out at
// once instead of being written again.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/editing/transfer_item_modes.h"

class CSelectedItemList;
struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

struct ItemTransfer {
  int kind = 0;  // 1 a folder of the tree (or the root's children), 2 rows of the list, 3 track files
  bool cut = false;
  bool drag = false;
  ImageDocument* document = nullptr;
  TreeFolder* sourceFolder = nullptr;
  std::vector<TreeEntry*> items;
  std::unordered_set<const TreeEntry*> held;

  bool extracted = false;
  bool failed = false;      // the last extraction failed; the user was told
  int extractions = 0;      // times handed to the extraction engine (0 or 1)
  QList<QUrl> urls;         // the files, once extracted
  uint32_t editCount = 0;   // the document's edit count when they were written
  bool sourceEnded = false; // the window system has deleted the data source
  int handedOut = 0;        // times the list was handed to a program
};

// What one item becomes in the folder its files are written to, worked out before the
// extraction: afterwards only these strings are used, as the tree may change meanwhile.
struct PlannedItemFile {
  std::u16string path;
  bool emptyFolder = false;  // a folder without a record of its own: the engine walks records only
};
// The files, and the Unix modes and link types the items stored, which the files take once written.
struct ItemFilesPlan {
  std::vector<PlannedItemFile> files;
  std::vector<TransferItemMode> modes;
};
ItemFilesPlan PlanItemFiles(const ItemTransfer& transfer, const std::u16string& folder);
// The items as the extraction engine takes them, to be written into `folder`.
void FillSelectedItems(const ItemTransfer& transfer, const std::u16string& folder, CSelectedItemList* list);
// After the extraction: the planned files take their modes and links, and their URLs are given
// (empty folders made); false with the first path the engine did not write.
bool CollectItemFiles(const ItemFilesPlan& planned, QList<QUrl>* urls, std::u16string* missing);
// The files as text in the asked format: "text/uri-list" (CR LF after each URL), or
// "x-special/gnome-copied-files" ("copy" or "cut", then a line for each URL).
QByteArray FileListText(const ItemTransfer& transfer, bool gnomeCopiedFiles);
// Takes over the files kept ready for the same items of the unchanged document; they are this
// transfer's from then on.
bool AdoptReadyItemFiles(ItemTransfer& transfer);

// The loop of a drag of the transfer's items runs (from before QDrag::exec until it returns).
void BeginItemDragLoop(const std::shared_ptr<ItemTransfer>& transfer);
// The drag's loop has returned; `dragOwesNothing`: its items were dropped inside the program,
// the drag was cancelled or let go over no target, so a request for its files during the drag
// is owed nothing. `takenElsewhere`: a target of another program took the drop. What else was
// asked for during the drag is written a moment later unless a request at the drop has written
// it.
void EndItemDragLoop(bool dragOwesNothing, bool takenElsewhere);
// A program asked for the transfer's files during the drag and got none: noted while the drag
// runs; after it, written a moment later unless the drag owed nothing.
void OweItemFilesAfterDrag(const std::shared_ptr<ItemTransfer>& transfer);

// Whether a target asking now may get the files (without writing them yet).
bool CanRenderItemFiles(const ItemTransfer& transfer);
// The items as files, written when not written yet; false when no list may be handed out (the
// user has been told why). The caller's pointer keeps the transfer alive; the data source
// behind it may be gone when this returns.
bool RenderItemFiles(const std::shared_ptr<ItemTransfer>& transfer);
// The entry, or everything inside the folder, is going away.
void DetachTransferItem(ItemTransfer& transfer, const TreeEntry* entry, const TreeFolder* folder);
// Files kept ready for a repeated drag or copy are no longer what the document holds.
void ForgetReadyItemFiles();
