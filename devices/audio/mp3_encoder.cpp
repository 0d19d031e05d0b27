/*
 * Encodes 16-bit PCM to MP3 through the LAME adapter and writes the result to a file descriptor
 * supplied by the caller. Open turns the settings into a configuration, sizes the buffers and sets
 * the tags, Write feeds the encoder chunk by chunk, and Finish flushes it and then fills in the
 * Info tag. The calls must come in that order, with Finish once at the end. The stream handle
 * outlives Finish and is closed by the destructor.
 */
#include "devices/audio/mp3_encoder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/settings.h"
#include "devices/audio/audio_tags.h"
#include "devices/audio/lame_blade.h"
#include "platform/file_io.h"

namespace audio {

namespace {

struct LameFormatRow {
  uint32_t value;
  LamePreset preset;
};

// The low 16 bits of each key equal the bit rate of its row, for example 0x100000C0 has 0xC0 =
// 192; the high bits tell the preset families apart. Lookup is by the full key.
constexpr std::array<LameFormatRow, 21> kLameFormats = {{
    {0x10000140, {BLADE_PRESET_INSANE, 320}},
    {0x10000100, {BLADE_PRESET_EXTREME, 256}},
    {0x10010100, {BLADE_PRESET_FAST_EXTREME, 256}},
    {0x100000C0, {BLADE_PRESET_STANDARD, 192}},
    {0x100100C0, {BLADE_PRESET_FAST_STANDARD, 192}},
    {0x100000A0, {BLADE_PRESET_MEDIUM, 160}},
    {0x100100A0, {BLADE_PRESET_FAST_MEDIUM, 160}},
    {0x100200A0, {BLADE_PRESET_R3MIX, 160}},
    {0x10000070, {BLADE_PRESET_VOICE, 112}},
    {0x20000080, {BLADE_PRESET_CBR, 128}},
    {0x200000A0, {BLADE_PRESET_CBR, 160}},
    {0x200000C0, {BLADE_PRESET_CBR, 192}},
    {0x200000E0, {BLADE_PRESET_CBR, 224}},
    {0x20000100, {BLADE_PRESET_CBR, 256}},
    {0x20000140, {BLADE_PRESET_CBR, 320}},
    {0x30000080, {BLADE_PRESET_ABR, 128}},
    {0x300000A0, {BLADE_PRESET_ABR, 160}},
    {0x300000C0, {BLADE_PRESET_ABR, 192}},
    {0x300000E0, {BLADE_PRESET_ABR, 224}},
    {0x30000100, {BLADE_PRESET_ABR, 256}},
    {0x30000140, {BLADE_PRESET_ABR, 320}},
}};

// CD-TEXT goes into ID3 as ISO 8859-1, the tag's default text encoding.
std::string Latin1(const std::u16string& text) {
  // Works on single UTF-16 units: U+00E9 becomes the byte 0xE9, U+017E becomes '?', and a
  // surrogate pair becomes two '?'.
  std::string out;
  for (char16_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

// A short write counts as a failure and is not resumed; zero bytes succeed without a call, as the
// encoder may produce nothing for a chunk.
bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
  return bytes == 0 || platform::Write(fd, data, bytes) == static_cast<int64_t>(bytes);
}

// The descriptor is borrowed: the class writes to it but does not close it.
class Mp3Encoder final : public AudioEncoder {
 public:
  ~Mp3Encoder() override { beCloseStream(stream_); }

  bool Open(int fd, uint64_t /*sectors*/, DiscLayout* layout, int trackIndex) override {
    if (!LoadLameLibrary()) return false;
    const LamePreset chosen = LameFormatToPreset(RegGetDword(u"LameEncodeFormat", 0));
    BladeConfig config;
    config.mode = static_cast<int32_t>(GetSettingInRange(u"LameEncodeMode", 0, 0, 3));
    config.bitrate = chosen.kbps;
    config.preset = chosen.preset;
    config.copyright = static_cast<int32_t>(GetSettingInRange(u"LameCopyright", 0, 0, 1));
    config.original = static_cast<int32_t>(GetSettingInRange(u"LameOriginal", 0, 0, 1));
    config.writeInfoTag = 1;
    // Only the ABR rows need the variable-rate fields. The target is in bits per second, so 192
    // kbps becomes 192000, while the limits stay in kbps.
    if (chosen.preset == BLADE_PRESET_ABR) {
      config.vbr = 1;
      config.vbrMethod = BLADE_VBR_ABR;
      config.minBitrate = 32;
      config.maxBitrate = 320;
      config.abrTargetBps = chosen.kbps * 1000;
    }
    uint32_t samples = 0;
    uint32_t outputSize = 0;
    if (beInitStream(config, &samples, &outputSize, &stream_) != 0) return false;
    // The adapter reports its chunk in 16-bit samples over all channels, so 2304 samples would
    // make a buffer of 4608 bytes.
    input_.assign(static_cast<size_t>(samples) * 2, 0);
    output_.assign(outputSize, 0);
    fd_ = fd;
    const int version1 = static_cast<int>(GetSettingInRange(u"LameID3V1", 1, 0, 1));
    const int version2 = static_cast<int>(GetSettingInRange(u"LameID3V2", 1, 0, 1));
    BladeId3Init(stream_, version1, version2);
    if ((version1 != 0 || version2 != 0) && layout != nullptr) SetTags(CollectAudioTags(layout, trackIndex));
    // Comes after the tags, because LAME puts the ID3v2 tag at the very start of the stream.
    return lame_init_bitstream_of(stream_) == 0;
  }

  bool Write(std::span<const uint8_t> pcm) override {
    while (!pcm.empty()) {
      const size_t take = std::min(pcm.size(), input_.size());
      // The copy gives the encoder storage aligned for int16_t, which a byte span need not have.
      // The rest of the buffer is zeroed, so a short last chunk leaves no samples of the chunk
      // before it.
      std::fill(std::copy_n(pcm.begin(), take, input_.begin()), input_.end(), uint8_t{0});
      uint32_t produced = 0;
      if (beEncodeChunk(stream_, static_cast<uint32_t>(take / 2), reinterpret_cast<const int16_t*>(input_.data()),
                        output_.data(), &produced) != 0) {
        return false;
      }
      if (!WriteAll(fd_, output_.data(), produced)) return false;
      pcm = pcm.subspan(take);
    }
    return true;
  }

  bool Finish() override {
    uint32_t produced = 0;
    // The flush reuses the output buffer and must be written before the Info tag, which describes
    // the complete stream.
    if (beDeinitStream(stream_, output_.data(), &produced) != 0 || !WriteAll(fd_, output_.data(), produced)) {
      return false;
    }
    // The Info tag fills the frame reserved at the start: the file is reopened for it.
    const int copy = dup(fd_);
    // fclose below closes the descriptor it wraps, so it gets a duplicate and the caller's stays
    // open. The mode "r+b" allows overwriting at the start without truncating the file.
    FILE* file = copy >= 0 ? fdopen(copy, "r+b") : nullptr;
    if (file == nullptr) {
      if (copy >= 0) close(copy);
      return false;
    }
    const bool tagged = beWriteInfoTag(stream_, file) == 0;
    // Buffered data may reach the file only at fclose, so its result counts as much as that of the
    // tag write.
    const bool closed = std::fclose(file) == 0;
    return tagged && closed;
  }

 private:
  void SetTags(const AudioTags& tags) {
    // An empty text is passed as null. The pointers refer into the named strings below, which must
    // live until BladeId3Set returns.
    auto field = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    const std::string title = Latin1(tags.title), artist = Latin1(tags.performer), comment = Latin1(tags.comment);
    const std::string album = Latin1(tags.album), year = Latin1(tags.year), genre = Latin1(tags.genre);
    BladeId3Set(stream_, field(title), field(artist), field(album), field(year), field(comment), field(genre));
  }

  BladeStream* stream_ = nullptr;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  int fd_ = -1;
};

}  // namespace

LamePreset LameFormatToPreset(uint32_t formatValue) {
  for (const LameFormatRow& row : kLameFormats) {
    if (row.value == formatValue) return row.preset;
  }
  return {BLADE_PRESET_CBR, 128};
}

std::unique_ptr<AudioEncoder> CreateMp3Encoder() { return std::make_unique<Mp3Encoder>(); }

}  // namespace audio
