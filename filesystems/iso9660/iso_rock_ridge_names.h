// The Rock Ridge names of an ISO 9660 volume that the tree read from it does not show. Rock
// Ridge is not read: a volume read through its Joliet hierarchy shows its Joliet names, which a
// writer may have cut short where its Rock Ridge names are whole, and what is written from that
// tree carries the Joliet names. This finds the names that would be lost so, for the user to be
// told before they are.
#pragma once

#include <string>
#include <vector>

#include "filesystems/iso9660/iso_system_use.h"

struct ImageDocument;
struct TreeFolder;

namespace iso9660 {

// Most names a walk gathers: enough to name them to the user, bounded whatever the volume holds.
inline constexpr size_t kMaxUnshownNames = 1000;

// The paths ("/docs/a long name.txt", by Rock Ridge names) of the entries of the primary
// hierarchy whose Rock Ridge name ("NM" entries) no entry of `shown` (the tree read from the
// same volume, at the same place) carries exactly. Below a folder whose name is not shown
// nothing more is looked at. The walk has the reader's bounds (directory size, depth, each
// directory once) and stops quietly at damage, which the tree reader reports itself.
std::vector<std::u16string> RockRidgeNamesNotShown(ImageDocument* doc, const TreeFolder* shown,
                                                   const SystemUseProtocol& protocol);

}  // namespace iso9660
