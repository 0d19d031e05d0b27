// The track list of an audio CD project (a DOC_KIND_AUDIO document): music files added as
// tracks with their length, source and CD-TEXT from their tags, tracks removed and moved, and
// the tracks laid out on the disc again after every change. Every per-track field of the
// layout moves with its track.
#pragma once

#include <string_view>

struct DiscLayout;
struct ImageDocument;

namespace audio {

// Adds `path` as a track at `position` (-1, below 0 or past the end: at the end). 0 when added,
// -1 when not: the file cannot be opened or decoded (the user is told), the layout is full
// (silently), or the user declined to add a file already in the list (Cancel also sets
// g_lastErrorCode to 1 to end the whole adding run).
[[nodiscard]] int AddMusicFilesToCd(ImageDocument* document, std::u16string_view path, int position);
// Takes the track out of the layout; the tracks after it move up. An audio layout is laid out
// again; a Video CD's tracks keep their source sectors.
void RemoveAudioCdTrack(ImageDocument* document, int row);
void MoveAudioCdTrackUp(ImageDocument* document, int row);
void MoveAudioCdTrackDown(ImageDocument* document, int row);

// Recomputes every track's start: track 0 at LBA 0 without a pregap, each next one after the
// previous track, its post-gap and its own pregap.
void RelayoutAudioTracks(ImageDocument* document);

// Slot moves of the layout's per-track fields.
void InsertTrackSlot(DiscLayout* layout, int position);
void RemoveTrackSlot(DiscLayout* layout, int position);
void SwapTrackSlots(DiscLayout* layout, int first, int second);

}  // namespace audio
