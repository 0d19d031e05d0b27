// The system's master volume and the audio player's position, as the player toolbar sees
// them. Both are interfaces registered at start-up by whoever provides them (the audio
// output); without a mixer the volume reads -1 and the volume slider is disabled, without a
// player the position slider rests at 0 and is disabled.
#pragma once

#include <cstdint>

class AudioMixer {
 public:
  virtual ~AudioMixer() = default;
  // 0..100, or -1 when the volume cannot be read.
  virtual int GetMasterVolumePercent() = 0;
  virtual bool SetMasterVolumePercent(int percent) = 0;
};

class AudioPlayerPosition {
 public:
  virtual ~AudioPlayerPosition() = default;
  // Sectors played and in total of the running playback; false when nothing plays.
  virtual bool GetPosition(std::uint64_t& played, std::uint64_t& total) = 0;
  // Continue the playback at this sector.
  virtual void ContinueAt(std::uint64_t sector) = 0;
};

// Registration (not owned); null removes it.
void SetAudioMixer(AudioMixer* mixer);
void SetAudioPlayerPosition(AudioPlayerPosition* player);
AudioPlayerPosition* GetAudioPlayerPosition();

// The master volume through the registered mixer; -1 without one.
int GetMasterVolumePercent();
// False without a mixer or outside 0..100.
bool SetMasterVolumePercent(int percent);

// played x 100 / total in 64-bit arithmetic; 0 when the total is 0 (nothing to divide by).
[[nodiscard]] int PlayedPercent(std::uint64_t played, std::uint64_t total);
// The sector a slider position (0..100) seeks to: total x position / 100 + 1, not beyond the
// total.
[[nodiscard]] std::uint64_t SeekSectorForPercent(std::uint64_t total, int position);
