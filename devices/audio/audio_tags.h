// The tags a music file gets from the disc layout's CD-TEXT: the track's block (track index + 1)
// and the disc block (0). A track index outside 0..98 gives the disc-level fields only.
#pragma once

#include <string>

struct DiscLayout;

namespace audio {

// Slots of a CD-TEXT block: the pack types of the title, performer, composer and genre, and the
// two slots beyond the pack types that carry a comment and a year.
inline constexpr int kCdTextTitleSlot = 0;
inline constexpr int kCdTextPerformerSlot = 1;
inline constexpr int kCdTextComposerSlot = 3;
inline constexpr int kCdTextGenreSlot = 7;
inline constexpr int kCdTextCommentSlot = 16;
inline constexpr int kCdTextYearSlot = 17;

struct AudioTags {
  std::u16string title, performer, composer, comment;  // of the track
  std::u16string album, year, genre;                   // of the disc
};

[[nodiscard]] AudioTags CollectAudioTags(DiscLayout* layout, int trackIndex);

}  // namespace audio
