// The question put before a disc is written from the tree of a volume that holds more in its
// Rock Ridge records than that tree shows (another program wrote it): a session appended to the
// disc, or one session of a disc image burnt as a disc of its own. Rock Ridge is not read here,
// so what only it holds (names longer or other than the Joliet ones, names of a volume without
// Joliet, symbolic links) would change in what is written: names to the ISO 9660 or Joliet ones,
// links to empty files. That never happens without the user's word.
#pragma once

#include <string_view>

struct ImageDocument;

namespace devices {

// True when nothing would be lost, or the user said Yes to the question ending in `question`
// ("Do you want to add the session anyway?"); false when the user said No, or when something
// would be lost and no question may be put (`quiet`).
[[nodiscard]] bool AcceptRockRidgeLoss(ImageDocument* volume, bool quiet, std::u16string_view question);

}  // namespace devices
