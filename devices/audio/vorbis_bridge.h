// The Ogg Vorbis encoder and tag reader over libvorbis.so.0, libvorbisenc.so.2,
// libvorbisfile.so.3 and libogg.so.0, bound by name at run time as one binding record. One
// encoder is open at a time; its pages go to the file descriptor it was opened with.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "devices/audio/flac_bridge.h"

struct DiscLayout;

namespace audio {

inline constexpr const char16_t* kVorbisLibraryName = u"libvorbis.so.0";

[[nodiscard]] bool LoadVorbisLibrary();
void UnloadVorbisLibrary();

// The encoder set-up chosen by an "OggEncodeQuality" value: the mode in bits 20-23 (1 VBR by
// quality, 2 constant, 3 average bit rate) and the amount in the low 16 bits. Quality for VBR by quality, else the bit rates in bits a second (-1 unset).
struct OggEncoderSetup {
  bool byQuality = true;
  float quality = 0.5f;
  long maxBitrate = -1, nominalBitrate = -1, minBitrate = -1;
};
[[nodiscard]] OggEncoderSetup OggSetupFromSetting(uint32_t value);

[[nodiscard]] bool OggEncoderOpen(int fd, DiscLayout* layout, int trackIndex);
[[nodiscard]] bool OggEncoderWrite(std::span<const uint8_t> pcm);
[[nodiscard]] bool OggEncoderFinish();
// Forgets an open encoder without finishing it (a failed or cancelled track).
void OggEncoderAbandon();

[[nodiscard]] bool OggReadTags(const std::string& path, MusicTags* tags);

// Ogg Vorbis decoded by libvorbisfile: 16-bit interleaved samples at the file's own rate, and
// the exact length from the last page's granule position (FFmpeg's decoder drops the tail).
class OggVorbisReader {
 public:
  OggVorbisReader();
  ~OggVorbisReader();
  OggVorbisReader(const OggVorbisReader&) = delete;
  OggVorbisReader& operator=(const OggVorbisReader&) = delete;

  [[nodiscard]] bool Open(const std::string& path);
  [[nodiscard]] int SampleRate() const { return rate_; }
  [[nodiscard]] int Channels() const { return channels_; }
  // Frames of the whole stream; 0 when the stream does not say.
  [[nodiscard]] uint64_t FrameCount() const { return frames_; }
  // Fills whole frames of `out`; the frames read, 0 at the end, -1 on damage.
  [[nodiscard]] int64_t Read(std::span<int16_t> out);

 private:
  void* file_ = nullptr;  // OggVorbis_File, kept out of this header
  int rate_ = 0;
  int channels_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace audio
