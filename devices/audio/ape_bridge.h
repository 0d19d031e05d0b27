// The APE encoder through the Monkey's Audio library "libMAC.so" in the install folder, bound by
// name at run time and accepted only when it reports a compatible interface. Debian ships no
// such library, so APE output needs one installed there; without it the format reports that it
// cannot be loaded.
#pragma once

#include <memory>
#include <string>

#include "devices/audio/audio_encoder.h"

namespace audio {

// GetInstallDir() + "/libMAC.so".
[[nodiscard]] std::u16string ApeLibraryPath();
[[nodiscard]] bool LoadApeLibrary();
void UnloadApeLibrary();

[[nodiscard]] std::unique_ptr<AudioEncoder> CreateApeEncoder();

}  // namespace audio
