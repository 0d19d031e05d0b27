// Items dragged out of the folder tree or the file list. The drag carries a CItemDataSource:
// another program that takes the drop asks for its files, which are written into the work
// folder then, once; a drop on the program's own panes moves the items inside the document
// after the drag has ended, and writes nothing.
#pragma once

#include <Qt>
#include <functional>

class CMainFrame;
class QDrag;
class CItemDataSource;
struct TreeFolder;

void InstallDragSources(CMainFrame* frame);

// The drop target saw the running drag's own items dropped on `target`.
void NoteOwnItemsDropped(const CItemDataSource* source, TreeFolder* target);
// After the drag's loop: carries out a drop of its own items noted during it.
void FinishItemDrag(CItemDataSource* source);

// Runs a drag's loop and returns the action of its drop: the window system's loop
// (QDrag::exec) unless another is put in its place. A test puts one there that delivers the
// drag and drop events to a widget as the window system does, where the platform has no drag
// loop of its own (offscreen). An empty function brings the window system's back.
using DragLoopRunner = std::function<Qt::DropAction(QDrag* drag, Qt::DropActions actions)>;
void SetDragLoopRunner(DragLoopRunner runner);
