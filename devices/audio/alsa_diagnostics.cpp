/*
 * Installs an empty handler for ALSA's library messages, once per process however many threads ask
 * for it.
 */
#include "devices/audio/alsa_diagnostics.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace audio {
namespace {

void IgnoreAlsaDiagnostic(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietAlsaDiagnostics() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&IgnoreAlsaDiagnostic); });
}

}  // namespace audio
