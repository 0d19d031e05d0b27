#include "ui/dialog_commands.h"

#include "ui/conversion_dialogs.h"
#include "ui/main_frame.h"
#include "ui/property_commands.h"

void RegisterDialogCommands(CMainFrame& frame) {
  RegisterPropertyCommands(frame);
  RegisterConversionCommands(frame);
}
