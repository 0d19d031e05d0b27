#include "devices/audio/audio_tags.h"

#include "core/disc_layout.h"

namespace audio {

namespace {
constexpr int kTitleSlot = 0;
constexpr int kPerformerSlot = 1;
constexpr int kComposerSlot = 3;
constexpr int kGenreSlot = 7;
}  // namespace

AudioTags CollectAudioTags(DiscLayout* layout, int trackIndex) {
  AudioTags tags;
  if (layout == nullptr) return tags;
  if (trackIndex >= 0 && trackIndex < kMaxDiscTracks) {
    if (const CdTextBlock* track = layout->cdText[static_cast<size_t>(trackIndex) + 1].get()) {
      tags.title = track->text[kTitleSlot];
      tags.performer = track->text[kPerformerSlot];
      tags.composer = track->text[kComposerSlot];
      tags.comment = track->text[kCdTextCommentSlot];
    }
  }
  if (const CdTextBlock* disc = layout->cdText[0].get()) {
    tags.album = disc->text[kTitleSlot];
    tags.year = disc->text[kCdTextYearSlot];
    tags.genre = disc->text[kGenreSlot];
  }
  return tags;
}

}  // namespace audio
