/*
 * Maps a format number to its names, its codec library and its encoder, and holds the encoders
 * that need little code of their own. A caller loads the format's library, creates the encoder,
 * then calls Open, Write for each block and Finish, in that order. WAV goes straight to the
 * caller's descriptor, while FLAC and OGG forward to bridge functions that take no handle, so
 * their encoding state lives outside the encoder objects.
 */
#include "devices/audio/audio_encoder.h"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "devices/audio/ape_bridge.h"
#include "devices/audio/codec_library.h"
#include "devices/audio/flac_bridge.h"
#include "devices/audio/lame_blade.h"
#include "devices/audio/mp3_encoder.h"
#include "devices/audio/vorbis_bridge.h"
#include "devices/audio/wav_header.h"
#include "devices/audio/wma_writer.h"
#include "platform/file_io.h"

namespace audio {

namespace {

struct FormatRow {
  int format;
  std::u16string_view extension;
  std::u16string_view name;
};

// A format is known when it has a row here. A new one also needs a case in LoadAudioFormatLibrary,
// if it has a library, and one in CreateAudioEncoder.
constexpr std::array<FormatRow, 6> kFormats = {{
    {AUDIO_FORMAT_WAV, u".wav", u"WAV"},
    {AUDIO_FORMAT_WMA, u".wma", u"WMA"},
    {AUDIO_FORMAT_MP3, u".mp3", u"MP3"},
    {AUDIO_FORMAT_APE, u".ape", u"APE"},
    {AUDIO_FORMAT_FLAC, u".flac", u"FLAC"},
    {AUDIO_FORMAT_OGG, u".ogg", u"OGG"},
}};

const FormatRow* FindFormat(int format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

class WavEncoder final : public AudioEncoder {
 public:
  bool Open(int fd, uint64_t sectors, DiscLayout*, int) override {
    fd_ = fd;
    // The header is written first from the announced sector count, so Finish has nothing left to
    // fill in and the caller has to deliver just that many sectors.
    return WriteWavHeader(fd, sectors) == 0;
  }
  bool Write(std::span<const uint8_t> pcm) override {
    return platform::Write(fd_, pcm.data(), pcm.size()) == static_cast<int64_t>(pcm.size());
  }
  bool Finish() override { return true; }

 private:
  int fd_ = -1;
};

class FlacEncoder final : public AudioEncoder {
 public:
  ~FlacEncoder() override {
    // An encoder dropped halfway still has to end the bridge's stream; open_ limits this to a
    // stream that Finish has not ended.
    if (open_) (void)FlacEncoderFinish();
  }
  bool Open(int fd, uint64_t sectors, DiscLayout* layout, int trackIndex) override {
    // The library writes through its own stream on a copy of the descriptor and closes it.
    const int copy = dup(fd);
    FILE* file = copy >= 0 ? fdopen(copy, "w+b") : nullptr;
    if (file == nullptr) {
      // A successful fdopen makes the stream the owner of the copy, so it is closed by hand only
      // when there is no stream. The caller's fd is left open either way.
      if (copy >= 0) close(copy);
      return false;
    }
    open_ = FlacEncoderOpen(file, sectors * kCdSectorBytes, layout, trackIndex);
    return open_;
  }
  bool Write(std::span<const uint8_t> pcm) override { return FlacEncoderWrite(pcm); }
  bool Finish() override {
    // Cleared before the call, so that the destructor does not finish a second time even when this
    // finish fails.
    open_ = false;
    return FlacEncoderFinish();
  }

 private:
  bool open_ = false;
};

class OggEncoder final : public AudioEncoder {
 public:
  // Runs after a completed Finish and for an encoder that was never opened, as well as after a
  // cancel, so OggEncoderAbandon has to cope with all three.
  ~OggEncoder() override { OggEncoderAbandon(); }
  bool Open(int fd, uint64_t, DiscLayout* layout, int trackIndex) override {
    return OggEncoderOpen(fd, layout, trackIndex);
  }
  bool Write(std::span<const uint8_t> pcm) override { return OggEncoderWrite(pcm); }
  bool Finish() override { return OggEncoderFinish(); }
};

}  // namespace

bool IsAudioFormat(int format) { return FindFormat(format) != nullptr; }

std::u16string_view AudioFormatExtension(int format) {
  const FormatRow* row = FindFormat(format);
  return row != nullptr ? row->extension : std::u16string_view{};
}

std::u16string_view AudioFormatName(int format) {
  const FormatRow* row = FindFormat(format);
  return row != nullptr ? row->name : std::u16string_view{};
}

bool LoadAudioFormatLibrary(int format) {
  struct Loader {
    bool (*load)();
    std::u16string_view file;
  };
  Loader loader{nullptr, {}};
  switch (format) {
    case AUDIO_FORMAT_MP3: loader = {&LoadLameLibrary, kLameLibraryName}; break;
    case AUDIO_FORMAT_FLAC: loader = {&LoadFlacLibrary, kFlacLibraryName}; break;
    case AUDIO_FORMAT_OGG: loader = {&LoadVorbisLibrary, kVorbisLibraryName}; break;
    case AUDIO_FORMAT_WMA: loader = {&LoadMediaLibrary, kMediaLibraryName}; break;
    case AUDIO_FORMAT_APE: loader = {&LoadApeLibrary, {}}; break;
    // WAV ends up here and needs no library, so the answer is true; an unknown number gives false
    // without a message.
    default: return IsAudioFormat(format);
  }
  if (loader.load()) return true;
  // APE has no fixed name in its loader entry; its message shows the full path in the install
  // folder instead.
  ReportCodecLoadError(format == AUDIO_FORMAT_APE ? ApeLibraryPath() : std::u16string(loader.file));
  return false;
}

std::unique_ptr<AudioEncoder> CreateAudioEncoder(int format) {
  switch (format) {
    case AUDIO_FORMAT_WAV: return std::make_unique<WavEncoder>();
    case AUDIO_FORMAT_MP3: return CreateMp3Encoder();
    case AUDIO_FORMAT_FLAC: return std::make_unique<FlacEncoder>();
    case AUDIO_FORMAT_OGG: return std::make_unique<OggEncoder>();
    case AUDIO_FORMAT_WMA: return CreateWmaEncoder();
    case AUDIO_FORMAT_APE: return CreateApeEncoder();
    default: return nullptr;
  }
}

}  // namespace audio
