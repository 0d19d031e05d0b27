// The frame's audio-track commands: ripping the tracks of the current document with the Rip
// Audio CD dialog, and the track list of an audio CD project: adding music files, deleting and
// moving tracks.
#include <algorithm>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/services.h"
#include "devices/audio/audio_cd_tracks.h"
#include "ui/file_dialogs.h"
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

// A document whose audio track list can be edited: it has audio tracks and a layout, and may be written.
bool HasAudioLayout() {
  return g_currentDocument != nullptr && g_currentDocument->discLayout != nullptr &&
         CurrentImageSupports(kSupportsAudioTracks) != 0;
}
bool EditableAudioProject() { return HasAudioLayout() && !IsCurrentImageReadOnly(); }

// Refills the track list and selects the given chosen again.
void ShowTracksSelected(const std::vector<int>& chosen) {
  CISOFileView* view = MainTrackView();
  if (view == nullptr) return;
  view->ShowFolder(g_currentFolder, true);
  CFileListCtrl* list = view->List();
  for (int row = 0; row < list->Model()->rowCount(); ++row) {
    const int track = list->Model()->index(row, 0).data(FileListModel::TrackRole).toInt();
    list->SelectRow(row, std::find(chosen.begin(), chosen.end(), track) != chosen.end());
  }
}

void AddMusicFile(CMainFrame* frame) {
  if (!EditableAudioProject()) return;
  std::u16string filters;
  for (std::u16string_view part : {u"Music files (*.wav;*.mp3;*.flac;*.ogg;*.wma;*.ape)", u"*.wav;*.mp3;*.flac;*.ogg;*.wma;*.ape",
                                   u"All files (*.*)", u"*.*"}) {
    filters += part;
    filters += u'\0';
  }
  filters += u'\0';
  const std::optional<std::u16string> path = ShowOpenFileDialog(frame, filters, u"");
  if (!path) return;
  g_lastErrorCode = ERR_NONE;
  if (AddMusicFilesToCd(g_currentDocument, *path, -1) == 0) {
    SetDocumentModified(kModifiedEntries);
    ShowTracksSelected({g_currentDocument->discLayout->trackCount - 1});
  }
}

void DeleteSelectedTracks() {
  std::vector<int> chosen = SelectedTrackSlots();
  if (!EditableAudioProject() || chosen.empty()) return;
  std::sort(chosen.rbegin(), chosen.rend());
  for (int slot : chosen) RemoveAudioCdTrack(g_currentDocument, slot);
  SetDocumentModified(kModifiedEntries);
  ShowTracksSelected({});
}

void MoveSelectedTracks(bool down) {
  std::vector<int> chosen = SelectedTrackSlots();
  if (!HasAudioLayout() || chosen.empty()) return;
  DiscLayout* layout = g_currentDocument->discLayout;
  std::sort(chosen.begin(), chosen.end());
  if ((!down && chosen.front() == 0) || (down && chosen.back() >= layout->trackCount - 1)) return;
  layout->playingTrack = -1;
  if (down) {
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) audio::MoveAudioCdTrackDown(g_currentDocument, (*it)++);
  } else {
    for (int& slot : chosen) audio::MoveAudioCdTrackUp(g_currentDocument, slot--);
  }
  SetDocumentModified(kModifiedEntries);
  ShowTracksSelected(chosen);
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
  frame->Commands().Register(ID_ADD_MUSIC, [frame] { AddMusicFile(frame); }, &EditableAudioProject);
  frame->Commands().Register(ID_TRACK_DELETE, &DeleteSelectedTracks,
                             [] { return EditableAudioProject() && !SelectedTrackSlots().empty(); });
  // A selection that holds the first (last) track is not moved up (down); the command stays enabled.
  auto canMove = [] { return HasAudioLayout() && !SelectedTrackSlots().empty(); };
  frame->Commands().Register(ID_TRACK_MOVE_UP, [] { MoveSelectedTracks(false); }, canMove);
  frame->Commands().Register(ID_TRACK_MOVE_DOWN, [] { MoveSelectedTracks(true); }, canMove);
}
