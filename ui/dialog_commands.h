// Registers the handlers of the frame's commands that open the program's dialogs (properties,
// settings, options, information, image conversion, About) on the frame.
#pragma once

class CMainFrame;

void RegisterDialogCommands(CMainFrame& frame);
