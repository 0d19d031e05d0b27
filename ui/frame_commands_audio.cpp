// The frame's audio-track commands: ripping the tracks of the current document with the Rip
// Audio CD dialog, the track list of an audio CD project (adding music files and moving tracks;
// deleting them is frame_commands_tracks.cpp's) and the player: Play, Previous, Next and the
// master volume.
#include <QApplication>
#include <QClipboard>
#include <QMetaObject>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <memory>
#include "core/audio_mixer.h"
#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/services.h"
#include "devices/audio/audio_cd_tracks.h"
#include "devices/audio/pcm_output.h"
#include "devices/audio/system_mixer.h"
#include "operations/dialogs/qt_paths.h"
#include "devices/audio/track_player.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/playback_control.h"
#include "ui/editing/edit_commands.h"
#include "ui/editing/item_data_source.h"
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

std::vector<int> SelectedTrackSlots() { return CollectSelectedItems(ViewPane::kTrackList); }

constexpr int kVolumeStep = 5;

// The running playback as the frame and the player bar see it. Lives in the frame's
// PlaybackControl; the player bar reaches its position while it is registered.
class FramePlayer final : public AudioPlayer, public AudioPlayerPosition {
 public:
  explicit FramePlayer(std::unique_ptr<audio::TrackPlayer> player) : player_(std::move(player)) {
    SetAudioPlayerPosition(this);
    s_current = this;
  }
  ~FramePlayer() override {
    StopAndJoin();
    if (GetAudioPlayerPosition() == this) SetAudioPlayerPosition(nullptr);
    if (s_current == this) s_current = nullptr;
  }
  FramePlayer(const FramePlayer&) = delete;
  FramePlayer& operator=(const FramePlayer&) = delete;

  void StopAndJoin() override {
    player_->Stop();
    player_->Join();
  }
  int CurrentEntry() const override { return player_->CurrentEntry(); }
  bool GetPosition(std::uint64_t& played, std::uint64_t& total) override { return player_->GetPosition(played, total); }
  void ContinueAt(std::uint64_t sector) override { player_->ContinueAt(sector); }

  // The frame's player, null when nothing plays.
  static FramePlayer* Current() { return s_current; }
  audio::TrackPlayer& Player() { return *player_; }
  const audio::TrackPlayer& Player() const { return *player_; }

 private:
  std::unique_ptr<audio::TrackPlayer> player_;
  static inline FramePlayer* s_current = nullptr;
};

bool HasAudioTracks() {
  if (g_currentDocument == nullptr || CurrentImageSupports(kSupportsAudioTracks) == 0) return false;
  const DiscLayout* layout = g_currentDocument->discLayout;
  for (int i = 0; layout != nullptr && i < layout->trackCount && i < kMaxDiscTracks; ++i) {
    if (layout->trackMode[static_cast<size_t>(i)] == TRACK_MODE_AUDIO) return true;
  }
  return false;
}

// The track list's rows show the playing mark on the track now played: the layout's
// playing-track index while the frame's player runs, none once it has stopped or ended. Rows are
// drawn again only when the mark moves.
void UpdatePlayingMark(CMainFrame* frame) {
  PlaybackControl& control = frame->Playback();
  DiscLayout* layout = g_currentDocument != nullptr ? g_currentDocument->discLayout : nullptr;
  if (layout != nullptr && !control.HasPlayer()) layout->playingTrack = -1;
  const int now = layout != nullptr ? layout->playingTrack : -1;
  if (now == control.PlayingMark()) return;
  control.SetPlayingMark(now);
  if (CISOFileView* view = MainTrackView()) view->List()->Model()->RefreshAllRows();
}

// Plays the selected tracks (none: all) of the current document. The player's callbacks come
// from its thread and are queued to the UI thread; the ticket tells them whether the player
// they belong to is still the frame's. The playing mark follows through playingChanged.
void PlaySelectedTracks(CMainFrame* frame) {
  PlaybackControl& control = frame->Playback();
  control.StopPlayback();
  ImageDocument* document = g_currentDocument;
  if (document == nullptr || document->discLayout == nullptr) return;
  document->discLayout->playingTrack = -1;
  std::vector<int> tracks = SelectedTrackSlots();
  if (tracks.size() > static_cast<size_t>(audio::kMaxPlayListEntries)) tracks.resize(audio::kMaxPlayListEntries);
  std::u16string error;
  std::unique_ptr<audio::PcmOutput> output = audio::OpenPlaybackOutput(&error);
  auto ticket = std::make_shared<std::uint64_t>(0);
  audio::TrackPlayerCallbacks callbacks;
  callbacks.trackStarted = [&control, ticket, document](int track) {
    QMetaObject::invokeMethod(&control, [&control, ticket, document, track] {
      if (!control.IsCurrent(*ticket) || g_currentDocument != document || document->discLayout == nullptr) return;
      document->discLayout->playingTrack = track;
      emit control.playingChanged();
    }, Qt::QueuedConnection);
  };
  auto finish = [&control, ticket](bool failed) {
    QMetaObject::invokeMethod(&control, [&control, ticket, failed] {
      const bool ours = control.IsCurrent(*ticket);
      control.PlayerEnded(*ticket);
      if (failed && ours) AppMessageBox(u"The audio track cannot be played.", MB_ICONERROR);
    }, Qt::QueuedConnection);
  };
  callbacks.ended = [finish] { finish(false); };
  callbacks.failed = [finish] { finish(true); };
  std::unique_ptr<audio::TrackPlayer> player =
      output ? audio::TrackPlayer::Start(document, tracks, std::move(output), std::move(callbacks), &error) : nullptr;
  if (!player) {
    AppMessageBox(error, MB_ICONERROR);
    return;
  }
  *ticket = control.Start(std::make_unique<FramePlayer>(std::move(player)));
}

// The master volume moved by a step within 0..100; the player bar's slider follows. Nothing
// when the volume cannot be read.
void StepMasterVolume(CMainFrame* frame, int step) {
  const int volume = GetMasterVolumePercent();
  if (volume < 0) return;
  (void)SetMasterVolumePercent(std::clamp(volume + step, 0, 100));
  if (CMixAudioFrame* pane = frame->TrackPaneFrame()) pane->PlayerBar()->ShowMasterVolume();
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

// The music files a file manager put on the clipboard (a copied file list), each added as a track
// at the end, in the clipboard's order. Our own copied tracks are no file list and are not offered.
bool ClipboardOffersMusicFiles() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return data != nullptr && ClipboardSource() == nullptr && data->hasUrls();
}

void PasteMusicFiles() {
  if (!EditableAudioProject() || !ClipboardOffersMusicFiles()) return;
  AddMusicFilesAt(QApplication::clipboard()->mimeData()->urls(), -1);
}

void MoveSelectedTracks(bool down) {
  std::vector<int> chosen = SelectedTrackSlots();
  if (!HasAudioLayout() || chosen.empty()) return;
  DiscLayout* layout = g_currentDocument->discLayout;
  std::sort(chosen.begin(), chosen.end());
  if ((!down && chosen.front() == 0) || (down && chosen.back() >= layout->trackCount - 1)) return;
  StopPlayback();
  if (down) {
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) ::audio::MoveAudioCdTrackDown(g_currentDocument, (*it)++);
  } else {
    for (int& slot : chosen) ::audio::MoveAudioCdTrackUp(g_currentDocument, slot--);
  }
  SetDocumentModified(kModifiedEntries);
  ShowTracksSelected(chosen);
}

}  // namespace

bool CanAddMusicFiles() { return EditableAudioProject(); }

void AddMusicFiles(const std::vector<std::u16string>& paths, int position) {
  if (!EditableAudioProject()) return;
  DiscLayout* layout = g_currentDocument->discLayout;
  const int before = layout->trackCount;
  if (position < 0 || position > before) position = -1;
  g_lastErrorCode = ERR_NONE;
  std::vector<int> added;
  for (const std::u16string& path : paths) {
    if (layout->trackCount >= kMaxDiscTracks) {
      AppMessageBox(u"An Audio CD can only contain up to 99 tracks. Please select fewer files, then try adding them again.",
                    MB_ICONINFORMATION);
      break;
    }
    // Each file goes one place after the one before it.
    const int at = position < 0 ? -1 : position + static_cast<int>(added.size());
    const int count = layout->trackCount;
    const int result = AddMusicFilesToCd(g_currentDocument, path, at);
    // A refused file (a duplicate declined, a file that does not decode) is passed over; Cancel ends.
    if (result == 0 && layout->trackCount == count + 1) added.push_back(at < 0 ? count : at);
    if (g_lastErrorCode.load() != ERR_NONE) break;
  }
  if (added.empty()) return;
  SetDocumentModified(kModifiedEntries);
  ShowTracksSelected(added);
}

void AddMusicFilesAt(const QList<QUrl>& urls, int position) {
  AddMusicFiles(LocalPathsOf(urls), position);
}

void InstallAudioCommands(CMainFrame* frame) {
  CommandRegistry& commands = frame->Commands();
  commands.Register(ID_PLAY, [frame] { PlaySelectedTracks(frame); }, &HasAudioTracks);
  QObject::connect(&frame->Playback(), &PlaybackControl::playingChanged, frame, [frame] { UpdatePlayingMark(frame); });
  auto change = [frame](audio::TrackChange request) {
    return [frame, request] {
      if (FramePlayer* player = FramePlayer::Current(); player != nullptr && frame->Playback().HasPlayer()) {
        player->Player().RequestTrackChange(request);
      }
    };
  };
  commands.Register(ID_PLAY_PREVIOUS, change(audio::TRACK_CHANGE_PREVIOUS), [frame] {
    return frame->Playback().HasPlayer() && FramePlayer::Current() != nullptr && FramePlayer::Current()->CurrentEntry() > 0;
  });
  commands.Register(ID_PLAY_NEXT, change(audio::TRACK_CHANGE_NEXT), [frame] {
    const FramePlayer* player = FramePlayer::Current();
    return frame->Playback().HasPlayer() && player != nullptr && player->CurrentEntry() >= 0 &&
           player->CurrentEntry() < player->Player().EntryCount() - 1;
  });
  commands.Register(ID_VOLUME_UP, [frame] { StepMasterVolume(frame, kVolumeStep); });
  commands.Register(ID_VOLUME_DOWN, [frame] { StepMasterVolume(frame, -kVolumeStep); });
  static audio::SystemMixer mixer;
  SetAudioMixer(&mixer);
  if (CMixAudioFrame* pane = frame->TrackPaneFrame()) pane->PlayerBar()->ShowMasterVolume();
  // The table's enable rule (audio tracks listed), with the rip in place of its "not available" answer.
  frame->Commands().Register(ID_TRACK_EXTRACT, [frame] { (void)RipTracksWithDialog(frame, SelectedTrackSlots()); },
                             [] {
                               CISOFileView* view = MainTrackView();
                               return g_currentDocument != nullptr && CurrentImageSupports(kSupportsAudioTracks) != 0 &&
                                      view != nullptr && view->List()->Model()->rowCount() > 0;
                             });
  frame->Commands().Register(ID_ADD_MUSIC, [frame] { (void)ShowAddFilesDialog(nullptr, frame, kSupportsAudioTracks); },
                             &EditableAudioProject);
  frame->Commands().Register(ID_TRACK_PASTE, &PasteMusicFiles, [] { return EditableAudioProject() && ClipboardOffersMusicFiles(); });
  // A selection that holds the first (last) track is not moved up (down); the command stays enabled.
  auto canMove = [] { return HasAudioLayout() && !SelectedTrackSlots().empty(); };
  frame->Commands().Register(ID_TRACK_MOVE_UP, [] { MoveSelectedTracks(false); }, canMove);
  frame->Commands().Register(ID_TRACK_MOVE_DOWN, [] { MoveSelectedTracks(true); }, canMove);
}
