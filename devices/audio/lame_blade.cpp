/*
 * Drives LAME's MP3 encoder through a small Blade-style set of calls, using function pointers
 * bound at load time. A stream is created by beInitStream, receives its ID3 tags, and only then
 * has its parameters applied by lame_init_bitstream_of. Chunks are encoded after that,
 * beDeinitStream flushes the rest, beWriteInfoTag fills the reserved frame, and beCloseStream
 * frees the stream. The handle is LAME's own flags pointer under another type, so encoder state
 * stays inside the library and streams share only the binding.
 */
#include "devices/audio/lame_blade.h"

#include <array>

#include "devices/audio/codec_library.h"

namespace audio {

namespace {

using Flags = void*;

// LAME's own constants (lame.h): VBR kinds and preset numbers.
constexpr int kVbrOff = 0;
constexpr int kVbrAbr = 3;
constexpr int kLamePresetR3mix = 1000;
constexpr int kLamePresetStandard = 1001;
constexpr int kLamePresetExtreme = 1002;
constexpr int kLamePresetInsane = 1003;
constexpr int kLamePresetStandardFast = 1004;
constexpr int kLamePresetExtremeFast = 1005;
constexpr int kLamePresetMedium = 1006;
constexpr int kLamePresetMediumFast = 1007;
// Counts single 16-bit values of both channels: 1152 stereo frames, the length of one MPEG-1 Layer
// III frame. A chunk is thus 2304 values or 4608 bytes, and its output buffer 2880 + 7200 = 10080
// bytes.
constexpr uint32_t kSamplesPerChunk = 1152 * 2;
// LAME's worst case for one chunk: 1.25 x samples + 7200.
constexpr uint32_t kOutputBytesPerChunk = kSamplesPerChunk * 5 / 4 + 7200;

// The signatures are written out by hand, with the flags as void* and LAME's enums as int, so its
// header is not needed. They must match the library exactly, because symbols looked up by name
// carry no types for the compiler to check.
struct LameBinding {
  void* module = nullptr;
  Flags (*init)() = nullptr;
  int (*close)(Flags) = nullptr;
  int (*setInSamplerate)(Flags, int) = nullptr;
  int (*setOutSamplerate)(Flags, int) = nullptr;
  int (*setNumChannels)(Flags, int) = nullptr;
  int (*setMode)(Flags, int) = nullptr;
  int (*setBrate)(Flags, int) = nullptr;
  int (*setPreset)(Flags, int) = nullptr;
  int (*setVbr)(Flags, int) = nullptr;
  int (*setVbrMean)(Flags, int) = nullptr;
  int (*setVbrMin)(Flags, int) = nullptr;
  int (*setVbrMax)(Flags, int) = nullptr;
  int (*setCopyright)(Flags, int) = nullptr;
  int (*setOriginal)(Flags, int) = nullptr;
  int (*setEmphasis)(Flags, int) = nullptr;
  int (*setWriteVbrTag)(Flags, int) = nullptr;
  int (*initParams)(Flags) = nullptr;
  int (*encodeInterleaved)(Flags, short*, int, unsigned char*, int) = nullptr;
  int (*encodeFlush)(Flags, unsigned char*, int) = nullptr;
  void (*tagsFid)(Flags, FILE*) = nullptr;
  int (*initBitstream)(Flags) = nullptr;
  const char* (*version)() = nullptr;
  void (*id3Init)(Flags) = nullptr;
  void (*id3AddV2)(Flags) = nullptr;
  void (*id3V1Only)(Flags) = nullptr;
  void (*id3V2Only)(Flags) = nullptr;
  void (*id3Title)(Flags, const char*) = nullptr;
  void (*id3Artist)(Flags, const char*) = nullptr;
  void (*id3Album)(Flags, const char*) = nullptr;
  void (*id3Year)(Flags, const char*) = nullptr;
  void (*id3Comment)(Flags, const char*) = nullptr;
  int (*id3Genre)(Flags, const char*) = nullptr;

  // Load and unload both take their list from here. A member added without an entry would stay
  // null and crash at its first call; the array size has to grow with the list.
  std::array<CodecSymbol, 32> Symbols() {
    return {Bind("lame_init", init), Bind("lame_close", close), Bind("lame_set_in_samplerate", setInSamplerate),
            Bind("lame_set_out_samplerate", setOutSamplerate), Bind("lame_set_num_channels", setNumChannels),
            Bind("lame_set_mode", setMode), Bind("lame_set_brate", setBrate), Bind("lame_set_preset", setPreset),
            Bind("lame_set_VBR", setVbr), Bind("lame_set_VBR_mean_bitrate_kbps", setVbrMean),
            Bind("lame_set_VBR_min_bitrate_kbps", setVbrMin), Bind("lame_set_VBR_max_bitrate_kbps", setVbrMax),
            Bind("lame_set_copyright", setCopyright), Bind("lame_set_original", setOriginal),
            Bind("lame_set_emphasis", setEmphasis), Bind("lame_set_bWriteVbrTag", setWriteVbrTag),
            Bind("lame_init_params", initParams), Bind("lame_encode_buffer_interleaved", encodeInterleaved),
            Bind("lame_encode_flush", encodeFlush), Bind("lame_mp3_tags_fid", tagsFid),
            Bind("lame_init_bitstream", initBitstream), Bind("get_lame_version", version),
            Bind("id3tag_init", id3Init), Bind("id3tag_add_v2", id3AddV2), Bind("id3tag_v1_only", id3V1Only),
            Bind("id3tag_v2_only", id3V2Only), Bind("id3tag_set_title", id3Title),
            Bind("id3tag_set_artist", id3Artist), Bind("id3tag_set_album", id3Album),
            Bind("id3tag_set_year", id3Year), Bind("id3tag_set_comment", id3Comment),
            Bind("id3tag_set_genre", id3Genre)};
  }
};

LameBinding g_lame;

// BladeStream has no definition: it only gives the handle a distinct type, so it must be cast back
// here and never dereferenced.
Flags AsFlags(BladeStream* stream) { return reinterpret_cast<Flags>(stream); }

// The preset and bit-rate settings of a Blade configuration.
bool ApplyBladePreset(Flags flags, const BladeConfig& config) {
  auto preset = [&](int lamePreset) { return g_lame.setPreset(flags, lamePreset) >= 0; };
  // The preset code alone chooses the rate control. For the named presets LAME sets quality and
  // rates itself, so the bit rate fields of the configuration are not read.
  switch (config.preset) {
    case BLADE_PRESET_R3MIX: return preset(kLamePresetR3mix);
    case BLADE_PRESET_STANDARD: return preset(kLamePresetStandard);
    case BLADE_PRESET_FAST_STANDARD: return preset(kLamePresetStandardFast);
    case BLADE_PRESET_EXTREME: return preset(kLamePresetExtreme);
    case BLADE_PRESET_FAST_EXTREME: return preset(kLamePresetExtremeFast);
    case BLADE_PRESET_INSANE: return preset(kLamePresetInsane);
    case BLADE_PRESET_MEDIUM: return preset(kLamePresetMedium);
    case BLADE_PRESET_FAST_MEDIUM: return preset(kLamePresetMediumFast);
    case BLADE_PRESET_ABR:
      g_lame.setVbr(flags, kVbrAbr);
      // The configuration holds bits per second and LAME wants kbps: 192000 becomes 192, and a
      // remainder is cut off, so 192500 gives 192 too.
      g_lame.setVbrMean(flags, static_cast<int>(config.abrTargetBps / 1000));
      // Zero means no limit was configured, which leaves LAME's own bound in place; these two are
      // already in kbps.
      if (config.minBitrate != 0) g_lame.setVbrMin(flags, static_cast<int>(config.minBitrate));
      if (config.maxBitrate != 0) g_lame.setVbrMax(flags, static_cast<int>(config.maxBitrate));
      return true;
    default:  // CBR, and the voice preset LAME no longer has, at the configured rate
      g_lame.setVbr(flags, kVbrOff);
      return g_lame.setBrate(flags, static_cast<int>(config.bitrate)) >= 0;
  }
}

}  // namespace

// Repeated calls return at once with the handle already held. A failed load leaves it null, so a
// later call tries again.
bool LoadLameLibrary() {
  if (g_lame.module != nullptr) return true;
  auto symbols = g_lame.Symbols();
  g_lame.module = platform::LoadSharedLibrary("libmp3lame.so.0", symbols);
  if (g_lame.module == nullptr) return false;
  (void)beVersion();
  return true;
}

// Streams must be closed beforehand, since their calls go through the pointers bound to this
// module.
void UnloadLameLibrary() {
  auto symbols = g_lame.Symbols();
  platform::UnloadSharedLibrary(g_lame.module, symbols);
  g_lame.module = nullptr;
}

// The text belongs to the library: it is not to be freed, nor used after an unload.
const char* beVersion() { return g_lame.version != nullptr ? g_lame.version() : nullptr; }

// On success the caller owns the stream and ends it with beCloseStream. On failure the three
// outputs are left untouched.
int beInitStream(const BladeConfig& config, uint32_t* samples, uint32_t* outputSize, BladeStream** stream) {
  // The library is not loaded on demand here; LoadLameLibrary must have succeeded before.
  if (g_lame.module == nullptr) return -1;
  Flags flags = g_lame.init();
  if (flags == nullptr) return -1;
  g_lame.setInSamplerate(flags, static_cast<int>(config.sampleRate));
  // Left at zero, LAME would choose an output rate to suit the bit rate, so "no resampling" is
  // spelled out by repeating the input rate: 44100 in, 44100 out.
  g_lame.setOutSamplerate(flags, static_cast<int>(config.reSampleRate != 0 ? config.reSampleRate : config.sampleRate));
  g_lame.setNumChannels(flags, 2);  // the input is always stereo; mono mode downmixes
  // A mode outside 0 to 3 falls back to stereo, so 5 is passed as 0.
  g_lame.setMode(flags, config.mode >= 0 && config.mode <= 3 ? config.mode : 0);
  g_lame.setCopyright(flags, config.copyright);
  g_lame.setOriginal(flags, config.original);
  g_lame.setEmphasis(flags, 0);
  // The Info tag's frame is reserved when the bit stream starts, so the request must come first.
  g_lame.setWriteVbrTag(flags, config.writeInfoTag);
  if (!ApplyBladePreset(flags, config)) {
    // The caller has no handle yet, so the flags would leak if they were not freed here.
    g_lame.close(flags);
    return -1;
  }
  *samples = kSamplesPerChunk;
  *outputSize = kOutputBytesPerChunk;
  *stream = reinterpret_cast<BladeStream*>(flags);
  return 0;
}

int beEncodeChunk(BladeStream* stream, uint32_t samples, const int16_t* input, uint8_t* output, uint32_t* produced) {
  // The limit protects the output size: LAME is told below that the buffer holds 10080 bytes,
  // which is enough for at most 2304 samples. The caller's buffer must really be that large.
  if (stream == nullptr || samples > kSamplesPerChunk) return -1;
  // Mono output still takes stereo input: LAME downmixes.
  const int frames = static_cast<int>(samples / 2);
  // LAME counts samples per channel, so a full chunk of 2304 passes 1152. The const_cast only
  // satisfies its signature; the input is just read.
  const int result = g_lame.encodeInterleaved(AsFlags(stream), const_cast<short*>(input), frames, output,
                                              static_cast<int>(kOutputBytesPerChunk));
  // Only negative values are errors. Zero is normal, as LAME holds back audio until it can
  // complete a frame, so `produced` may be 0 after a successful call.
  if (result < 0) return -1;
  *produced = static_cast<uint32_t>(result);
  return 0;
}

// Call it once after the last chunk, with an output buffer as large as for a chunk. The stream
// stays open, because the Info tag still needs its totals.
int beDeinitStream(BladeStream* stream, uint8_t* output, uint32_t* produced) {
  if (stream == nullptr) return -1;
  const int result = g_lame.encodeFlush(AsFlags(stream), output, static_cast<int>(kOutputBytesPerChunk));
  if (result < 0) return -1;
  *produced = static_cast<uint32_t>(result);
  return 0;
}

void beCloseStream(BladeStream* stream) {
  // The function pointer is tested too, as it is null until a library has been bound.
  if (stream != nullptr && g_lame.close != nullptr) g_lame.close(AsFlags(stream));
}

// Belongs after the flushed bytes were written to the file and before the stream is closed, since
// LAME fills the frame from the totals it gathered while encoding. The file stays open for the
// caller.
int beWriteInfoTag(BladeStream* stream, FILE* file) {
  if (stream == nullptr || file == nullptr) return -1;
  g_lame.tagsFid(AsFlags(stream), file);
  // tagsFid returns nothing, so the flush is what brings a write error to light here.
  return std::fflush(file) == 0 ? 0 : -1;
}

// The library starts its bit stream inside lame_init_params: the ID3 version 2 tag first, then the
// Info frame. Starting it again with lame_init_bitstream after that would put the tag behind the
// Info frame and a second Info frame behind the tag, which decoders take for an extra frame of
// audio; so the parameters are applied only here, after the tags were set.
int lame_init_bitstream_of(BladeStream* stream) {
  if (stream == nullptr) return -1;
  // A negative result means LAME rejected the settings, and no chunk may be encoded then.
  return g_lame.initParams(AsFlags(stream)) < 0 ? -1 : 0;
}

// Must come before BladeId3Set, because the init clears the stream's tag fields.
void BladeId3Init(BladeStream* stream, int version1, int version2) {
  Flags flags = AsFlags(stream);
  g_lame.id3Init(flags);
  // Asking for both adds version 2 beside version 1, while one flag alone excludes the other
  // version. With neither, LAME's default after the init stays.
  if (version1 != 0 && version2 != 0) {
    g_lame.id3AddV2(flags);
  } else if (version1 != 0) {
    g_lame.id3V1Only(flags);
  } else if (version2 != 0) {
    g_lame.id3V2Only(flags);
  }
}

// A null argument leaves its field unset. The genre setter's result is ignored, so a genre LAME
// does not accept does not stop the encoding.
void BladeId3Set(BladeStream* stream, const char* title, const char* artist, const char* album, const char* year,
                 const char* comment, const char* genre) {
  Flags flags = AsFlags(stream);
  if (title != nullptr) g_lame.id3Title(flags, title);
  if (artist != nullptr) g_lame.id3Artist(flags, artist);
  if (comment != nullptr) g_lame.id3Comment(flags, comment);
  if (album != nullptr) g_lame.id3Album(flags, album);
  if (year != nullptr) g_lame.id3Year(flags, year);
  if (genre != nullptr) (void)g_lame.id3Genre(flags, genre);
}

}  // namespace audio
