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
// resumed afterwards, works on what was freed. A request during the drag (a target that looks
// at the files on drag enter or motion, a paste meanwhile) gets files already written, or none
// and is noted; after the drop, when no later request made the files, they are written and the
// user is told to drag or paste them again.
//
// A target waits a few seconds for the files (a Qt program 5). When the files are ready too late
// for it the user is told, and the files stay ready: asked again, by the same clipboard or by a
// new drag or copy of the same items while the document is unchanged, they are handed out at
// once instead of being written again.
#pragma once

#include <QList>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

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
};

// The loop of a drag of the document's items runs (from before QDrag::exec until it returns).
void BeginItemDragLoop();
// The drag's loop has returned; `dragOwesNothing`: its items were dropped inside the program or
// the drag was cancelled, so a request for its files during the drag is owed nothing. What else
// was asked for during the drag is written a moment later unless a request at the drop has
// written it.
void EndItemDragLoop(bool dragOwesNothing);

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
