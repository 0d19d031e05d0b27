#include "core/probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

struct MdsTrack {
  uint16_t mode;  // 0xA9 audio, 0xAA Mode 1, 0xAC Mode 2 Form 1
  int32_t lba;    // index 01
  uint32_t pregap;
  uint32_t length;
  uint64_t startOffset;
};

// An MDS descriptor of 2448-byte tracks for "*.mdf": header, the track blocks, their extra
// blocks {pregap, length} and the file-name block, little-endian.
std::string BuildMds(const std::vector<MdsTrack>& tracks) {
  auto put = [](std::string& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = static_cast<char>(v >> (8 * i));
  };
  const size_t blockAt = 112;
  const size_t extraAt = blockAt + tracks.size() * 80;
  const size_t nameBlockAt = extraAt + tracks.size() * 8;
  const size_t nameAt = nameBlockAt + 16;
  std::string b(nameAt + 6, '\0');
  std::memcpy(b.data(), "MEDIA DESCRIPTOR", 16);
  b[16] = 1;
  b[17] = 3;
  put(b, 20, 1, 2);  // sessions
  b[98] = static_cast<char>(tracks.size());
  put(b, 108, blockAt, 4);
  for (size_t t = 0; t < tracks.size(); ++t) {
    const size_t at = blockAt + t * 80;
    const int32_t msf = tracks[t].lba + 150;
    put(b, at, tracks[t].mode, 2);
    b[at + 4] = static_cast<char>(t + 1);
    b[at + 9] = static_cast<char>(msf / 4500);
    b[at + 10] = static_cast<char>(msf / 75 % 60);
    b[at + 11] = static_cast<char>(msf % 75);
    put(b, at + 12, extraAt + t * 8, 4);
    put(b, at + 16, 2448, 2);
    put(b, at + 40, tracks[t].startOffset, 8);
    put(b, at + 52, nameBlockAt, 4);
    put(b, extraAt + t * 8, tracks[t].pregap, 4);
    put(b, extraAt + t * 8 + 4, tracks[t].length, 4);
  }
  put(b, nameBlockAt, nameAt, 4);
  std::memcpy(b.data() + nameAt, "*.mdf", 5);
  return b;
}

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

// Raw images whose data track does not lie at lba x sector size of the opened file: the track
// is in a second file, behind a pregap the file does not hold, or in a 2448-byte MDF that holds
// its pregap (Mode 1, and Mode 2 Form 1 whose user data is not where the "mdf" row puts it).
// Each data track follows 300 audio sectors and a 150-sector pregap, so its first sector is
// disc sector 450, and its ISO 9660 volume is written by xorriso for that address (as on a real
// mixed-mode disc). Each opens through its sheet and every file reads back byte-identical; the
// CUE track positions agree with cuebreakpoints.
TEST_F(ProbeTest, DataTracksOpenThroughTheirSheet) {
  constexpr int kAudioSectors = 300;
  constexpr int kDataStart = kAudioSectors + 150;
  const std::string iso = imagetest::MakeIso(*source_, dir_->path() / "at450.iso",
                                             {"-J", "-joliet-long", "-C", "0," + std::to_string(kDataStart)});
  ASSERT_GT(iso.size(), 17u * 2048);
  const int isoSectors = static_cast<int>(iso.size() / 2048);

  // Raw data sectors (Mode 1, or Mode 2 Form 1 with `form1`) of `sectors` 2048-byte sectors
  // (null: empty sectors) from disc address `lba` on, each followed by `subchannel` zero bytes.
  auto encode = [](const char* data, int sectors, int lba, int subchannel, bool form1 = false) {
    std::string out;
    std::vector<uint8_t> raw(2352);
    for (int s = 0; s < sectors; ++s) {
      std::fill(raw.begin(), raw.end(), 0);
      const uint8_t* user = data ? reinterpret_cast<const uint8_t*>(data) + size_t(s) * 2048 : nullptr;
      if (form1) {
        EncodeMode2Form1Sector(lba + s, user, raw.data());
      } else {
        EncodeMode1Sector(lba + s, user, raw.data());
      }
      out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
      out.append(static_cast<size_t>(subchannel), '\0');
    }
    return out;
  };
  const std::string isoRaw = encode(iso.data(), isoSectors, kDataStart, 0);
  const std::string gapRaw = encode(nullptr, 150, kAudioSectors, 0);
  const std::string silence(size_t{kAudioSectors} * 2352, '\0');

  // Two files, one FILE line each; the first holds a sine tone made by sox, the second the
  // index 00 stretch and the data.
  const auto toneBin = dir_->path() / "tone.bin";
  const auto sox = testsupport::RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer",
                                         "-t", "raw", toneBin.string(), "synth", "4", "sine", "440"});
  ASSERT_EQ(sox.exitCode, 0) << sox.errors;
  ASSERT_EQ(std::filesystem::file_size(toneBin), silence.size());
  Write("two-data.bin", gapRaw + isoRaw);
  const auto twoFiles = Write("two.cue",
                              "FILE \"tone.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                              "FILE \"two-data.bin\" BINARY\r\n  TRACK 02 MODE1/2352\r\n"
                              "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
  // One file; the 150 sectors between the tracks are a PREGAP the file does not hold.
  const auto pregapBin = Write("pregap.bin", silence + isoRaw);
  const auto pregapCue = Write("pregap.cue",
                               "FILE \"pregap.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                               "  TRACK 02 MODE1/2352\r\n    PREGAP 00:02:00\r\n    INDEX 01 00:04:00\r\n");
  // An MDF of 2448-byte sectors (96 bytes of sub-channel each) that holds the pregap.
  const std::string audio2448(size_t{kAudioSectors} * 2448, '\0');
  const auto mdf = Write("mixed.mdf", audio2448 + encode(nullptr, 150, kAudioSectors, 96) +
                                          encode(iso.data(), isoSectors, kDataStart, 96));
  const auto mds = Write("mixed.mds", BuildMds({{0xA9, 0, 150, kAudioSectors, 0},
                                               {0xAA, kDataStart, 150, uint32_t(isoSectors), uint64_t{kAudioSectors} * 2448}}));
  // The same with a Mode 2 Form 1 data track: its user data lies at 24, not at the row's 16.
  const auto xaMdf = Write("xa.mdf", audio2448 + encode(nullptr, 150, kAudioSectors, 96, true) +
                                         encode(iso.data(), isoSectors, kDataStart, 96, true));
  const auto xaMds = Write("xa.mds", BuildMds({{0xA9, 0, 150, kAudioSectors, 0},
                                              {0xAC, kDataStart, 150, uint32_t(isoSectors), uint64_t{kAudioSectors} * 2448}}));

  struct Case {
    const char* name;
    std::filesystem::path image;  // the first file the sheet names
    std::filesystem::path sheet;
    int kind;                     // the row the extension chooses
    int indexFilePos;             // of the data track's index 01 in its file; -1: no CUE
  } cases[] = {
      {"data track in a second file", toneBin, twoFiles, DOC_KIND_BIN, 150},
      {"pregap not in the file", pregapBin, pregapCue, DOC_KIND_BIN, kAudioSectors},
      {"2448-byte MDF holding the pregap", mdf, mds, 11 /* "mdf" */, -1},
      {"2448-byte MDF, Mode 2 Form 1 data", xaMdf, xaMds, 11, -1},
  };
  RegisterDiscLayoutHooks();
  RegisterBuiltinFileSystems();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = ::open(c.image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int code = -1;
    DocPtr doc(OpenImageDocument(platform::U16(c.image.string()), platform::U16(c.sheet.string()), fd, 1, 1, &code));
    EXPECT_EQ(code, OPEN_OK);
    if (doc == nullptr) continue;
    EXPECT_EQ(doc->kind, c.kind);
    EXPECT_EQ(doc->isMixedMode, 1);
    ASSERT_NE(doc->discLayout, nullptr);
    ASSERT_EQ(doc->discLayout->trackCount, 2);
    EXPECT_EQ(doc->discLayout->trackStart[1], kDataStart);
    EXPECT_EQ(doc->sectorCount, kDataStart + isoSectors);
    if (c.indexFilePos >= 0) {
      // cuebreakpoints prints where each later track's index 01 lies in its file, as m:ss.ff.
      const auto points = testsupport::RunTool({"cuebreakpoints", c.sheet.string()});
      ASSERT_EQ(points.exitCode, 0) << points.errors;
      int m = 0, sec = 0, f = 0;
      ASSERT_EQ(std::sscanf(points.output.c_str(), "%d:%d.%d", &m, &sec, &f), 3) << points.output;
      EXPECT_EQ(m * 4500 + sec * 75 + f, c.indexFilePos);
      EXPECT_EQ(doc->discLayout->trackIndexFilePos[1], c.indexFilePos);
    }
    ExpectFilesReadBack(doc.get());
  }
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
