#include "ui/search/search_command.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "core/image_document.h"
#include "operations/dialogs/skin_dialog.h"
#include "ui/main_frame.h"
#include "ui/search/search_dialog.h"

void InstallSearchCommand(CMainFrame* frame) {
  QAction* search = frame->AddExternalCommand(ID_ACTION_SEARCH, QStringLiteral("Search in archive..."));
  frame->SetCommandHandler(
      ID_ACTION_SEARCH,
      [frame] {
        CSearchDlg dialog(frame);
        (void)RunModalDialog(&dialog);
      },
      [] { return g_currentDocument != nullptr && CurrentImageSupports(kSupportsFileTree) != 0; });
  for (QAction* menu : frame->menuBar()->actions()) {
    if (menu->menu() != nullptr && menu->property("englishText").toString() == QStringLiteral("&Action")) {
      menu->menu()->addAction(search);
    }
  }
}
