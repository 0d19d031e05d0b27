// Saving an audio disc as one file: the chosen tracks, each with its gaps, fed in track order
// to one encoder with the disc-level tags, then the CUE sheet that places the tracks in it.
#include <memory>
#include <vector>

#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "devices/audio/audio_ripper.h"
#include "operations/extraction_engine.h"
#include "platform/last_error.h"
#include "platform/pending_file.h"

namespace audio {

// The job's input, read all through the run and the path even by reference, so it must stay
// unchanged until the job has finished.
SaveAudioDiscRequest g_saveAudioDisc;

namespace {

// One chunk is 64 times 2,352 bytes, or 150,528 bytes.
constexpr int kSaveChunkSectors = 64;

std::u16string EncoderText(int id, std::u16string_view english, int format) {
  return FillPathIntoText(GetLangString(id, english), AudioFormatName(format));
}

// Writes every chosen track; 1 done, 0 cancelled, -1 failed (reported).
int WriteChosenTracks(ProgressCallbacks* callbacks, ImageDocument* document, AudioEncoder& encoder) {
  DiscLayout* layout = document->discLayout;
  std::vector<uint8_t> buffer(static_cast<size_t>(kSaveChunkSectors) * kCdSectorBytes);
  for (int track = 0; track < layout->trackCount && track < kMaxDiscTracks; ++track) {
    int64_t first = 0;
    int64_t count = 0;
    // SaveAudioDiscJob adds up its total with this same test. The two must stay alike, because the
    // encoder is told that total before the first sector arrives.
    if (g_saveAudioDisc.tracks[static_cast<size_t>(track)] == 0 || !TrackExtent(layout, track, &first, &count)) continue;
    for (int64_t done = 0; done < count;) {
      // Asked before each chunk, so a cancel waits for 64 sectors at the most.
      if (CheckJobCancelled(callbacks) == 0) return 0;
      // The last chunk of a track takes what is left: 150 sectors go out as 64, 64 and 22.
      const int sectors = static_cast<int>(std::min<int64_t>(kSaveChunkSectors, count - done));
      // A short read ends the save, since a gap would shift every later track away from its place
      // in the CUE sheet.
      if (ReadRawSectors(document, first + done, buffer.data(), sectors) != sectors) {
        g_lastErrorCode = ERR_SOURCE_READ_FAILED;
        ShowFileError(g_saveAudioDisc.path);
        return -1;
      }
      const size_t bytes = static_cast<size_t>(sectors) * kCdSectorBytes;
      if (!encoder.Write(std::span<const uint8_t>(buffer.data(), bytes))) {
        SetLastErrorText(GetLangString(1890, u"Writing file failed."));
        g_lastErrorCode = ERR_WRITE_FAILED;
        ShowFileError(g_saveAudioDisc.path);
        return -1;
      }
      CallAddDone(callbacks, bytes);
      done += sectors;
    }
  }
  return 1;
}

}  // namespace

int SaveAudioDiscJob(ProgressCallbacks* callbacks) {
  ImageDocument* document = g_currentDocument;
  const int format = g_saveAudioDisc.format;
  const std::u16string& path = g_saveAudioDisc.path;
  g_lastErrorCode = ERR_NONE;
  SetLastErrorText(nullptr);
  if (document == nullptr || document->discLayout == nullptr || !IsAudioFormat(format)) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    CallFinished(callbacks, g_lastErrorCode.load());
    return 0;
  }
  // The sum is needed before anything is written: it sets the progress total, and the encoder's
  // Open takes it as the length of the file.
  uint64_t sectors = 0;
  for (int track = 0; track < document->discLayout->trackCount && track < kMaxDiscTracks; ++track) {
    int64_t first = 0;
    int64_t count = 0;
    if (g_saveAudioDisc.tracks[static_cast<size_t>(track)] != 0 && TrackExtent(document->discLayout, track, &first, &count)) {
      sectors += static_cast<uint64_t>(count);
    }
  }
  CallSetItem(callbacks, u"");
  CallSetTotal(callbacks, sectors * kCdSectorBytes);
  // Starts as failed, so the branches that stop early only have to record and show their error.
  int result = -1;
  // The file takes its name at Commit, which a failed or cancelled save does not reach.
  platform::PendingFile output;
  std::unique_ptr<AudioEncoder> encoder = CreateAudioEncoder(format);
  if (sectors == 0) {
    g_lastErrorCode = ERR_OPEN_FAILED;
  } else if (!CreateExtractTarget(path, &output)) {
    platform::SetLastSystemError(errno);
    g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
    ShowFileError(path);
  } else if (!encoder->Open(output.fd(), sectors, document->discLayout, -1)) {
    SetLastErrorText(format == AUDIO_FORMAT_WAV ? GetLangString(1890, u"Writing file failed.")
                                                : EncoderText(1900, u"Error opening %s encoder.", format));
    g_lastErrorCode = ERR_OPEN_FAILED;
    ShowFileError(path);
  } else {
    result = WriteChosenTracks(callbacks, document, *encoder);
    // Finish is called only when all chosen tracks went through; after a cancel or an error the
    // encoder is just destroyed below.
    if (result == 1 && !encoder->Finish()) {
      SetLastErrorText(EncoderText(2150, u"Error finishing %s encoder.", format));
      g_lastErrorCode = ERR_OPEN_FAILED;
      ShowFileError(path);
      result = -1;
    }
  }
  // An encoder can hold a stream of its own on the file, as the FLAC one does on a copied
  // descriptor, so it is destroyed before the file is committed.
  encoder.reset();
  if (result == 1 && !output.Commit(nullptr)) {
    platform::SetLastSystemError(errno);
    g_lastErrorCode = ERR_WRITE_FAILED;
    ShowFileError(path);
    result = -1;
  }
  // No sheet for a file that was not written whole.
  if (result == 1 && WriteAudioCueSheet(path, document->discLayout, 1, &g_saveAudioDisc.tracks) != 0) result = -1;
  // The callbacks hear of the end on every path, here or in the early return above, and after the
  // CUE sheet so that its outcome is known by then.
  CallFinished(callbacks, g_lastErrorCode.load());
  // Cancelled (0) and failed (-1) both come back as 0.
  return result == 1 ? 1 : 0;
}

}  // namespace audio
