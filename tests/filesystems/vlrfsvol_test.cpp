// VLRFSVOL volumes written from small trees added from disk, compared sector by sector with the
// bytes the format rules give (header, record areas, data), then read back through the probe
// and the loader; damaged volumes (a directory that points back at the root, records that
// overrun their area) load without hanging or crashing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Owns a document in these tests. The tests leave g_currentDocument pointing at their document, so
// the deleter clears that global before freeing; otherwise it would dangle into the next test.
struct DocDeleter {
  void operator()(ImageDocument* doc) const {
    if (g_currentDocument == doc) g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
};
using DocPtr = std::unique_ptr<ImageDocument, DocDeleter>;

using Sector = std::vector<uint8_t>;

// Writes the tree under `source` as a plain VLRFSVOL file; the job's result.
int WriteVolume(const fs::path& source, const fs::path& out) {
  // The code is cleared twice: here for the add, and again just before the job so that whatever it
  // holds afterwards comes from the writing.
  g_lastErrorCode = ERR_NONE;  // a code left by an earlier failure would stop the add
  DocPtr doc(NewKvfDocument());
  EXPECT_NE(doc, nullptr);
  // WriteVlrfsVolumes is called with a null argument, so the document has to reach it through this
  // global, which must be set before the job runs.
  g_currentDocument = doc.get();
  AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source.string()), &doc->rootEntry);
  doc->outputFormat = DOC_KIND_ISO;
  doc->outputPath = platform::Utf8ToUtf16(out.string());
  doc->outputFile = platform::OpenFile(doc->outputPath, platform::OpenMode::kCreateTruncate);
  g_lastErrorCode = ERR_NONE;
  const int result = WriteVlrfsVolumes(nullptr);
  // Closed before returning because callers read the finished file straight away. Resetting the
  // field keeps the document from holding a closed handle when DocDeleter frees it.
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  return result;
}

// Splits a volume into 2048-byte sectors, so that index n in the result is sector n on the volume.
// A size that is not a multiple of 2048 fails the expectation, and the incomplete tail is left out
// of the result.
std::vector<Sector> ReadSectors(const fs::path& path) {
  const std::string bytes = testsupport::ReadFileBytes(path);
  EXPECT_EQ(bytes.size() % 2048, 0u);
  std::vector<Sector> sectors;
  for (size_t at = 0; at + 2048 <= bytes.size(); at += 2048) sectors.emplace_back(bytes.begin() + at, bytes.begin() + at + 2048);
  return sectors;
}

// Builds the expected sector 0. Tests compare the whole sector, so each byte not set here must be
// zero in the written volume, including byte 7 right after the seven magic bytes. The label is the
// one a new document carries, since no test sets another; its 11 UTF-16 units fill bytes 52 to 73.
Sector Header(uint32_t rootSector, uint64_t rootSize) {
  Sector s(2048, 0);
  std::memcpy(s.data(), "VLRFSVO", 7);
  PutLe16(s.data() + 20, 35);
  PutLe32(s.data() + 22, rootSector);
  PutLe64(s.data() + 30, rootSize);
  const std::u16string label = u"New Archive";
  for (size_t i = 0; i < label.size(); ++i) PutLe16(s.data() + 52 + 2 * i, label[i]);
  return s;
}

// A record as the rules give it; the 12 timestamp bytes are taken from `actual` (they hold the
// source's modification time), after checking that the stamp is of type 1.
size_t PutRecord(Sector& s, size_t at, const std::u16string& name, uint32_t sector, uint64_t size, bool dir,
                 const Sector& actual) {
  // The record length covers the 34 fixed bytes plus two per UTF-16 unit of the name: u"e" gives
  // 36, a 47-character name gives 128.
  PutLe16(s.data() + at, static_cast<uint16_t>(34 + 2 * name.size()));
  PutLe32(s.data() + at + 2, sector);
  PutLe64(s.data() + at + 10, size);
  PutLe16(s.data() + at + 18, dir ? 1 : 0);
  // Copying the stamp makes these bytes equal by construction, so a later sector comparison says
  // nothing about the time. Only the type, the top four bits of the first 16-bit value, is
  // checked.
  std::memcpy(s.data() + at + 20, actual.data() + at + 20, 12);
  EXPECT_EQ(GetLe16(actual.data() + at + 20) >> 12, 1) << "timestamp type";
  // The name length is stored in bytes, not characters.
  PutLe16(s.data() + at + 32, static_cast<uint16_t>(2 * name.size()));
  for (size_t i = 0; i < name.size(); ++i) PutLe16(s.data() + at + 34 + 2 * i, name[i]);
  return at + 34 + 2 * name.size();
}

// Opens a volume through the general loader instead of calling the VLRFSVOL code directly, so the
// probe is exercised too. The registration runs on each call and so has to tolerate being
// repeated. Callers preset `code` to -1 and print it when the open fails.
DocPtr OpenVolume(const fs::path& path, int* code) {
  RegisterBuiltinFileSystems();
  const FileHandle file = platform::OpenFile(platform::Utf8ToUtf16(path.string()), platform::OpenMode::kRead);
  EXPECT_NE(file, kNoFile);
  return DocPtr(OpenImageDocument(platform::Utf8ToUtf16(path.string()), u"", file, 1, 0, code));
}

TEST(VlrfsWriter, EmptyFolderOwnsOneZeroSector) {
  RecordingServices services;
  TempDir dir;
  fs::create_directory(dir.path() / "src");
  fs::create_directory(dir.path() / "src" / "e");
  ASSERT_EQ(WriteVolume(dir.path() / "src", dir.path() / "v.img"), 1);
  const auto s = ReadSectors(dir.path() / "v.img");
  ASSERT_EQ(s.size(), 3u);  // header, the root's area, the empty folder's area
  EXPECT_EQ(s[0], Header(1, 2048));
  Sector root(2048, 0);
  // The empty folder is still recorded with a size of 2048 and a sector of its own, unlike an
  // empty file, which gets size 0 and sector 0.
  PutRecord(root, 0, u"e", 2, 2048, true, s[1]);
  EXPECT_EQ(s[1], root);
  EXPECT_EQ(s[2], Sector(2048, 0));
}

TEST(VlrfsWriter, FileOfOneByteOverASectorTakesTwoSectors) {
  RecordingServices services;
  TempDir dir;
  fs::create_directory(dir.path() / "src");
  const std::string data = testsupport::MakeFileContents("2049", 2049);
  WriteFileBytes(dir.path() / "src" / "f", data);
  ASSERT_EQ(WriteVolume(dir.path() / "src", dir.path() / "v.img"), 1);
  const auto s = ReadSectors(dir.path() / "v.img");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], Header(1, 2048));
  Sector root(2048, 0);
  // A file's record keeps the exact byte count, 2049, while its data occupies sectors 2 and 3.
  PutRecord(root, 0, u"f", 2, 2049, false, s[1]);
  EXPECT_EQ(s[1], root);
  EXPECT_EQ(std::string(s[2].begin(), s[2].end()), data.substr(0, 2048));
  // The second data sector holds the one remaining byte; the rest must be zero padding.
  Sector last(2048, 0);
  last[0] = static_cast<uint8_t>(data[2048]);
  EXPECT_EQ(s[3], last);
}

// 16 records of 128 bytes (names of 47 characters) fill the folder's area exactly: one sector,
// and no extra sector for a remainder of 0. Empty files have sector 0 and no data.
TEST(VlrfsWriter, RecordsOfExactlyOneSectorTakeOneSector) {
  RecordingServices services;
  TempDir dir;
  const fs::path d = dir.path() / "src" / "d";
  fs::create_directories(d);
  std::vector<std::u16string> names;
  for (int i = 0; i < 16; ++i) {
    // 45 equal letters and two digits make 47 characters: i = 3 gives 45 times 'd' and "03", i =
    // 12 gives 45 times 'm' and "12". The first letter rises with i, so `names` is already in
    // sorted order for the comparison at the end.
    std::string name = std::string(45, 'a' + i) + (i < 10 ? "0" : "1") + std::to_string(i % 10);
    WriteFileBytes(d / name, "");
    names.push_back(platform::Utf8ToUtf16(name));
  }
  ASSERT_EQ(WriteVolume(dir.path() / "src", dir.path() / "v.img"), 1);
  const auto s = ReadSectors(dir.path() / "v.img");
  ASSERT_EQ(s.size(), 3u);
  Sector root(2048, 0);
  PutRecord(root, 0, u"d", 2, 2048, true, s[1]);
  EXPECT_EQ(s[1], root);
  // Entries are listed in the folder's order; find each record by its name.
  size_t at = 0;
  std::vector<std::u16string> seen;
  while (at < 2048) {
    const uint16_t length = GetLe16(s[2].data() + at);
    // This must be an ASSERT: `at` advances by the length, so a zero length would loop forever and
    // a wrong one could lead to reads beyond the sector.
    ASSERT_EQ(length, 128);
    EXPECT_EQ(GetLe32(s[2].data() + at + 2), 0u);
    EXPECT_EQ(GetLe64(s[2].data() + at + 10), 0u);
    std::u16string name(47, u'\0');
    for (size_t i = 0; i < 47; ++i) name[i] = GetLe16(s[2].data() + at + 34 + 2 * i);
    seen.push_back(name);
    at += length;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, names);
}

TEST(VlrfsWriter, VolumeReadsBackAsTheSameTree) {
  RecordingServices services;
  TempDir dir;
  fs::create_directory(dir.path() / "src");
  const auto tree = testsupport::MakeStandardFixtureTree(dir.path() / "src");
  ASSERT_EQ(WriteVolume(dir.path() / "src", dir.path() / "v.img"), 1);
  int code = -1;
  DocPtr doc = OpenVolume(dir.path() / "v.img", &code);
  ASSERT_NE(doc, nullptr) << code;
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"New Archive");
  for (const std::string& file : tree.files) {
    TreeEntry* e = FindEntryByPath(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(file));
    ASSERT_NE(e, nullptr) << file;
    const std::string expected = testsupport::ReadFileBytes(dir.path() / "src" / file);
    ASSERT_EQ(e->size, expected.size()) << file;
    // Reads work in whole sectors, so the buffer is rounded up: 5000 bytes need 3 sectors, or 6144
    // bytes. The padding is cut off again before the comparison.
    std::string got((e->size + 2047) / 2048 * 2048, '\0');
    // An empty file has no data sectors, so there is nothing to read and the empty buffer is
    // compared as it is.
    if (e->size > 0) {
      const int n = static_cast<int>(got.size() / 2048);
      ASSERT_EQ(ReadImageSectors(doc.get(), e->lba, reinterpret_cast<uint8_t*>(got.data()), n), n) << file;
    }
    EXPECT_EQ(got.substr(0, e->size), expected) << file;
  }
  for (const std::string& folder : tree.folders) {
    TreeEntry* e = FindEntryByPath(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(folder));
    ASSERT_NE(e, nullptr) << folder;
    EXPECT_TRUE(e->IsDirectory());
  }
}

TEST(VlrfsWriter, SourceThatChangedSizeFailsTheJob) {
  RecordingServices services;
  TempDir dir;
  fs::create_directory(dir.path() / "src");
  WriteFileBytes(dir.path() / "src" / "f", "abc");
  g_lastErrorCode = ERR_NONE;
  DocPtr doc(NewKvfDocument());
  g_currentDocument = doc.get();
  AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16((dir.path() / "src").string()), &doc->rootEntry);
  // The file grows from 3 to 6 bytes between the add and the job. WriteVolume does both in one go,
  // which is why this test repeats its steps by hand.
  WriteFileBytes(dir.path() / "src" / "f", "abcdef");
  doc->outputFormat = DOC_KIND_ISO;
  doc->outputFile = platform::OpenFile(platform::Utf8ToUtf16((dir.path() / "v.img").string()), platform::OpenMode::kCreateTruncate);
  g_lastErrorCode = ERR_NONE;
  EXPECT_EQ(WriteVlrfsVolumes(nullptr), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_SOURCE_READ_FAILED);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  // The failure was expected; its code must not stay behind, because a leftover code would stop a
  // later add.
  g_lastErrorCode = ERR_NONE;
}

// With file optimization on, identical files share the sectors of the first copy.
TEST(VlrfsWriter, IdenticalFilesShareTheirData) {
  RecordingServices services;
  TempDir dir;
  fs::create_directories(dir.path() / "src" / "sub");
  const std::string data = testsupport::MakeFileContents("same", 5000);
  WriteFileBytes(dir.path() / "src" / "a.bin", data);
  WriteFileBytes(dir.path() / "src" / "sub" / "b.bin", data);
  g_lastErrorCode = ERR_NONE;
  DocPtr doc(NewKvfDocument());
  g_currentDocument = doc.get();
  AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16((dir.path() / "src").string()), &doc->rootEntry);
  // Has to be set on the document before the job runs, so WriteVolume cannot be used here either.
  doc->optimizeDuplicates = 1;
  doc->outputFormat = DOC_KIND_ISO;
  const fs::path out = dir.path() / "v.img";
  doc->outputFile = platform::OpenFile(platform::Utf8ToUtf16(out.string()), platform::OpenMode::kCreateTruncate);
  ASSERT_EQ(WriteVlrfsVolumes(nullptr), 1);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  // Header, root area, sub's area, and the three sectors of one copy.
  const auto s = ReadSectors(out);
  // 5000 bytes take 3 sectors, so 1 + 1 + 1 + 3 = 6. Two separate copies would give 9.
  ASSERT_EQ(s.size(), 6u);
  int code = -1;
  DocPtr back = OpenVolume(out, &code);
  ASSERT_NE(back, nullptr);
  TreeEntry* a = FindEntryByPath(back.get(), back->rootFolder, u"a.bin");
  TreeEntry* b = FindEntryByPath(back.get(), back->rootFolder, u"sub/b.bin");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Sectors 0 to 2 hold the header and the two record areas, so the shared data starts at 3.
  EXPECT_EQ(a->lba, 3u);
  EXPECT_EQ(b->lba, 3u);
}

// Hand-made damaged volumes: the loader ends each bad listing and never loops.
TEST(VlrfsReader, DamagedDirectoriesLoadWithoutLooping) {
  RecordingServices services;
  TempDir dir;
  struct Case {
    const char* what;
    uint16_t recordLength;
    uint32_t folderSector;
    uint64_t folderSize;
    size_t expectedRootEntries;
  };
  // A sound record for a one-character name is 36 bytes long. Lengths of 4000, beyond the
  // 2048-byte area, and 20, below 36, make the loader drop the record. In the other two cases the
  // record itself is sound and only its target is bad, so the folder still appears in the root.
  const Case cases[] = {
      {"sub-folder pointing back at the root", 36, 1, 2048, 1},
      {"record longer than its area", 4000, 2, 2048, 0},
      {"record shorter than its name", 20, 2, 2048, 0},
      {"area larger than the volume", 36, 2, uint64_t{1} << 40, 1},
  };
  for (const Case& c : cases) {
    Sector header = Header(1, 2048);
    Sector root(2048, 0);
    // Written field by field because PutRecord derives the length from the name and could not
    // produce a mismatch.
    PutLe16(root.data(), c.recordLength);
    PutLe32(root.data() + 2, c.folderSector);
    PutLe64(root.data() + 10, c.folderSize);
    PutLe16(root.data() + 18, 1);
    // Gives a stamp of type 1, the type PutRecord checks for, so that the stamp is not a second
    // oddity in the record.
    PutLe16(root.data() + 20, 0x1000);
    PutLe16(root.data() + 32, 2);
    PutLe16(root.data() + 34, u'x');
    std::string bytes(header.begin(), header.end());
    bytes.append(root.begin(), root.end());
    bytes.append(2048 * 30, '\0');  // room for the probes that look further in
    const fs::path path = dir.path() / "bad.img";
    WriteFileBytes(path, bytes);
    int code = -1;
    DocPtr doc = OpenVolume(path, &code);
    ASSERT_NE(doc, nullptr) << c.what << " " << code;
    size_t count = 0;
    for (TreeEntry* e = doc->rootFolder->firstEntry; e != nullptr; e = e->nextEntry) {
      // Dot entries are skipped so that the count covers only what came from the hand-made record.
      if (!e->IsDotEntry()) ++count;
    }
    EXPECT_EQ(count, c.expectedRootEntries) << c.what;
  }
}

TEST(VlrfsReader, ProbeComparesOnlySevenMagicBytes) {
  RecordingServices services;
  for (const char* magic : {"VLRFSVOL", "VLRFSVOX", "VLRFSWOL"}) {
    DocPtr doc(AllocImageDocument());
    TempDir dir;
    Sector header = Header(1, 2048);
    // All eight bytes are replaced, including byte 7, which Header leaves zero. The first two
    // strings differ only in that byte and must both be accepted; the third differs at index 5 and
    // must be refused.
    std::memcpy(header.data(), magic, 8);
    std::string bytes(header.begin(), header.end());
    bytes.append(2048 * 31, '\0');
    WriteFileBytes(dir.path() / "h.img", bytes);
    doc->imageFile = platform::OpenFile(platform::Utf8ToUtf16((dir.path() / "h.img").string()), platform::OpenMode::kRead);
    doc->kind = DOC_KIND_ISO;
    doc->sectorSize = 2048;
    // The probe is called directly on a blank document, so the fields are filled in by hand; 32 is
    // the header plus the 31 zero sectors appended above.
    doc->sectorCount = 32;
    EXPECT_EQ(ProbeVlrfsVolume(doc.get()), std::string(magic).substr(0, 7) == "VLRFSVO" ? 1 : 0) << magic;
  }
}

}  // namespace
