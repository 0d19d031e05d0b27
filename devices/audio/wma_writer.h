// WMA files: CD audio encoded by FFmpeg's "wmav2" encoder (44,100 Hz, stereo, 128 kbit/s) into
// the ASF container, written through the caller's file descriptor.
#pragma once

#include <memory>

#include "devices/audio/audio_encoder.h"
#include "devices/audio/media_library.h"

namespace audio {

[[nodiscard]] std::unique_ptr<AudioEncoder> CreateWmaEncoder();

}  // namespace audio
