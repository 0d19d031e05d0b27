// A drag's files written while the drag is held. A program that asks for the file list of a drag
// of the document's items while the pointer is over it (GTK file managers ask as it moves, and
// keep that first answer for the drop; others as it enters) is answered with the real files: its
// request is held (ui/editing/file_list_requests.h), a worker extracts the items without a
// dialog, and once they are written every held request gets the list. No loop runs inside the
// drag's, and the UI thread never waits for the worker.
//
// The wait is bounded: items not written within a few seconds are given up (the worker is
// cancelled and what it wrote removed) and the askers refused; after the drop the files are then
// written with the progress dialog and the user is told to drag them again, as for every request
// the drag could not answer (ui/editing/item_transfer.h). So is work that needs the user (a
// question, a message: the worker asks nobody and its files are not used); an archive whose
// password was not given yet starts no worker at all.
//
// What the drag wrote stays only for a program that takes it: the target that took the drop,
// when it was handed the files during the drag or asks for them at the drop. A drag cancelled,
// let go over no target, over the program's own window or over a target that refuses it, or
// dropped on a target that does not ask, removes the files it wrote. While the worker runs no operation starts, and
// once the drag has ended the window takes no input until the worker has ended: the worker reads
// the document's tree, which nothing may change meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct ItemTransfer;

// The loop of a drag of the transfer's items begins: requests for its file list are taken.
void BeginDragTimeFiles(const std::shared_ptr<ItemTransfer>& transfer);
// The drag's loop has returned (see EndItemDragLoop, ui/editing/item_transfer.h).
void EndDragTimeFiles(bool owesNothing, bool takenElsewhere);
// Runs `then` once no worker writes a drag's files any more: at once when none does.
void WhenDragTimeFilesSettled(std::function<void()> then);
