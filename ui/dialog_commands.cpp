/*
 * Connects the frame's dialog commands to their dialogs and works out what "Information..."
 * describes. RegisterDialogCommands installs the handlers, including those of the property and
 * conversion commands. For the information command, the focused pane goes to InformationSubject,
 * which gathers the selected folder, tracks or items from the views and the current document; both
 * the availability check and the command itself rely on its answer.
 */
#include "ui/dialog_commands.h"

#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/language.h"
#include "platform/utf.h"

#include <algorithm>
#include <optional>
#include <string>
#include "operations/dialogs/about_dialog.h"
#include "operations/dialogs/options_sheet.h"
#include "operations/update_thread.h"
#include "ui/commands/command_ids.h"
#include "ui/conversion_dialogs.h"
#include "ui/file_info_dialog.h"
#include "ui/main_frame.h"
#include "ui/property_commands.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"

namespace {

// A missing view counts as an empty selection, so callers can loop over the result without testing
// the view first.
std::vector<int> SelectedRowsOf(CISOFileView* view) {
  return view != nullptr ? view->List()->SelectedRows() : std::vector<int>();
}

// What "Information..." is about in a pane; nullopt when nothing is.
std::optional<FileInfoSubject> InformationSubject(ViewPane pane) {
  FileInfoSubject subject;
  if (pane == ViewPane::kFolderTree) {
    const CISOTreeView* tree = MainTreeView();
    subject.mode = FileInfoMode::kFolder;
    subject.folder = tree != nullptr ? tree->SelectedFolder() : nullptr;
    if (subject.folder == nullptr) return std::nullopt;
  } else if (pane == ViewPane::kTrackList) {
    const DiscLayout* layout = g_currentDocument != nullptr ? g_currentDocument->discLayout : nullptr;
    if (layout == nullptr) return std::nullopt;
    subject.mode = FileInfoMode::kTracks;
    for (int row : SelectedRowsOf(MainTrackView())) {
      // Rows beyond the layout's track count or its fixed number of slots are skipped, which keeps
      // the index into trackLength in range.
      if (row < 0 || row >= layout->trackCount || row >= kDiscTrackSlots) continue;
      subject.trackNames.push_back(GetLangString(0, u"Track") + u" " + platform::Utf8ToUtf16(std::to_string(row + 1)));
      // A negative length becomes 0 before the cast; -1 would otherwise turn into 4294967295
      // sectors.
      subject.trackSectors.push_back(static_cast<uint32_t>(std::max(0, layout->trackLength[static_cast<size_t>(row)])));
    }
    if (subject.trackNames.empty()) return std::nullopt;
  } else {
    CISOFileView* view = MainFileView();
    subject.mode = FileInfoMode::kItems;
    subject.folder = g_currentFolder;
    for (int row : SelectedRowsOf(view)) {
      // The view is not null inside this loop, since a null view yields no rows. Rows without an
      // entry are left out.
      if (TreeEntry* entry = view->List()->Model()->EntryAt(row)) subject.items.push_back(entry);
    }
    if (subject.items.empty()) return std::nullopt;
  }
  return subject;
}

}  // namespace

void RegisterDialogCommands(CMainFrame& frame) {
  RegisterPropertyCommands(frame);
  RegisterConversionCommands(frame);
  CMainFrame* owner = &frame;
  frame.SetCommandHandler(ID_APP_ABOUT, [owner] {
    CAboutDlg dialog(owner);
    (void)RunModalDialog(&dialog);
  });
  frame.SetCommandHandler(ID_CONFIGURATION, [owner] {
    COptionSheet sheet(owner);
    (void)sheet.DoModal();
  });
  frame.SetCommandHandler(ID_HELP_CHECK_UPDATES, [] { StartUpdateThread(true); });
  // GetFocusedPane numbers the panes as ViewPane does.
  frame.SetCommandHandler(ID_ACTION_INFORMATION,
                          [owner] { (void)ShowPaneInformation(static_cast<ViewPane>(owner->GetFocusedPane()), owner); },
                          [owner] { return HasPaneInformation(static_cast<ViewPane>(owner->GetFocusedPane())); });
}

// Runs the same search as ShowPaneInformation, so the command is offered just when there is
// something to show.
bool HasPaneInformation(ViewPane pane) { return g_currentDocument != nullptr && InformationSubject(pane).has_value(); }

bool ShowPaneInformation(ViewPane pane, QWidget* owner) {
  // The subject is gathered anew when the command runs, because the selection may have changed
  // since the availability check. Without one, no dialog opens and the result is false.
  std::optional<FileInfoSubject> subject = g_currentDocument != nullptr ? InformationSubject(pane) : std::nullopt;
  if (!subject) return false;
  CFileInfoDlg dialog(std::move(*subject), owner);
  (void)RunModalDialog(&dialog);
  return true;
}
