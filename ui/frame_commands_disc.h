// The disc commands of the main window (burn and make image) and the window's side of their
// dialogs.
#pragma once

class CMainFrame;

// Registers the burn and make-image commands in the frame's command table (in place of their
// "not available" answers) and connects the dialogs to the window.
void InstallDiscCommands(CMainFrame* frame);
