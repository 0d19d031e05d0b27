/*
 * Plays a list of audio tracks from a document by reading raw sectors into one buffer and writing
 * that buffer to an output. Start opens the first track and fills the buffer on the caller's
 * thread, then a playback thread alternates writing and refilling until the list ends, a stop is
 * requested or something fails. Seeks, track changes and stops are only posted as values, which
 * the playback thread picks up between buffers.
 */
#include "devices/audio/track_player.h"

#include <algorithm>

#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "core/settings.h"

namespace audio {
namespace {

constexpr size_t kRawSector = 2352;

// An empty request means every audio track of the layout. An explicit one keeps its order and its
// duplicates, and drops indexes that are out of range or not audio.
std::vector<int> BuildPlayList(const DiscLayout& layout, std::span<const int> tracks) {
  std::vector<int> list;
  const int count = std::clamp(layout.trackCount, 0, kMaxDiscTracks);
  auto isAudio = [&](int t) { return t >= 0 && t < count && layout.trackMode[static_cast<size_t>(t)] == TRACK_MODE_AUDIO; };
  if (tracks.empty()) {
    for (int t = 0; t < count; ++t) {
      if (isAudio(t)) list.push_back(t);
    }
  } else {
    for (int t : tracks) {
      if (isAudio(t)) list.push_back(t);
    }
  }
  if (list.size() > static_cast<size_t>(kMaxPlayListEntries)) list.resize(kMaxPlayListEntries);
  return list;
}

}  // namespace

TrackPlayer::TrackPlayer(ImageDocument* document, std::vector<int> playList, std::unique_ptr<PcmOutput> output,
                         TrackPlayerCallbacks callbacks)
    : document_(document),
      playList_(std::move(playList)),
      output_(std::move(output)),
      callbacks_(std::move(callbacks)),
      buffer_(kPlayerSectorsPerBuffer * kRawSector),
      random_(std::random_device{}()) {}

std::unique_ptr<TrackPlayer> TrackPlayer::Start(ImageDocument* document, std::span<const int> tracks,
                                                std::unique_ptr<PcmOutput> output, TrackPlayerCallbacks callbacks,
                                                std::u16string* error) {
  auto fail = [error](std::u16string text) {
    if (error != nullptr) *error = std::move(text);
    return nullptr;
  };
  if (document == nullptr || document->discLayout == nullptr) return fail(u"The document holds no audio tracks.");
  if (output == nullptr) return fail(u"There is no audio device to play to.");
  std::vector<int> playList = BuildPlayList(*document->discLayout, tracks);
  if (playList.empty()) return fail(u"The document holds no audio tracks.");
  std::unique_ptr<TrackPlayer> player(
      new TrackPlayer(document, std::move(playList), std::move(output), std::move(callbacks)));
  // Runs on the caller's thread, so the first trackStarted callback fires before Start returns;
  // later ones come from the playback thread.
  player->NextTrack();
  // The first buffer is read before the thread runs, so that a track that cannot be read is
  // refused at once instead of ending a playback that never sounded.
  if (player->FillBuffer() != Fill::kFilled) return fail(u"The audio track cannot be read.");
  // The thread holds a bare pointer, which stays valid because the destructor joins before the
  // members go.
  player->thread_ = std::thread([p = player.get()] { p->Run(); });
  return player;
}

TrackPlayer::~TrackPlayer() {
  Stop();
  Join();
}

// Only raises the flag; the thread sees it once the Write in progress returns, and resets the
// output itself.
void TrackPlayer::Stop() { stopRequested_.store(true); }

// Joins once however often it is called, and does nothing for a player whose thread never started.
// It must not be called from the ended or failed callback, which run on the thread being joined.
void TrackPlayer::Join() {
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

// Both values are in sectors. The position counts what has been read into the buffer, so it runs
// ahead of what is heard.
bool TrackPlayer::GetPosition(uint64_t& played, uint64_t& total) const {
  if (entry_.load() < 0) return false;
  played = static_cast<uint64_t>(position_.load());
  total = static_cast<uint64_t>(length_.load());
  return true;
}

void TrackPlayer::OpenTrack(int entry) {
  const DiscLayout& layout = *document_->discLayout;
  const auto t = static_cast<size_t>(playList_[static_cast<size_t>(entry)]);
  // Playback covers the gaps too: start 1000, pregap 150, length 3000 and no postgap give first
  // sector 850 and 3150 sectors.
  firstSector_ = int64_t{layout.trackStart[t]} - layout.trackPregap[t];
  length_.store(std::max<int64_t>(0, int64_t{layout.trackPregap[t]} + layout.trackLength[t] + layout.trackPostgap[t]));
  position_.store(0);
  // Stored after length and position, so GetPosition, which refuses a negative entry, does not
  // report a first track before its values are set.
  entry_.store(entry);
  if (callbacks_.trackStarted) callbacks_.trackStarted(static_cast<int>(t));
}

void TrackPlayer::NextTrack() {
  const int count = static_cast<int>(playList_.size());
  const uint32_t status = GetStatusFlags();
  const bool repeat = (status & kStatusRepeat) != 0;
  // Taken and cleared in one step, so one request moves the list once.
  const int change = change_.exchange(TRACK_CHANGE_NONE);
  const int current = entry_.load();
  int next = -1;
  // Shuffle wins over the requested direction and can pick the same entry again; while it is on,
  // the list does not run out.
  if (status & kStatusShuffle) {
    next = static_cast<int>(random_() % static_cast<unsigned>(count));
  } else if (change == TRACK_CHANGE_PREVIOUS) {
    // With three entries, going back from entry 0 lands on entry 2 when repeat is on and ends the
    // playback when it is off.
    next = current - 1;
    if (next < 0) next = repeat ? count - 1 : -1;
  } else {
    next = current + 1;
    if (next >= count) next = repeat ? 0 : -1;
  }
  if (next >= 0) {
    OpenTrack(next);
  } else {
    entry_.store(-1);
  }
}

TrackPlayer::Fill TrackPlayer::FillBuffer() {
  if (const int64_t seek = seekTo_.exchange(-1); seek >= 0 && entry_.load() >= 0) {
    // A seek beyond the end is clamped to the length, which makes the next test move on to another
    // track.
    position_.store(std::min(seek, length_.load()));
  }
  if (position_.load() >= length_.load() || change_.load() != TRACK_CHANGE_NONE) NextTrack();
  if (entry_.load() < 0) return Fill::kEnd;
  const int64_t position = position_.load();
  // The last buffer of a track may be shorter than the rest; bufferBytes_ carries its real size to
  // Write.
  const int sectors = static_cast<int>(std::min<int64_t>(length_.load() - position, kPlayerSectorsPerBuffer));
  if (ReadRawSectors(document_, firstSector_ + position, buffer_.data(), sectors) != sectors) return Fill::kFailed;
  bufferBytes_ = static_cast<size_t>(sectors) * kRawSector;
  position_.store(position + sectors);
  return Fill::kFilled;
}

void TrackPlayer::Run() {
  bool failed = false;
  // The first buffer was filled by Start.
  while (!stopRequested_.load()) {
    if (!output_->Write(std::span<const uint8_t>(buffer_.data(), bufferBytes_))) {
      failed = true;
      break;
    }
    if (stopRequested_.load()) break;
    const Fill fill = FillBuffer();
    if (fill == Fill::kEnd) break;
    if (fill == Fill::kFailed) {
      failed = true;
      break;
    }
  }
  // A stop or failure drops the queued sound, while a normal end waits until the tail has been
  // heard.
  if (stopRequested_.load() || failed) {
    output_->Reset();
  } else {
    output_->Drain();
  }
  // Cleared after the wait but before the callbacks, so GetPosition already returns false when
  // they run.
  entry_.store(-1);
  if (failed) {
    if (callbacks_.failed) callbacks_.failed();
  } else if (callbacks_.ended) {
    // Also called after a requested stop, not just at the end of the list.
    callbacks_.ended();
  }
}

}  // namespace audio
