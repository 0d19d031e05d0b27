// The text fields a music file carries, as the tag readers and the decoder deliver them.
#pragma once

#include <string>

namespace audio {

struct MusicTags {
  std::u16string title, artist, composer, album, comment;
};

}  // namespace audio
