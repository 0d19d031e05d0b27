// The frame's disc commands: burning an image file, an audio CD or a data disc, and making an
// image from a disc. The dialogs live with the drive layer; this file gives them what they need
// of the window (burn_frame_hooks.h) and keeps their panes in step with the main views.
#include "ui/frame_commands_disc.h"

#include <algorithm>
#include <span>

#include "core/image_document.h"
#include "devices/dialogs/burn_dialog.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "devices/dialogs/burn_panes.h"
#include "devices/dialogs/make_image_dialog.h"
#include "devices/disc_device_services.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/dialog_commands.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace {

// Maps the selected rows to tree entries through the list's model. A row without an entry is
// skipped, so the result can be shorter than the selection but holds no null pointers; a null view
// gives an empty result. The pointers are borrowed from the document's tree and must not be kept
// past the closing of the document, which frees it.
std::vector<TreeEntry*> ListSelection(CISOFileView* view) {
  std::vector<TreeEntry*> entries;
  if (view == nullptr) return entries;
  for (int row : view->List()->SelectedRows()) {
    if (TreeEntry* entry = view->List()->Model()->EntryAt(row)) entries.push_back(entry);
  }
  return entries;
}

// Sets the state of every row, selected or not, so the given entries replace the old selection
// instead of adding to it, and an empty vector clears it. Entries are matched by pointer; one that
// the list does not show at the moment is passed over.
void SelectListRows(CISOFileView* view, const std::vector<TreeEntry*>& entries) {
  if (view == nullptr) return;
  for (int row = 0; row < view->List()->Model()->rowCount(); ++row) {
    TreeEntry* entry = view->List()->Model()->EntryAt(row);
    view->List()->SelectRow(row, std::find(entries.begin(), entries.end(), entry) != entries.end());
  }
}

// The hooks keep the frame as a plain pointer, so it must outlive them. The views are looked up
// anew on each call and not captured, which lets a hook do nothing, or return an empty selection,
// when its view does not exist.
void InstallBurnFrameHooks(CMainFrame* frame) {
  BurnFrameHooks hooks;
  hooks.startNewAudioCd = [frame] { frame->StartNewAudioCd(); };
  hooks.startNewDataDisc = [frame] { frame->StartNewDataDisc(); };
  hooks.runCommand = [frame](int id) { (void)frame->RunCommand(id); };
  hooks.canRunCommand = [frame](int id) {
    // Has comes first so that an id nobody registered answers false without IsEnabled being asked
    // about it.
    return frame->Commands().Has(id) && frame->Commands().IsEnabled(id);
  };
  hooks.showFolder = [](TreeFolder* folder) {
    if (CISOFileView* view = MainFileView()) view->ShowFolder(folder);
  };
  hooks.openSelectedItem = [] {
    if (CISOFileView* view = MainFileView()) view->OpenSelectedItem(0);
  };
  hooks.selectedEntries = [] { return ListSelection(MainFileView()); };
  hooks.selectEntries = [](const std::vector<TreeEntry*>& entries) { SelectListRows(MainFileView(), entries); };
  // Tracks travel as row numbers, not as entries, and selectTracks compares against the same
  // numbers. A selection taken here therefore fits only while the rows keep their order.
  hooks.selectedTracks = [] {
    CISOFileView* view = MainTrackView();
    return view != nullptr ? view->List()->SelectedRows() : std::vector<int>{};
  };
  hooks.selectTracks = [](const std::vector<int>& tracks) {
    CISOFileView* view = MainTrackView();
    if (view == nullptr) return;
    for (int row = 0; row < view->List()->Model()->rowCount(); ++row) {
      view->List()->SelectRow(row, std::find(tracks.begin(), tracks.end(), row) != tracks.end());
    }
  };
  hooks.deleteSelectedEntries = [frame] { (void)frame->DeleteFromFileList(); };
  hooks.canDeleteSelectedEntries = [frame] { return frame->CanDeleteFromFileList(); };
  hooks.showInformation = [](QWidget* owner, ViewPane list) { (void)ShowPaneInformation(list, owner); };
  hooks.canShowInformation = [](ViewPane list) { return HasPaneInformation(list); };
  hooks.sortMainList = [](int column, int direction) {
    if (CISOFileView* view = MainFileView()) view->SetSort(column, direction);
  };
  hooks.chooseOpenFile = [](QWidget* owner, std::u16string_view filters, std::u16string_view extension) {
    return ShowOpenFileDialog(owner, filters, extension);
  };
  hooks.chooseSaveFile = [](QWidget* owner, std::u16string_view filters, std::u16string_view extension,
                            std::u16string_view initialPath) {
    // Splits at the last slash: "/data/out/disc.iso" gives the folder "/data/out" and the name
    // "disc.iso", while a bare "disc.iso" gives an empty folder and the whole text as name. Both
    // are views into initialPath, not copies.
    const size_t slash = initialPath.find_last_of(u'/');
    const std::u16string_view folder = slash == std::u16string_view::npos ? std::u16string_view{} : initialPath.substr(0, slash);
    const std::u16string_view name = slash == std::u16string_view::npos ? initialPath : initialPath.substr(slash + 1);
    return ShowSaveFileDialog(owner, filters, extension, name, folder);
  };
  SetBurnFrameHooks(std::move(hooks));
}

// The main lists tell an open compilation dialog about their changes.
void FollowMainViews() {
  // A view that does not exist yet gets no connection, so this has to run after the views are
  // created. Each connection has its view as context and ends with it. The dialog pointer is read
  // when the signal arrives, so changes made while no dialog is open are ignored.
  if (CISOFileView* files = MainFileView()) {
    QObject::connect(files->List(), &CFileListCtrl::selectionChanged, files, [] {
      if (CBurnDialog* dialog = g_activeBurnDialog) dialog->FollowMainSelection();
    });
    QObject::connect(files, &CISOFileView::folderShown, files, [](TreeFolder* folder) {
      if (CBurnDialog* dialog = g_activeBurnDialog) dialog->FollowShownFolder(folder);
    });
  }
  if (CISOFileView* tracks = MainTrackView()) {
    QObject::connect(tracks->List(), &CFileListCtrl::selectionChanged, tracks, [] {
      if (CBurnDialog* dialog = g_activeBurnDialog) dialog->FollowMainSelection();
    });
  }
}

}  // namespace

// Meant to run once per frame: the connections made by FollowMainViews are to lambdas, which Qt
// cannot recognise as duplicates, so a second call would notify the dialog twice for each change.
void InstallDiscCommands(CMainFrame* frame) {
  // Burn log lines and the reads of discs go to the drive layer from now on.
  devices::InstallDiscDeviceServices();
  InstallBurnFrameHooks(frame);
  FollowMainViews();
  CommandRegistry& commands = frame->Commands();
  // These replace the table's "not available" answers.
  commands.Register(ID_BURN_IMAGE_FILE, [frame] { (void)RunBurnDialog(IDD_BURN_IMAGE, {}, frame); });
  commands.Register(ID_BURN_COPY, [frame] { (void)RunBurnDialog(IDD_BURN_IMAGE, {}, frame); });
  commands.Register(ID_BURN_AUDIO, [frame] { (void)RunBurnDialog(IDD_BURN_AUDIO_CD, {}, frame); });
  commands.Register(ID_BURN_DATA, [frame] { (void)RunBurnDialog(IDD_BURN_DATA_DISC, {}, frame); });
  commands.Register(ID_MAKE_IMAGE, [frame] { (void)RunMakeImageDialog(frame); });
}
