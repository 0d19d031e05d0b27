// The extraction worker and its cache against `7z x -so`: random byte ranges of items equal the
// same slices of the tool's output; cached ranges and solid archives are not extracted again; a
// failed item fails the read instead of reading as zeros; cache files have no name and mode
// 0600; the worker's password question is asked on the requesting thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "containers/archive/extraction_worker.h"
#include "core/files.h"
#include "core/messages.h"
#include "filesystems/iso9660/build_image_job.h"
#include "tests/containers/archive_bridge_test_support.h"

namespace {

using namespace archivetest;

// Clears the global error code before the base fixture sets up its sources, and holds the services
// that answer password questions.
class ExtractionWorkerTest : public ArchiveSourceTest {
 protected:
  void SetUp() override {
    g_lastErrorCode = 0;
    ArchiveSourceTest::SetUp();
  }

  // Counts the extractions started for the document, which shows whether a read came from the
  // cache. Before a request exists the count is 0.
  static uint64_t ExtractCalls(ImageDocument* doc) {
    return doc->archiveState->request ? doc->archiveState->request->extractCalls : 0;
  }

  PasswordServices services_;
};

// Arguments for the archivers, run from inside the source folder; "a" is a folder and brings its
// whole content along.
const std::vector<std::string> kItems{"a", "empty", "top.txt", "name with blanks é.txt"};

// Takes the head by value, so the caller's list stays as it was and the items follow the command's
// own arguments.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Gives -1 for a path that is not in the tree, so tests can tell it from item 0.
int ItemOf(ImageDocument* doc, const std::u16string& path) {
  TreeEntry* entry = FindEntryByPath(doc, nullptr, path);
  return entry != nullptr ? entry->archiveItem : -1;
}

TEST_F(ExtractionWorkerTest, RandomRangesEqualSevenZipOutput) {
  struct Case {
    const char* file;
    std::vector<std::string> command;
    const char* toolFile;  // what `7z x -so` reads the items from
  };
  // "OUT" is a placeholder for the archive's full path, known only once the fixture's folder
  // exists. A null toolFile means that the tool reads the same file that is opened.
  const std::vector<Case> cases{
      {"t.zip", With({"zip", "-q", "-r", "OUT"}, kItems), nullptr},
      {"s.7z", With({"7z", "a", "-bd", "-ms=on", "OUT"}, kItems), nullptr},
      {"v.7z", With({"7z", "a", "-bd", "-v300k", "OUT"}, kItems), "v.7z.001"},
      {"t.tar.bz2", With({"tar", "cjf", "OUT"}, kItems), "t.tar"},
  };
  const std::vector<std::string> files{"a/one.bin", "a/text.txt", "a/b/c.txt", "top.txt", "name with blanks é.txt"};
  // A fixed seed repeats the same ranges, so a failure can be reproduced.
  std::mt19937_64 random(20240601);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path archive = Out(c.file);
    std::vector<std::string> command = c.command;
    for (auto& arg : command) {
      if (arg == "OUT") arg = archive.string();
    }
    RunOk(command, src_.string());
    fs::path opened = archive;
    fs::path toolFile = archive;
    if (c.toolFile != nullptr) toolFile = Out(c.toolFile);
    // With -v the tool writes numbered volumes and no plain v.7z, so the document is opened from
    // the first volume.
    if (std::string(c.file) == "v.7z") opened = toolFile;
    // For a .tar.bz2 the tool would list only the inner tar, so it gets an unpacked copy. The
    // paths are passed as $0 and $1, which spares quoting them inside the script.
    if (std::string(c.file) == "t.tar.bz2") RunOk({"sh", "-c", "bzip2 -dc \"$0\" > \"$1\"", archive.string(), toolFile.string()});

    std::map<std::string, std::string> expected;
    for (const std::string& file : files) {
      const auto out = RunTool({"7z", "x", "-so", toolFile.string(), file});
      ASSERT_EQ(out.exitCode, 0) << out.errors;
      expected[file] = out.output;
    }
    ImageDocument* doc = OpenTree(opened);
    ASSERT_NE(doc, nullptr);
    std::vector<char> buffer(3 * 1024 * 1024);
    for (int i = 0; i < 100; ++i) {
      const std::string& file = files[random() % files.size()];
      const std::string& bytes = expected[file];
      const uint64_t size = bytes.size();
      // Offsets run up to an eighth past the end: for a size of 80 they are 0 to 90, so reads at
      // and beyond the end are covered too.
      const uint64_t offset = size == 0 ? random() % 4 : random() % (size + size / 8 + 1);
      // Each third read may be nearly 3 MB long, the others stay below 5000 bytes; a length of 0
      // can occur.
      const uint64_t length = random() % (i % 3 == 0 ? buffer.size() : 5000);
      const int item = ItemOf(doc, U16(file));
      ASSERT_GE(item, 0) << file;
      const int32_t got = ReadArchiveItemData(doc, item, buffer.data(), offset, length);
      // The guard is needed because substr throws for a start beyond the end. It also clips:
      // offset 75 and length 20 in 80 bytes give 5.
      const std::string want = offset >= size ? std::string() : bytes.substr(offset, length);
      // Must stop the test on a mismatch, since a negative count would turn into a huge length in
      // the next line.
      ASSERT_EQ(got, static_cast<int32_t>(want.size())) << file << " @" << offset << "+" << length;
      EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), want) << file << " @" << offset;
    }
    FreeImageDocument(doc);  // also ends the sleeping worker
  }
}

TEST_F(ExtractionWorkerTest, CachedRangesAreNotExtractedAgain) {
  const fs::path archive = Out("n.zip");
  RunOk(With({"zip", "-q", "-r", archive.string()}, kItems), src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  // Only in an archive that is not solid does each item cost its own extraction, which the counts
  // below rely on.
  ASSERT_EQ(doc->archiveState->solid, 0);
  const int one = ItemOf(doc, u"a/one.bin");
  const int text = ItemOf(doc, u"a/text.txt");
  char buffer[64];
  // The first read starts in the middle, yet the later reads before and after it add no call: the
  // one extraction kept the whole item.
  ASSERT_EQ(ReadArchiveItemData(doc, one, buffer, 1500000, 10), 10);
  EXPECT_EQ(ExtractCalls(doc), 1u);
  ASSERT_EQ(ReadArchiveItemData(doc, one, buffer, 5, 60), 60);
  // The item is 3 MB + 17 bytes long, so a read of 60 bytes from 3 MB + 10 is cut to 7.
  ASSERT_EQ(ReadArchiveItemData(doc, one, buffer, 3 * 1024 * 1024 + 10, 60), 7);
  EXPECT_EQ(ExtractCalls(doc), 1u);
  // Another item has not been extracted yet and raises the count by one.
  ASSERT_EQ(ReadArchiveItemData(doc, text, buffer, 0, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), "line 0 of ");
  EXPECT_EQ(ExtractCalls(doc), 2u);
  EXPECT_EQ(ReadArchiveItemData(doc, one, buffer, 3 * 1024 * 1024 + 17, 10), 0);  // at the end
  FreeImageDocument(doc);
}

TEST_F(ExtractionWorkerTest, SolidArchiveIsExtractedOnce) {
  const fs::path archive = Out("s.7z");
  RunOk(With({"7z", "a", "-bd", "-ms=on", archive.string()}, kItems), src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->archiveState->solid, 1);
  char buffer[16];
  // The items are read from their start in a mixed order; the first read must already have cached
  // the others.
  for (const char16_t* path : {u"a/b/c.txt", u"a/one.bin", u"a/text.txt", u"name with blanks é.txt"}) {
    EXPECT_GT(ReadArchiveItemData(doc, ItemOf(doc, path), buffer, 0, sizeof buffer), 0);
  }
  EXPECT_EQ(ExtractCalls(doc), 1u);
  FreeImageDocument(doc);
}

TEST_F(ExtractionWorkerTest, FailedItemFailsInsteadOfReadingZeros) {
  const fs::path archive = Out("stored.zip");
  // Asserts inside the helper end only the helper, so this wrapper is needed to end the test as
  // well. Of the two items, a/one.bin is damaged and a/b/c.txt is left sound.
  ASSERT_NO_FATAL_FAILURE(MakeDamagedStoredZip(archive, src_, {"a/one.bin", "a/b/c.txt"}));
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  std::vector<char> buffer(4096);
  const int one = ItemOf(doc, u"a/one.bin");
  // The checksum can be judged only once the whole item is unpacked, so the read fails even if its
  // own range holds good bytes.
  EXPECT_EQ(ReadArchiveItemData(doc, one, buffer.data(), 3 * 1024 * 1024, 4096), -1);
  // The item's own loss, not the archive's: its reader names it with the library's verdict.
  EXPECT_EQ(g_lastErrorCode.load(), ERR_IMAGE_READ_FAILED);
  EXPECT_EQ(GetLastErrorText(), u"CRC failed!");
  // Code and text are both cleared, so the second failure has to report them anew without
  // extracting again.
  g_lastErrorCode = 0;
  SetLastErrorText(nullptr);
  const uint64_t calls = ExtractCalls(doc);
  EXPECT_EQ(ReadArchiveItemData(doc, one, buffer.data(), 3 * 1024 * 1024, 4096), -1);
  EXPECT_EQ(ExtractCalls(doc), calls);  // never retried
  EXPECT_EQ(g_lastErrorCode.load(), ERR_IMAGE_READ_FAILED);
  EXPECT_EQ(GetLastErrorText(), u"CRC failed!");
  g_lastErrorCode = 0;
  // The sound item still reads.
  EXPECT_EQ(ReadArchiveItemData(doc, ItemOf(doc, u"a/b/c.txt"), buffer.data(), 0, 4096), 10);
  // The ten bytes include the line feed, so this is the whole file although 4096 bytes were asked
  // for.
  EXPECT_EQ(std::string(buffer.data(), 10), "deep file\n");
  FreeImageDocument(doc);
}

TEST_F(ExtractionWorkerTest, CacheFilesHaveNoNameAndMode0600) {
  const fs::path archive = Out("c.zip");
  // The archive holds a single file, which is why the read below can use item 0 without a lookup.
  RunOk({"zip", "-q", archive.string(), "a/one.bin"}, src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  char buffer[8];
  // The cache file is checked only after a read, as it is the read that fills it.
  ASSERT_EQ(ReadArchiveItemData(doc, 0, buffer, 0, sizeof buffer), 8);
  const FileHandle cache = doc->archiveState->tempCache->files[0];
  ASSERT_NE(cache, kNoFile);
  struct stat st {};
  ASSERT_EQ(fstat(cache, &st), 0);
  // No links means the file was unlinked while open: no other process can open it by name, and its
  // space is freed when the last handle closes.
  EXPECT_EQ(st.st_nlink, 0u);
  // The mask removes the file type bits, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FreeImageDocument(doc);
}

TEST_F(ExtractionWorkerTest, PasswordIsAskedOnTheRequestingThread) {
  const fs::path archive = Out("p.7z");
  // The password encrypts the content but not the list of names, so the tree opens without a
  // question and the first one comes with a read.
  RunOk(With({"7z", "a", "-bd", "-ms=off", "-pSECRET", archive.string()}, kItems), src_.string());
  ImageDocument* doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  services_.passwords = {u"SECRET"};
  char buffer[10];
  ASSERT_EQ(ReadArchiveItemData(doc, ItemOf(doc, u"a/b/c.txt"), buffer, 0, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "deep file\n");
  // One question for one successful read. The thread is compared because the extraction itself
  // runs on a worker.
  ASSERT_EQ(services_.askingThreads.size(), 1u);
  EXPECT_EQ(services_.askingThreads[0], std::this_thread::get_id());
  FreeImageDocument(doc);

  // A wrong password fails the read as a wrong password, which takes nothing for damaged: the
  // next read asks again, and reads the item with the right one.
  doc = OpenTree(archive);
  ASSERT_NE(doc, nullptr);
  // The answers are taken in order: the first read uses up the wrong one, the second gets the
  // right one.
  services_.passwords = {u"WRONG", u"SECRET"};
  g_lastErrorCode = 0;
  EXPECT_EQ(ReadArchiveItemData(doc, ItemOf(doc, u"a/text.txt"), buffer, 0, sizeof buffer), kArchiveReadWrongPassword);
  ASSERT_EQ(ReadArchiveItemData(doc, ItemOf(doc, u"a/text.txt"), buffer, 0, sizeof buffer), 10);
  FreeImageDocument(doc);
}

// An archive document written as a disc image carries the items' data; a damaged item fails
// the image instead of being written as zeros.
TEST_F(ExtractionWorkerTest, ImageBuildReadsItemsAndFailsOnADamagedOne) {
  const fs::path archive = Out("img.zip");
  RunOk(With({"zip", "-q", "-r", archive.string()}, kItems), src_.string());
  // Opens an archive, writes it as an image and returns the job's result, where 0 means failure.
  // It uses EXPECT and not ASSERT because a fatal assert cannot be used in a function that returns
  // a value.
  auto build = [&](const fs::path& source, const fs::path& image) {
    ImageDocument* doc = OpenTree(source);
    EXPECT_NE(doc, nullptr);
    if (doc == nullptr) return -1;
    doc->outputFile = CreateOrTruncateFile(U16(image.string()));
    doc->outputFormat = 0;
    // The job is passed no document and works on this global, so it must be set before the call.
    g_currentDocument = doc;
    g_lastErrorCode = 0;
    const int result = BuildImageJob(nullptr);
    CloseHandleSafe(doc->outputFile);
    // Marks the handle as closed before the document is freed, so that no stale handle stays in
    // it.
    doc->outputFile = kNoFile;
    // Cleared before the document is freed, otherwise the global would point at released memory.
    g_currentDocument = nullptr;
    FreeImageDocument(doc);
    return result;
  };
  const fs::path image = Out("img.iso");
  ASSERT_NE(build(archive, image), 0) << g_lastErrorCode.load();
  const fs::path target = Out("img.x");
  fs::create_directories(target);
  RunOk({"bsdtar", "-xf", image.string(), "-C", target.string()});
  // The comparison goes both ways, so a file lost from the image and one added to it both count.
  // It covers the whole source folder, so a source added to the fixture must be added to kItems
  // too.
  const auto diff = RunTool({"diff", "-r", target.string(), src_.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output;

  const fs::path damaged = Out("damaged.zip");
  ASSERT_NO_FATAL_FAILURE(MakeDamagedStoredZip(damaged, src_, {"a/one.bin", "a/b/c.txt"}));
  EXPECT_EQ(build(damaged, Out("damaged.iso")), 0);
  // The code was reset inside the helper just before the job, so a value here comes from this
  // build.
  EXPECT_NE(g_lastErrorCode.load(), 0);
}

}  // namespace
