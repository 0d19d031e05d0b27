// Items dragged out of the folder tree or the file list. The drag carries a CItemDataSource:
// another program that takes the drop asks for its files, which are written into the work
// folder then, once; a drop on the program's own panes moves the items inside the document
// after the drag has ended, and writes nothing.
#pragma once

class CMainFrame;
class CItemDataSource;
struct TreeFolder;

void InstallDragSources(CMainFrame* frame);

// The drop target saw the running drag's own items dropped on `target`.
void NoteOwnItemsDropped(const CItemDataSource* source, TreeFolder* target);
// After the drag's loop: carries out a drop of its own items noted during it.
void FinishItemDrag(CItemDataSource* source);
