// The disc commands of the main window (burn and make image) and the window's side of their
// dialogs.
#pragma once

#include <QList>
#include <QUrl>
#include <string>
#include <vector>

class CMainFrame;

// Registers the burn and make-image commands in the frame's command table (in place of their
// "not available" answers) and connects the dialogs to the window.
void InstallDiscCommands(CMainFrame* frame);

// Registers the rip command of the track list (in place of its "not available" answer).
void InstallAudioCommands(CMainFrame* frame);

// Music files added as tracks of the audio CD project from track slot `position` on (-1: at the
// end), each one place after the one before; the added tracks are selected. An audio CD that
// holds 99 tracks takes no more: the user is told, and the files left are not added. Used by
// Add Music File(s), and (the local files of the list) by the track list's paste and drop.
bool CanAddMusicFiles();
void AddMusicFiles(const std::vector<std::u16string>& paths, int position);
void AddMusicFilesAt(const QList<QUrl>& urls, int position);
