// The file an output's name stands for. A save through a symbolic link replaces the file the
// link names and keeps the link, as the user who made the link means it to: an output written
// beside the link and renamed over it would replace the link with a file and leave the named
// file old.
//
// Only the last component is followed here; the folders on the way are the kernel's to follow.
// A relative link is read against the folder that holds it, never normalised by hand (".." after
// a linked folder means the folder the kernel reaches), and a chain is followed link by link.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Links followed before a chain counts as a loop; the kernel's own limit for one path walk.
inline constexpr int kMaxOutputLinkHops = 40;

// The path of the file `path` names once every symbolic link at its end is followed: `path`
// itself when it is no link, the path a dangling link names (which need not exist, nor its
// folder). Nothing with errno ELOOP when the links lead round (more than kMaxOutputLinkHops),
// or with the error of a link that cannot be read.
std::optional<std::string> FollowOutputLinks(const std::string& path);

}  // namespace platform
