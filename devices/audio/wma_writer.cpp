/*
 * Turns CD audio into WMA by queueing samples as floats per channel, handing the encoder one frame
 * at a time and passing its packets to the ASF muxer, whose output comes back through two
 * callbacks that work on the caller's descriptor. An encoder object is used once: Open, then Write
 * as often as needed, then Finish, the last two only after Open succeeded. When Open fails
 * halfway, the destructor frees whatever had been created.
 */
#include "devices/audio/wma_writer.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "devices/audio/audio_tags.h"
#include "platform/utf.h"

namespace audio {

namespace {

constexpr int kSampleRate = 44100;
constexpr int64_t kBitRate = 128000;
constexpr int kIoBufferBytes = 65536;

// Write callback of the muxer; opaque points to the encoder's fd_. A single write may take only
// part of the data, so it goes on until all of it is out.
int WriteToDescriptor(void* opaque, uint8_t* data, int bytes) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < bytes) {
    const ssize_t n = write(fd, data + done, static_cast<size_t>(bytes - done));
    if (n <= 0) return AVERROR(EIO);
    done += static_cast<int>(n);
  }
  return bytes;
}

int64_t SeekDescriptor(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // Here the muxer asks for the file size and expects no movement, so the position is put back
  // after looking at the end.
  if (whence == AVSEEK_SIZE) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, here, SEEK_SET);
    return end;
  }
  // AVSEEK_FORCE is an FFmpeg hint that lseek does not know, so it is masked out of whence.
  return lseek(fd, offset, whence & ~AVSEEK_FORCE);
}

class WmaEncoder final : public AudioEncoder {
 public:
  ~WmaEncoder() override { Release(); }

  bool Open(int fd, uint64_t, DiscLayout* layout, int trackIndex) override {
    if (!LoadMediaLibrary()) return false;
    fd_ = fd;
    const AVCodec* codec = g_media.findEncoderByName("wmav2");
    if (codec == nullptr || g_media.allocOutput(&format_, nullptr, "asf", nullptr) < 0 || format_ == nullptr) {
      return false;
    }
    codec_ = g_media.allocCodec(codec);
    if (codec_ == nullptr) return false;
    codec_->sample_rate = kSampleRate;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->bit_rate = kBitRate;
    codec_->time_base = AVRational{1, kSampleRate};
    g_media.defaultLayout(&codec_->ch_layout, 2);
    // Has to be decided before the codec is opened, because that is when the encoder chooses where
    // its header data goes.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (g_media.openCodec(codec_, codec, nullptr) < 0) return false;
    stream_ = g_media.newStream(format_, nullptr);
    if (stream_ == nullptr || g_media.parametersFromContext(stream_->codecpar, codec_) < 0) return false;
    stream_->time_base = codec_->time_base;
    SetTags(CollectAudioTags(layout, trackIndex));
    auto* buffer = static_cast<unsigned char*>(g_media.malloc(kIoBufferBytes));
    if (buffer == nullptr) return false;
    // The context keeps the address of fd_, so the encoder must stay where it is in memory while
    // io_ exists. The buffer belongs to io_ only if this succeeds; otherwise it is freed here.
    io_ = g_media.allocIo(buffer, kIoBufferBytes, 1, &fd_, nullptr, &WriteToDescriptor, &SeekDescriptor);
    if (io_ == nullptr) {
      g_media.free(buffer);
      return false;
    }
    format_->pb = io_;
    frame_ = g_media.allocFrame();
    packet_ = g_media.allocPacket();
    if (frame_ == nullptr || packet_ == nullptr) return false;
    // A frame size of 0 means the codec sets no fixed size, and 2048 samples are used then.
    frameSamples_ = codec_->frame_size > 0 ? codec_->frame_size : 2048;
    headerWritten_ = g_media.writeHeader(format_, nullptr) >= 0;
    return headerWritten_;
  }

  bool Write(std::span<const uint8_t> pcm) override {
    // Samples short of a full frame wait for the next call. With 2048-sample frames, four sectors
    // give 2352 samples a channel: 2048 are encoded and 304 stay queued.
    for (size_t i = 0; i + 3 < pcm.size(); i += 4) {
      left_.push_back(Sample(pcm.data() + i));
      right_.push_back(Sample(pcm.data() + i + 2));
      if (static_cast<int>(left_.size()) == frameSamples_ && !EncodePending()) return false;
    }
    return true;
  }

  bool Finish() override {
    // The last frame may be shorter than the others.
    if (!left_.empty() && !EncodePending()) return false;
    // A null frame tells the encoder that no more input comes, so draining now runs until it
    // reports the end. The trailer may follow only after those packets.
    if (g_media.sendFrame(codec_, nullptr) < 0 || !DrainPackets()) return false;
    const bool trailer = g_media.writeTrailer(format_) >= 0;
    headerWritten_ = false;
    // Pushes what is still in the I/O buffer to the descriptor; Release frees that buffer without
    // writing it.
    g_media.flushIo(io_);
    return trailer;
  }

 private:
  static float Sample(const uint8_t* at) {
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8))) / 32768.0f;
  }

  void SetTags(const AudioTags& tags) {
    const std::pair<const char*, const std::u16string*> fields[] = {
        {"title", &tags.title}, {"artist", &tags.performer}, {"composer", &tags.composer},
        {"comment", &tags.comment}, {"album", &tags.album}, {"date", &tags.year}, {"genre", &tags.genre}};
    for (const auto& [key, value] : fields) {
      if (!value->empty()) g_media.dictSet(&format_->metadata, key, platform::U8(*value).c_str(), 0);
    }
  }

  // Every frame field is set anew on each call, since unrefFrame below resets the frame. Both
  // queues have equal length and are emptied even if sending then fails.
  bool EncodePending() {
    frame_->nb_samples = static_cast<int>(left_.size());
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = kSampleRate;
    if (g_media.copyLayout(&frame_->ch_layout, &codec_->ch_layout) < 0 || g_media.frameBuffer(frame_, 0) < 0) {
      return false;
    }
    // The sample format is planar, so each channel has its own data plane.
    std::copy(left_.begin(), left_.end(), reinterpret_cast<float*>(frame_->data[0]));
    std::copy(right_.begin(), right_.end(), reinterpret_cast<float*>(frame_->data[1]));
    // Timestamps count samples, matching the codec's time base of 1/44100 second.
    frame_->pts = nextPts_;
    nextPts_ += static_cast<int64_t>(left_.size());
    left_.clear();
    right_.clear();
    const bool sent = g_media.sendFrame(codec_, frame_) >= 0;
    g_media.unrefFrame(frame_);
    return sent && DrainPackets();
  }

  bool DrainPackets() {
    for (;;) {
      const int result = g_media.receivePacket(codec_, packet_);
      // Both results are normal ends: EAGAIN means the encoder needs another frame, EOF that it
      // has been drained.
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) return false;
      // The muxer may replace the stream's time base when it writes the header, so packet times
      // are converted from the codec's.
      g_media.rescalePacket(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      if (g_media.writeFrame(format_, packet_) < 0) return false;
    }
  }

  void Release() {
    if (g_media.modules[0] == nullptr) return;
    if (packet_ != nullptr) g_media.freePacket(&packet_);
    if (frame_ != nullptr) g_media.freeFrame(&frame_);
    if (codec_ != nullptr) g_media.freeCodec(&codec_);
    if (io_ != nullptr) {
      // The buffer is taken from the context because FFmpeg may have replaced the one passed in,
      // and freeing the context does not free it.
      g_media.free(io_->buffer);
      g_media.freeIo(&io_);
    }
    if (format_ != nullptr) {
      // Detaches the I/O context just freed before the format context goes. stream_ belongs to the
      // format context and is freed with it.
      format_->pb = nullptr;
      g_media.freeContext(format_);
      format_ = nullptr;
    }
  }

  int fd_ = -1;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frameSamples_ = 2048;
  int64_t nextPts_ = 0;
  bool headerWritten_ = false;
  std::vector<float> left_, right_;
};

}  // namespace

std::unique_ptr<AudioEncoder> CreateWmaEncoder() { return std::make_unique<WmaEncoder>(); }

}  // namespace audio
