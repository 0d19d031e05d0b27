#include "core/audio_mixer.h"

#include <algorithm>

namespace {

AudioMixer* g_audioMixer = nullptr;
AudioPlayerPosition* g_audioPlayerPosition = nullptr;

}  // namespace

void SetAudioMixer(AudioMixer* mixer) { g_audioMixer = mixer; }
void SetAudioPlayerPosition(AudioPlayerPosition* player) { g_audioPlayerPosition = player; }
AudioPlayerPosition* GetAudioPlayerPosition() { return g_audioPlayerPosition; }

int GetMasterVolumePercent() { return g_audioMixer != nullptr ? g_audioMixer->GetMasterVolumePercent() : -1; }

bool SetMasterVolumePercent(int percent) {
  if (g_audioMixer == nullptr || percent < 0 || percent > 100) return false;
  return g_audioMixer->SetMasterVolumePercent(percent);
}

int PlayedPercent(std::uint64_t played, std::uint64_t total) {
  if (total == 0) return 0;
  // played x 100 cannot overflow for any sector count a disc can have; clamp a player that
  // reports more than it holds.
  return static_cast<int>(std::min<std::uint64_t>(100, played * 100 / total));
}

std::uint64_t SeekSectorForPercent(std::uint64_t total, int position) {
  const auto percent = static_cast<std::uint64_t>(std::clamp(position, 0, 100));
  return std::min(total, total * percent / 100 + 1);
}
