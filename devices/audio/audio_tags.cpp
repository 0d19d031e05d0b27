/*
 * Copies the CD-TEXT strings of a disc layout into one tag record, the track's own fields and the
 * disc-wide fields from separate blocks; an absent block or a null layout leaves its fields empty.
 */
#include "devices/audio/audio_tags.h"

#include "core/disc_layout.h"

namespace audio {

AudioTags CollectAudioTags(DiscLayout* layout, int trackIndex) {
  AudioTags tags;
  if (layout == nullptr) return tags;
  if (trackIndex >= 0 && trackIndex < kMaxDiscTracks) {
    // The + 1 steps over the disc block at index 0.
    if (const CdTextBlock* track = layout->cdText[static_cast<size_t>(trackIndex) + 1].get()) {
      tags.title = track->text[kCdTextTitleSlot];
      tags.performer = track->text[kCdTextPerformerSlot];
      tags.composer = track->text[kCdTextComposerSlot];
      tags.comment = track->text[kCdTextCommentSlot];
    }
  }
  if (const CdTextBlock* disc = layout->cdText[0].get()) {
    tags.album = disc->text[kCdTextTitleSlot];
    tags.year = disc->text[kCdTextYearSlot];
    tags.genre = disc->text[kCdTextGenreSlot];
  }
  return tags;
}

}  // namespace audio
