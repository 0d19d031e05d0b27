// Registers the handlers of the frame's commands that open the program's dialogs (properties,
// settings, options, information, image conversion, About) on the frame.
#pragma once

#include "core/services.h"

class CMainFrame;
class QWidget;

void RegisterDialogCommands(CMainFrame& frame);

// The Information dialog, over `owner`, of what a pane of the window selects, whichever pane has
// the focus: the command runs it for the focused pane, the compilation burn dialogs for the list
// their own pane mirrors. False when the pane selects nothing.
bool HasPaneInformation(ViewPane pane);
bool ShowPaneInformation(ViewPane pane, QWidget* owner);
