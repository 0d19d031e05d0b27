// The music-file headers read without a codec library: the WAV header that decides whether a
// file's CD audio is read in place (and where), and the ID3v2 size and Xing/Info/LAME frame that
// give an MP3 file its exact length. The input is the start of a file, read as the decoder
// reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/audio/mp3_info_tag.h"
#include "devices/audio/music_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr uint64_t kCdSectorBytes = 2352;

void ReadAsWav(std::span<const uint8_t> data) {
  const platform::FileHandle file = fuzz::MemoryFile(data);
  if (file == platform::kNoFile) return;
  uint64_t offset = 0, bytes = 0;
  const int64_t sectors = audio::ParseWavFile(file, &offset, &bytes);
  platform::CloseFile(file);
  Check(sectors >= 0);
  if (sectors == 0) return;
  // The audio read in place lies inside the file, whatever the header declares.
  Check(offset < data.size() && bytes <= data.size() - offset);
  Check(static_cast<uint64_t>(sectors) == (bytes + kCdSectorBytes - 1) / kCdSectorBytes);
}

void ReadAsMp3(std::span<const uint8_t> data) {
  const uint64_t tagBytes = audio::Id3v2TagBytes(data.first(std::min<std::size_t>(data.size(), 10)));
  if (tagBytes >= data.size()) return;
  const std::span<const uint8_t> head = data.subspan(tagBytes, std::min<std::size_t>(data.size() - tagBytes, audio::kMp3InfoTagSpan));
  const auto tag = audio::ReadMp3InfoTag(head);
  if (!tag) return;
  Check(tag->sampleRate >= 8000 && tag->sampleRate <= 48000);
  Check(tag->samplesPerFrame == 1152 || tag->samplesPerFrame == 576);
  Check(tag->SampleCount() <= uint64_t{tag->frames} * tag->samplesPerFrame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  ReadAsWav(input);
  ReadAsMp3(input);
  return 0;
}
