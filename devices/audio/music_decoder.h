// A music file decoded to CD audio: 44,100 Hz, 16-bit, stereo, interleaved little-endian frames.
// Any format the system's FFmpeg reads (MP3, FLAC, Ogg Vorbis, WMA, APE, WAV of any kind, ...)
// goes through it. A file at another rate is resampled by the SoX resampler inside libswresample
// (libsoxr, its "high quality" setting, the same engine as `sox rate`); a mono file is copied to
// both channels; more than two channels are mixed down to two.
//
// The length is exact: the MP3 Info/LAME tag gives it without decoding (see mp3_info_tag.h),
// every other file is counted by decoding it once. Reads past the end of the decoded audio give
// silence up to that length, and never more.
//
// One decoder serves one file on one thread; open as many as needed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "devices/audio/music_tags.h"

namespace audio {

inline constexpr int kCdSampleRate = 44100;
inline constexpr int kCdFrameBytes = 4;        // two 16-bit samples
inline constexpr int kCdFramesPerSector = 588;  // 2352 bytes

struct MusicSourceFormat {
  int sampleRate = 0;
  int channels = 0;
  std::u16string codecName;  // FFmpeg's short name ("mp3", "flac", "vorbis", "wmav2", ...)
};

class MusicDecoder {
 public:
  MusicDecoder();
  ~MusicDecoder();
  MusicDecoder(const MusicDecoder&) = delete;
  MusicDecoder& operator=(const MusicDecoder&) = delete;

  // Opens a file and readies the conversion to CD audio; false when the decoding libraries are
  // missing or the file holds no audio stream they can decode.
  [[nodiscard]] bool Open(std::u16string_view path);
  void Close();
  [[nodiscard]] bool IsOpen() const;

  [[nodiscard]] MusicSourceFormat SourceFormat() const;
  // Each text at most 127 characters.
  [[nodiscard]] MusicTags Tags() const;
  // CD frames the whole file gives (see above); 0 when the file cannot be measured.
  [[nodiscard]] uint64_t FrameCount();
  // CD frames delivered so far.
  [[nodiscard]] uint64_t Position() const;

  // Fills `out` (two samples a frame) from the current position; the frames written, short
  // only at the end; -1 when decoding fails.
  [[nodiscard]] int64_t ReadFrames(std::span<int16_t> out);
  // Moves forward by decoding; false on a decoding failure.
  [[nodiscard]] bool SkipFrames(uint64_t frames);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The text shown under the path when a music file cannot be decoded.
inline constexpr const char16_t* kMusicDecodeErrorText = u"Error decoding music files.";

}  // namespace audio
