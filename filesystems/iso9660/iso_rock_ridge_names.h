// What of an ISO 9660 volume only its Rock Ridge records hold, which the tree read from it does
// not show. Rock Ridge is not read: a volume read through its Joliet hierarchy shows its Joliet
// names, which a writer may have cut short where its Rock Ridge names are whole, and one read
// through its ISO 9660 hierarchy alone shows ISO 9660 names; a symbolic link is a Rock Ridge
// record of an empty file in both. What is written from that tree carries those names and empty
// files. This finds what would be lost so, for the user to be told before it is.
#pragma once

#include <string>
#include <vector>

#include "filesystems/iso9660/iso_system_use.h"

struct ImageDocument;
struct TreeFolder;

namespace iso9660 {

// Most names a walk gathers: enough to name them to the user, bounded whatever the volume holds.
inline constexpr size_t kMaxUnshownNames = 1000;

struct RockRidgeNotShown {
  // Entries of the primary hierarchy whose Rock Ridge name ("NM" entries) no entry of the tree
  // read carries exactly, at the same place, nor (for a file) the file's own Joliet name in the
  // image: a file the user renamed lost nothing the image held. A file the user removed from
  // the tree is not written, and is left out of both lists. Below a folder whose name is not shown no more
  // names are looked at.
  std::vector<std::u16string> names;
  // Entries that are symbolic links ("SL" entries): empty files in the tree read, or not in it
  // at all where its Joliet hierarchy leaves them out.
  std::vector<std::u16string> links;
};

// What only Rock Ridge holds of the volume's primary hierarchy, against `shown` (the tree read
// from the same volume): paths by Rock Ridge names ("/docs/a long name.txt"). The walk has the
// reader's bounds (directory size, depth, each directory once, at most kMaxUnshownNames of each
// kind) and stops quietly at damage, which the tree reader reports itself.
RockRidgeNotShown FindRockRidgeNotShown(ImageDocument* doc, const TreeFolder* shown, const SystemUseProtocol& protocol);

}  // namespace iso9660
