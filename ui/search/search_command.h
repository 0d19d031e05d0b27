// The frame's "Search in archive..." command (33362), in the Action menu: the search dialog,
// modal, for a document with a file tree.
#pragma once

class CMainFrame;

inline constexpr int ID_ACTION_SEARCH = 33362;

void InstallSearchCommand(CMainFrame* frame);
