/*
 * Reads and sets the sound card's master volume as a percentage. Each call opens the mixer, finds
 * the control and its raw range, converts between that range and 0 to 100, and closes the mixer on
 * return, so no state is kept between calls.
 */
#include "devices/audio/system_mixer.h"

#include "devices/audio/alsa_diagnostics.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <memory>

namespace audio {
namespace {

constexpr char kMixerDevice[] = "default";
constexpr char kMasterControl[] = "Master";

struct MixerCloser {
  void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerCloser>;

// The open mixer and its master playback control with a volume, or nothing.
struct MasterControl {
  // Owns the handle that `element` points into; the element is valid only as long as this mixer
  // stays open.
  MixerPtr mixer;
  snd_mixer_elem_t* element = nullptr;
  long minimum = 0;
  long maximum = 0;
};

bool OpenMasterControl(MasterControl* out) {
  QuietAlsaDiagnostics();
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) return false;
  // Owned from here on, so every early return below closes it.
  MixerPtr mixer(raw);
  // The order matters: elements can be looked up only after the device is attached, the simple
  // element class registered and the elements loaded.
  if (snd_mixer_attach(raw, kMixerDevice) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
      snd_mixer_load(raw) < 0) {
    return false;
  }
  snd_mixer_selem_id_t* id = nullptr;
  if (snd_mixer_selem_id_malloc(&id) < 0) return false;
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, kMasterControl);
  snd_mixer_elem_t* element = snd_mixer_find_selem(raw, id);
  snd_mixer_selem_id_free(id);
  if (element == nullptr || !snd_mixer_selem_has_playback_volume(element)) return false;
  if (snd_mixer_selem_get_playback_volume_range(element, &out->minimum, &out->maximum) < 0) return false;
  out->element = element;
  out->mixer = std::move(mixer);
  return true;
}

}  // namespace

int VolumePercentOf(int64_t value, int64_t minimum, int64_t maximum) {
  if (maximum <= minimum) return 0;
  // Multiplies before dividing to keep the precision. Truncation both ways can lose a step: on a
  // range of 0 to 87, 50 percent is stored as 43, which reads back as 49.
  return static_cast<int>(std::clamp<int64_t>((value - minimum) * 100 / (maximum - minimum), 0, 100));
}

int64_t VolumeValueFor(int percent, int64_t minimum, int64_t maximum) {
  return (maximum - minimum) * std::clamp(percent, 0, 100) / 100 + minimum;
}

int SystemMixer::GetMasterVolumePercent() {
  MasterControl master;
  if (!OpenMasterControl(&master)) return -1;
  long value = 0;
  // The front left channel stands for all of them, so a left/right balance does not show in the
  // result.
  if (snd_mixer_selem_get_playback_volume(master.element, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) return -1;
  return VolumePercentOf(value, master.minimum, master.maximum);
}

bool SystemMixer::SetMasterVolumePercent(int percent) {
  MasterControl master;
  if (!OpenMasterControl(&master)) return false;
  const long value = static_cast<long>(VolumeValueFor(percent, master.minimum, master.maximum));
  // Puts every channel at the same value, which levels out any balance set elsewhere.
  return snd_mixer_selem_set_playback_volume_all(master.element, value) >= 0;
}

}  // namespace audio
