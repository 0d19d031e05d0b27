#include "support/tree_listing.h"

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
    if (line.rfind("::/", 0) == 0) out.insert(line.substr(3));
  }
  return out;
}

void ListTree(TreeFolder* folder, const std::string& prefix, std::set<std::string>* out) {
  for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
    const std::string name = platform::Utf16ToUtf8(e->name);
    out->insert(prefix + name + (e->folder != nullptr ? "/" : ""));
    if (e->folder != nullptr) ListTree(e->folder, prefix + name + "/", out);
  }
}

}  // namespace testsupport
