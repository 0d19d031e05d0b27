/*
 * Loads four FFmpeg shared libraries at run time and fills one record of function pointers,
 * g_media. Four builder functions pair exported names with the record's slots, one list per
 * library, and loading and unloading both hand over these same lists. Loading runs under a mutex
 * and ends with either all four modules held or none. Code that calls through g_media does so
 * after LoadMediaLibrary has returned true.
 */
#include "devices/audio/media_library.h"

#include <algorithm>
#include <mutex>

#include "devices/audio/codec_library.h"

namespace audio {

MediaBinding g_media;

namespace {

// The lists are built anew on each call from the slots of g_media, so a new function needs a slot
// in MediaBinding and an entry in the list of the library that exports it.
auto FormatSymbols() {
  MediaBinding& m = g_media;
  return std::array{Bind("avformat_alloc_output_context2", m.allocOutput), Bind("avformat_new_stream", m.newStream),
                    Bind("avformat_write_header", m.writeHeader), Bind("av_interleaved_write_frame", m.writeFrame),
                    Bind("av_write_trailer", m.writeTrailer), Bind("avformat_free_context", m.freeContext),
                    Bind("avio_alloc_context", m.allocIo), Bind("avio_context_free", m.freeIo),
                    Bind("avio_flush", m.flushIo), Bind("avformat_open_input", m.openInput),
                    Bind("avformat_find_stream_info", m.findStreamInfo), Bind("av_find_best_stream", m.findBestStream),
                    Bind("av_read_frame", m.readFrame), Bind("avformat_close_input", m.closeInput),
                    Bind("av_seek_frame", m.seekFrame)};
}

auto CodecSymbols() {
  MediaBinding& m = g_media;
  return std::array{Bind("avcodec_find_encoder_by_name", m.findEncoderByName),
                    Bind("avcodec_find_decoder", m.findDecoder), Bind("avcodec_alloc_context3", m.allocCodec),
                    Bind("avcodec_open2", m.openCodec), Bind("avcodec_free_context", m.freeCodec),
                    Bind("avcodec_parameters_from_context", m.parametersFromContext),
                    Bind("avcodec_parameters_to_context", m.parametersToContext),
                    Bind("avcodec_send_frame", m.sendFrame), Bind("avcodec_receive_packet", m.receivePacket),
                    Bind("avcodec_send_packet", m.sendPacket), Bind("avcodec_receive_frame", m.receiveFrame),
                    Bind("av_packet_alloc", m.allocPacket), Bind("av_packet_free", m.freePacket),
                    Bind("av_packet_unref", m.unrefPacket), Bind("av_packet_rescale_ts", m.rescalePacket)};
}

auto UtilSymbols() {
  MediaBinding& m = g_media;
  return std::array{Bind("av_frame_alloc", m.allocFrame), Bind("av_frame_free", m.freeFrame),
                    Bind("av_frame_get_buffer", m.frameBuffer), Bind("av_frame_make_writable", m.frameWritable),
                    Bind("av_frame_unref", m.unrefFrame), Bind("av_channel_layout_default", m.defaultLayout),
                    Bind("av_channel_layout_copy", m.copyLayout), Bind("av_malloc", m.malloc),
                    Bind("av_free", m.free), Bind("av_dict_set", m.dictSet), Bind("av_dict_get", m.dictGet),
                    Bind("av_opt_set_int", m.setOptionInt), Bind("av_log_set_level", m.setLogLevel), Bind("av_channel_layout_uninit", m.uninitLayout)};
}

auto ResampleSymbols() {
  MediaBinding& m = g_media;
  return std::array{Bind("swr_alloc_set_opts2", m.allocResampler), Bind("swr_init", m.initResampler),
                    Bind("swr_convert", m.convert), Bind("swr_free", m.freeResampler)};
}

}  // namespace

bool LoadMediaLibrary() {
  // The burn thread, the ripper and the window may all decode music files.
  static std::mutex loading;
  // Held to the end of the function, so a second thread waits here until the first has finished
  // and then finds modules[0] set.
  std::lock_guard guard(loading);
  // The first handle speaks for all four, because a partial load is undone below and resets the
  // whole array.
  if (g_media.modules[0] != nullptr) return true;
  auto util = UtilSymbols();
  auto resample = ResampleSymbols();
  auto codec = CodecSymbols();
  auto format = FormatSymbols();
  // The order here fixes what each index means: 0 format, 1 codec, 2 util, 3 resample.
  // UnloadMediaLibrary relies on the same order to match a handle with its symbol list.
  g_media.modules = {platform::LoadSharedLibrary("libavformat.so.59", format),
                     platform::LoadSharedLibrary("libavcodec.so.59", codec),
                     platform::LoadSharedLibrary("libavutil.so.57", util),
                     platform::LoadSharedLibrary("libswresample.so.4", resample)};
  if (std::ranges::any_of(g_media.modules, [](void* m) { return m == nullptr; })) {
    // Clearing the handles lets a later call try again from the start instead of taking the
    // partial load for a finished one.
    UnloadMediaLibrary();
    return false;
  }
  // The libraries' notes would land in the console's output; failures are reported by us.
  g_media.setLogLevel(AV_LOG_QUIET);
  return true;
}

// Takes no lock, since LoadMediaLibrary calls it with the mutex held and a std::mutex cannot be
// locked again by its owner.
void UnloadMediaLibrary() {
  auto util = UtilSymbols();
  auto resample = ResampleSymbols();
  auto codec = CodecSymbols();
  auto format = FormatSymbols();
  platform::UnloadSharedLibrary(g_media.modules[0], format);
  platform::UnloadSharedLibrary(g_media.modules[1], codec);
  platform::UnloadSharedLibrary(g_media.modules[2], util);
  platform::UnloadSharedLibrary(g_media.modules[3], resample);
  // With modules[0] null again, the next LoadMediaLibrary binds everything afresh.
  g_media.modules = {};
}

}  // namespace audio
