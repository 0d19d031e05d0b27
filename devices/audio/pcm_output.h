// Where the audio player's sound goes: a device that takes CD audio, 16-bit little-endian
// stereo samples at 44,100 Hz, interleaved, in the order they are to be heard. The player
// writes from its own thread; one output serves one playback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace audio {

class PcmOutput {
 public:
  virtual ~PcmOutput() = default;
  // Queues the samples, waiting while the device is full; false when the device failed.
  [[nodiscard]] virtual bool Write(std::span<const uint8_t> pcm) = 0;
  // Drops what is queued and stops at once.
  virtual void Reset() = 0;
  // Waits until what was queued has been heard.
  virtual void Drain() = 0;
};

// The system's default ALSA playback device; null with `error` naming the device and the
// reason when it cannot be opened for CD audio.
[[nodiscard]] std::unique_ptr<PcmOutput> OpenSystemPcmOutput(std::u16string* error);

// Opens the output of a new playback: the system's device, or what the opener set in its place
// gives (the tests' recording output). Called on the UI thread.
using PcmOutputOpener = std::function<std::unique_ptr<PcmOutput>(std::u16string* error)>;
[[nodiscard]] std::unique_ptr<PcmOutput> OpenPlaybackOutput(std::u16string* error);
// An empty opener puts the system's device back.
void SetPlaybackOutputOpener(PcmOutputOpener opener);

}  // namespace audio
