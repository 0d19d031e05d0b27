// The handler of the frame's "Search in archive..." command: the search dialog, modal, for a
// document with a file tree.
#pragma once

class CMainFrame;

void InstallSearchCommand(CMainFrame* frame);
