// The disc commands of the main window (burn and make image) and the window's side of their
// dialogs.
#pragma once

class CMainFrame;
class QMenuBar;

enum DiscCommand : int {
  ID_TOOLS_BURN_IMAGE = 33290,
  ID_TOOLS_BURN_AUDIO_CD = 33352,
  ID_TOOLS_BURN_DATA_DISC = 33353,
  ID_TOOLS_MAKE_IMAGE = 33354,
  ID_TOOLS_BURN_CURRENT = 33355,
};

// Adds the Tools menu with the disc commands and registers their handlers.
void InstallDiscCommands(CMainFrame* frame, QMenuBar* bar);
