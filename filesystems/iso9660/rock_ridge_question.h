// The question put before anything is written from the tree of a volume that holds more in its
// Rock Ridge records than that tree shows (another program wrote it): a session appended to a
// disc, a disc burnt from an image's files, and every saved or converted output built from an
// image's files (an ISO image rebuilt, a zip, 7z or KVF archive, ...). Rock Ridge is not read
// here, so what only it holds (names longer or other than the Joliet ones, the names of a volume
// without Joliet, symbolic links) would change in what is written: names to the ISO 9660 or
// Joliet ones, links to empty files. That never happens without the user's word. An output that
// copies the volume's sectors keeps its records and is not asked about.
#pragma once

#include <string_view>

struct ImageDocument;

namespace iso9660 {

// True when nothing would be lost, or the user said Yes to the question ending in `question`
// ("Do you want to burn the disc anyway?"); false when the user said No, nobody could answer
// (the console's input ended, a windowed run nobody watches), or something would be lost and no
// question may be put (`quiet`).
[[nodiscard]] bool AcceptRockRidgeLoss(ImageDocument* volume, bool quiet, std::u16string_view question);

}  // namespace iso9660
