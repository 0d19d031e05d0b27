/*
 * Runs 7-Zip and turns its printed text into sets and maps that tests can compare. The listing is
 * read as "Key = value" lines, where a new path closes the item before it; the damage report is
 * read from the error lines of a test run.
 */
#include "support/sevenzip_listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/tools.h"

namespace testsupport {

std::ostream& operator<<(std::ostream& out, const SevenZipItem& item) {
  return out << "{" << item.size << (item.isDir ? " dir " : " file ") << item.modified << "}";
}

std::map<std::string, SevenZipItem> SevenZipItems(const std::string& archive,
                                                  const std::vector<std::string>& switches) {
  std::vector<std::string> argv{"7z", "l", "-slt"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back(archive);
  // TZ=UTC makes the printed times independent of the machine's time zone.
  const auto result = RunTool(argv, {"TZ=UTC"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::map<std::string, SevenZipItem> out;
  // The dashes end the archive's own header block, which has a "Path = " line too; starting
  // earlier would list the archive as an item.
  const size_t start = result.output.find("----------");
  if (start == std::string::npos) return out;
  std::string path;
  SevenZipItem item;
  // Stores the item gathered so far and resets it, so a field absent from the next block cannot
  // keep the last one's value. The empty path before the first item stores nothing.
  auto flush = [&] {
    if (!path.empty()) out[path] = item;
    path.clear();
    item = SevenZipItem{};
  };
  size_t pos = start;
  while (pos < result.output.size()) {
    size_t end = result.output.find('\n', pos);
    if (end == std::string::npos) end = result.output.size();
    const std::string line = result.output.substr(pos, end - pos);
    pos = end + 1;
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
    };
    if (const char* v = value("Path = ")) {
      flush();
      path = v;
    } else if (const char* v = value("Size = ")) {
      item.size = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("Folder = ")) {
      item.isDir = v[0] == '+';
    } else if (const char* v = value("Attributes = ")) {
      if (v[0] == 'D') item.isDir = true;
    } else if (const char* v = value("Modified = ")) {
      // Keeps "YYYY-MM-DD hh:mm:ss", which is 19 characters, and drops any fraction of a second
      // after it.
      item.modified = std::string(v).substr(0, 19);
    }
  }
  flush();
  return out;
}

std::set<std::string> SevenZipDamagedItems(const std::string& archive) {
  // The exit code is not checked, because 7z exits with an error when it finds damage.
  const auto tested = RunTool({"7z", "t", archive});
  std::set<std::string> damaged;
  std::istringstream lines(tested.output + "\n" + tested.errors);
  for (std::string line; std::getline(lines, line);) {
    // For "ERROR: CRC Failed : sub/f2.txt" the separator is at 17, so the path starts at 20.
    const size_t colon = line.rfind(" : ");
    if (line.rfind("ERROR: ", 0) != 0 || colon == std::string::npos) continue;
    std::string path = line.substr(colon + 3);
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    damaged.insert(path);
  }
  return damaged;
}

}  // namespace testsupport
