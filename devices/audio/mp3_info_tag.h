// The exact length of an MP3 file from the Xing/Info frame that encoders put first, and the LAME
// extension inside it that records the encoder delay and the padding of the last frame.
//
// Without those two numbers the length is a whole number of frames (1152 samples for MPEG-1
// layer III, 576 for MPEG-2 and 2.5), about 45 ms too long at 44.1 kHz: the decoder drops the
// delay (plus its own 529 samples, which the writer already counted) and the padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace audio {

struct Mp3InfoTag {
  uint32_t sampleRate = 0;
  uint32_t frames = 0;           // audio frames after the Info frame
  uint32_t samplesPerFrame = 0;  // per channel
  uint32_t encoderDelay = 0;
  uint32_t padding = 0;
  // Samples per channel the decoder delivers.
  [[nodiscard]] uint64_t SampleCount() const;
};

// Reads the start of a file (an ID3v2 tag, then the first frame). Nullopt when the head is not
// an MPEG layer III frame with an Info or Xing tag carrying a frame count and a LAME extension.
[[nodiscard]] std::optional<Mp3InfoTag> ReadMp3InfoTag(std::span<const uint8_t> head);

// Bytes of the file's start ReadMp3InfoTag needs past an ID3v2 tag of `id3Bytes`.
inline constexpr size_t kMp3InfoTagSpan = 4096;
// The size of the ID3v2 tag at the start of `head` (0 when there is none).
[[nodiscard]] uint64_t Id3v2TagBytes(std::span<const uint8_t> head);

}  // namespace audio
