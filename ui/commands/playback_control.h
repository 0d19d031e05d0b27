// The frame's running audio player as the commands see it: started by Play, stopped by Stop,
// by closing the document or the window. The player's own thread announces its end through a
// callback that it queues to the UI thread.
//
// Stopping never waits for that callback: it may be queued behind the very call that would
// wait for it. StopPlayback asks the player to stop and lets its thread finish (the thread does
// not need the UI thread to end), then forgets the player at once, so that the document can be
// freed right after; the end callback that arrives later finds no player of its own and does
// nothing but refresh the playing mark.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

// What a player offers the frame. Implementations run their own thread.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // Asks the thread to stop, and returns once the thread no longer touches the document (it
  // may still have its end callback queued).
  virtual void StopAndJoin() = 0;
  // The entry (track) now being played, -1 when none.
  [[nodiscard]] virtual int CurrentEntry() const = 0;
};

class PlaybackControl final : public QObject {
  Q_OBJECT

 public:
  explicit PlaybackControl(QObject* parent = nullptr);
  ~PlaybackControl() override;

  // Takes the player (stopping one that runs); returns the ticket its end callback passes to
  // PlayerEnded.
  std::uint64_t Start(std::unique_ptr<AudioPlayer> player);
  void StopPlayback();
  // The end callback of the player with that ticket, on the UI thread.
  void PlayerEnded(std::uint64_t ticket);
  [[nodiscard]] bool HasPlayer() const { return player_ != nullptr; }
  [[nodiscard]] int CurrentEntry() const { return player_ != nullptr ? player_->CurrentEntry() : -1; }
  // True while the player that Start gave this ticket is the running one: its callbacks, queued
  // from its thread, may still speak for the frame.
  [[nodiscard]] bool IsCurrent(std::uint64_t ticket) const { return player_ != nullptr && ticket == ticket_; }
  // The track whose row shows the playing mark (-1 none), as the track list last drew it.
  [[nodiscard]] int PlayingMark() const { return playingMark_; }
  void SetPlayingMark(int track) { playingMark_ = track; }

 signals:
  // The player started, stopped or ended: the track list's playing mark follows.
  void playingChanged();

 private:
  std::unique_ptr<AudioPlayer> player_;
  std::uint64_t ticket_ = 0;
  int playingMark_ = -1;
};
