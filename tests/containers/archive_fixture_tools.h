// Helpers of the tests of the archive-library loader, the open code, the streams and RAR
// comments: the library loaded once, outside tools run as fixture makers and oracles, and the
// item list of an archive as `7z l -slt` gives it. The archive bridge helpers use them too.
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
#include "support/sevenzip_listing.h"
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

using Item = testsupport::SevenZipItem;

// The items `7z l -slt` lists for the archive (the innermost listing: the items after the
// archive's own header block).
inline std::map<std::string, Item> SevenZipItems(const std::string& archive, const std::string& password = {}) {
  std::vector<std::string> switches;
  if (!password.empty()) switches.push_back("-p" + password);
  return testsupport::SevenZipItems(archive, switches);
}

}  // namespace archivefixture
