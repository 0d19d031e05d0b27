// The master volume of the system's sound card: the "Master" playback control of ALSA's simple
// mixer on the "default" device, opened for each call. Without a card or without that control
// the volume reads -1, which disables the player bar's volume slider.
#pragma once

#include <cstdint>

#include "core/audio_mixer.h"

namespace audio {

class SystemMixer final : public AudioMixer {
 public:
  int GetMasterVolumePercent() override;
  bool SetMasterVolumePercent(int percent) override;
};

// (value - minimum) x 100 / (maximum - minimum), truncated; 0 for an empty range.
[[nodiscard]] int VolumePercentOf(int64_t value, int64_t minimum, int64_t maximum);
// (maximum - minimum) x percent / 100 + minimum, truncated.
[[nodiscard]] int64_t VolumeValueFor(int percent, int64_t minimum, int64_t maximum);

}  // namespace audio
