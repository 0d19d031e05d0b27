// What Linux tools keep of a tree beside its bytes: each item's kind and mode, a link's target.
// The tests that check that modes and links survive an edit make their fixture tree here, pack
// it with zip -ry, 7z a -snl or GNU tar, and read back what unzip, 7z x -snl or bsdtar extract.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// Relative path -> "d 0700", "f 0755" (kind and permission bits) or "l target" (not followed).
using TreeModes = std::map<std::string, std::string>;

// Everything below root; empty when root does not exist.
TreeModes ReadTreeModes(const std::filesystem::path& root);

// A tree with what a Unix archive keeps: run.sh 0755, target.txt 0644, link.txt -> target.txt,
// sub/ 0700 holding in.txt 0600, and dlink -> sub (a link to a folder).
void MakeUnixModesTree(const std::filesystem::path& root);

// Packs the tree's contents (its own root not named) as `kind` holds it: "zip" by zip -qry,
// "7z" by 7z a -snl, "tar" by GNU tar. An empty text, or the maker's complaint.
std::string PackUnixTree(const std::filesystem::path& root, const std::filesystem::path& archive,
                         const std::string& kind);

// The tree an outside tool extracts from the archive into `folder` (made fresh): unzip for a
// zip, 7z x -snl for a 7z, bsdtar for anything else. Empty when the tool failed.
TreeModes ExtractedModes(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace testsupport
