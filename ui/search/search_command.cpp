/*
 * Connects the search command to a modal dialog that is built anew for each run, so no criteria or
 * results carry over.
 */
#include "ui/search/search_command.h"

#include "core/image_document.h"
#include "operations/dialogs/skin_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/search/search_dialog.h"

void InstallSearchCommand(CMainFrame* frame) {
  frame->SetCommandHandler(
      ID_SEARCH,
      [frame] {
        CSearchDlg dialog(frame);
        (void)RunModalDialog(&dialog);
      },
      [] { return g_currentDocument != nullptr && CurrentImageSupports(kSupportsFileTree) != 0; });
}
