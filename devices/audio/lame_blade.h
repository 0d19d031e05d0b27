// A Blade-style encoder interface over the LAME library (libmp3lame.so.0, bound by name at run
// time): a configuration record, a stream that takes fixed chunks of interleaved 16-bit PCM, and
// the Info tag written into the finished file. LAME's own interface has no such layer, so the
// preset codes of the Blade interface are mapped onto lame_set_preset, lame_set_VBR and the bit
// rate settings here.
#pragma once

#include <cstdint>
#include <cstdio>

namespace audio {

// Blade preset codes.
enum BladePreset : int32_t {
  BLADE_PRESET_VOICE = 3,
  BLADE_PRESET_R3MIX = 4,
  BLADE_PRESET_STANDARD = 6,
  BLADE_PRESET_FAST_STANDARD = 7,
  BLADE_PRESET_EXTREME = 8,
  BLADE_PRESET_FAST_EXTREME = 9,
  BLADE_PRESET_INSANE = 10,
  BLADE_PRESET_ABR = 11,
  BLADE_PRESET_CBR = 12,
  BLADE_PRESET_MEDIUM = 13,
  BLADE_PRESET_FAST_MEDIUM = 14,
};

enum BladeVbrMethod : int32_t { BLADE_VBR_NONE = -1, BLADE_VBR_ABR = 4 };

struct BladeConfig {
  uint32_t sampleRate = 44100;
  uint32_t reSampleRate = 0;  // 0: no resampling
  int32_t mode = 0;           // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  uint32_t bitrate = 128;     // kbps
  int32_t preset = BLADE_PRESET_CBR;
  int32_t copyright = 0;
  int32_t original = 0;
  int32_t vbr = 0;
  int32_t vbrMethod = BLADE_VBR_NONE;
  uint32_t minBitrate = 0;
  uint32_t maxBitrate = 0;
  uint32_t abrTargetBps = 0;
  int32_t writeInfoTag = 0;
};

struct BladeStream;  // opaque: the library's global flags

// 0 on success: the stream, the number of 16-bit samples a chunk takes and the size of the
// output buffer a chunk may need. The library's parameters are applied by
// lame_init_bitstream_of, once the ID3 tags are known.
[[nodiscard]] int beInitStream(const BladeConfig& config, uint32_t* samples, uint32_t* outputSize,
                               BladeStream** stream);
// Encodes `samples` interleaved 16-bit samples; 0 on success with the bytes produced.
[[nodiscard]] int beEncodeChunk(BladeStream* stream, uint32_t samples, const int16_t* input, uint8_t* output,
                                uint32_t* produced);
// Flushes the last frames (and the ID3 version 1 tag); 0 on success.
[[nodiscard]] int beDeinitStream(BladeStream* stream, uint8_t* output, uint32_t* produced);
void beCloseStream(BladeStream* stream);
// Writes the Info tag into the finished file (opened for reading and writing); 0 on success.
[[nodiscard]] int beWriteInfoTag(BladeStream* stream, FILE* file);
// The library's version text; null when the library is not loaded.
const char* beVersion();
// Applies the settings and starts the bit stream: the ID3 version 2 tag (when enabled), then the
// frame the Info tag later fills. 0 on success.
[[nodiscard]] int lame_init_bitstream_of(BladeStream* stream);

// ID3 operations of the library on a stream.
void BladeId3Init(BladeStream* stream, int version1, int version2);
void BladeId3Set(BladeStream* stream, const char* title, const char* artist, const char* album, const char* year,
                 const char* comment, const char* genre);

// Binds libmp3lame.so.0 (once); false when it is missing or incomplete.
[[nodiscard]] bool LoadLameLibrary();
void UnloadLameLibrary();
inline constexpr const char16_t* kLameLibraryName = u"libmp3lame.so.0";

}  // namespace audio
