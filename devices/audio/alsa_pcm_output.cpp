// The player's output through ALSA: the "default" PCM (what the user's or the system's ALSA
// configuration names), opened blocking for 16-bit stereo at 44,100 Hz with about half a
// second of buffer, as the four buffers of eight sectors the player keeps in flight.
#include <alsa/asoundlib.h>

#include "devices/audio/alsa_diagnostics.h"
#include "devices/audio/pcm_output.h"
#include "platform/utf.h"

namespace audio {
namespace {

constexpr unsigned kCdRate = 44100;
constexpr unsigned kChannels = 2;
constexpr unsigned kFrameBytes = 4;
constexpr unsigned kLatencyMicroseconds = 500000;
constexpr char kDeviceName[] = "default";

class AlsaPcmOutput final : public PcmOutput {
 public:
  explicit AlsaPcmOutput(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaPcmOutput() override { snd_pcm_close(pcm_); }
  AlsaPcmOutput(const AlsaPcmOutput&) = delete;
  AlsaPcmOutput& operator=(const AlsaPcmOutput&) = delete;

  bool Write(std::span<const uint8_t> pcm) override {
    snd_pcm_uframes_t left = pcm.size() / kFrameBytes;
    const uint8_t* at = pcm.data();
    while (left > 0) {
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, at, left);
      if (written < 0) {
        // An underrun (the thread was late) or a suspended device can be recovered; the rest
        // is a failed device.
        if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return false;
        continue;
      }
      left -= static_cast<snd_pcm_uframes_t>(written);
      at += static_cast<size_t>(written) * kFrameBytes;
    }
    return true;
  }

  void Reset() override { (void)snd_pcm_drop(pcm_); }
  void Drain() override { (void)snd_pcm_drain(pcm_); }

 private:
  snd_pcm_t* pcm_;
};

std::u16string DeviceError(const char* step, int code) {
  return platform::Utf8ToUtf16(std::string("Cannot ") + step + " the audio device \"" + kDeviceName + "\": " +
                               snd_strerror(code));
}

}  // namespace

std::unique_ptr<PcmOutput> OpenSystemPcmOutput(std::u16string* error) {
  QuietAlsaDiagnostics();
  snd_pcm_t* pcm = nullptr;
  int code = snd_pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, 0);
  if (code < 0) {
    if (error != nullptr) *error = DeviceError("open", code);
    return nullptr;
  }
  code = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels, kCdRate, 1,
                            kLatencyMicroseconds);
  if (code < 0) {
    snd_pcm_close(pcm);
    if (error != nullptr) *error = DeviceError("set up", code);
    return nullptr;
  }
  return std::make_unique<AlsaPcmOutput>(pcm);
}

}  // namespace audio
