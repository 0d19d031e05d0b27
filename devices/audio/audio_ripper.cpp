/*
 * Rips one audio track of a document into an encoded file. RipAudioTrack builds the name, asks
 * about overwriting and creates a pending output; EncodeAudioTrack opens the encoder on its
 * descriptor and passes the sectors through in chunks, reporting progress to the job's callbacks
 * or to the console. Only a result of 1 lets the file take its name. RegisterAudioRipper gives the
 * extraction engine its entry point, so it has to run before a job meets an audio track.
 */
#include "devices/audio/audio_ripper.h"

#include <memory>
#include <vector>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/settings.h"
#include "devices/audio/audio_encoder.h"
#include "devices/audio/track_file_name.h"
#include "operations/extraction_engine.h"
#include "platform/last_error.h"
#include "platform/pending_file.h"

namespace audio {

namespace {

void FailWith(std::u16string_view text, int code) {
  SetLastErrorText(text);
  g_lastErrorCode = code;
}

std::u16string EncoderMessage(int id, std::u16string_view english, int format) {
  return FillPathIntoText(GetLangString(id, english), AudioFormatName(format));
}

// The extraction job's entry for one audio-track item. The codec library is loaded before the
// first track; when it cannot be, the message has been shown and the job stops.
void RipSelectedTrack(ProgressCallbacks* callbacks, ImageDocument* document, int track, std::u16string_view folder) {
  const int format = GetRipAudioFormat();
  if (!LoadAudioFormatLibrary(format)) {
    g_lastErrorCode = ERR_CANCELLED;
    return;
  }
  RipAudioTrack(callbacks, document, track, folder, format);
}

// The track's sectors through the encoder: 1 written, 0 cancelled, -1 failed (said).
int EncodeTrackSectors(ProgressCallbacks* callbacks, ImageDocument* document, int64_t first, int64_t count,
                       std::u16string_view path, AudioEncoder& encoder, int format, bool console) {
  // One buffer serves the whole track; the last chunk fills only its front part, and just that
  // part is handed to the encoder.
  std::vector<uint8_t> buffer(static_cast<size_t>(kRipChunkSectors) * kCdSectorBytes);
  for (int64_t done = 0; done < count;) {
    if (CheckJobCancelled(callbacks) == 0) return 0;
    const int sectors = static_cast<int>(std::min<int64_t>(kRipChunkSectors, count - done));
    // A short read fails the track; the missing sectors are not filled in.
    if (ReadRawSectors(document, first + done, buffer.data(), sectors) != sectors) {
      ShowFileError(path);
      g_lastErrorCode = ERR_SOURCE_READ_FAILED;
      return -1;
    }
    const size_t bytes = static_cast<size_t>(sectors) * kCdSectorBytes;
    if (!encoder.Write(std::span<const uint8_t>(buffer.data(), bytes))) {
      FailWith(GetLangString(1890, u"Writing file failed."), ERR_WRITE_FAILED);
      return -1;
    }
    if (console) {
      ConsoleProgressAdd(bytes);
    } else {
      CallAddDone(callbacks, bytes);
    }
    done += sectors;
  }
  // Part of the result, because an encoder can still fail while completing the file after every
  // write went well. A cancel or an error returns before this point and leaves the closing to the
  // encoder's destructor.
  if (!encoder.Finish()) {
    FailWith(EncoderMessage(2150, u"Error finishing %s encoder.", format), ERR_OPEN_FAILED);
    return -1;
  }
  return 1;
}

}  // namespace

// Gives the sectors a track covers, gaps included. trackStart lies behind the pregap, so a start
// of 1,150 with a pregap of 150, a length of 1,000 and no post-gap gives first 1,000 and count
// 1,150. The result is false for a bad index, a range that begins below 0 or an empty one; the
// outputs are to be used only when it is true.
bool TrackExtent(const DiscLayout* layout, int track, int64_t* first, int64_t* count) {
  if (layout == nullptr || track < 0 || track >= layout->trackCount || track >= kMaxDiscTracks) return false;
  const auto t = static_cast<size_t>(track);
  *first = static_cast<int64_t>(layout->trackStart[t]) - layout->trackPregap[t];
  *count = static_cast<int64_t>(layout->trackPregap[t]) + layout->trackLength[t] + layout->trackPostgap[t];
  return *first >= 0 && *count > 0;
}

// The bounds 1 and 6 are the first and last AudioFormat values, so a format added at the end means
// raising the upper one.
int GetRipAudioFormat() { return static_cast<int>(GetSettingInRange(u"AudioOutputFormat", AUDIO_FORMAT_MP3, 1, 6)); }

// Returns 1 when written, 0 when cancelled and -1 when failed. The descriptor stays the caller's,
// who commits or discards the file by that result.
int EncodeAudioTrack(ProgressCallbacks* callbacks, ImageDocument* document, int track, std::u16string_view path,
                     int fd, int format) {
  DiscLayout* layout = document != nullptr ? document->discLayout : nullptr;
  int64_t first = 0;
  int64_t count = 0;
  // A missing document or layout arrives here as a null layout, which TrackExtent refuses.
  if (!TrackExtent(layout, track, &first, &count)) {
    FailWith(GetLangString(1890, u"Writing file failed."), ERR_SOURCE_READ_FAILED);
    return -1;
  }
  CallSetItem(callbacks, SkipToFileName(path));
  std::unique_ptr<AudioEncoder> encoder = CreateAudioEncoder(format);
  // The encoder is told the count with both gaps, the same number of sectors the loop will feed
  // it.
  if (encoder == nullptr || !encoder->Open(fd, static_cast<uint64_t>(count), layout, track)) {
    // WAV has no codec to name, so a failed header gets the plain writing message.
    const bool wavHeader = format == AUDIO_FORMAT_WAV;
    FailWith(wavHeader ? GetLangString(1890, u"Writing file failed.")
                       : EncoderMessage(1900, u"Error opening %s encoder.", format),
             ERR_OPEN_FAILED);
    return -1;
  }
  // A console extraction shows the track's line as it shows a file's.
  const bool console = g_consoleMode.load() && callbacks == nullptr;
  if (console) {
    ConsoleProgressBegin(GetLangString(0, u"Extracting to ") + EscapeControlCharacters(path),
                         static_cast<uint64_t>(count) * kCdSectorBytes);
  }
  const int result = EncodeTrackSectors(callbacks, document, first, count, path, *encoder, format, console);
  // The progress is ended only for a complete track, but the line break follows in every case, so
  // that the next output starts on a line of its own.
  if (console && result == 1) ConsoleProgressEnd();
  if (console) ConsolePrintString(std::string_view("\r\n"));
  return result;
}

void RipAudioTrack(ProgressCallbacks* callbacks, ImageDocument* document, int track, std::u16string_view folder,
                   int format) {
  std::u16string base(folder);
  if (base.empty() || base.back() != u'/') base += u'/';
  DiscLayout* layout = document != nullptr ? document->discLayout : nullptr;
  const std::u16string path = BuildTrackFileName(TRACK_NAME_FILE, g_audioFileNameFormat.empty()
                                                                      ? kDefaultTrackNameTemplate
                                                                      : std::u16string_view(g_audioFileNameFormat),
                                                 layout, track, base, format);
  SetLastErrorText(nullptr);
  // Asked before the output is created, so declining leaves nothing to clean up.
  if (ConfirmOverwrite(path, nullptr, track) == -1) return;
  platform::PendingFile output;
  if (!CreateExtractTarget(path, &output)) {
    // A code that is already set is kept; the general one only fills in when there is none.
    if (g_lastErrorCode.load() == ERR_NONE) g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
    ReportExtractFailure(path);
    return;
  }
  const int result = EncodeAudioTrack(callbacks, document, track, path, output.fd(), format);
  if (result != 1) {
    output.Discard();  // a partial file never takes the name
  } else if (!output.Commit(nullptr)) {
    platform::SetLastSystemError(errno);
    g_lastErrorCode = ERR_WRITE_FAILED;
  }
  // Reached after a success and a cancel as well, so ReportExtractFailure has to go by the
  // recorded error and not by the mere fact that it was called.
  ReportExtractFailure(path);
}

void RegisterAudioRipper() { SetAudioTrackRipper(&RipSelectedTrack); }

}  // namespace audio
