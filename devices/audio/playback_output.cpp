// The output new playbacks open: the system's device unless another was put in its place.
#include "devices/audio/pcm_output.h"

namespace audio {
namespace {

PcmOutputOpener& Opener() {
  static PcmOutputOpener opener;
  return opener;
}

}  // namespace

std::unique_ptr<PcmOutput> OpenPlaybackOutput(std::u16string* error) {
  return Opener() ? Opener()(error) : OpenSystemPcmOutput(error);
}

void SetPlaybackOutputOpener(PcmOutputOpener opener) { Opener() = std::move(opener); }

}  // namespace audio
