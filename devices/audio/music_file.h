// How a music file becomes CD audio in a disc layout. A WAV file that already holds CD audio
// (PCM, 2 channels, 44,100 Hz, 16 bits, the data chunk right after the format chunk) is read in
// place at its data offset (kind 0); every other music file, a WAV of another format included,
// is decoded and resampled by a MusicDecoder (kind 1) while the track is read.
//
// The decoder that serves the tracks' sector reads is shared by the process and locked: the
// burner, the ripper and the views may read compilation tracks from different threads. It is
// reopened or moved forward to the sector asked for, so a read never depends on where the last
// one ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/audio/music_decoder.h"
#include "platform/file_io.h"

struct DiscLayout;

namespace audio {

enum MusicKind : int {
  MUSIC_KIND_WAV = 0,  // CD audio read in place
  MUSIC_KIND_WM = 1,   // decoded
};

// The track length in 2352-byte sectors (rounded up), or 0 on failure (after telling the user
// "Error decoding music files." under the path). `file` is an open read handle of `path`.
// Outputs: the kind, where the PCM starts in the file (0 for decoded files) and the PCM bytes.
[[nodiscard]] int64_t OpenMusicFile(platform::FileHandle file, std::u16string_view path, int* kind,
                                    uint64_t* dataOffset, uint64_t* size);
// A WAV file holding CD audio: the sectors of its data (clipped to the file's end), its data
// offset and its data size; 0 for anything else.
[[nodiscard]] int64_t ParseWavFile(platform::FileHandle file, uint64_t* dataOffset, uint64_t* size);

// The tags of a music file; an empty title becomes the file name without its extension.
[[nodiscard]] MusicTags ReadMusicTags(std::u16string_view path, int kind);

// Sectors of a decoded track (kind 1) at `lba` of the layout: 1 when all `sectors` were filled
// (silence past the end of the decoded audio), 0 for another kind or a decoding failure.
[[nodiscard]] int ReadDecodedTrackSectors(DiscLayout* layout, int track, uint8_t* buffer, uint32_t lba,
                                          uint32_t sectors);
// The sector of the track's source file at which its audio (with the file-held pregap) begins.
[[nodiscard]] int64_t TrackSourceStartSector(const DiscLayout* layout, int track);
// Closes the shared decoder.
void CloseMusicDecoder();
// The first track of the layout whose music file can no longer be read or decoded (deleted,
// made unreadable, not audio any more since it was added), or -1 when every one can.
[[nodiscard]] int FirstUnreadableTrackSource(const DiscLayout* layout);

}  // namespace audio
