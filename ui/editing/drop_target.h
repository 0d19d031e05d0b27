// Files dropped from other programs onto the folder tree or the file list are added to the
// folder under the pointer (a folder row or node), else to the folder shown. A drop always adds:
// a modifier key held down (which asks a file manager to move or link) does not lose it.
#pragma once

class CMainFrame;

void InstallDropTargets(CMainFrame* frame);
