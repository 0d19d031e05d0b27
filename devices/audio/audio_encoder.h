// The encoders a rip or a whole-disc save feeds with CD audio (44,100 Hz, 16-bit, stereo,
// little-endian interleaved PCM), one interface over the WAV writer and the codec bridges. An
// encoder writes into a file the caller created; whatever it opened is closed when it is
// destroyed, so a track that fails, is skipped or is cancelled leaves no encoder open.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct DiscLayout;

namespace audio {

enum AudioFormat : int {
  AUDIO_FORMAT_WAV = 1,
  AUDIO_FORMAT_WMA = 2,
  AUDIO_FORMAT_MP3 = 3,
  AUDIO_FORMAT_APE = 4,
  AUDIO_FORMAT_FLAC = 5,
  AUDIO_FORMAT_OGG = 6,
};

inline constexpr uint32_t kCdSectorBytes = 2352;

[[nodiscard]] bool IsAudioFormat(int format);
// ".wav", ".wma", ".mp3", ".ape", ".flac", ".ogg"; empty for an unknown format.
[[nodiscard]] std::u16string_view AudioFormatExtension(int format);
// "WAV", "WMA", "MP3", "APE", "FLAC", "OGG" (the names encoder messages use).
[[nodiscard]] std::u16string_view AudioFormatName(int format);

// Binds the codec library of the format (nothing for WAV); when that fails, shows
// "Error loading %s." with the library's file name and returns false.
[[nodiscard]] bool LoadAudioFormatLibrary(int format);

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  // Starts a file of `sectors` CD sectors in the open descriptor `fd` (kept by the caller).
  [[nodiscard]] virtual bool Open(int fd, uint64_t sectors, DiscLayout* layout, int trackIndex) = 0;
  [[nodiscard]] virtual bool Write(std::span<const uint8_t> pcm) = 0;
  // Completes the file; false when the encoder reports that it is not sound.
  [[nodiscard]] virtual bool Finish() = 0;
};

// Null for an unknown format.
[[nodiscard]] std::unique_ptr<AudioEncoder> CreateAudioEncoder(int format);

}  // namespace audio
