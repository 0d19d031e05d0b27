// Plays audio tracks of a document (an audio CD in a drive or image, or an audio compilation)
// through a PcmOutput. The tracks are read as raw sectors of the document's disc layout, eight
// at a time, by the player's own thread, which follows a play list with the shuffle and repeat
// bits of the "Status" setting, honours previous/next requests and seeks, and reports the
// track being played, the end and failures through callbacks run on that thread.
//
// The document must outlive the player's thread: Stop, then Join, before it is freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devices/audio/pcm_output.h"

struct ImageDocument;

namespace audio {

inline constexpr int kPlayerSectorsPerBuffer = 8;
inline constexpr int kMaxPlayListEntries = 99;
inline constexpr uint32_t kStatusShuffle = 0x100;
inline constexpr uint32_t kStatusRepeat = 0x200;

enum TrackChange : int { TRACK_CHANGE_NONE = 0, TRACK_CHANGE_PREVIOUS = 1, TRACK_CHANGE_NEXT = 2 };

struct TrackPlayerCallbacks {
  std::function<void(int track)> trackStarted;  // the layout's track slot now played
  std::function<void()> ended;                  // the play list ran out, or a stop
  std::function<void()> failed;                 // a read or the device failed
};

class TrackPlayer {
 public:
  // Starts playing `tracks` (layout slots; empty: every audio track in order, at most 99) of
  // the document into `output`. Null, with `error` set, when there is no audio track to play
  // or the first eight sectors cannot be read or played.
  [[nodiscard]] static std::unique_ptr<TrackPlayer> Start(ImageDocument* document, std::span<const int> tracks,
                                                          std::unique_ptr<PcmOutput> output,
                                                          TrackPlayerCallbacks callbacks, std::u16string* error);
  ~TrackPlayer();
  TrackPlayer(const TrackPlayer&) = delete;
  TrackPlayer& operator=(const TrackPlayer&) = delete;

  // Asks the thread to drop what is queued and end; later calls do nothing.
  void Stop();
  // Waits for the thread to end (after Stop, or after the play list ran out).
  void Join();
  void RequestTrackChange(TrackChange change) { change_.store(change); }
  // The play-list entry being played, -1 when none; and the number of entries.
  [[nodiscard]] int CurrentEntry() const { return entry_.load(); }
  [[nodiscard]] int EntryCount() const { return static_cast<int>(playList_.size()); }
  // Sectors played of the current track and its length (pre-gap, track and post-gap).
  [[nodiscard]] bool GetPosition(uint64_t& played, uint64_t& total) const;
  // Goes on at this sector of the current track (at most its length).
  void ContinueAt(uint64_t sector) { seekTo_.store(static_cast<int64_t>(sector)); }

 private:
  enum class Fill { kFilled, kEnd, kFailed };

  TrackPlayer(ImageDocument* document, std::vector<int> playList, std::unique_ptr<PcmOutput> output,
              TrackPlayerCallbacks callbacks);
  Fill FillBuffer();
  void NextTrack();
  void OpenTrack(int entry);
  void Run();

  ImageDocument* document_;
  std::vector<int> playList_;
  std::unique_ptr<PcmOutput> output_;
  TrackPlayerCallbacks callbacks_;
  std::vector<uint8_t> buffer_;
  size_t bufferBytes_ = 0;
  std::minstd_rand random_;

  int64_t firstSector_ = 0;
  std::atomic<int64_t> position_{0};
  std::atomic<int64_t> length_{0};
  std::atomic<int> entry_{-1};
  std::atomic<int> change_{TRACK_CHANGE_NONE};
  std::atomic<int64_t> seekTo_{-1};
  std::atomic<bool> stopRequested_{false};
  std::once_flag joined_;
  std::thread thread_;
};

}  // namespace audio
