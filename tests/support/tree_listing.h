// Listings compared by the tests of FAT volumes in disk images: the paths mtools' mdir shows for
// an image, and the paths of a document's tree, both as "folder/" and "folder/file".
#pragma once

#include <set>
#include <string>

struct TreeFolder;

namespace testsupport {

// `mdir -/ -b` of the image's FAT volume (mtools), without the "::/" drive prefix.
std::set<std::string> MdirList(const std::string& image);

// Adds every entry below `folder` to `out`, folders with a trailing "/", paths after `prefix`.
void ListTree(TreeFolder* folder, const std::string& prefix, std::set<std::string>* out);

}  // namespace testsupport
