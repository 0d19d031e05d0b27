// An audio output for tests of the player: it keeps every sample written, counts resets and
// drains, and can run a hook on the player's thread after each write (to stop the player there,
// or hold it while the test looks at the window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "devices/audio/pcm_output.h"

namespace testsupport {

// What a playback wrote, shared between the test and the output the player owns.
struct Recording {
  std::mutex mutex;
  std::string pcm;
  std::vector<size_t> writes;
  int resets = 0;
  int drains = 0;
  std::vector<int> startedTracks;
  int ended = 0;
  int failed = 0;
  // Runs on the player's thread after each write is kept, with the number of writes before it.
  std::function<void(size_t)> afterWrite;
};

class RecordingOutput final : public audio::PcmOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}
  bool Write(std::span<const uint8_t> pcm) override {
    size_t done = 0;
    {
      std::lock_guard lock(recording_->mutex);
      done = recording_->writes.size();
      recording_->writes.push_back(pcm.size());
      recording_->pcm.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    }
    if (recording_->afterWrite) recording_->afterWrite(done);
    return true;
  }
  void Reset() override { ++recording_->resets; }
  void Drain() override { ++recording_->drains; }

 private:
  std::shared_ptr<Recording> recording_;
};

}  // namespace testsupport
