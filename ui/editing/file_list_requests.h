// Requests of other programs for a drag's file list that the program answers itself, later. On
// the X server a target asks for a drag's data with a request to its source (the owner of the
// drag's selection), naming a window and a property of its own; the toolkit answers each request
// at once, from inside its event handling. A target that asks while the drag is held (GTK file
// managers ask as the pointer moves over them, and keep that first answer for the drop) would
// have to wait for files still being written, which the toolkit cannot do without running a
// loop inside the drag's. So such a request is taken before the toolkit sees it and answered
// once the files are ready, as the protocol asks: the list written into the asker's property
// and the asker told; or the property named none, a refusal. The asker meanwhile waits on its
// own (GTK 30 seconds, a Qt program 5), and this program's event loop runs on.
//
// The target's answers to the drag's moves (XdndStatus) are watched too: the last one says which
// program's window the drop goes to, when it goes to one at all.
//
// Only under the X server; elsewhere no request is ever taken.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>

struct FileListRequest {
  uint32_t requestor = 0;  // the asking program's window
  uint32_t selection = 0;
  uint32_t target = 0;     // the format asked for
  uint32_t property = 0;   // where the answer goes
  uint32_t time = 0;
  bool gnomeCopiedFiles = false;  // "x-special/gnome-copied-files", else "text/uri-list"
};

// Called on the UI thread with each request of another program for the file list of the drag's
// selection ("XdndSelection"); true takes the request, which the handler answers later with
// AnswerFileListRequest; false leaves it to the toolkit. An empty handler takes none.
using FileListRequestHandler = std::function<bool(const FileListRequest& request)>;
void SetFileListRequestHandler(FileListRequestHandler handler);

// Answers a taken request with the list, or refuses it when `list` is null. False when no list
// reached the asker (refused, its window gone, or the list longer than one request carries).
bool AnswerFileListRequest(const FileListRequest& request, const QByteArray* list);

// The window of the target whose answer to the drag's last move accepted the drop; 0 when that
// answer refused it or none came since ForgetDropTarget (called as a drag begins).
uint32_t AcceptingDropTarget();
void ForgetDropTarget();
