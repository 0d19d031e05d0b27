// Track file-name templates: a text with codes, each a bar followed by one letter ("|#" the
// track number, "|t" its title, ...), stored in code form and shown with placeholders such as
// "<Track Number>". Names built from CD-TEXT never carry separators or the characters a file
// name must not hold: they become blanks.
#pragma once

#include <string>
#include <string_view>

struct DiscLayout;

namespace audio {

inline constexpr std::u16string_view kDefaultTrackNameTemplate = u"|#-|t";

enum TrackNameMode : int {
  TRACK_NAME_TO_CODES = 0,     // display form -> code form
  TRACK_NAME_TO_DISPLAY = 1,   // code form -> display form
  TRACK_NAME_SAMPLE = 2,       // sample name with the format's extension (the preview)
  TRACK_NAME_FILE = 3,         // folder + the name from the layout's CD-TEXT + extension
};

// The characters " * / : < > ? \ | become blanks.
[[nodiscard]] std::u16string SanitizeFileNameText(std::u16string_view text);

[[nodiscard]] std::u16string BuildTrackFileName(int mode, std::u16string_view nameTemplate, DiscLayout* layout,
                                                int track, std::u16string_view folder, int format);

}  // namespace audio
