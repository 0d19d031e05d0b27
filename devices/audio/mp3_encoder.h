// MP3 files through the Blade-style LAME adapter: the "LameEncodeFormat" value chooses a preset
// or a bit rate, the other Lame* settings the mode, the ID3 tags and the header bits; the Info
// tag is written into the finished file.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/audio/audio_encoder.h"

namespace audio {

struct LamePreset {
  int32_t preset;
  uint32_t kbps;
};
// The preset code and bit rate of a "LameEncodeFormat" value; CBR 128 for any value not in the
// list of formats.
[[nodiscard]] LamePreset LameFormatToPreset(uint32_t formatValue);

[[nodiscard]] std::unique_ptr<AudioEncoder> CreateMp3Encoder();

}  // namespace audio
