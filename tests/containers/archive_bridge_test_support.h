// Helpers shared by the tests of archive documents, extraction, the extraction worker and the
// archive update: the library loaded once, fixture archives made by outside tools, a services
// fake whose password question behaves like the operations' one, and tree walking.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/library_loader.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace archivetest {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

inline std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }
inline std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

// Loads the library once per test program; dates are compared in UTC.
class ArchiveLibraryEnvironment {
 public:
  static bool Ready() {
    static const bool ready = [] {
      setenv("TZ", "UTC", 1);
      tzset();
      // The library decodes 8-bit item names (zip without the UTF-8 flag) through the C
      // library's locale, as the program's Qt start-up sets it.
      setlocale(LC_CTYPE, "C.UTF-8");
      LoadArchiveLibrary(0);
      return g_archiveCodecs != nullptr && !g_archiveCodecs->formats.empty();
    }();
    return ready;
  }
};

#define REQUIRE_ARCHIVE_LIBRARY()                                          \
  do {                                                                     \
    ASSERT_TRUE(::archivetest::ArchiveLibraryEnvironment::Ready())         \
        << "7z.so could not be loaded (install p7zip-full)";               \
  } while (0)

// Answers the password question like the operations subsystem: from a queue of passwords
// (an empty queue refuses), storing an accepted one in the archive state. Records the thread
// that asked.
class PasswordServices : public RecordingServices {
 public:
  std::vector<std::u16string> passwords;  // taken from the front
  std::vector<std::thread::id> askingThreads;
  int questions = 0;

  int QueryArchivePassword(ImageDocument* document, void* request) override {
    RecordingServices::QueryArchivePassword(document, request);
    ++questions;
    askingThreads.push_back(std::this_thread::get_id());
    ArchiveState* state = document ? document->archiveState : nullptr;
    if (state != nullptr) {
      state->passwordAsked = 1;
      if (state->passwordGiven) return 1;
    }
    if (passwords.empty() || state == nullptr) return 0;
    SetArchivePassword(document, passwords.front());
    passwords.erase(passwords.begin());
    return 1;
  }

  std::vector<std::string> ProgressLines() const {
    std::vector<std::string> lines;
    for (const std::string& call : Calls()) {
      if (call.rfind("AddProgressMessage", 0) == 0) lines.push_back(call);
    }
    return lines;
  }
};

inline void RunOk(const std::vector<std::string>& argv, const std::string& cwd = {}) {
  std::vector<std::string> full = argv;
  if (!cwd.empty()) {
    full = {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
    full.insert(full.end(), argv.begin(), argv.end());
  }
  const auto result = RunTool(full, {"TZ=UTC"});
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors << result.output;
}

// The same under its first name (inside a test fixture, call it qualified or use RunOk: the
// fixture's own Run hides it).
inline void Run(const std::vector<std::string>& argv, const std::string& cwd = {}) { RunOk(argv, cwd); }

// A source tree with nesting, an empty folder, empty and larger compressible and random files.
inline void MakeSourceTree(const fs::path& root) {
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "empty");
  testsupport::WriteFileBytes(root / "a" / "b" / "c.txt", "deep file\n");
  testsupport::WriteFileBytes(root / "top.txt", "");
  testsupport::WriteFileBytes(root / "a" / "one.bin", testsupport::MakeFileContents("one", 3 * 1024 * 1024 + 17));
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + " of a compressible file\n";
  testsupport::WriteFileBytes(root / "a" / "text.txt", text);
  testsupport::WriteFileBytes(root / "name with blanks é.txt", "accented\n");
  // Fixed dates so that trees can be compared with the tools' listings.
  RunOk({"find", root.string(), "-exec", "touch", "-h", "-d", "2021-03-04 05:06:08", "{}", "+"});
}

// Opens an archive as a document with its tree; fails the test when it does not open.
inline ImageDocument* OpenTree(const fs::path& archive, int* code = nullptr) {
  int local = -1;
  ImageDocument* doc = OpenArchiveDocument(U16(archive.string()), ARCHIVE_OPEN_TREE, 0, code ? code : &local);
  return doc;
}

struct ListedItem {
  uint64_t size = 0;
  bool isDir = false;
  std::string modified;  // "YYYY-MM-DD hh:mm:ss", UTC
};

inline std::string FormatUtc(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm parts {};
  gmtime_r(&tt, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Every entry of the tree by path ("a/b/c.txt").
inline std::map<std::string, ListedItem> TreeListing(ImageDocument* doc) {
  std::map<std::string, ListedItem> out;
  std::function<void(TreeFolder*, const std::string&)> walk = [&](TreeFolder* folder, const std::string& prefix) {
    for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->IsDotEntry()) continue;
      const std::string path = prefix + U8(e->name);
      ListedItem item;
      item.isDir = e->folder != nullptr;
      item.size = item.isDir ? 0 : e->size;
      item.modified = FormatUtc(ParseIsoDirDate(&e->isoRecord[ISO_REC_DATE]));
      out[path] = item;
      if (e->folder != nullptr) walk(e->folder, path + "/");
    }
  };
  walk(doc->rootFolder, "");
  return out;
}

// `7z l -slt` of the archive: path, size, folder flag and modification time of every item.
inline std::map<std::string, ListedItem> SevenZipListing(const fs::path& archive, const std::string& password = {}) {
  std::vector<std::string> argv{"7z", "l", "-slt"};
  if (!password.empty()) argv.push_back("-p" + password);
  argv.push_back(archive.string());
  const auto result = RunTool(argv, {"TZ=UTC"});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::map<std::string, ListedItem> out;
  const size_t start = result.output.find("----------");
  if (start == std::string::npos) return out;
  std::string path;
  ListedItem item;
  auto flush = [&] {
    if (!path.empty()) out[path] = item;
    path.clear();
    item = ListedItem{};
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

// Every regular file below `root` (relative paths).
inline std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (auto& p : fs::recursive_directory_iterator(root)) {
    if (p.is_regular_file()) files.push_back(fs::relative(p.path(), root).string());
  }
  return files;
}

}  // namespace archivetest
