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

#include "archive_fixture_tools.h"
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

using archivefixture::U16;
using archivefixture::U8;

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

using archivefixture::RunOk;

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

// A stored zip (no compression) of `items` below `src`, with the byte in the middle of the file
// flipped: that lies in the stored data of the 3 MiB a/one.bin, whose CRC check then fails.
inline void MakeDamagedStoredZip(const fs::path& archive, const fs::path& src, const std::vector<std::string>& items) {
  std::vector<std::string> argv{"zip", "-q", "-0", archive.string()};
  argv.insert(argv.end(), items.begin(), items.end());
  RunOk(argv, src.string());
  std::string bytes = testsupport::ReadFileBytes(archive);
  bytes[bytes.size() / 2] ^= 0x55;
  testsupport::WriteFileBytes(archive, bytes);
}

// The library loaded and the source tree of MakeSourceTree made in src_, below a temporary
// folder that Out names files in.
class ArchiveSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_ARCHIVE_LIBRARY();
    src_ = dir_.path() / "src";
    fs::create_directories(src_);
    MakeSourceTree(src_);
  }
  fs::path Out(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  fs::path src_;
};

// Opens an archive as a document with its tree; fails the test when it does not open.
inline ImageDocument* OpenTree(const fs::path& archive, int* code = nullptr) {
  int local = -1;
  ImageDocument* doc = OpenArchiveDocument(U16(archive.string()), ARCHIVE_OPEN_TREE, 0, code ? code : &local);
  return doc;
}

using ListedItem = archivefixture::Item;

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
  return archivefixture::SevenZipItems(archive.string(), password);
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
