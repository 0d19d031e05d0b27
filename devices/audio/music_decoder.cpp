/*
 * Decodes music files to interleaved 16-bit stereo at the CD rate, whatever the rate, channel
 * count or sample format of the source. Open finds the audio stream, reads tags and picks a
 * decoding path: libvorbisfile for Ogg Vorbis where it can open the file, libavcodec otherwise.
 * ReadFrames serves samples from a pending buffer and calls DecodeMore when that is empty; both
 * paths end in the same converter, which appends to the buffer. All positions and lengths are in
 * CD-rate frames, one frame being a left and right pair. A length known from the file or from a
 * count bounds what is delivered.
 */
#include "devices/audio/music_decoder.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "devices/audio/media_library.h"
#include "devices/audio/mp3_info_tag.h"
#include "devices/audio/vorbis_bridge.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace audio {

namespace {

constexpr size_t kMaxTagChars = 127;
// These limits apply to what the file claims and again to the first decoded frame. They keep the
// rate from being zero, by which Convert divides, and bound its buffer: 4096 frames at 1000 Hz
// need room for 180889.
constexpr int kMaxSourceChannels = 64;
constexpr int kMinSourceRate = 1000;
constexpr int kMaxSourceRate = 768000;
// Draining the resampler ends long before this; it only bounds a misbehaving library.
constexpr int kMaxDrainRounds = 4096;
constexpr size_t kCountingFrames = 16384;

// Gives an empty text for a missing dictionary, key or value; longer texts are cut to 127 UTF-16
// units.
std::u16string TagText(AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* entry = dict != nullptr ? g_media.dictGet(dict, key, nullptr, 0) : nullptr;
  if (entry == nullptr || entry->value == nullptr) return {};
  std::u16string text = platform::Utf8ToUtf16(entry->value);
  if (text.size() > kMaxTagChars) text.resize(kMaxTagChars);
  return text;
}

// The container's tags, else the stream's (Ogg keeps its comments on the stream).
std::u16string FileTag(const AVFormatContext* format, const AVStream* stream, const char* key) {
  std::u16string text = TagText(format->metadata, key);
  return text.empty() ? TagText(stream->metadata, key) : text;
}

// The exact sample count of an MP3 file at the CD rate from its Info/LAME tag.
std::optional<uint64_t> Mp3FrameCountFromTag(std::u16string_view path) {
  platform::UniqueFile file(platform::OpenFile(path, platform::OpenMode::kRead));
  if (file.get() == platform::kNoFile) return std::nullopt;
  std::array<uint8_t, 10> id3{};
  if (platform::ReadAt(file.get(), id3.data(), id3.size(), 0) != static_cast<int64_t>(id3.size())) return std::nullopt;
  // The first ten bytes are enough to learn the size of an ID3v2 tag. That tag can be far larger
  // than the span read next, for instance with a cover picture, so the read starts behind it.
  const uint64_t start = Id3v2TagBytes(id3);
  std::vector<uint8_t> head(kMp3InfoTagSpan);
  const int64_t got = platform::ReadAt(file.get(), head.data(), head.size(), start);
  if (got <= 0) return std::nullopt;
  head.resize(static_cast<size_t>(got));
  const std::optional<Mp3InfoTag> tag = ReadMp3InfoTag(head);
  // The tag counts samples at the file's own rate, which equal delivered frames only when no rate
  // conversion takes place.
  if (!tag || tag->sampleRate != kCdSampleRate) return std::nullopt;
  return tag->SampleCount();
}

}  // namespace

// Everything that belongs to one open file. OpenStreams may stop at any step, and the destructor
// then releases just what was made so far.
struct MusicDecoder::State {
  std::u16string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  // Ogg Vorbis is decoded by libvorbisfile, which keeps the stream's exact end.
  std::unique_ptr<OggVorbisReader> ogg;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int resamplerRate = 0;
  int resamplerFormat = -1;
  int outChannels = 2;  // 1 for a mono source, copied to both channels when delivered
  MusicSourceFormat source;
  MusicTags tags;
  std::vector<int16_t> pending;  // decoded CD samples not yet delivered
  // Counts int16_t values, not frames. It stays even, because samples are added and taken in
  // pairs.
  size_t pendingAt = 0;
  // The demuxer has no more packets, though the codec may still hold frames; decodedAll follows
  // once the converter has been drained too.
  bool inputEnded = false;
  bool decodedAll = false;
  uint64_t position = 0;
  // Empty while the length is unknown. Once set, ReadFrames delivers exactly this many frames,
  // cutting or padding as needed.
  std::optional<uint64_t> frameCount;

  ~State() {
    if (resampler != nullptr) g_media.freeResampler(&resampler);
    if (frame != nullptr) g_media.freeFrame(&frame);
    if (packet != nullptr) g_media.freePacket(&packet);
    if (codec != nullptr) g_media.freeCodec(&codec);
    if (format != nullptr) g_media.closeInput(&format);
  }

  bool OpenStreams() {
    const std::string utf8 = platform::Utf16ToUtf8(path);
    if (g_media.openInput(&format, utf8.c_str(), nullptr, nullptr) < 0) return false;
    if (g_media.findStreamInfo(format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    stream = g_media.findBestStream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || decoder == nullptr) return false;
    const AVStream* st = format->streams[stream];
    codec = g_media.allocCodec(decoder);
    if (codec == nullptr || g_media.parametersToContext(codec, st->codecpar) < 0) return false;
    if (g_media.openCodec(codec, decoder, nullptr) < 0) return false;
    const int channels = codec->ch_layout.nb_channels;
    if (channels < 1 || channels > kMaxSourceChannels || codec->sample_rate < kMinSourceRate ||
        codec->sample_rate > kMaxSourceRate) {
      return false;
    }
    source.sampleRate = codec->sample_rate;
    source.channels = channels;
    source.codecName = platform::Utf8ToUtf16(decoder->name != nullptr ? decoder->name : "");
    // A first value from the codec; ReadyResampler sets it again from the layout of the first
    // decoded frame.
    outChannels = channels == 1 ? 1 : 2;
    tags.title = FileTag(format, st, "title");
    tags.artist = FileTag(format, st, "artist");
    tags.composer = FileTag(format, st, "composer");
    tags.album = FileTag(format, st, "album");
    tags.comment = FileTag(format, st, "comment");
    packet = g_media.allocPacket();
    frame = g_media.allocFrame();
    return packet != nullptr && frame != nullptr;
  }

  // The converter is made for the first decoded frame, whose format is the one that counts.
  bool ReadyResampler(int rate, int sampleFormat, const AVChannelLayout& layout) {
    // A converter serves one rate and sample format, so a change in mid-file is reported as a
    // failure.
    if (resampler != nullptr) return rate == resamplerRate && sampleFormat == resamplerFormat;
    if (rate < kMinSourceRate || rate > kMaxSourceRate || layout.nb_channels < 1 ||
        layout.nb_channels > kMaxSourceChannels) {
      return false;
    }
    AVChannelLayout in{};
    // Some sources give a channel count without saying which speakers are meant; the default
    // layout for that count lets the converter choose a stereo mix.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      g_media.defaultLayout(&in, layout.nb_channels);
    } else if (g_media.copyLayout(&in, &layout) < 0) {
      return false;
    }
    outChannels = layout.nb_channels == 1 ? 1 : 2;
    AVChannelLayout out{};
    g_media.defaultLayout(&out, outChannels);
    const int made = g_media.allocResampler(&resampler, &out, AV_SAMPLE_FMT_S16, kCdSampleRate, &in,
                                            static_cast<AVSampleFormat>(sampleFormat), rate, 0, nullptr);
    // Both layouts are released before the result is looked at, so the failure path needs no
    // cleanup of its own.
    g_media.uninitLayout(&in);
    g_media.uninitLayout(&out);
    if (made < 0 || resampler == nullptr) return false;
    // The SoX engine where the rate changes; a library built without it keeps its own filter.
    // It computes in floating point: on 16-bit samples the engine adds its own random dither,
    // and the same file would not give the same bytes twice.
    if (rate != kCdSampleRate) {
      (void)g_media.setOptionInt(resampler, "resampler", SWR_ENGINE_SOXR, 0);
      (void)g_media.setOptionInt(resampler, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    }
    if (g_media.initResampler(resampler) < 0) return false;
    resamplerRate = rate;
    resamplerFormat = sampleFormat;
    return true;
  }

  // Decodes up to 4096 frames by way of libvorbisfile and passes them to the same converter as the
  // other formats. It may return true with nothing pending, in which case ReadFrames calls again.
  bool DecodeMoreOgg() {
    constexpr size_t kOggFrames = 4096;
    std::vector<int16_t> samples(kOggFrames * static_cast<size_t>(ogg->Channels()));
    const int64_t got = ogg->Read(samples);
    if (got < 0) return false;
    if (got == 0) return Drain();
    AVChannelLayout layout{};
    g_media.defaultLayout(&layout, ogg->Channels());
    const bool ready = ReadyResampler(ogg->SampleRate(), AV_SAMPLE_FMT_S16, layout);
    g_media.uninitLayout(&layout);
    const auto* plane = reinterpret_cast<const uint8_t*>(samples.data());
    return ready && Convert(&plane, static_cast<int>(got)) >= 0;
  }

  // Converts `input` frames (null drains the converter) and keeps the CD samples; the frames made.
  int Convert(const uint8_t** input, int inputFrames) {
    // The expected output plus 256 frames of slack: 1152 frames at 48000 Hz give 1058 + 256 =
    // 1314. The product is taken in 64 bits so that it cannot overflow. Output that does not fit
    // stays in the converter for the next call.
    const int capacity = static_cast<int>(int64_t{inputFrames} * kCdSampleRate / resamplerRate) + 256;
    std::vector<int16_t> out(static_cast<size_t>(capacity) * static_cast<size_t>(outChannels));
    uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data());
    const int made = g_media.convert(resampler, &outPlane, capacity, input, inputFrames);
    if (made <= 0) return made;
    for (int i = 0; i < made; ++i) {
      const int16_t left = out[static_cast<size_t>(i) * static_cast<size_t>(outChannels)];
      // A mono source is converted to one channel and doubled here, so both sides get identical
      // samples.
      const int16_t right = outChannels == 1 ? left : out[static_cast<size_t>(i) * 2 + 1];
      pending.push_back(left);
      pending.push_back(right);
    }
    return made;
  }

  // Fetches the samples the converter still holds back for its filter, up to 256 frames a round,
  // until a round yields none.
  bool Drain() {
    decodedAll = true;
    // Without a converter nothing is held back, and Convert would divide by a resamplerRate of 0.
    if (resampler == nullptr) return true;
    for (int round = 0; round < kMaxDrainRounds; ++round) {
      const int made = Convert(nullptr, 0);
      if (made < 0) return false;
      if (made == 0) return true;
    }
    return false;
  }

  // Decodes until some CD samples are pending or the file has ended; false on a failure.
  bool DecodeMore() {
    if (ogg) return decodedAll || DecodeMoreOgg();
    while (!decodedAll) {
      // Frames are taken out before packets are put in. A packet is sent only after EAGAIN, when
      // the codec is ready to accept input.
      const int received = g_media.receiveFrame(codec, frame);
      if (received == 0) {
        const bool ok = ReadyResampler(frame->sample_rate, frame->format, frame->ch_layout) &&
                        Convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples) >= 0;
        // Done before the result is checked, so the frame's buffers are let go on failure as well.
        g_media.unrefFrame(frame);
        if (!ok) return false;
        // The converter may swallow a short first frame whole while its filter fills, so decoding
        // goes on until there is something to deliver.
        if (pending.size() > pendingAt) return true;
        continue;
      }
      if (received == AVERROR_EOF) return Drain();
      if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) return false;
      if (received == AVERROR_INVALIDDATA) continue;  // a damaged frame is skipped, as players do
      // A codec that still asks for input after the end would otherwise keep this loop running for
      // ever.
      if (inputEnded) return Drain();
      if (g_media.readFrame(format, packet) < 0) {
        // The end of the file, or damage that ends it: what was decoded stands.
        inputEnded = true;
        (void)g_media.sendPacket(codec, nullptr);
        continue;
      }
      // Packets of other streams, such as an embedded picture, are dropped.
      if (packet->stream_index == stream) {
        const int sent = g_media.sendPacket(codec, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          g_media.unrefPacket(packet);
          return false;
        }
      }
      g_media.unrefPacket(packet);
    }
    return true;
  }
};

MusicDecoder::MusicDecoder() = default;
MusicDecoder::~MusicDecoder() = default;

bool MusicDecoder::Open(std::u16string_view path) {
  Close();
  if (!LoadMediaLibrary()) return false;
  // Built in a local and moved into state_ only on success. Since Close ran first, a failed Open
  // leaves the decoder closed, not on the previous file.
  auto state = std::make_unique<State>();
  state->path = std::u16string(path);
  if (!state->OpenStreams()) return false;
  if (state->source.codecName == u"mp3" || state->source.codecName == u"mp3float") {
    state->frameCount = Mp3FrameCountFromTag(path);
  } else if (state->source.codecName == u"vorbis") {
    auto ogg = std::make_unique<OggVorbisReader>();
    // If libvorbisfile cannot open the file, ogg stays null and DecodeMore uses the libavcodec
    // decoder opened above.
    if (ogg->Open(platform::Utf16ToUtf8(path))) {
      // At another rate the file's own count would not match the frames delivered, so the length
      // is left for FrameCount to find.
      if (ogg->SampleRate() == kCdSampleRate && ogg->FrameCount() > 0) state->frameCount = ogg->FrameCount();
      state->ogg = std::move(ogg);
    }
  }
  state_ = std::move(state);
  return true;
}

void MusicDecoder::Close() { state_.reset(); }

bool MusicDecoder::IsOpen() const { return state_ != nullptr; }

MusicSourceFormat MusicDecoder::SourceFormat() const { return state_ ? state_->source : MusicSourceFormat{}; }

MusicTags MusicDecoder::Tags() const { return state_ ? state_->tags : MusicTags{}; }

uint64_t MusicDecoder::Position() const { return state_ ? state_->position : 0; }

// Returns the stored length or decodes the whole file once to find it, which can take a while. A
// failed count gives 0 and is not stored, so the next call tries again.
uint64_t MusicDecoder::FrameCount() {
  if (!state_) return 0;
  if (!state_->frameCount) {
    // Counted on a second decoder, so that this one keeps its place.
    MusicDecoder counter;
    if (!counter.Open(state_->path)) return 0;
    std::vector<int16_t> buffer(kCountingFrames * 2);
    uint64_t total = 0;
    for (;;) {
      const int64_t got = counter.ReadFrames(buffer);
      if (got < 0) return 0;
      total += static_cast<uint64_t>(got);
      // ReadFrames returns fewer frames than asked only at the end, so a short block ends the
      // count.
      if (static_cast<size_t>(got) < kCountingFrames) break;
    }
    state_->frameCount = total;
  }
  return *state_->frameCount;
}

// Returns the frames written to `out`, 0 at the end and -1 on failure or when nothing is open.
int64_t MusicDecoder::ReadFrames(std::span<int16_t> out) {
  if (!state_) return -1;
  State& s = *state_;
  uint64_t want = out.size() / 2;
  // With 1000 frames known and 900 delivered, a request for 200 is cut to 100. The inner minimum
  // keeps the unsigned difference from wrapping if the position is past the length.
  if (s.frameCount) want = std::min(want, *s.frameCount - std::min(*s.frameCount, s.position));
  uint64_t done = 0;
  while (done < want) {
    if (s.pendingAt == s.pending.size()) {
      s.pending.clear();
      s.pendingAt = 0;
      // Tested only with the buffer empty, so samples from the final drain are still delivered.
      if (s.decodedAll) break;
      if (!s.DecodeMore()) return -1;
      continue;
    }
    const uint64_t available = (s.pending.size() - s.pendingAt) / 2;
    const uint64_t take = std::min(available, want - done);
    std::copy_n(s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingAt), take * 2, out.begin() + done * 2);
    s.pendingAt += take * 2;
    done += take;
  }
  // A known length stands even when the decoder ends a little early.
  if (s.frameCount && done < want) {
    std::fill(out.begin() + done * 2, out.begin() + want * 2, int16_t{0});
    done = want;
  }
  s.position += done;
  return static_cast<int64_t>(done);
}

// Skips by decoding and discarding, not by seeking, so the next frame is exactly the one that
// plain reading would have reached.
bool MusicDecoder::SkipFrames(uint64_t frames) {
  std::vector<int16_t> scratch(kCountingFrames * 2);
  while (frames > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(frames, kCountingFrames));
    const int64_t got = ReadFrames(std::span<int16_t>(scratch.data(), step * 2));
    if (got < 0) return false;
    // Reaching the end early is not an error; Position then tells how far the skip got.
    if (got == 0) return true;
    frames -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace audio
