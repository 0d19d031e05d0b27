// Writing ISO 9660 / Joliet / UDF images from a tree added from disk, checked with the tools a
// user would trust: xorriso/osirrox (listing and extraction), isoinfo (descriptors, extents),
// 7z and udfinfo (UDF), pycdlib (a strict ISO 9660 parser), diff -r against the source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/iso9660/image_writer.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/path_tables.h"
#include "filesystems/iso9660/prepare_tree.h"
#include "iso_test_support.h"
#include "platform/event.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::ToolAvailable;

namespace {

constexpr uint64_t kSparseSize = 3000000000ull;  // 3 GB, made with truncate
constexpr size_t kDuplicateSize = 100 * 1024;

struct DocumentDeleter {
  void operator()(ImageDocument* doc) const {
    if (g_currentDocument == doc) g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
};
using DocumentPtr = std::unique_ptr<ImageDocument, DocumentDeleter>;

// The source tree of the acceptance list: nested and empty folders, empty, 1-byte and
// 32,769-byte files, three identical 100 KB files in different folders, blanks, accents, CJK,
// 100-character names and a folder whose directory passes one sector.
void MakeSourceTree(const fs::path& root, bool withSparseFile) {
  const std::string longName(96, 'n');
  for (const char* dir : {"nested/deeper/deepest", "empty folder", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "many"}) {
    fs::create_directories(root / dir);
  }
  fs::create_directories(root / (std::string(100, 'd')));
  using testsupport::MakeFileContents;
  using testsupport::WriteFileBytes;
  WriteFileBytes(root / "empty.txt", "");
  WriteFileBytes(root / "one.bin", "x");
  WriteFileBytes(root / "nested/deeper/deepest/sector plus one.bin", MakeFileContents("32769", 32769));
  const std::string duplicate = MakeFileContents("duplicate", kDuplicateSize);
  WriteFileBytes(root / "dup1.dat", duplicate);
  WriteFileBytes(root / "nested/dup2.dat", duplicate);
  WriteFileBytes(root / "caf\xC3\xA9/dup3.dat", duplicate);
  WriteFileBytes(root / "name with blanks.txt", MakeFileContents("blanks", 300));
  WriteFileBytes(root / "caf\xC3\xA9/cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65.txt", MakeFileContents("accent", 2048));
  WriteFileBytes(root / "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x96\x87\xE6\x9B\xB8.txt", MakeFileContents("cjk", 4097));
  WriteFileBytes(root / (longName + ".txt"), MakeFileContents("long", 5000));
  for (int i = 0; i < 40; ++i) {
    const std::string name = "a file with a fairly long name number " + std::to_string(i) + ".txt";
    WriteFileBytes(root / "many" / name, MakeFileContents(name, static_cast<size_t>(i * 37)));
  }
  if (withSparseFile) {
    ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(kSparseSize), (root / "sparse.bin").string()}).exitCode, 0);
  }
}

struct Options {
  const char* name;
  int isoOn;
  int isoLimit;
  int joliet;
  int jolietLimit;
  int udf;
};

DocumentPtr MakeDocument(const fs::path& source, const Options& o) {
  DocumentPtr doc(NewIsoDocument());
  if (!doc) return doc;
  g_currentDocument = doc.get();
  SetVolumeText(doc.get(), VOLUME_TEXT_LABEL, u"WRITER_TEST");
  doc->isoDisabled = o.isoOn ? 0 : 1;
  doc->isoNameLimit = o.isoLimit;
  doc->jolietLevel = o.joliet;
  doc->jolietNameLimit = o.jolietLimit;
  doc->udfEnabled = o.udf;
  g_lastErrorCode = 0;
  AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source.string()), &doc->rootEntry);
  EXPECT_EQ(g_lastErrorCode.load(), 0);
  // Adding a file of 4 GiB would switch to UDF only; the options under test are the user's.
  doc->isoDisabled = o.isoOn ? 0 : 1;
  doc->udfEnabled = o.udf;
  doc->jolietLevel = o.joliet;
  return doc;
}

// Writes the document to `image`; the job's result.
int WriteDocument(ImageDocument* doc, const fs::path& image) {
  doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(image.string()));
  EXPECT_NE(doc->outputFile, kNoFile);
  doc->outputFormat = 0;
  g_currentDocument = doc;
  const int result = BuildImageJob(nullptr);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  return result;
}

std::string PythonWithPycdlib() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (RunTool({python, "-c", "import pycdlib"}).exitCode == 0) return python;
  }
  return {};
}

// Regular files below root: relative path -> contents.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file() && item.file_size() < (uint64_t{1} << 30)) {
      files[fs::relative(item.path(), root).string()] = testsupport::ReadFileBytes(item.path());
    }
  }
  return files;
}

std::multiset<std::string> Contents(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> out;
  for (const auto& [path, bytes] : files) out.insert(bytes);
  return out;
}

size_t CountFolders(const fs::path& root) {
  size_t n = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) n += item.is_directory() ? 1 : 0;
  return n;
}

// The extracted tree equals the source: by name and bytes (diff -r) when the names survive, by
// folder count and the bytes of every file when the ISO 9660 names had to change.
void ExpectSameTree(const fs::path& source, const fs::path& extracted, bool namesPreserved, bool skipSparse) {
  if (namesPreserved && !skipSparse) {
    const auto diff = RunTool({"diff", "-r", source.string(), extracted.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
    return;
  }
  const auto sourceFiles = FilesBelow(source);
  const auto extractedFiles = FilesBelow(extracted);
  if (namesPreserved) {
    EXPECT_EQ(sourceFiles, extractedFiles);
  } else {
    EXPECT_EQ(Contents(sourceFiles), Contents(extractedFiles));
  }
  EXPECT_EQ(CountFolders(source), CountFolders(extracted));
}

class ImageWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xorriso", "isoinfo", "7z", "udfinfo", "diff", "truncate"}) {
      if (!ToolAvailable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (const char* old = std::getenv("VELMORABINDER_CONFIG_DIR")) oldConfig_ = old;
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    fs::create_directories(dir_.path() / "config");
    source_ = dir_.path() / "source";
    fs::create_directories(source_);
  }
  void TearDown() override {
    if (oldConfig_) {
      ::setenv("VELMORABINDER_CONFIG_DIR", oldConfig_->c_str(), 1);
    } else {
      ::unsetenv("VELMORABINDER_CONFIG_DIR");
    }
    g_currentDocument = nullptr;
  }

  void CheckIsoImage(const fs::path& image, const Options& o) {
    const uint64_t size = fs::file_size(image);
    const auto find = RunTool({"xorriso", "-indev", image.string(), "-find", "/"});
    EXPECT_EQ(find.exitCode, 0) << find.errors;
    std::string listed = find.output;
    for (char& c : listed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(listed.find("/nested/deeper/deepest"), std::string::npos) << find.output;

    const auto info = RunTool({"isoinfo", "-d", "-i", image.string()});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.output.find("Volume id: WRITER_TEST"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Volume size is: " + std::to_string(size / 2048)), std::string::npos) << info.output;

    const std::string python = PythonWithPycdlib();
    if (!python.empty()) {
      const auto parsed =
          RunTool({python, "-c", "import pycdlib,sys\ni=pycdlib.PyCdlib()\ni.open(sys.argv[1])\ni.close()", image.string()});
      EXPECT_EQ(parsed.exitCode, 0) << parsed.errors;
    }

    const fs::path out = dir_.path() / (std::string(o.name) + "-osirrox");
    const auto extract = RunTool({"xorriso", "-osirrox", "on", "-indev", image.string(), "-extract", "/", out.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.errors;
    const bool namesPreserved = o.joliet != 0 && o.jolietLimit >= 110;
    ExpectSameTree(source_, out, namesPreserved, false);
    fs::remove_all(out);
  }

  void CheckUdfImage(const fs::path& image, const Options& o, bool sparse) {
    const auto info = RunTool({"udfinfo", image.string()});
    EXPECT_EQ(info.exitCode, 0) << info.errors;
    EXPECT_NE(info.output.find("WRITER_TEST"), std::string::npos) << info.output;
    const fs::path out = dir_.path() / (std::string(o.name) + "-7z");
    const auto extract = RunTool({"7z", "x", "-tudf", "-y", "-o" + out.string(), image.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    if (sparse) {
      ASSERT_TRUE(fs::exists(out / "sparse.bin"));
      EXPECT_EQ(fs::file_size(out / "sparse.bin"), kSparseSize);
      const auto cmp = RunTool({"cmp", (source_ / "sparse.bin").string(), (out / "sparse.bin").string()});
      EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    }
    ExpectSameTree(source_, out, true, sparse);
    fs::remove_all(out);
  }

  TempDir dir_;
  fs::path source_;
  std::optional<std::string> oldConfig_;
};

// Every option set the property page offers, each image checked by every tool that reads it.
TEST_F(ImageWriterTest, EachOptionSetGivesAnImageTheToolsReadBack) {
  MakeSourceTree(source_, false);
  const Options sets[] = {
      {"iso12", 1, 12, 0, 64, 0},      {"iso30", 1, 30, 0, 64, 0},     {"iso221", 1, 221, 0, 64, 0},
      {"joliet64", 1, 221, 3, 64, 0}, {"joliet110", 1, 221, 3, 110, 0}, {"udf", 1, 221, 3, 110, 1},
  };
  for (const Options& o : sets) {
    SCOPED_TRACE(o.name);
    RecordingServices services;
    DocumentPtr doc = MakeDocument(source_, o);
    ASSERT_TRUE(doc);
    const fs::path image = dir_.path() / (std::string(o.name) + ".iso");
    ASSERT_EQ(WriteDocument(doc.get(), image), 1) << g_lastErrorCode.load();
    EXPECT_EQ(fs::file_size(image), static_cast<uint64_t>(g_nextLayoutLba) * 2048);
    CheckIsoImage(image, o);
    if (o.udf) CheckUdfImage(image, o, false);
    fs::remove(image);
  }
}

// UDF only, with a 3 GB sparse file: too large for nothing, but far past any 32-bit ISO field.
TEST_F(ImageWriterTest, UdfOnlyImageHoldsLargeFile) {
  MakeSourceTree(source_, true);
  const Options o{"udfonly", 0, 221, 0, 127, 1};
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, o);
  ASSERT_TRUE(doc);
  const fs::path image = dir_.path() / "udfonly.iso";
  ASSERT_EQ(WriteDocument(doc.get(), image), 1) << g_lastErrorCode.load();
  EXPECT_EQ(fs::file_size(image), static_cast<uint64_t>(g_nextLayoutLba) * 2048);
  // No ISO 9660 tree: no primary descriptor at sector 16.
  EXPECT_EQ(RunTool({"isoinfo", "-d", "-i", image.string()}).output.find("Volume id: WRITER_TEST"), std::string::npos);
  CheckUdfImage(image, o, true);
}

// An opened image written again: the data comes from the source image's sectors, the opened
// descriptor keeps its texts, and the new image extracts to the same tree.
TEST_F(ImageWriterTest, OpenedImageWrittenAgainKeepsItsFilesAndTexts) {
  MakeSourceTree(source_, false);
  const fs::path original = dir_.path() / "original.iso";
  const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-V", "OPENED", "-publisher",
                             "SOME PUBLISHER", "-o", original.string(), source_.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  RecordingServices services;
  int code = 0;
  fstest::DocumentPtr doc = fstest::OpenImage(original, &code);
  ASSERT_TRUE(doc) << code;
  doc->jolietNameLimit = 110;
  const fs::path image = dir_.path() / "rewritten.iso";
  ASSERT_EQ(WriteDocument(doc.get(), image), 1) << g_lastErrorCode.load();
  const auto info = RunTool({"isoinfo", "-d", "-i", image.string()});
  EXPECT_NE(info.output.find("Volume id: OPENED"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Publisher id: SOME PUBLISHER"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Volume size is: " + std::to_string(fs::file_size(image) / 2048)), std::string::npos);
  const fs::path out = dir_.path() / "rewritten-out";
  const auto extract = RunTool({"xorriso", "-osirrox", "on", "-indev", image.string(), "-extract", "/", out.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.errors;
  ExpectSameTree(source_, out, true, false);
  g_currentDocument = nullptr;
}

// A session appended behind an earlier one starts its system area at the disc's next writable
// address, and files of the earlier session keep their sectors instead of being written again.
TEST_F(ImageWriterTest, AppendedSessionKeepsEarlierFilesWhereTheyAre) {
  MakeSourceTree(source_, false);
  const fs::path original = dir_.path() / "session1.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-o", original.string(),
                     source_.string()})
                .exitCode,
            0);
  RecordingServices services;
  int code = 0;
  fstest::DocumentPtr doc = fstest::OpenImage(original, &code);
  ASSERT_TRUE(doc) << code;
  g_currentDocument = doc.get();
  doc->writeToVirtualImage = 1;
  doc->discSession.appendToDisc = 1;
  doc->discSession.sessionsOnDisc = 1;
  doc->discSession.nextWritableAddress = 30000;
  g_lastErrorCode = 0;
  FreeWriterState(doc.get());
  ASSERT_EQ(PrepareTreeForWriting(doc.get(), nullptr), 1);
  ComputePathTableSectors();
  SetSessionStartLba(doc.get());
  PlanImageLayout(doc.get(), nullptr, -1);
  EXPECT_EQ(g_lastErrorCode.load(), 0);
  EXPECT_EQ(g_layoutStartLba, 30000);
  EXPECT_EQ(g_plannedStructures.primaryDescriptor, 30016);
  EXPECT_TRUE(g_plannedFileRuns.empty());
  size_t files = 0;
  for (const auto& [path, entry] : fstest::CollectTree(doc.get())) {
    if (entry->IsDirectory() || entry->size == 0) continue;
    ++files;
    EXPECT_EQ(entry->dataLba, entry->lba) << path;
    EXPECT_LT(entry->lba, 30000u) << path;
  }
  EXPECT_GT(files, 40u);
  doc->writeToVirtualImage = 0;
  SetSessionStartLba(doc.get());
  EXPECT_EQ(g_sessionStartLba, 0);
  g_currentDocument = nullptr;
}

// Sector addresses of the fixed structures, read from the written bytes.
TEST_F(ImageWriterTest, DescriptorsAndPathTablesSitWhereThePlanPutsThem) {
  fs::create_directories(source_ / "B");
  fs::create_directories(source_ / "A");
  for (int udf : {0, 1}) {
    SCOPED_TRACE(udf);
    RecordingServices services;
    DocumentPtr doc = MakeDocument(source_, {"plain", 1, 221, 3, 110, udf});
    const fs::path image = dir_.path() / "plain.iso";
    ASSERT_EQ(WriteDocument(doc.get(), image), 1);
    const std::string bytes = testsupport::ReadFileBytes(image);
    auto sector = [&](int lba) { return bytes.substr(static_cast<size_t>(lba) * 2048, 2048); };
    EXPECT_EQ(sector(16).substr(0, 7), std::string("\x01" "CD001\x01", 7));
    EXPECT_EQ(sector(17).substr(0, 7), std::string("\x02" "CD001\x01", 7));
    EXPECT_EQ(sector(17).substr(88, 3), "\x25\x2F\x45");
    EXPECT_EQ(sector(18).substr(0, 7), std::string("\xFF" "CD001\x01", 7));
    const int marker = udf ? 22 : 19;
    if (udf) {
      EXPECT_EQ(sector(19).substr(1, 5), "BEA01");
      EXPECT_EQ(sector(20).substr(1, 5), "NSR02");
      EXPECT_EQ(sector(21).substr(1, 5), "TEA01");
    }
    EXPECT_EQ(sector(marker).substr(0, 10), std::string("KORVENTAL\0", 10));
    const std::string pvd = sector(16);
    const auto* p = reinterpret_cast<const uint8_t*>(pvd.data());
    const uint32_t typeL = GetLe32(p + 140);
    if (!udf) {
      EXPECT_EQ(typeL, 20u);
    }
    EXPECT_EQ(GetBe32(p + 148), typeL + 2);  // one sector of records, rounded up to two
    // Type L: the root, then A and B by name whatever their order in the tree, parent 1.
    const std::string table = sector(static_cast<int>(typeL));
    EXPECT_EQ(table.substr(0, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(table.substr(6, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(table[10], 1);
    EXPECT_EQ(table.substr(16, 4), std::string("\x01\x00" "A\x00", 4));
    EXPECT_EQ(table[20], 1);
    EXPECT_EQ(table.substr(26, 4), std::string("\x01\x00" "B\x00", 4));
    EXPECT_EQ(GetBothEndian32(p + 80), fs::file_size(image) / 2048);
  }
}

// Identical files share one extent, and the image is their size smaller than without detection.
TEST_F(ImageWriterTest, IdenticalFilesShareOneExtent) {
  MakeSourceTree(source_, false);
  std::map<int, uint64_t> sizes;
  for (int optimize : {0, 1}) {
    RecordingServices services;
    DocumentPtr doc = MakeDocument(source_, {"dups", 1, 221, 3, 110, 0});
    doc->optimizeDuplicates = optimize;
    const fs::path image = dir_.path() / ("dups" + std::to_string(optimize) + ".iso");
    ASSERT_EQ(WriteDocument(doc.get(), image), 1);
    sizes[optimize] = fs::file_size(image);
    const auto listing = RunTool({"isoinfo", "-l", "-i", image.string()});
    ASSERT_EQ(listing.exitCode, 0);
    std::set<std::string> extents;
    const std::regex line(R"(\[\s*(\d+)\s+\d+\]\s+DUP\d\.DAT)");
    for (auto it = std::sregex_iterator(listing.output.begin(), listing.output.end(), line);
         it != std::sregex_iterator(); ++it) {
      extents.insert((*it)[1].str());
    }
    EXPECT_EQ(extents.size(), optimize ? 1u : 3u) << listing.output;
  }
  EXPECT_EQ(sizes[0] - sizes[1], 2 * kDuplicateSize);
}

// With "TimeFixed" set, the same tree gives the same bytes every time (UDF included, whose
// volume set identifier otherwise carries a clock).
TEST_F(ImageWriterTest, FixedTimeGivesByteIdenticalImages) {
  MakeSourceTree(source_, false);
  ASSERT_TRUE(RegSetDword(u"TimeFixed", 1700000000));
  std::vector<std::string> images;
  for (int run = 0; run < 2; ++run) {
    RecordingServices services;
    DocumentPtr doc = MakeDocument(source_, {"fixed", 1, 221, 3, 110, 1});
    const fs::path image = dir_.path() / ("fixed" + std::to_string(run) + ".iso");
    ASSERT_EQ(WriteDocument(doc.get(), image), 1);
    images.push_back(testsupport::ReadFileBytes(image));
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  EXPECT_TRUE(images[0] == images[1]);
}

// ISO 9660 records hold 32-bit sizes: with ISO 9660 and UDF both on, a file of 4 GiB or more is
// refused with a message and nothing is written, instead of getting a wrapped size.
TEST_F(ImageWriterTest, FileOf4GiBWithIso9660OnIsRefusedBeforeWriting) {
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"big", 1, 221, 3, 110, 1});
  ASSERT_NE(NewFileEntry(doc.get(), doc->rootFolder, u"huge.bin", (uint64_t{1} << 32) + 1, 0), nullptr);
  const fs::path image = dir_.path() / "big.iso";
  EXPECT_EQ(WriteDocument(doc.get(), image), 0);
  EXPECT_NE(g_lastErrorCode.load(), 0);
  EXPECT_EQ(fs::file_size(image), 0u);
  bool told = false;
  for (const std::string& call : services.Calls()) told |= call.find("4GB") != std::string::npos;
  EXPECT_TRUE(told);
}

// Folder numbers in the path tables are 16-bit: 65,536 folders are refused with a message and
// nothing is written; the same tree written as UDF only is fine (no path tables).
TEST_F(ImageWriterTest, MoreThan65535FoldersAreRefusedBeforeWriting) {
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"folders", 1, 221, 0, 64, 0});
  TreeFolder* parent = doc->rootFolder;
  for (int i = 0; i < 65535; ++i) {
    if (i % 1000 == 0) {
      TreeEntry* group = NewFolderEntry(doc.get(), doc->rootFolder, u"G" + platform::Utf8ToUtf16(std::to_string(i)));
      ASSERT_NE(group, nullptr);
      parent = group->folder;
    }
    ASSERT_NE(NewFolderEntry(doc.get(), parent, u"F" + platform::Utf8ToUtf16(std::to_string(i))), nullptr);
  }
  const fs::path image = dir_.path() / "folders.iso";
  EXPECT_EQ(WriteDocument(doc.get(), image), 0);
  EXPECT_NE(g_lastErrorCode.load(), 0);
  EXPECT_EQ(fs::file_size(image), 0u);
  bool told = false;
  for (const std::string& call : services.Calls()) told |= call.find("65,535") != std::string::npos;
  EXPECT_TRUE(told);
}

// The progress display learns the image size first, sees every byte of an ISO 9660 image go
// by, and hears the end; a cancel during a file's data ends the job with code 1.
TEST_F(ImageWriterTest, ProgressCountsEveryByteAndCancelStopsTheData) {
  MakeSourceTree(source_, false);
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    RecordingServices services;
    DocumentPtr doc = MakeDocument(source_, {"progress", 1, 221, 3, 110, 0});
    const fs::path image = dir_.path() / "progress.iso";
    doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(image.string()));
    platform::Event cancelEvent(platform::Event::ResetMode::kAuto);
    ProgressCallbacks callbacks;
    uint64_t total = 0;
    uint64_t done = 0;
    int finished = -1;
    callbacks.SetTotal = [&](uint64_t bytes) { total = bytes; };
    callbacks.AddDone = [&](uint64_t bytes) { done += bytes; };
    callbacks.Finished = [&](int code) { finished = code; };
    callbacks.SetItem = [&](std::u16string_view item) {
      if (cancel && item == u"sector plus one.bin") cancelEvent.Set();
    };
    callbacks.cancelEvent = &cancelEvent;
    callbacks.document = doc.get();
    const int result = BuildImageJob(&callbacks);
    CloseHandleSafe(doc->outputFile);
    doc->outputFile = kNoFile;
    EXPECT_EQ(callbacks.document.load(), nullptr);
    if (cancel) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
      EXPECT_EQ(finished, ERR_CANCELLED);
      EXPECT_LT(fs::file_size(image), total);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(finished, 0);
      EXPECT_EQ(total, fs::file_size(image));
      EXPECT_EQ(done, total);
    }
  }
}

// In console mode the job prints its own progress: the optimizing header, then the writing
// header, counting up to 100%.
TEST_F(ImageWriterTest, ConsoleModePrintsProgressToTheEnd) {
  MakeSourceTree(source_, false);
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"console", 1, 221, 3, 110, 0});
  g_consoleMode = true;
  const int result = WriteDocument(doc.get(), dir_.path() / "console.iso");
  g_consoleMode = false;
  EXPECT_EQ(result, 1);
  const std::string out = services.ConsoleOutput();
  const size_t scanning = out.find("Scanning and optimizing files");
  const size_t writing = out.find("Writing archive");
  ASSERT_NE(scanning, std::string::npos) << out;
  ASSERT_NE(writing, std::string::npos) << out;
  EXPECT_LT(scanning, writing);
  EXPECT_NE(out.find("100%", writing), std::string::npos) << out;
}

// A failure while the layout is planned (here: identical-file detection cannot open a file that
// vanished after it was added) ends the job before the first sector is written.
TEST_F(ImageWriterTest, PlanningFailureWritesNothing) {
  testsupport::WriteFileBytes(source_ / "twin a.bin", testsupport::MakeFileContents("twin a", 10000));
  testsupport::WriteFileBytes(source_ / "twin b.bin", testsupport::MakeFileContents("twin b", 10000));
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"vanished", 1, 221, 3, 110, 0});
  fs::remove(source_ / "twin b.bin");
  const fs::path image = dir_.path() / "vanished.iso";
  EXPECT_EQ(WriteDocument(doc.get(), image), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_SOURCE_OPEN_FAILED);
  EXPECT_EQ(fs::file_size(image), 0u);
}

// A write that fails part-way is a failure, never a short image reported as success.
TEST_F(ImageWriterTest, FailedOutputWriteFailsTheJob) {
  MakeSourceTree(source_, false);
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"full", 1, 221, 3, 110, 0});
  doc->outputFile = platform::OpenFile(u"/dev/full", platform::OpenMode::kReadWrite);
  ASSERT_NE(doc->outputFile, kNoFile);
  EXPECT_EQ(BuildImageJob(nullptr), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_WRITE_FAILED);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
}

// A source file that changed size since it was added stops the write with "File size changed."
TEST_F(ImageWriterTest, SourceThatChangedSizeStopsTheWrite) {
  MakeSourceTree(source_, false);
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"changed", 1, 221, 3, 110, 0});
  testsupport::WriteFileBytes(source_ / "one.bin", "now longer");
  const fs::path image = dir_.path() / "changed.iso";
  EXPECT_EQ(WriteDocument(doc.get(), image), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_SOURCE_READ_FAILED);
  bool told = false;
  for (const std::string& call : services.Calls()) told |= call.find("File size changed.") != std::string::npos;
  EXPECT_TRUE(told);
}

// The writer follows the plan exactly: a plan whose end disagrees with what the steps write
// (as when a file is skipped) ends with an error, not with an image reported as complete.
TEST_F(ImageWriterTest, WriterRefusesAnImageThatMissesThePlannedEnd) {
  MakeSourceTree(source_, false);
  RecordingServices services;
  DocumentPtr doc = MakeDocument(source_, {"plan", 1, 221, 3, 110, 0});
  const fs::path image = dir_.path() / "plan.iso";
  doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(image.string()));
  g_lastErrorCode = 0;
  FreeWriterState(doc.get());
  ASSERT_EQ(PrepareTreeForWriting(doc.get(), nullptr), 1);
  ComputePathTableSectors();
  PlanImageLayout(doc.get(), nullptr, -1);
  ASSERT_EQ(BuildPathTables(doc.get()), 1);
  ASSERT_GE(g_plannedFileRuns.size(), 2u);
  // A file whose planned run is one sector longer than its data: every later position is off.
  g_plannedFileRuns[0].sectors += 1;
  EXPECT_EQ(WriteImage(doc.get(), nullptr), -1);
  EXPECT_NE(g_lastErrorCode.load(), 0);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
}

}  // namespace
