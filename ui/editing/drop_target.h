// Files dropped from other programs onto the folder tree or the file list are added to the
// folder under the pointer (a folder row or node), else to the folder shown; music files dropped
// on the track list of an audio CD project become tracks at the row under the pointer, else at
// the end. A drop always adds: a modifier key held down (which asks a file manager to move or
// link) does not lose it. While something is dragged over a pane, the folder node, folder row or
// track row a drop would go to is drawn highlighted.
#pragma once

class CMainFrame;
class QWidget;

void InstallDropTargets(CMainFrame* frame);
// Whether files dropped on `widget` (a part of the window) are for a pane that adds them: the
// window then never opens such a drop as its document, even when the pane let it pass.
bool PaneAddsDroppedFiles(const QWidget* widget);
