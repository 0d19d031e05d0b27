/*
 * Loads a whole tree into memory as a sorted map, then compares two such maps in two passes:
 * wanted paths that are missing or differ, then paths nobody wanted.
 */
#include "support/tree_contents.h"

#include "support/fixture_tree.h"

namespace testsupport {

namespace fs = std::filesystem;

TreeContents ReadTree(const fs::path& root) {
  TreeContents contents;
  if (!fs::exists(root)) return contents;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(item.path(), root).generic_string();
    contents[rel] = item.is_directory() ? std::string("<dir>") : ReadFileBytes(item.path());
  }
  return contents;
}

// With got {a: "xy"} and want {a: "x", b: ""} the report is "differs a (2 bytes, want 1)" and
// "missing b", one per line.
std::string TreeDifference(const TreeContents& got, const TreeContents& want) {
  std::string report;
  for (const auto& [path, bytes] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      report += "missing " + path + "\n";
    } else if (it->second != bytes) {
      report += "differs " + path + " (" + std::to_string(it->second.size()) + " bytes, want " +
                std::to_string(bytes.size()) + ")\n";
    }
  }
  for (const auto& [path, bytes] : got) {
    if (!want.contains(path)) report += "extra " + path + "\n";
  }
  return report;
}

}  // namespace testsupport
