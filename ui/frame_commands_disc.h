// The disc commands of the main window (burn and make image) and the window's side of their
// dialogs.
#pragma once

#include <QList>
#include <QUrl>

class CMainFrame;

// Registers the burn and make-image commands in the frame's command table (in place of their
// "not available" answers) and connects the dialogs to the window.
void InstallDiscCommands(CMainFrame* frame);

// Registers the rip command of the track list (in place of its "not available" answer).
void InstallAudioCommands(CMainFrame* frame);

// Music files (local files of the list) added as tracks of the audio CD project from track slot
// `position` on (-1: at the end), each one place after the one before; the added tracks are
// selected. Used by the track list's paste and drop.
bool CanAddMusicFiles();
void AddMusicFilesAt(const QList<QUrl>& urls, int position);
