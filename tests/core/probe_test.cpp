#include "core/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "image_test_util.h"
#include "support/recording_services.h"

namespace {

using imagetest::DocPtr;

class ProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    source_ = new std::filesystem::path(dir_->path() / "tree");
    std::filesystem::create_directories(*source_);
    tree_ = new testsupport::FixtureTree(testsupport::MakeStandardFixtureTree(*source_));
    iso_ = new std::string(imagetest::MakeIso(*source_, dir_->path() / "joliet.iso"));
  }
  static void TearDownTestSuite() {
    delete iso_;
    delete tree_;
    delete source_;
    delete dir_;
  }
  void SetUp() override { g_lastErrorCode = 0; }

  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_->path() / name;
    testsupport::WriteFileBytes(path, bytes);
    return path;
  }
  int Open(const std::string& name, const std::string& bytes) {
    int code = -1;
    DocPtr doc = imagetest::OpenDocument(Write(name, bytes), &code);
    EXPECT_EQ(doc == nullptr, code != OPEN_OK);
    return code;
  }

  // Every file of the fixture is found in the document by its path and reads back equal.
  void ExpectFilesReadBack(ImageDocument* doc) {
    for (const std::string& relative : tree_->files) {
      SCOPED_TRACE(relative);
      TreeEntry* entry = FindEntryByPath(doc, nullptr, platform::U16(relative));
      if (entry == nullptr) {
        // xorriso writes ";" as "_" in Joliet names.
        std::string joliet = relative;
        std::replace(joliet.begin(), joliet.end(), ';', '_');
        entry = FindEntryByPath(doc, nullptr, platform::U16(joliet));
      }
      ASSERT_NE(entry, nullptr);
      const std::string expected = testsupport::ReadFileBytes(*source_ / relative);
      ASSERT_EQ(entry->size, expected.size());
      const int sectors = static_cast<int>((entry->size + 2047) / 2048);
      std::string data(size_t(sectors) * 2048, '\0');
      if (sectors > 0) {
        ASSERT_EQ(ReadImageSectors(doc, entry->lba, reinterpret_cast<uint8_t*>(data.data()), sectors), sectors);
      }
      EXPECT_TRUE(data.substr(0, expected.size()) == expected);
    }
  }

  static testsupport::TempDir* dir_;
  static std::filesystem::path* source_;
  static testsupport::FixtureTree* tree_;
  static std::string* iso_;
  RecordingServices services_;
};
testsupport::TempDir* ProbeTest::dir_ = nullptr;
std::filesystem::path* ProbeTest::source_ = nullptr;
testsupport::FixtureTree* ProbeTest::tree_ = nullptr;
std::string* ProbeTest::iso_ = nullptr;

// The tree of a Joliet image equals what isoinfo lists, and every file reads back.
TEST_F(ProbeTest, JolietImageTreeMatchesIsoinfo) {
  const auto path = Write("tree.iso", *iso_);
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(path, &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->kind, DOC_KIND_ISO);
  EXPECT_EQ(doc->readOnly, 0);
  EXPECT_EQ(doc->jolietLevel, 3);
  ExpectFilesReadBack(doc.get());

  const auto listing = testsupport::RunTool({"isoinfo", "-J", "-f", "-i", path.string()});
  ASSERT_EQ(listing.exitCode, 0) << listing.errors;
  std::set<std::string> expected;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) expected.insert(line);
  }
  std::set<std::string> ours;
  std::vector<TreeFolder*> pending{doc->rootFolder};
  while (!pending.empty()) {
    TreeFolder* folder = pending.back();
    pending.pop_back();
    for (TreeEntry* e = folder->firstEntry; e != nullptr; e = e->nextEntry) {
      if (e->IsDotEntry()) continue;
      // isoinfo prints Joliet names in ISO-8859-1 and "_" for what that cannot show.
      std::string latin1;
      for (char16_t c : BuildEntryArchivePath(doc.get(), e)) latin1 += c <= 0xFF ? static_cast<char>(c) : '_';
      ours.insert(latin1);
    }
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) pending.push_back(sub);
  }
  EXPECT_EQ(ours, expected);
}

// An ISO image under other names: "bin" fails its own row first, then row 0 answers.
TEST_F(ProbeTest, IsoUnderOtherExtensions) {
  for (const char* name : {"renamed.bin", "renamed.img", "renamed.dat", "RENAMED.ISO", "noextension"}) {
    SCOPED_TRACE(name);
    int code = -1;
    DocPtr doc = imagetest::OpenDocument(Write(name, *iso_), &code);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->kind, DOC_KIND_ISO);
    EXPECT_EQ(doc->sectorSize, 2048);
    EXPECT_EQ(doc->sectorCount, static_cast<int>(iso_->size() / 2048));
  }
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(Write("again.bin", *iso_), &code);
  ASSERT_EQ(code, OPEN_OK);
  ExpectFilesReadBack(doc.get());
}

// Raw 2336-byte sectors under an unknown extension are found by the layout guess: the primary
// descriptor and the terminator two sectors later give 4672 / 2 = 2336.
TEST_F(ProbeTest, GuessedRawLayout) {
  const std::string wrapped = imagetest::WrapImage(*iso_, 2336, 0, 0);
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(Write("raw.xyz", wrapped), &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_TRUE(IsGuessedLayoutKind(doc->kind)) << doc->kind;
  EXPECT_EQ(doc->sectorSize, 2336);
  EXPECT_EQ(doc->guessedDescriptorOffset, 16 * 2336);
  EXPECT_EQ(doc->guessedSectorSizes[0], 2336);
  ExpectFilesReadBack(doc.get());

  // An image behind an 8-byte prefix is guessed too, with its data offset.
  code = -1;
  DocPtr shifted = imagetest::OpenDocument(Write("shifted.xyz", "12345678" + *iso_), &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(shifted->dataOffset, 8);
  ExpectFilesReadBack(shifted.get());
}

// Archives named as such are left to the archive library: no raw layout is guessed for them,
// whatever ISO data follows their signature. RAR 5 is excluded beside RAR 4.
TEST_F(ProbeTest, ArchivesAreNotGuessed) {
  struct Case {
    const char* name;
    std::string prefix;
  } cases[] = {
      {"a.rar", std::string("Rar!\x1A\x07\x00\x00", 8)},
      {"a5.rar", std::string("Rar!\x1A\x07\x01\x00", 8)},
      {"old.rar", std::string("RE~^\0\0\0\0", 8)},
      {"a.zip", std::string("PK\3\4\0\0\0\0", 8)},
      {"a.7z", std::string("7z\xBC\xAF\x27\x1C\0\0", 8)},
      {"a.tar", std::string(8, '\0')},
      {"a.wim", std::string("MSWIM\0\0\0", 8)},
      {"wim.iso", std::string("MSWIM\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(c.name, c.prefix + *iso_), OPEN_UNRECOGNISED);
  }
  // The same bytes under a neutral name are guessed.
  EXPECT_EQ(Open("a5.bin", cases[1].prefix + *iso_), OPEN_OK);
  // A .zip without the "PK" signature reaches the guess.
  EXPECT_EQ(Open("fake.zip", "12345678" + *iso_), OPEN_OK);
}

TEST_F(ProbeTest, DamagedFilesAreRefused) {
  EXPECT_EQ(Open("empty.iso", ""), OPEN_UNRECOGNISED);
  EXPECT_EQ(Open("tiny.iso", std::string(100, 'x')), OPEN_UNRECOGNISED);
  // The descriptors survive but the root directory lies beyond the end.
  EXPECT_EQ(Open("cut.iso", iso_->substr(0, 17 * 2048)), OPEN_UNRECOGNISED);
  // Descriptors only, with a root record that points far outside the image.
  std::string wild = iso_->substr(0, 20 * 2048);
  const size_t root = 16 * 2048 + 156;
  for (int i = 0; i < 4; ++i) wild[root + 2 + i] = '\x7F';
  EXPECT_EQ(Open("wild.iso", wild), OPEN_UNRECOGNISED);
  for (const std::string& call : services_.Calls()) EXPECT_EQ(call.rfind("ShowMessageBox", 0), std::string::npos) << call;
}

// Corrupted descriptors and directories (a fixed pseudo-random sequence of byte changes in the
// descriptor set and the first directories) never crash the prober or the readers: every open
// ends with one of the open codes, and a document that opens reads its sectors.
TEST_F(ProbeTest, CorruptedMetadataGivesAnOpenCode) {
  const std::string base = iso_->substr(0, std::min<size_t>(iso_->size(), 80 * 2048));
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int round = 0; round < 150; ++round) {
    std::string image = base;
    const int changes = 1 + static_cast<int>(next() % 8);
    for (int i = 0; i < changes; ++i) {
      const size_t at = 16 * 2048 + next() % (24 * 2048);
      image[at] = static_cast<char>(next());
    }
    int code = -1;
    DocPtr doc = imagetest::OpenDocument(Write("fuzz.iso", image), &code);
    ASSERT_TRUE(code == OPEN_OK || code == OPEN_UNRECOGNISED || code == OPEN_TREE_UNREADABLE) << code;
    if (doc != nullptr) {
      std::vector<uint8_t> sector(2048);
      doc->quietReads = 1;
      EXPECT_EQ(ReadImageSectors(doc.get(), 16, sector.data(), 1), 1);
    }
  }
}

// The document owns the caller's handle: a failed open closes it, once.
TEST_F(ProbeTest, FailedOpenClosesTheHandle) {
  const auto path = Write("junk.iso", std::string(4096, 'j'));
  RegisterBuiltinFileSystems();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int code = -1;
  EXPECT_EQ(OpenImageDocument(platform::U16(path.string()), u"", fd, 1, 0, &code), nullptr);
  EXPECT_EQ(code, OPEN_UNRECOGNISED);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(g_selectedSession, -1);
}

TEST_F(ProbeTest, SessionChoiceCancelled) {
  services_.QueueAnswer(-1);  // the session dialog
  EXPECT_EQ(Open("session.iso", *iso_), OPEN_CANCELLED);
}

// A Wii disc header is recognised by the core's probe: read-only, no tree, title and region.
TEST_F(ProbeTest, WiiDiscOpensReadOnlyWithoutTree) {
  std::string disc(64 * 1024, '\0');
  disc[3] = 'P';
  const char magic[] = {'\x5D', '\x1C', '\x9E', '\xA3'};
  std::copy(magic, magic + 4, disc.begin() + 0x18);
  const std::string title = "Caf\xE9 Title";  // Windows-1252
  std::copy(title.begin(), title.end(), disc.begin() + 0x20);
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(Write("wii.iso", disc), &code);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->isWii, 1);
  EXPECT_EQ(doc->readOnly, 1);
  EXPECT_EQ(doc->wiiRegion, u"PAL");
  EXPECT_EQ(GetVolumeText(doc.get(), VOLUME_TEXT_LABEL), u"Caf\u00E9 Title");
  ASSERT_NE(doc->rootFolder, nullptr);
  EXPECT_EQ(doc->rootFolder->firstEntry, nullptr);
}

// A BIN/CUE pair whose only track is audio becomes an audio document with the layout's count.
TEST_F(ProbeTest, AudioOnlySheetMakesAnAudioDocument) {
  RegisterDiscLayoutHooks();
  const auto bin = Write("music.bin", std::string(300 * 2352, '\x11'));
  const auto cue = Write("music.cue", "FILE \"music.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
  RegisterBuiltinFileSystems();
  const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int code = -1;
  DocPtr doc(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code));
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->kind, DOC_KIND_AUDIO);
  EXPECT_EQ(doc->sectorSize, 2352);
  EXPECT_EQ(doc->sectorCount, 300);
  EXPECT_EQ(doc->rootFolder, nullptr);
}

TEST_F(ProbeTest, OpenWithoutTree) {
  int code = -1;
  DocPtr doc = imagetest::OpenDocument(Write("notree.iso", *iso_), &code, 0);
  ASSERT_EQ(code, OPEN_OK);
  EXPECT_EQ(doc->rootFolder, nullptr);
  EXPECT_EQ(doc->ownsTree, 0);
  EXPECT_EQ(doc->kind, DOC_KIND_ISO);
}

TEST(ProbeRegistryTest, RegistrationIsIdempotentAndOrdered) {
  RegisterBuiltinFileSystems();
  const size_t count = GetFileSystemLoaders().size();
  RegisterBuiltinFileSystems();
  ASSERT_EQ(GetFileSystemLoaders().size(), count);
  // The ISO 9660 fallback is registered, and the Wii probe comes after the XBOX probe.
  int wii = -1, xbox = -1, fallback = -1;
  for (size_t i = 0; i < count; ++i) {
    const FileSystemLoader& loader = GetFileSystemLoaders()[i];
    if (std::string(loader.name) == "wii") wii = int(i);
    if (std::string(loader.name) == "xbox") xbox = int(i);
    if (loader.flags & FS_LOADER_DESCRIPTOR_FALLBACK) fallback = int(i);
  }
  EXPECT_GE(fallback, 0);
  EXPECT_GE(wii, 0);
  EXPECT_LT(xbox, wii);
}

TEST(ProbeHelpersTest, SearchAndSuffix) {
  const uint8_t data[] = {0, 1, 'C', 'D', '0', '0', '1', 9};
  const uint8_t pattern[] = {1, 'C', 'D', '0', '0', '1'};
  EXPECT_EQ(SearchBytePattern(data, pattern, sizeof data), data + 1);
  EXPECT_EQ(SearchBytePattern(data, pattern, 6), nullptr);
  EXPECT_TRUE(EndsWithIgnoreCase(u"X.TAR.001", u".tar.001"));
  EXPECT_FALSE(EndsWithIgnoreCase(u"tar", u".tar"));
}

}  // namespace
