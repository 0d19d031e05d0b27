// Ripping: audio tracks of the current document (an audio CD in a drive or image, a BIN/CUE
// audio image, a compilation) read as raw 2352-byte sectors and fed to one encoder, one file per
// track named from the template. A track is written with its gaps: from its start minus its
// pre-gap, for pre-gap + length + post-gap sectors. The output appears under its name only when
// complete, so a failed or cancelled track leaves nothing behind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "devices/audio/audio_encoder.h"

struct DiscLayout;
struct ImageDocument;

namespace audio {

inline constexpr int kRipChunkSectors = 16;

// First sector and sector count of a track with its gaps; false for a slot outside the layout.
[[nodiscard]] bool TrackExtent(const DiscLayout* layout, int track, int64_t* first, int64_t* count);

// Writes one track into `fd` (an empty file the caller created): 1 done, 0 cancelled, -1 failed
// with the words in the last-error text and the code in g_lastErrorCode.
[[nodiscard]] int EncodeAudioTrack(ProgressCallbacks* callbacks, ImageDocument* document, int track,
                                   std::u16string_view path, int fd, int format);

// Rips one track to folder + the template's name + the format's extension: asks before replacing
// a file, reports a failure; the result stays in g_lastErrorCode.
void RipAudioTrack(ProgressCallbacks* callbacks, ImageDocument* document, int track, std::u16string_view folder,
                   int format);

// The format a rip writes: "AudioOutputFormat" (default MP3).
[[nodiscard]] int GetRipAudioFormat();

// Connects the ripper to the extraction job, which hands it the audio-track items of a
// selection. Idempotent.
void RegisterAudioRipper();

}  // namespace audio

namespace audio {

// A whole-disc save: the chosen tracks (flags indexed by track slot) into one file, then a CUE
// sheet beside it naming that file. The file takes its name only when every track was written,
// and only then is the sheet written.
struct SaveAudioDiscRequest {
  std::u16string path;
  int format = AUDIO_FORMAT_WAV;
  std::array<int, 100> tracks{};
};
extern SaveAudioDiscRequest g_saveAudioDisc;

// The job: nonzero when the file and its sheet were written.
int SaveAudioDiscJob(ProgressCallbacks* callbacks);

}  // namespace audio
