// Helpers of the tests of the archive-library loader, the open code, the streams and RAR
// comments: the library loaded once, outside tools run as fixture makers and oracles, and the
// item list of an archive as `7z l -slt` gives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace archivefixture {

inline std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }
inline std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

inline bool LibraryReady() {
  static const bool ready = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    if (g_archiveCodecs == nullptr || g_archiveCodecs->formats.empty()) LoadArchiveLibrary(0);
    return g_archiveCodecs != nullptr && !g_archiveCodecs->formats.empty();
  }();
  return ready;
}

#define REQUIRE_7Z_LIBRARY() \
  ASSERT_TRUE(::archivefixture::LibraryReady()) << "7z.so could not be loaded (install p7zip-full)"

// Runs a tool (optionally in `cwd`) and fails the test when it does not exit with 0.
inline void RunOk(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  std::vector<std::string> full = argv;
  if (!cwd.empty()) {
    full = {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
    full.insert(full.end(), argv.begin(), argv.end());
  }
  const auto result = testsupport::RunTool(full, {"TZ=UTC"});
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors << result.output;
}

struct Item {
  uint64_t size = 0;
  bool isDir = false;
  std::string modified;  // "YYYY-MM-DD hh:mm:ss" UTC, empty when the archive stores none
  bool operator==(const Item&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << "{" << item.size << (item.isDir ? " dir " : " file ") << item.modified << "}";
}

// The items `7z l -slt` lists for the archive (the innermost listing: the items after the
// archive's own header block).
inline std::map<std::string, Item> SevenZipItems(const std::string& archive, const std::string& password = {}) {
  std::vector<std::string> argv{"7z", "l", "-slt"};
  if (!password.empty()) argv.push_back("-p" + password);
  argv.push_back(archive);
  const auto result = testsupport::RunTool(argv, {"TZ=UTC"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::map<std::string, Item> out;
  const size_t start = result.output.find("----------");
  if (start == std::string::npos) return out;
  std::string path;
  Item item;
  auto flush = [&] {
    if (!path.empty()) out[path] = item;
    path.clear();
    item = Item{};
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
      item.modified = std::string(v).substr(0, 19);
    }
  }
  flush();
  return out;
}

}  // namespace archivefixture
