// The editing commands on the folder shown: Add (the toolbar's and Add Files and Folders), New
// Folder, Rename, Edit volume label and Paste into folder. Each acts on the pane that has the
// keyboard focus and edits the current document; the tree edits themselves live in the core.
#pragma once

#include <string>
#include <vector>

class CMainFrame;
class QWidget;
struct TreeFolder;

void InstallEditCommands(CMainFrame* frame);
// The chooser of the Add commands over `parent`, several files (and folders) in one selection.
// Kind kSupportsFileTree (Add Files and Folders): then the adding job into `target`; a
// controller's folder (external control) is added without the chooser. Kind kSupportsAudioTracks
// (Add Music File(s)): the music files chosen become tracks at the end of the audio CD project,
// in the order chosen. Kind kSupportsVideoCd (Add Video Files): the video files chosen are
// refused with a message, the document unchanged. 1 when an adding job ran to its end (music:
// when files were chosen).
int ShowAddFilesDialog(TreeFolder* target, QWidget* parent, int kind);
