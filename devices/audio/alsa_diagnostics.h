#pragma once

namespace audio {

// ALSA prints its own diagnostics to the standard error stream, several lines each time a
// machine without a sound card is asked for its mixer. The callers report failures themselves
// (with snd_strerror), so the library is kept quiet. Safe to call from any thread, any number of times.
void QuietAlsaDiagnostics();

}  // namespace audio
