// A folder tree on disk as path -> contents, and the difference of two such trees: how the
// console tests compare what ztcmd extracted with what an outside tool extracted or what went in.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// Path (relative, "/"-separated) -> contents, or "<dir>" for a folder.
using TreeContents = std::map<std::string, std::string>;

// Everything below root; empty when root does not exist.
TreeContents ReadTree(const std::filesystem::path& root);

// "" when both trees hold the same paths with the same contents; else the differing paths.
std::string TreeDifference(const TreeContents& got, const TreeContents& want);

}  // namespace testsupport
