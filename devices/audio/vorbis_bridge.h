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

}  // namespace audio
