// Listings the tests compare: the paths mtools' mdir shows for an image's FAT volume, the paths
// of a document's tree, both as "folder/" and "folder/file", and the Joliet paths isoinfo lists
// against the paths find lists.
#pragma once

#include <set>
#include <string>

struct TreeFolder;

namespace testsupport {

// `mdir -/ -b` of the image's FAT volume (mtools), without the "::/" drive prefix.
std::set<std::string> MdirList(const std::string& image);

// `isoinfo -J -f` of an image, as UTF-8 paths ("/a", "/a/b"): the isoinfo here knows no UTF-8,
// so its Latin-1 lines are turned into UTF-8. Empty when isoinfo fails (a test failure is added).
std::set<std::string> IsoinfoJolietPaths(const std::string& image);
// What `find top` lists, each path cut to "/" + the name of `top` and what follows.
std::set<std::string> FindPathsBelowParent(const std::string& top);

// Adds every entry below `folder` to `out`, folders with a trailing "/", paths after `prefix`.
void ListTree(TreeFolder* folder, const std::string& prefix, std::set<std::string>* out);

}  // namespace testsupport
