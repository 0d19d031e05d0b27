// The track list's delete commands. The removal itself (the question, the layout, a Video CD's
// folders and structure files) is the core's; this side fills the lists again afterwards.
#include "ui/frame_commands_tracks.h"

#include "core/document_edit.h"
#include "core/image_document.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/item_data_source.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace {

// `content`: kSupportsAudioTracks or kSupportsVideoCd.
bool CanDeleteTracksOf(int content) {
  const CISOFileView* tracks = MainTrackView();
  return g_currentDocument != nullptr && !IsCurrentImageReadOnly() && CurrentImageSupports(content) != 0 &&
         tracks != nullptr && !tracks->List()->SelectedRows().empty();
}

}  // namespace

bool CanDeleteSelectedTracks() {
  return g_currentDocument != nullptr &&
         CanDeleteTracksOf(g_currentDocument->videoCdKind != 0 ? kSupportsVideoCd : kSupportsAudioTracks);
}

void DeleteSelectedTracks() {
  if (DeleteSelectedListItems() == 0) return;
  // Copied track files would now hand out the data of the tracks that took their places.
  if (const CItemDataSource* copied = ClipboardSource(); copied != nullptr && copied->Kind() == 3) {
    ForgetClipboardItems();
  }
  if (CISOFileView* tracks = MainTrackView()) tracks->ShowFolder(g_currentFolder, true);
  // A Video CD's remaining track files took the sizes of the tracks they now stand for.
  if (CISOFileView* files = MainFileView()) files->List()->Model()->RefreshAllRows();
}

void InstallTrackDeleteCommands(CMainFrame* frame) {
  CommandRegistry& commands = frame->Commands();
  commands.Register(ID_TRACK_DELETE, &DeleteSelectedTracks, [] { return CanDeleteTracksOf(kSupportsAudioTracks); });
  commands.Register(ID_VIDEO_TRACK_DELETE, &DeleteSelectedTracks, [] { return CanDeleteTracksOf(kSupportsVideoCd); });
}
