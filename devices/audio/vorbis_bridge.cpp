/*
 * Encodes 16-bit stereo PCM at 44,100 Hz to Ogg Vorbis, reads Vorbis tags and decodes Vorbis
 * files, calling the codec libraries through function pointers that are filled in at run time. An
 * encode runs through OggEncoderOpen, any number of OggEncoderWrite calls, then OggEncoderFinish
 * or OggEncoderAbandon. Its state lives in one global record, whose descriptor doubles as the
 * "encoder is open" mark, so encoder calls must not overlap. The PCM passes from analysis blocks
 * to packets to Ogg pages, which go straight to the caller's descriptor; that descriptor is never
 * closed here. Tag reading and OggVorbisReader keep their own file state and share only the
 * library binding.
 */
#include "devices/audio/vorbis_bridge.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <strings.h>

#include <memory>

#include "core/settings.h"
#include "devices/audio/audio_tags.h"
#include "devices/audio/codec_library.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace audio {

namespace {

// The decltype expressions take just the type of each library function from its header. Nothing is
// called by its linked name, so the program can start without the libraries installed.
struct VorbisBinding {
  // Order matters: libvorbis, libvorbisenc, libvorbisfile, libogg. LoadVorbisLibrary and
  // UnloadVorbisLibrary pair these slots with the symbol lists by index.
  std::array<void*, 4> modules{};
  // libvorbisfile
  decltype(&ov_fopen) ovFopen = nullptr;
  decltype(&ov_info) ovInfo = nullptr;
  decltype(&ov_pcm_total) ovPcmTotal = nullptr;
  decltype(&ov_pcm_seek) ovPcmSeek = nullptr;
  decltype(&ov_read) ovRead = nullptr;
  decltype(&ov_comment) ovComment = nullptr;
  decltype(&ov_clear) ovClear = nullptr;
  // libvorbisenc
  decltype(&vorbis_encode_init_vbr) encodeInitVbr = nullptr;
  decltype(&vorbis_encode_init) encodeInit = nullptr;
  // libvorbis
  decltype(&vorbis_info_init) infoInit = nullptr;
  decltype(&vorbis_comment_init) commentInit = nullptr;
  decltype(&vorbis_comment_add_tag) commentAddTag = nullptr;
  decltype(&vorbis_analysis_init) analysisInit = nullptr;
  decltype(&vorbis_block_init) blockInit = nullptr;
  decltype(&vorbis_analysis_headerout) headerOut = nullptr;
  decltype(&vorbis_analysis_wrote) analysisWrote = nullptr;
  decltype(&vorbis_analysis_buffer) analysisBuffer = nullptr;
  decltype(&vorbis_analysis_blockout) blockOut = nullptr;
  decltype(&vorbis_analysis) analysis = nullptr;
  decltype(&vorbis_bitrate_addblock) bitrateAddBlock = nullptr;
  decltype(&vorbis_bitrate_flushpacket) bitrateFlushPacket = nullptr;
  decltype(&vorbis_block_clear) blockClear = nullptr;
  decltype(&vorbis_dsp_clear) dspClear = nullptr;
  decltype(&vorbis_comment_clear) commentClear = nullptr;
  decltype(&vorbis_info_clear) infoClear = nullptr;
  // libogg
  decltype(&ogg_stream_init) streamInit = nullptr;
  decltype(&ogg_stream_packetin) packetIn = nullptr;
  decltype(&ogg_stream_flush) streamFlush = nullptr;
  decltype(&ogg_stream_pageout) pageOut = nullptr;
  decltype(&ogg_page_eos) pageEos = nullptr;
  decltype(&ogg_stream_clear) streamClear = nullptr;

  // The array size must follow the number of entries. Too many fail to compile, but too few leave
  // a blank CodecSymbol at the end.
  std::array<CodecSymbol, 7> FileSymbols() {
    return {Bind("ov_fopen", ovFopen), Bind("ov_info", ovInfo), Bind("ov_pcm_total", ovPcmTotal),
            Bind("ov_pcm_seek", ovPcmSeek), Bind("ov_read", ovRead), Bind("ov_comment", ovComment),
            Bind("ov_clear", ovClear)};
  }
  std::array<CodecSymbol, 2> EncSymbols() {
    return {Bind("vorbis_encode_init_vbr", encodeInitVbr), Bind("vorbis_encode_init", encodeInit)};
  }
  std::array<CodecSymbol, 16> CodecSymbols() {
    return {Bind("vorbis_info_init", infoInit), Bind("vorbis_comment_init", commentInit),
            Bind("vorbis_comment_add_tag", commentAddTag), Bind("vorbis_analysis_init", analysisInit),
            Bind("vorbis_block_init", blockInit), Bind("vorbis_analysis_headerout", headerOut),
            Bind("vorbis_analysis_wrote", analysisWrote), Bind("vorbis_analysis_buffer", analysisBuffer),
            Bind("vorbis_analysis_blockout", blockOut), Bind("vorbis_analysis", analysis),
            Bind("vorbis_bitrate_addblock", bitrateAddBlock), Bind("vorbis_bitrate_flushpacket", bitrateFlushPacket),
            Bind("vorbis_block_clear", blockClear), Bind("vorbis_dsp_clear", dspClear),
            Bind("vorbis_comment_clear", commentClear), Bind("vorbis_info_clear", infoClear)};
  }
  std::array<CodecSymbol, 6> OggSymbols() {
    return {Bind("ogg_stream_init", streamInit), Bind("ogg_stream_packetin", packetIn),
            Bind("ogg_stream_flush", streamFlush), Bind("ogg_stream_pageout", pageOut),
            Bind("ogg_page_eos", pageEos), Bind("ogg_stream_clear", streamClear)};
  }
};

VorbisBinding g_vorbis;

// Once set up, dsp points to info and block points to dsp, so a record in use must not be copied
// or moved. This is why OggEncoderOpen resets the global in place before the first init call.
struct OggEncoderState {
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  ogg_stream_state stream{};
  ogg_page page{};
  ogg_packet packet{};
  int fd = -1;  // -1 while no file is being encoded
};
OggEncoderState g_ogg;

// A short write counts as a failure. Header and body are separate buffers inside libogg, hence the
// two writes, and both must go out before the stream is asked for another page.
bool WritePage(const ogg_page& page) {
  return platform::Write(g_ogg.fd, page.header, static_cast<size_t>(page.header_len)) == page.header_len &&
         platform::Write(g_ogg.fd, page.body, static_cast<size_t>(page.body_len)) == page.body_len;
}

// Encodes every block the analysis has ready and writes the pages; the bytes written or -1.
int64_t OggFlushPages() {
  if (g_ogg.fd < 0) return -1;
  int64_t written = 0;
  bool endOfStream = false;
  // A result of 1 means a block was ready; 0 means the analysis wants more PCM, which is the
  // normal way out of this loop until the stream ends.
  while (!endOfStream && g_vorbis.blockOut(&g_ogg.dsp, &g_ogg.block) == 1) {
    g_vorbis.analysis(&g_ogg.block, nullptr);
    g_vorbis.bitrateAddBlock(&g_ogg.block);
    while (!endOfStream && g_vorbis.bitrateFlushPacket(&g_ogg.dsp, &g_ogg.packet) == 1) {
      g_vorbis.packetIn(&g_ogg.stream, &g_ogg.packet);
      // A page comes out only when enough packet data has gathered or the stream has ended.
      // Packets left over stay in the stream for a later call, so a successful call may well write
      // 0 bytes.
      while (g_vorbis.pageOut(&g_ogg.stream, &g_ogg.page) != 0) {
        if (!WritePage(g_ogg.page)) return -1;
        written += g_ogg.page.header_len + g_ogg.page.body_len;
        if (g_vorbis.pageEos(&g_ogg.page) != 0) {
          // The break leaves only the page loop; the flag also stops the packet and block loops,
          // so nothing follows the last page.
          endOfStream = true;
          break;
        }
      }
    }
  }
  return written;
}

// Sets up g_ogg.comment, which OggEncoderOpen clears itself once the header packets are made;
// ClearOggState does not touch it.
void OggBuildComments(DiscLayout* layout, int trackIndex) {
  g_vorbis.commentInit(&g_ogg.comment);
  g_vorbis.commentAddTag(&g_ogg.comment, "ENCODER", "Kestrun OGG encoder");
  const AudioTags tags = CollectAudioTags(layout, trackIndex);
  const std::pair<const char*, const std::u16string*> fields[] = {
      {"TITLE", &tags.title},   {"ARTIST", &tags.performer}, {"COMPOSER", &tags.composer},
      {"COMMENT", &tags.comment}, {"ALBUM", &tags.album},     {"YEAR", &tags.year},
      {"GENRE", &tags.genre}};
  for (const auto& [name, value] : fields) {
    // Empty tags are left out instead of being written as bare names. The UTF-8 temporary lives
    // until the call returns, which is enough because libvorbis copies the text.
    if (!value->empty()) g_vorbis.commentAddTag(&g_ogg.comment, name, platform::U8(*value).c_str());
  }
}

// Goes from the dependent parts to what they rest on: the block refers to the dsp state and the
// dsp state to the info, so info is cleared last. Setting fd to -1 marks the encoder closed and
// leaves the descriptor itself open for its owner.
void ClearOggState() {
  g_vorbis.streamClear(&g_ogg.stream);
  g_vorbis.blockClear(&g_ogg.block);
  g_vorbis.dspClear(&g_ogg.dsp);
  g_vorbis.infoClear(&g_ogg.info);
  g_ogg.fd = -1;
}

}  // namespace

bool LoadVorbisLibrary() {
  // The first slot can stand for all four, because a partial load is undone below and leaves every
  // slot null.
  if (g_vorbis.modules[0] != nullptr) return true;
  auto codec = g_vorbis.CodecSymbols();
  auto enc = g_vorbis.EncSymbols();
  auto file = g_vorbis.FileSymbols();
  auto ogg = g_vorbis.OggSymbols();
  g_vorbis.modules = {platform::LoadSharedLibrary("libvorbis.so.0", codec),
                      platform::LoadSharedLibrary("libvorbisenc.so.2", enc),
                      platform::LoadSharedLibrary("libvorbisfile.so.3", file),
                      platform::LoadSharedLibrary("libogg.so.0", ogg)};
  if (std::ranges::any_of(g_vorbis.modules, [](void* m) { return m == nullptr; })) {
    UnloadVorbisLibrary();
    return false;
  }
  return true;
}

// Encoders and readers must be finished before this, since their clean-up also goes through the
// bound pointers. After a partial load some of the slots passed on here are null.
void UnloadVorbisLibrary() {
  auto codec = g_vorbis.CodecSymbols();
  auto enc = g_vorbis.EncSymbols();
  auto file = g_vorbis.FileSymbols();
  auto ogg = g_vorbis.OggSymbols();
  platform::UnloadSharedLibrary(g_vorbis.modules[0], codec);
  platform::UnloadSharedLibrary(g_vorbis.modules[1], enc);
  platform::UnloadSharedLibrary(g_vorbis.modules[2], file);
  platform::UnloadSharedLibrary(g_vorbis.modules[3], ogg);
  g_vorbis.modules = {};
}

OggEncoderSetup OggSetupFromSetting(uint32_t value) {
  // The mode byte holds 0x10, 0x20 or 0x30 (the setting's range runs from 0x100000 to
  // 0x3001F4): its high nibble is the mode.
  const uint32_t mode = ((value >> 16) & 0xFF) >> 4;
  // For example, the default 0x101770 gives mode 1 and amount 0x1770 = 6000, so the quality is
  // 6000 * 0.0001 - 0.1 = 0.5. 0x2000C0 gives mode 2 and amount 192, so all three rates are
  // 192,000 bits a second.
  const uint32_t amount = value & 0xFFFF;
  OggEncoderSetup setup;
  const long rate = static_cast<long>(std::clamp<uint32_t>(amount, 64, 500)) * 1000;
  switch (mode) {
    case 1:
      // The clamp keeps to the range libvorbis accepts: amount 0 gives -0.1, and amounts from
      // 11000 up give 1.0.
      setup.quality = std::clamp(static_cast<float>(amount) * 0.0001f - 0.1f, -0.1f, 1.0f);
      break;
    case 2:
      setup.byQuality = false;
      // Equal upper, nominal and lower limits hold the rate constant; mode 3 sets only the nominal
      // rate and leaves the limits at -1, so the rate may vary around it.
      setup.maxBitrate = setup.nominalBitrate = setup.minBitrate = rate;
      break;
    case 3:
      setup.byQuality = false;
      setup.nominalBitrate = rate;
      break;
    default:
      break;
  }
  return setup;
}

bool OggEncoderOpen(int fd, DiscLayout* layout, int trackIndex) {
  if (fd < 0 || !LoadVorbisLibrary()) return false;
  // An encode still open is dropped first, otherwise the reset below would lose the memory
  // libvorbis and libogg hold for it.
  OggEncoderAbandon();
  g_ogg = OggEncoderState{};
  g_vorbis.infoInit(&g_ogg.info);
  const OggEncoderSetup setup = OggSetupFromSetting(GetSettingInRange(u"OggEncodeQuality", 0x101770, 0x100000, 0x3001F4));
  const int status = setup.byQuality
                         ? g_vorbis.encodeInitVbr(&g_ogg.info, 2, 44100, setup.quality)
                         : g_vorbis.encodeInit(&g_ogg.info, 2, 44100, setup.maxBitrate, setup.nominalBitrate,
                                               setup.minBitrate);
  // Only info has been set up at this point, so only info is cleared. fd is still -1, which makes
  // later write and finish calls return false.
  if (status != 0) {
    g_vorbis.infoClear(&g_ogg.info);
    return false;
  }
  OggBuildComments(layout, trackIndex);
  g_vorbis.analysisInit(&g_ogg.dsp, &g_ogg.info);
  g_vorbis.blockInit(&g_ogg.dsp, &g_ogg.block);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The serial number identifies the logical stream within an Ogg file, so it is drawn at random
  // rather than fixed.
  g_vorbis.streamInit(&g_ogg.stream, std::rand());
  // Must be set before the header pages go out, as WritePage takes the descriptor from g_ogg.
  g_ogg.fd = fd;
  ogg_packet header{}, comments{}, codebooks{};
  // A Vorbis stream has to begin with these three packets in this order: identification, comments,
  // codebooks.
  g_vorbis.headerOut(&g_ogg.dsp, &g_ogg.comment, &header, &comments, &codebooks);
  g_vorbis.packetIn(&g_ogg.stream, &header);
  g_vorbis.packetIn(&g_ogg.stream, &comments);
  g_vorbis.packetIn(&g_ogg.stream, &codebooks);
  // Flushing forces out pages that are not yet full, so the first audio packet starts on a fresh
  // page as the Ogg mapping of Vorbis requires.
  bool written = true;
  while (written && g_vorbis.streamFlush(&g_ogg.stream, &g_ogg.page) != 0) written = WritePage(g_ogg.page);
  g_vorbis.commentClear(&g_ogg.comment);
  if (!written) ClearOggState();
  return written;
}

bool OggEncoderWrite(std::span<const uint8_t> pcm) {
  if (g_ogg.fd < 0) return false;
  // A frame is 4 bytes, left then right, so one 2352-byte CD sector gives 588 frames. Bytes after
  // the last whole frame are not encoded.
  const size_t frames = pcm.size() / 4;
  if (frames > 0) {
    // The library lends one float array per channel with room for this many frames; they count as
    // input only once analysisWrote is told how many were filled.
    float** buffer = g_vorbis.analysisBuffer(&g_ogg.dsp, static_cast<int>(frames));
    for (size_t i = 0; i < frames; ++i) {
      const uint8_t* at = pcm.data() + 4 * i;
      // The bytes are little-endian and the cast through int16_t restores the sign: 00 80 becomes
      // -32768 and so -1.0, while FF 7F becomes just under 1.0.
      buffer[0][i] = static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8))) / 32768.0f;
      buffer[1][i] = static_cast<int16_t>(static_cast<uint16_t>(at[2] | (at[3] << 8))) / 32768.0f;
    }
  }
  g_vorbis.analysisWrote(&g_ogg.dsp, static_cast<int>(frames));
  return OggFlushPages() >= 0;
}

bool OggEncoderFinish() {
  if (g_ogg.fd < 0) return false;
  // Zero samples tell the analysis that the input is over, so the flush below gets the remaining
  // blocks and the page marked as the last.
  g_vorbis.analysisWrote(&g_ogg.dsp, 0);
  const bool pumped = OggFlushPages() >= 0;
  // The state is released whether or not the last pages could be written, so a new encode can be
  // opened either way.
  ClearOggState();
  return pumped;
}

void OggEncoderAbandon() {
  if (g_ogg.fd >= 0) ClearOggState();
}

bool OggReadTags(const std::string& path, MusicTags* tags) {
  if (!LoadVorbisLibrary()) return false;
  OggVorbis_File file{};
  // A file that cannot be opened as Vorbis still returns true and leaves the tags as they were;
  // false means only that the library is unavailable.
  if (g_vorbis.ovFopen(path.c_str(), &file) != 0) return true;
  if (const vorbis_comment* comment = g_vorbis.ovComment(&file, -1)) {
    const std::pair<std::string_view, std::u16string*> wanted[] = {{"TITLE=", &tags->title},
                                                                   {"ARTIST=", &tags->artist},
                                                                   {"COMPOSER=", &tags->composer},
                                                                   {"ALBUM=", &tags->album},
                                                                   {"COMMENT=", &tags->comment}};
    for (int i = 0; i < comment->comments; ++i) {
      if (comment->comment_lengths[i] <= 0) continue;
      // The length comes from the library's own count, not from a terminator.
      const std::string_view text(comment->user_comments[i], static_cast<size_t>(comment->comment_lengths[i]));
      // Field names in Vorbis comments ignore case, so "artist=Foo" sets the artist to "Foo". When
      // a field is repeated, the last one wins.
      for (const auto& [prefix, target] : wanted) {
        if (text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0) {
          *target = platform::U16(text.substr(prefix.size()));
        }
      }
    }
  }
  g_vorbis.ovClear(&file);
  return true;
}

OggVorbisReader::OggVorbisReader() = default;

// file_ is set only by a successful Open, so a reader that never opened has nothing to release.
// ovClear closes the file and frees what the library holds, but the struct itself was allocated
// here.
OggVorbisReader::~OggVorbisReader() {
  if (file_ == nullptr) return;
  auto* file = static_cast<OggVorbis_File*>(file_);
  g_vorbis.ovClear(file);
  delete file;
}

bool OggVorbisReader::Open(const std::string& path) {
  // A reader serves one file for its lifetime; a second Open is refused and leaves the first file
  // in place.
  if (file_ != nullptr || !LoadVorbisLibrary()) return false;
  auto file = std::make_unique<OggVorbis_File>();
  if (g_vorbis.ovFopen(path.c_str(), file.get()) != 0) return false;
  const vorbis_info* info = g_vorbis.ovInfo(file.get(), -1);
  const ogg_int64_t total = g_vorbis.ovPcmTotal(file.get(), -1);
  // From here on the library owns an open file, so a refusal has to call ovClear; the unique_ptr
  // frees only the struct.
  if (info == nullptr || info->channels < 1 || info->channels > 255 || info->rate < 1000 || info->rate > 768000) {
    g_vorbis.ovClear(file.get());
    return false;
  }
  rate_ = static_cast<int>(info->rate);
  channels_ = info->channels;
  // The library gives a negative total when it cannot tell the length, for instance on a stream
  // that cannot seek.
  frames_ = total > 0 ? static_cast<uint64_t>(total) : 0;
  file_ = file.release();
  return true;
}

int64_t OggVorbisReader::Read(std::span<int16_t> out) {
  if (file_ == nullptr) return -1;
  auto* file = static_cast<OggVorbis_File*>(file_);
  const size_t frameBytes = static_cast<size_t>(channels_) * 2;
  // Rounds down to whole frames: 1001 stereo samples are 2002 bytes, of which 2000 are used. The
  // span must have room for at least one frame, or the 0 returned looks like the end of the
  // stream.
  const size_t capacity = out.size() * 2 / frameBytes * frameBytes;
  auto* bytes = reinterpret_cast<char*>(out.data());
  size_t done = 0;
  while (done < capacity) {
    int section = 0;
    // One call may return far less than asked for, hence the loop. The constants ask for
    // little-endian, 2-byte, signed samples.
    const long got = g_vorbis.ovRead(file, bytes + done, static_cast<int>(std::min<size_t>(capacity - done, 1 << 16)),
                                     0, 2, 1, &section);
    if (got == OV_HOLE) continue;  // a gap in the pages: the library goes on after it
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done / frameBytes);
}

}  // namespace audio
