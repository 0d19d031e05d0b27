#include "ui/search/search_command.h"

#include "core/image_document.h"
#include "operations/dialogs/skin_dialog.h"
#include "ui/commands/command_ids.h"
#include "ui/main_frame.h"
#include "ui/menus/context_menus.h"
#include "ui/search/search_dialog.h"

void InstallSearchCommand(CMainFrame* frame) {
  frame->SetCommandHandler(
      ID_SEARCH,
      [frame] {
        CSearchDlg dialog(frame);
        // The item menus leave out the clipboard and rename items while it is open.
        g_searchDialogOpen = true;
        (void)RunModalDialog(&dialog);
        g_searchDialogOpen = false;
      },
      [] { return g_currentDocument != nullptr && CurrentImageSupports(kSupportsFileTree) != 0; });
}
