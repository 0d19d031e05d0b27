// FFmpeg (libavformat, libavcodec, libswresample and libavutil of the system), bound by name at
// run time as one binding record: it writes WMA and decodes the compressed music formats
// (devices/audio/music_decoder.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <array>

namespace audio {

// LoadMediaLibrary spells the same name as a narrow literal, so a change of the major version has
// to be made in both places.
inline constexpr const char16_t* kMediaLibraryName = u"libavformat.so.59";

// Each slot takes its type from the FFmpeg header through decltype, so calls are checked by the
// compiler although nothing is linked. The headers must therefore be of the same major versions as
// the libraries loaded, or the types would not match the code behind them.
struct MediaBinding {
  // Handles in the order format, codec, util, resample; all null while nothing is loaded.
  std::array<void*, 4> modules{};
  // libavformat
  decltype(&avformat_alloc_output_context2) allocOutput = nullptr;
  decltype(&avformat_new_stream) newStream = nullptr;
  decltype(&avformat_write_header) writeHeader = nullptr;
  decltype(&av_interleaved_write_frame) writeFrame = nullptr;
  decltype(&av_write_trailer) writeTrailer = nullptr;
  decltype(&avformat_free_context) freeContext = nullptr;
  // The buffer given to this call has to come from the malloc slot below, as FFmpeg may free or
  // replace it.
  decltype(&avio_alloc_context) allocIo = nullptr;
  decltype(&avio_context_free) freeIo = nullptr;
  decltype(&avio_flush) flushIo = nullptr;
  decltype(&avformat_open_input) openInput = nullptr;
  decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
  decltype(&av_find_best_stream) findBestStream = nullptr;
  decltype(&av_read_frame) readFrame = nullptr;
  decltype(&avformat_close_input) closeInput = nullptr;
  decltype(&av_seek_frame) seekFrame = nullptr;
  // libavcodec
  decltype(&avcodec_find_encoder_by_name) findEncoderByName = nullptr;
  decltype(&avcodec_find_decoder) findDecoder = nullptr;
  decltype(&avcodec_alloc_context3) allocCodec = nullptr;
  decltype(&avcodec_open2) openCodec = nullptr;
  decltype(&avcodec_free_context) freeCodec = nullptr;
  decltype(&avcodec_parameters_from_context) parametersFromContext = nullptr;
  decltype(&avcodec_parameters_to_context) parametersToContext = nullptr;
  // Sending and receiving are separate steps: one packet or frame sent may yield none, one or
  // several on the other side, so callers loop on the receiving slot until it answers EAGAIN.
  decltype(&avcodec_send_frame) sendFrame = nullptr;
  decltype(&avcodec_receive_packet) receivePacket = nullptr;
  decltype(&avcodec_send_packet) sendPacket = nullptr;
  decltype(&avcodec_receive_frame) receiveFrame = nullptr;
  decltype(&av_packet_alloc) allocPacket = nullptr;
  decltype(&av_packet_free) freePacket = nullptr;
  decltype(&av_packet_unref) unrefPacket = nullptr;
  decltype(&av_packet_rescale_ts) rescalePacket = nullptr;
  // libavutil
  decltype(&av_frame_alloc) allocFrame = nullptr;
  decltype(&av_frame_free) freeFrame = nullptr;
  decltype(&av_frame_get_buffer) frameBuffer = nullptr;
  decltype(&av_frame_make_writable) frameWritable = nullptr;
  decltype(&av_frame_unref) unrefFrame = nullptr;
  decltype(&av_channel_layout_default) defaultLayout = nullptr;
  decltype(&av_channel_layout_copy) copyLayout = nullptr;
  decltype(&av_malloc) malloc = nullptr;
  // Pairs with the malloc slot; memory from one must not go to the C library's allocator.
  decltype(&av_free) free = nullptr;
  decltype(&av_dict_set) dictSet = nullptr;
  decltype(&av_dict_get) dictGet = nullptr;
  decltype(&av_opt_set_int) setOptionInt = nullptr;
  decltype(&av_log_set_level) setLogLevel = nullptr;
  decltype(&av_channel_layout_uninit) uninitLayout = nullptr;
  // libswresample
  decltype(&swr_alloc_set_opts2) allocResampler = nullptr;
  decltype(&swr_init) initResampler = nullptr;
  decltype(&swr_convert) convert = nullptr;
  decltype(&swr_free) freeResampler = nullptr;
};

// One record for the whole process, filled by LoadMediaLibrary; its slots are null until then.
extern MediaBinding g_media;

// Binds the four libraries (once); false when one is missing or incomplete.
[[nodiscard]] bool LoadMediaLibrary();
// Objects made through the record must be freed first, since their release also goes through its
// slots, as in the destructor of MusicDecoder::State.
void UnloadMediaLibrary();

}  // namespace audio
