/*
 * Brings the listings of mdir, isoinfo, find and an in-memory tree into sets of path strings, so
 * that order does not matter when tests compare them. Each function strips or adds just what its
 * source needs to match the others' form.
 */
#include "support/tree_listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/directory_tree.h"
#include "platform/utf.h"
#include "support/tools.h"

namespace testsupport {

std::set<std::string> MdirList(const std::string& image) {
  const auto r = RunTool({"mdir", "-i", image, "-/", "-b", "::"});
  std::set<std::string> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // Other lines are skipped; "::/sub/a.txt" becomes "sub/a.txt".
    if (line.rfind("::/", 0) == 0) out.insert(line.substr(3));
  }
  return out;
}

std::set<std::string> IsoinfoJolietPaths(const std::string& image) {
  const auto listed = RunTool({"isoinfo", "-J", "-j", "iso8859-1", "-f", "-i", image});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  std::set<std::string> paths;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::string utf8;
    for (const unsigned char c : line) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        // Latin-1 values equal their code points, so two bytes are enough: E9 becomes C3 A9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    paths.insert(utf8);
  }
  return paths;
}

std::set<std::string> FindPathsBelowParent(const std::string& top) {
  const auto found = RunTool({"find", top});
  EXPECT_EQ(found.exitCode, 0) << found.errors;
  std::set<std::string> paths;
  // The cut keeps the slash: with top "/tmp/x/tree" it is 6, and "/tmp/x/tree/a" becomes
  // "/tree/a". A top without a slash leaves the lines whole.
  const size_t cut = top.rfind('/');
  std::istringstream lines(found.output);
  for (std::string line; std::getline(lines, line);) paths.insert(line.substr(cut == std::string::npos ? 0 : cut));
  return paths;
}

// Siblings are followed through nextEntry and subfolders by recursion. `prefix` is put directly
// before the name, so it must be empty or end in "/".
void ListTree(TreeFolder* folder, const std::string& prefix, std::set<std::string>* out) {
  for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    const std::string name = platform::Utf16ToUtf8(e->name);
    out->insert(prefix + name + (e->folder != nullptr ? "/" : ""));
    if (e->folder != nullptr) ListTree(e->folder, prefix + name + "/", out);
  }
}

}  // namespace testsupport
