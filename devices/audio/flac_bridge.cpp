/*
 * Encodes 16-bit stereo PCM to FLAC and reads Vorbis comments back, reaching libFLAC only through
 * function pointers bound at load time. Opening loads the library, configures a new encoder,
 * attaches the tags and hands over the stream; writes widen the samples block by block; the finish
 * lets the library close the stream and then frees the encoder and its metadata. The encoder and
 * its blocks live in one global record without a lock, so calls must run in the order open, write,
 * finish and must not overlap.
 */
#include "devices/audio/flac_bridge.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/settings.h"
#include "devices/audio/audio_tags.h"
#include "devices/audio/codec_library.h"
#include "platform/utf.h"

namespace audio {

namespace {

// Stereo frames in one 2352-byte audio sector: 2352 / 4 bytes per frame = 588.
constexpr uint32_t kFramesPerBlock = 588;

// The pointer types come from the libFLAC headers through decltype, so a changed signature fails
// at compile time, yet nothing here makes the program link against the library.
struct FlacBinding {
  void* module = nullptr;
  decltype(&FLAC__stream_decoder_new) decoderNew = nullptr;
  decltype(&FLAC__stream_decoder_set_md5_checking) decoderSetMd5 = nullptr;
  decltype(&FLAC__stream_decoder_init_file) decoderInitFile = nullptr;
  decltype(&FLAC__stream_decoder_process_until_end_of_stream) decoderProcess = nullptr;
  decltype(&FLAC__stream_decoder_delete) decoderDelete = nullptr;
  decltype(&FLAC__stream_decoder_seek_absolute) decoderSeek = nullptr;
  decltype(&FLAC__stream_decoder_flush) decoderFlush = nullptr;
  decltype(&FLAC__stream_encoder_new) encoderNew = nullptr;
  decltype(&FLAC__stream_encoder_set_verify) setVerify = nullptr;
  decltype(&FLAC__stream_encoder_set_compression_level) setLevel = nullptr;
  decltype(&FLAC__stream_encoder_set_channels) setChannels = nullptr;
  decltype(&FLAC__stream_encoder_set_bits_per_sample) setBits = nullptr;
  decltype(&FLAC__stream_encoder_set_sample_rate) setRate = nullptr;
  decltype(&FLAC__stream_encoder_set_total_samples_estimate) setEstimate = nullptr;
  decltype(&FLAC__stream_encoder_set_metadata) setMetadata = nullptr;
  decltype(&FLAC__stream_encoder_init_file) initFile = nullptr;
  decltype(&FLAC__stream_encoder_init_FILE) initStdioFile = nullptr;
  decltype(&FLAC__stream_encoder_process_interleaved) processInterleaved = nullptr;
  decltype(&FLAC__stream_encoder_finish) finish = nullptr;
  decltype(&FLAC__stream_encoder_delete) encoderDelete = nullptr;
  decltype(&FLAC__metadata_object_new) objectNew = nullptr;
  decltype(&FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair) entryFromPair = nullptr;
  decltype(&FLAC__metadata_object_vorbiscomment_append_comment) appendComment = nullptr;
  decltype(&FLAC__metadata_object_delete) objectDelete = nullptr;
  decltype(&FLAC__metadata_get_tags) getTags = nullptr;
  decltype(&FLAC__metadata_object_vorbiscomment_find_entry_from) findEntry = nullptr;
  decltype(&FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair) entryToPair = nullptr;

  // Pairs each exported name with the member that receives it. Load and unload both build their
  // list here, so a new function needs a member, an entry and a larger array size.
  std::array<CodecSymbol, 27> Symbols() {
    return {Bind("FLAC__stream_decoder_new", decoderNew),
            Bind("FLAC__stream_decoder_set_md5_checking", decoderSetMd5),
            Bind("FLAC__stream_decoder_init_file", decoderInitFile),
            Bind("FLAC__stream_decoder_process_until_end_of_stream", decoderProcess),
            Bind("FLAC__stream_decoder_delete", decoderDelete),
            Bind("FLAC__stream_decoder_seek_absolute", decoderSeek),
            Bind("FLAC__stream_decoder_flush", decoderFlush),
            Bind("FLAC__stream_encoder_new", encoderNew),
            Bind("FLAC__stream_encoder_set_verify", setVerify),
            Bind("FLAC__stream_encoder_set_compression_level", setLevel),
            Bind("FLAC__stream_encoder_set_channels", setChannels),
            Bind("FLAC__stream_encoder_set_bits_per_sample", setBits),
            Bind("FLAC__stream_encoder_set_sample_rate", setRate),
            Bind("FLAC__stream_encoder_set_total_samples_estimate", setEstimate),
            Bind("FLAC__stream_encoder_set_metadata", setMetadata),
            Bind("FLAC__stream_encoder_init_file", initFile),
            Bind("FLAC__stream_encoder_init_FILE", initStdioFile),
            Bind("FLAC__stream_encoder_process_interleaved", processInterleaved),
            Bind("FLAC__stream_encoder_finish", finish),
            Bind("FLAC__stream_encoder_delete", encoderDelete),
            Bind("FLAC__metadata_object_new", objectNew),
            Bind("FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair", entryFromPair),
            Bind("FLAC__metadata_object_vorbiscomment_append_comment", appendComment),
            Bind("FLAC__metadata_object_delete", objectDelete),
            Bind("FLAC__metadata_get_tags", getTags),
            Bind("FLAC__metadata_object_vorbiscomment_find_entry_from", findEntry),
            Bind("FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair", entryToPair)};
  }
};

FlacBinding g_flac;

// The open encoder and its two metadata blocks (comment first, then padding).
struct FlacEncoderState {
  // Non-null from its creation in FlacEncoderOpen until CloseFlacEncoder; writing and closing test
  // it to learn whether there is an encoder to work on.
  FLAC__StreamEncoder* encoder = nullptr;
  // libFLAC keeps using these blocks after they are attached but does not own them, so they must
  // outlive the encoder's finish and are freed here.
  std::array<FLAC__StreamMetadata*, 2> metadata{};
};
FlacEncoderState g_flacEncoder;

// Walks the slots by reference so that each is nulled after its delete; a second call then finds
// nothing to free.
void DeleteFlacMetadata() {
  for (FLAC__StreamMetadata*& block : g_flacEncoder.metadata) {
    if (block != nullptr) g_flac.objectDelete(block);
    block = nullptr;
  }
}

// Finishes and deletes the open encoder; the finish result.
bool CloseFlacEncoder() {
  if (g_flacEncoder.encoder == nullptr) return false;
  // The result has to be taken before the encoder is deleted, and the metadata goes last because
  // the encoder refers to it until it is finished.
  const bool finished = g_flac.finish(g_flacEncoder.encoder) != 0;
  g_flac.encoderDelete(g_flacEncoder.encoder);
  g_flacEncoder.encoder = nullptr;
  DeleteFlacMetadata();
  return finished;
}

// Adds one NAME=value comment to the block. A tag that is empty or cannot be built is dropped
// without failing the encode, since tags are optional.
void AppendFlacComment(FLAC__StreamMetadata* block, const char* name, const std::u16string& value) {
  if (value.empty()) return;
  const std::string utf8 = platform::U8(value);
  FLAC__StreamMetadata_VorbisComment_Entry entry{};
  // Allocates the joined text, for example "TITLE=Intro"; libFLAC refuses names or values that are
  // not legal in a Vorbis comment.
  if (g_flac.entryFromPair(&entry, name, utf8.c_str()) == 0) return;
  // The entry is handed over, not copied.
  if (g_flac.appendComment(block, entry, false) == 0) std::free(entry.entry);
}

// Must run between creating the encoder and initialising it, because libFLAC accepts metadata only
// on an encoder that has not been initialised.
bool FlacBuildTags(DiscLayout* layout, int trackIndex) {
  DeleteFlacMetadata();
  FLAC__StreamMetadata* comments = g_flac.objectNew(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  FLAC__StreamMetadata* padding = g_flac.objectNew(FLAC__METADATA_TYPE_PADDING);
  // Stored before the null test, so if only one of the two could be created it is still freed when
  // the encoder closes.
  g_flacEncoder.metadata = {comments, padding};
  if (comments == nullptr || padding == nullptr) return false;
  // A new padding block has length 0, so its size is set by hand. The space lets a tag editor
  // enlarge the comments later without moving the audio.
  padding->length = kFlacPaddingBytes;
  const AudioTags tags = CollectAudioTags(layout, trackIndex);
  AppendFlacComment(comments, "TITLE", tags.title);
  AppendFlacComment(comments, "ARTIST", tags.performer);
  AppendFlacComment(comments, "COMPOSER", tags.composer);
  AppendFlacComment(comments, "COMMENT", tags.comment);
  AppendFlacComment(comments, "ALBUM", tags.album);
  AppendFlacComment(comments, "YEAR", tags.year);
  AppendFlacComment(comments, "GENRE", tags.genre);
  return g_flac.setMetadata(g_flacEncoder.encoder, g_flacEncoder.metadata.data(), 2) != 0;
}

}  // namespace

// Loads at most once. A failed attempt leaves the module null, so the next call tries again.
bool LoadFlacLibrary() {
  if (g_flac.module != nullptr) return true;
  auto symbols = g_flac.Symbols();
  g_flac.module = platform::LoadSharedLibrary("libFLAC.so.12", symbols);
  return g_flac.module != nullptr;
}

// No encoder may be open at this point, since closing it calls through the bound pointers.
void UnloadFlacLibrary() {
  auto symbols = g_flac.Symbols();
  platform::UnloadSharedLibrary(g_flac.module, symbols);
  g_flac.module = nullptr;
}

// A non-null `file` is consumed whatever the result: each failure closes it here, and after
// success the library does. The caller must therefore not close it again. An encoder still open
// from an earlier run is finished first.
bool FlacEncoderOpen(FILE* file, uint64_t totalBytes, DiscLayout* layout, int trackIndex) {
  if (file == nullptr) return false;
  if (!LoadFlacLibrary()) {
    std::fclose(file);
    return false;
  }
  (void)CloseFlacEncoder();
  g_flacEncoder.encoder = g_flac.encoderNew();
  FLAC__StreamEncoder* encoder = g_flacEncoder.encoder;
  const uint32_t level = GetSettingInRange(u"FlacCompressionLevel", 5, 0, 8);
  // The chain stops at the first refusal, with the null test in front of the calls that use the
  // encoder. Verify makes libFLAC decode its own output and compare it, which is how the finish
  // can report a mismatch. The estimate counts samples per channel, 4 bytes each in stereo: 2352
  // bytes give 588.
  const bool ready = encoder != nullptr && g_flac.setVerify(encoder, true) && g_flac.setLevel(encoder, level) &&
                     g_flac.setChannels(encoder, 2) && g_flac.setBits(encoder, 16) &&
                     g_flac.setRate(encoder, 44100) && g_flac.setEstimate(encoder, totalBytes / 4) &&
                     FlacBuildTags(layout, trackIndex);
  if (!ready || g_flac.initStdioFile(encoder, file, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // A failed init leaves the stream to us; after a successful one the library closes it.
    std::fclose(file);
    (void)CloseFlacEncoder();
    return false;
  }
  return true;
}

// Expects whole 4-byte frames, because the division rounds down: 2352 bytes are 588 frames, while
// 2354 would also be taken as 588.
bool FlacEncoderWrite(std::span<const uint8_t> pcm) {
  if (g_flacEncoder.encoder == nullptr) return false;
  // libFLAC takes each sample as a 32-bit integer whatever the bit depth, so the 16-bit input is
  // widened here, two values per frame.
  std::array<FLAC__int32, kFramesPerBlock * 2> wide{};
  size_t frames = pcm.size() / 4;
  const uint8_t* at = pcm.data();
  while (frames > 0) {
    const size_t take = std::min<size_t>(frames, kFramesPerBlock);
    for (size_t i = 0; i < take * 2; ++i) {
      // Joins little-endian bytes, then goes through int16_t so the sign is extended: FE FF
      // becomes 0xFFFE and is stored as -2, not 65534.
      wide[i] = static_cast<int16_t>(static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)));
    }
    // The count is in frames, not values: a full block passes 588 for 1176 values. On failure the
    // blocks already handed over stay encoded, so the caller has to give up the file.
    if (!g_flac.processInterleaved(g_flacEncoder.encoder, wide.data(), static_cast<uint32_t>(take))) return false;
    at += take * 4;
    frames -= take;
  }
  return true;
}

bool FlacEncoderFinish() { return CloseFlacEncoder(); }

// Fails only when the library cannot be loaded. Fields without a matching comment keep what `tags`
// held before.
bool FlacReadTags(const std::string& path, MusicTags* tags) {
  if (!LoadFlacLibrary()) return false;
  FLAC__StreamMetadata* block = nullptr;
  if (!g_flac.getTags(path.c_str(), &block) || block == nullptr) return true;
  if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    const std::pair<const char*, std::u16string*> wanted[] = {{"TITLE", &tags->title},
                                                              {"ARTIST", &tags->artist},
                                                              {"COMPOSER", &tags->composer},
                                                              {"ALBUM", &tags->album},
                                                              {"COMMENT", &tags->comment}};
    for (const auto& [name, target] : wanted) {
      // Searches from the first entry, so the earliest of several equal names wins; a negative
      // index means the name is absent.
      const int at = g_flac.findEntry(block, 0, name);
      if (at < 0) continue;
      // libFLAC allocates both strings and leaves them to the caller, so they are freed whether or
      // not the name matched.
      char* field = nullptr;
      char* value = nullptr;
      if (!g_flac.entryToPair(block->data.vorbis_comment.comments[at], &field, &value)) continue;
      // Vorbis comment names ignore case, so "Title" in the file also fills the TITLE field.
      if (strcasecmp(field, name) == 0) *target = platform::U16(value);
      std::free(field);
      std::free(value);
    }
  }
  // The block returned by the tag reader belongs to the caller.
  g_flac.objectDelete(block);
  return true;
}

}  // namespace audio
