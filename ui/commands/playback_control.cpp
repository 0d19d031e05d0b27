#include "ui/commands/playback_control.h"

PlaybackControl::PlaybackControl(QObject* parent) : QObject(parent) {}

PlaybackControl::~PlaybackControl() {
  if (player_ != nullptr) player_->StopAndJoin();
}

std::uint64_t PlaybackControl::Start(std::unique_ptr<AudioPlayer> player) {
  StopPlayback();
  player_ = std::move(player);
  ++ticket_;
  emit playingChanged();
  return ticket_;
}

void PlaybackControl::StopPlayback() {
  if (player_ == nullptr) return;
  // A new ticket first: the stopped player's end callback, still queued, is no longer ours.
  ++ticket_;
  const std::unique_ptr<AudioPlayer> stopped = std::move(player_);
  stopped->StopAndJoin();
  emit playingChanged();
}

void PlaybackControl::PlayerEnded(std::uint64_t ticket) {
  if (ticket == ticket_ && player_ != nullptr) {
    // The player finished by itself: its thread has ended or is ending now.
    ++ticket_;
    const std::unique_ptr<AudioPlayer> ended = std::move(player_);
    ended->StopAndJoin();
  }
  emit playingChanged();
}
