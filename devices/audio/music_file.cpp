/*
 * Gives a disc layout its music in 2352-byte sectors, either as a byte range of the file itself or
 * as the output of a decoder. OpenMusicFile tries the in-place route first and falls back to a
 * decoder that measures the whole file. Sector reads of decoded tracks go through one process-wide
 * decoder, whose open file and position carry over from call to call under a lock. Measuring, tag
 * reading and probing open decoders of their own, so they leave that position alone.
 */
#include "devices/audio/music_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/disc_layout.h"
#include "core/messages.h"

namespace audio {

namespace {

static_assert(std::endian::native == std::endian::little, "CD audio is little-endian PCM");

constexpr uint64_t kRawSector = 2352;
// Bounds the buffer that a chunk size read from the file can make ParseWavFile allocate.
constexpr uint32_t kMaxFormatChunk = 1u << 16;

uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int64_t SectorsOf(uint64_t bytes) { return static_cast<int64_t>((bytes + kRawSector - 1) / kRawSector); }

bool HasWavExtension(std::u16string_view path) {
  if (path.size() < 4) return false;
  std::u16string tail(path.substr(path.size() - 4));
  for (char16_t& c : tail) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return tail == u".WAV";
}

void ReportDecodeFailure(std::u16string_view path) {
  (void)AppMessageBox(std::u16string(path) + u"\r\n\r\n" + kMusicDecodeErrorText, MB_OK);
}

struct SharedDecoder {
  // Held for a whole read, because the path and position that were checked must still hold when
  // the decoding starts.
  std::mutex lock;
  MusicDecoder decoder;
  std::u16string path;
};

SharedDecoder& Shared() {
  static SharedDecoder shared;
  return shared;
}

}  // namespace

int64_t ParseWavFile(platform::FileHandle file, uint64_t* dataOffset, uint64_t* size) {
  const std::optional<uint64_t> fileSize = platform::GetSize(file);
  std::array<uint8_t, 20> head{};
  if (!fileSize || platform::ReadAt(file, head.data(), head.size(), 0) != static_cast<int64_t>(head.size())) return 0;
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVEfmt ", 8) != 0) return 0;
  const uint32_t formatBytes = Le32(head.data() + 16);
  if (formatBytes < 16 || formatBytes > kMaxFormatChunk) return 0;
  // Takes the format body plus the 8-byte header of the chunk behind it. The minimum of 16 above
  // keeps the field reads below, which reach offset 15, inside the body.
  std::vector<uint8_t> format(formatBytes + 8);
  if (platform::ReadAt(file, format.data(), format.size(), 20) != static_cast<int64_t>(format.size())) return 0;
  // Only CD audio is read in place; any other PCM is converted by the decoder.
  const bool cdAudio = Le16(format.data()) == 1 && Le16(format.data() + 2) == 2 && Le32(format.data() + 4) == 44100 &&
                       Le16(format.data() + 12) == 4 && Le16(format.data() + 14) == 16;
  const uint8_t* data = format.data() + formatBytes;
  if (!cdAudio || std::memcmp(data, "data", 4) != 0) return 0;
  // Read as signed, so a declared size of 2 GiB or more turns negative and is refused: 0xFFFFFFFF
  // becomes -1.
  const auto declared = static_cast<int32_t>(Le32(data + 4));
  // 12 bytes of RIFF header, 8 of format chunk header, the format body and 8 of data chunk header:
  // a 16-byte body puts the samples at offset 44.
  const uint64_t start = 28 + uint64_t{formatBytes};
  if (declared < 0 || start >= *fileSize) return 0;
  const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(declared), *fileSize - start);
  *dataOffset = start;
  *size = bytes;
  return SectorsOf(bytes);
}

int64_t OpenMusicFile(platform::FileHandle file, std::u16string_view path, int* kind, uint64_t* dataOffset,
                      uint64_t* size) {
  std::array<uint8_t, 8> head{};
  if (platform::ReadAt(file, head.data(), head.size(), 0) != static_cast<int64_t>(head.size())) return 0;
  if (HasWavExtension(path) || std::memcmp(head.data(), "RIFF", 4) == 0) {
    if (const int64_t sectors = ParseWavFile(file, dataOffset, size); sectors > 0) {
      *kind = MUSIC_KIND_WAV;
      return sectors;
    }
  }
  // A WAV that ParseWavFile turned down also arrives here, one with an empty data chunk included.
  MusicDecoder decoder;
  const uint64_t frames = decoder.Open(path) ? decoder.FrameCount() : 0;
  if (frames == 0) {
    ReportDecodeFailure(path);
    return 0;
  }
  *kind = MUSIC_KIND_WM;
  *dataOffset = 0;
  *size = frames * kCdFrameBytes;
  // For example, 44,100 frames are 176,400 bytes, exactly 75 sectors.
  return SectorsOf(*size);
}

MusicTags ReadMusicTags(std::u16string_view path, int kind) {
  MusicTags tags;
  if (kind == MUSIC_KIND_WM) {
    MusicDecoder decoder;
    if (decoder.Open(path)) tags = decoder.Tags();
  }
  // Trimming comes before the title test, so a title made only of blanks counts as empty and gives
  // way to the file name.
  for (std::u16string* text : {&tags.title, &tags.artist, &tags.composer, &tags.album, &tags.comment}) {
    while (!text->empty() && (text->back() == u' ' || text->back() == u'\t')) text->pop_back();
  }
  if (tags.title.empty()) {
    const size_t slash = path.find_last_of(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    // Only the last extension goes, so "a.b.mp3" gives "a.b"; a name whose only dot comes first,
    // such as ".mp3", stays whole.
    if (const size_t dot = name.find_last_of(u'.'); dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
    tags.title = std::u16string(name.substr(0, 127));
  }
  return tags;
}

int64_t TrackSourceStartSector(const DiscLayout* layout, int track) {
  if (layout == nullptr || track < 0 || track >= kMaxDiscTracks) return 0;
  const auto t = static_cast<size_t>(track);
  const int64_t offset = static_cast<int64_t>(layout->trackFileOffset[t] / kRawSector);
  // Steps back only over the pregap that both the track and its source have: offset sector 150,
  // pregap 150 and source pregap 100 give 50.
  return offset - std::min(layout->trackPregap[t], layout->trackSourcePregap[t]);
}

int ReadDecodedTrackSectors(DiscLayout* layout, int track, uint8_t* buffer, uint32_t lba, uint32_t sectors) {
  if (layout == nullptr || buffer == nullptr || track < 0 || track >= layout->trackCount ||
      track >= kMaxDiscTracks || layout->trackDecoder[static_cast<size_t>(track)] != MUSIC_KIND_WM) {
    return 0;
  }
  // The distance from the track's start is added to its offset in the source. With an offset of
  // 235,200 bytes (sector 100), a start of 5000 and an lba of 5010, the read begins at sector 110,
  // frame 64,680. An lba far enough before the start gives a negative sector and is refused.
  const auto t = static_cast<size_t>(track);
  const int64_t fileSector =
      static_cast<int64_t>(layout->trackFileOffset[t] / kRawSector) + (int64_t{lba} - layout->trackStart[t]);
  if (fileSector < 0) return 0;
  const uint64_t firstFrame = static_cast<uint64_t>(fileSector) * kCdFramesPerSector;
  SharedDecoder& shared = Shared();
  std::lock_guard guard(shared.lock);
  const std::u16string& path = layout->trackFilePath[t];
  // The decoder only moves forward, so a target behind its position means opening the file again
  // and decoding from the beginning.
  if (!shared.decoder.IsOpen() || shared.path != path || shared.decoder.Position() > firstFrame) {
    // Cleared first, so that a failed open leaves no path that a later call could take for the
    // open file.
    shared.path.clear();
    if (!shared.decoder.Open(path)) return 0;
    shared.path = path;
  }
  // The position test above keeps this unsigned difference from wrapping.
  if (!shared.decoder.SkipFrames(firstFrame - shared.decoder.Position())) return 0;
  const size_t frames = size_t{sectors} * kCdFramesPerSector;
  // Zero-filled, so whatever ReadFrames leaves unwritten at the end of the audio reaches the
  // caller as silence.
  std::vector<int16_t> pcm(frames * 2, 0);
  if (shared.decoder.ReadFrames(pcm) < 0) {
    shared.decoder.Close();
    shared.path.clear();
    return 0;
  }
  std::memcpy(buffer, pcm.data(), frames * kCdFrameBytes);
  return 1;
}

void CloseMusicDecoder() {
  SharedDecoder& shared = Shared();
  // Waits for a sector read in progress to finish before the decoder is closed under it.
  std::lock_guard guard(shared.lock);
  shared.decoder.Close();
  shared.path.clear();
}

int FirstUnreadableTrackSource(const DiscLayout* layout) {
  if (layout == nullptr) return -1;
  for (int t = 0; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
    const auto i = static_cast<size_t>(t);
    const std::u16string& path = layout->trackFilePath[i];
    if ((layout->trackFlags[i] & 1u) == 0 || path.empty()) continue;
    if (layout->trackDecoder[i] == MUSIC_KIND_WM) {
      // Opening is the whole test for a decoded track; no audio is read.
      MusicDecoder probe;
      if (!probe.Open(path)) return t;
      continue;
    }
    // Audio read in place: its first byte must still come from the file the track was made of.
    uint8_t first = 0;
    const platform::FileHandle open = layout->trackFileHandle[i];
    if (open != platform::kNoFile) {
      if (platform::ReadAt(open, &first, 1, layout->trackFileOffset[i]) != 1) return t;
    } else {
      platform::UniqueFile file(platform::OpenFile(path, platform::OpenMode::kRead));
      if (file.get() == platform::kNoFile || platform::ReadAt(file.get(), &first, 1, 0) != 1) return t;
    }
  }
  return -1;
}

}  // namespace audio
