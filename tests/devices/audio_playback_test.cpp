// The audio player: the tracks of a BIN/CUE image of sox tones played into a recording output
// (the samples heard equal the tones, eight sectors at a time), the play list with repeat,
// shuffle and previous/next, stopping, and the same tracks through ALSA into its file plugin.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <mutex>

#include "burn_test_support.h"
#include "core/disc_layout.h"
#include "core/settings.h"
#include "devices/audio/pcm_output.h"
#include "devices/audio/system_mixer.h"
#include "devices/audio/track_player.h"
#include "filesystems/filesystem_registry.h"
#include "support/recording_pcm_output.h"

namespace {

using devicetest::BurnTest;

using testsupport::Recording;
using testsupport::RecordingOutput;

class AudioPlayback : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    const auto bin = temp_.path() / "tones.bin";
    const auto cue = temp_.path() / "tones.cue";
    tones_ = devicetest::MakeToneCompilation(temp_.path(), bin, cue);
    doc_ = devicetest::OpenBinCue(bin, cue);
    ASSERT_TRUE(doc_);
    ASSERT_NE(doc_->discLayout, nullptr);
    ASSERT_EQ(doc_->discLayout->trackCount, 3);
    for (int t = 0; t < 3; ++t) ASSERT_EQ(doc_->discLayout->trackPregap[t] + doc_->discLayout->trackPostgap[t], 0);
  }

  std::unique_ptr<audio::TrackPlayer> Play(std::vector<int> tracks, std::u16string* error = nullptr) {
    audio::TrackPlayerCallbacks callbacks;
    callbacks.trackStarted = [r = recording_](int track) { r->startedTracks.push_back(track); };
    callbacks.ended = [r = recording_] { ++r->ended; };
    callbacks.failed = [r = recording_] { ++r->failed; };
    return audio::TrackPlayer::Start(doc_.get(), tracks, std::make_unique<RecordingOutput>(recording_), callbacks, error);
  }

  std::vector<std::string> tones_;
  imagetest::DocPtr doc_;
  std::shared_ptr<Recording> recording_ = std::make_shared<Recording>();
};

TEST_F(AudioPlayback, NoSelectionPlaysEveryTrackInOrderEightSectorsAtATime) {
  auto player = Play({});
  ASSERT_TRUE(player);
  player->Join();
  EXPECT_TRUE(recording_->pcm == tones_[0] + tones_[1] + tones_[2]);
  EXPECT_EQ(recording_->startedTracks, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(recording_->ended, 1);
  EXPECT_EQ(recording_->failed, 0);
  EXPECT_EQ(recording_->drains, 1);
  EXPECT_EQ(recording_->resets, 0);
  // A one-second tone is 75 sectors: nine buffers of eight and one of three.
  std::vector<size_t> first(recording_->writes.begin(), recording_->writes.begin() + 10);
  std::vector<size_t> expected(9, 8 * 2352);
  expected.push_back(3 * 2352);
  EXPECT_EQ(first, expected);
  uint64_t played = 0;
  uint64_t total = 0;
  EXPECT_FALSE(player->GetPosition(played, total));
}

TEST_F(AudioPlayback, StoppingTwiceResetsOnce) {
  audio::TrackPlayer* running = nullptr;
  std::mutex started;
  started.lock();  // the hook must not run before `running` is set
  recording_->afterWrite = [&](size_t done) {
    std::lock_guard wait(started);
    if (done == 1) {
      running->Stop();
      running->Stop();
    }
  };
  auto player = Play({1});
  ASSERT_TRUE(player);
  running = player.get();
  started.unlock();
  player->Join();
  player->Stop();
  EXPECT_EQ(recording_->resets, 1);
  EXPECT_EQ(recording_->drains, 0);
  EXPECT_EQ(recording_->ended, 1);
  EXPECT_EQ(recording_->writes.size(), 2u);
  EXPECT_TRUE(recording_->pcm == tones_[1].substr(0, 2 * 8 * 2352));
}

// Previous and next at the ends of the play list, with and without repeat: the tracks started,
// in order, until the play list runs out or four tracks have started.
TEST_F(AudioPlayback, PreviousAndNextWrapOnlyWithRepeat) {
  const struct {
    const char* name;
    uint32_t status;
    std::vector<int> tracks;
    audio::TrackChange change;
    std::vector<int> started;
  } cases[] = {
      {"previous on the first, repeat", audio::kStatusRepeat, {0, 1, 2}, audio::TRACK_CHANGE_PREVIOUS, {0, 2, 0, 2}},
      {"previous on the first", 0, {0, 1, 2}, audio::TRACK_CHANGE_PREVIOUS, {0}},
      {"next on the last, repeat", audio::kStatusRepeat, {2}, audio::TRACK_CHANGE_NEXT, {2, 2, 2, 2}},
      {"next on the last", 0, {1, 2}, audio::TRACK_CHANGE_NEXT, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recording_ = std::make_shared<Recording>();
    ASSERT_TRUE(SetStatusFlags(c.status));
    audio::TrackPlayer* running = nullptr;
    std::mutex started;
    started.lock();
    recording_->afterWrite = [&, r = recording_.get()](size_t) {
      std::lock_guard wait(started);
      if (r->startedTracks.size() >= 4) {
        running->Stop();
      } else if (r->startedTracks.back() ==
                 (c.change == audio::TRACK_CHANGE_PREVIOUS ? c.tracks.front() : c.tracks.back())) {
        // The entry at the end that the change moves past asks for it.
        running->RequestTrackChange(c.change);
      }
    };
    auto player = Play(c.tracks);
    ASSERT_TRUE(player);
    running = player.get();
    started.unlock();
    player->Join();
    EXPECT_EQ(recording_->startedTracks, c.started);
  }
}

TEST_F(AudioPlayback, ShuffleStaysWithinThePlayList) {
  ASSERT_TRUE(SetStatusFlags(audio::kStatusShuffle));
  audio::TrackPlayer* running = nullptr;
  std::mutex started;
  started.lock();
  recording_->afterWrite = [&, r = recording_.get()](size_t) {
    std::lock_guard wait(started);
    if (r->startedTracks.size() >= 20) running->Stop();
    else running->RequestTrackChange(audio::TRACK_CHANGE_NEXT);
  };
  auto player = Play({0, 2});
  ASSERT_TRUE(player);
  running = player.get();
  started.unlock();
  player->Join();
  ASSERT_EQ(recording_->startedTracks.size(), 20u);
  for (int track : recording_->startedTracks) EXPECT_TRUE(track == 0 || track == 2) << track;
}

TEST_F(AudioPlayback, SeekingGoesOnAtTheSector) {
  audio::TrackPlayer* running = nullptr;
  std::mutex started;
  started.lock();
  recording_->afterWrite = [&](size_t done) {
    std::lock_guard wait(started);
    if (done == 0) running->ContinueAt(70);
  };
  auto player = Play({0});
  ASSERT_TRUE(player);
  running = player.get();
  started.unlock();
  player->Join();
  EXPECT_TRUE(recording_->pcm == tones_[0].substr(0, 8 * 2352) + tones_[0].substr(70 * 2352));
}

TEST_F(AudioPlayback, NothingToPlayIsRefusedWithAMessage) {
  std::u16string error;
  EXPECT_FALSE(Play({7}, &error));
  EXPECT_EQ(error, u"The document holds no audio tracks.");
  EXPECT_TRUE(recording_->writes.empty());
}

// ALSA's default device made a file plugin over the null device by the user's .asoundrc: the
// file holds exactly the samples of the tracks. A default device that does not exist fails
// the open with a message.
TEST_F(AudioPlayback, SystemOutputPlaysIntoAlsaFilePlugin) {
  const auto home = temp_.path() / "home";
  std::filesystem::create_directories(home);
  const auto played = temp_.path() / "played.raw";
  testsupport::WriteFileBytes(home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                                       played.string() + "\"\n  format \"raw\"\n}\n");
  ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);
  std::u16string error;
  auto output = audio::OpenSystemPcmOutput(&error);
  ASSERT_TRUE(output) << platform::Utf16ToUtf8(error);
  audio::TrackPlayerCallbacks callbacks;
  auto player = audio::TrackPlayer::Start(doc_.get(), std::vector<int>{0, 2}, std::move(output), callbacks, &error);
  ASSERT_TRUE(player);
  player->Join();
  player.reset();  // closes the device, which writes the file's tail
  EXPECT_TRUE(testsupport::ReadFileBytes(played) == tones_[0] + tones_[2]);
}

TEST_F(AudioPlayback, SystemOutputThatCannotOpenSaysWhy) {
  const auto home = temp_.path() / "home";
  std::filesystem::create_directories(home);
  testsupport::WriteFileBytes(home / ".asoundrc", "pcm.!default {\n  type hw\n  card 29\n}\n");
  ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);
  std::u16string error;
  EXPECT_FALSE(audio::OpenSystemPcmOutput(&error));
  EXPECT_EQ(error.rfind(u"Cannot open the audio device \"default\": ", 0), 0u) << platform::Utf16ToUtf8(error);
}

TEST(MasterVolume, PercentAndValueOfTheControlRange) {
  const struct {
    int64_t value, minimum, maximum;
    int percent;
  } reads[] = {{0, 0, 65535, 0}, {65535, 0, 65535, 100}, {32767, 0, 65535, 49}, {-20, -40, 0, 50}, {5, 5, 5, 0}};
  for (const auto& r : reads) EXPECT_EQ(audio::VolumePercentOf(r.value, r.minimum, r.maximum), r.percent) << r.value;
  const struct {
    int percent;
    int64_t minimum, maximum, value;
  } sets[] = {{100, 0, 65535, 65535}, {50, 0, 65535, 32767}, {3, 0, 87, 2}, {50, -40, 0, -20}};
  for (const auto& s : sets) EXPECT_EQ(audio::VolumeValueFor(s.percent, s.minimum, s.maximum), s.value) << s.percent;
}

}  // namespace
