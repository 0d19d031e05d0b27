// The frame's audio-track commands: ripping the tracks of the current document with the Rip
// Audio CD dialog.
#include "core/image_document.h"
#include "devices/dialogs/rip_audio_dialog.h"
#include "ui/frame_commands_disc.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/main_views.h"

namespace {

std::vector<int> SelectedTrackSlots() {
  std::vector<int> tracks;
  CISOFileView* view = MainTrackView();
  if (view == nullptr) return tracks;
  for (int row : view->List()->SelectedRows()) {
    const int track = view->List()->Model()->index(row, 0).data(FileListModel::TrackRole).toInt();
    if (track >= 0) tracks.push_back(track);
  }
  return tracks;
}

}  // namespace

void InstallAudioCommands(CMainFrame* frame) {
  // The table's enable rule (audio tracks listed), with the rip in place of its "not available" answer.
  frame->Commands().Register(ID_TRACK_EXTRACT, [frame] { (void)RipTracksWithDialog(frame, SelectedTrackSlots()); },
                             [] {
                               CISOFileView* view = MainTrackView();
                               return g_currentDocument != nullptr && CurrentImageSupports(kSupportsAudioTracks) != 0 &&
                                      view != nullptr && view->List()->Model()->rowCount() > 0;
                             });
}
