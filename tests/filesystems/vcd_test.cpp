// Video CD and Super Video CD images made by vcdimager from MPEG files that ffmpeg encodes:
// opened, checked against vcd-info's reading of the same image, written again (after edits)
// and checked by vcd-info once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "containers/builtin_modules.h"
#include "core/add_files.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "core/settings.h"
#include "filesystems/iso9660/build_image_job.h"
#include "filesystems/vcd/video_cd.h"
#include "filesystems/virtualimage/virtual_image.h"
#include "iso_test_support.h"
#include "operations/refresh_image_layout.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::ToolAvailable;

namespace {

// Made once for the suite: a three-track Video CD (PAL) and a one-track Super Video CD (NTSC).
struct Fixtures {
  testsupport::TempDir dir;
  fs::path vcdCue, vcdBin, svcdCue, svcdBin;
  bool made = false;
  std::string why;
};
Fixtures* g_fixtures = nullptr;

bool Make(const std::vector<std::string>& argv, std::string* why) {
  const auto result = RunTool(argv);
  if (result.exitCode == 0) return true;
  *why = argv[0] + " failed: " + result.errors;
  return false;
}

void MakeFixtures(Fixtures* f) {
  for (const char* tool : {"ffmpeg", "vcdimager", "vcd-info"}) {
    if (!ToolAvailable(tool)) {
      f->why = std::string(tool) + " is not installed";
      return;
    }
  }
  const fs::path d = f->dir.path();
  const std::string pal = (d / "pal.mpg").string();
  const std::string ntsc = (d / "ntsc.mpg").string();
  f->vcdCue = d / "vcd.cue";
  f->vcdBin = d / "vcd.bin";
  f->svcdCue = d / "svcd.cue";
  f->svcdBin = d / "svcd.bin";
  f->made =
      Make({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc", "-t", "3", "-target", "pal-vcd", pal},
           &f->why) &&
      Make({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc", "-t", "3", "-target", "ntsc-svcd",
            ntsc},
           &f->why) &&
      Make({"vcdimager", "-q", "-t", "vcd2", "-c", f->vcdCue.string(), "-b", f->vcdBin.string(), pal, pal, pal},
           &f->why) &&
      Make({"vcdimager", "-q", "-t", "svcd", "-c", f->svcdCue.string(), "-b", f->svcdBin.string(), ntsc}, &f->why);
}

struct DocumentDeleter {
  void operator()(ImageDocument* doc) const {
    if (g_currentDocument == doc) g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
};
using DocumentPtr = std::unique_ptr<ImageDocument, DocumentDeleter>;

// Opens the BIN file that the CUE sheet beside it describes, as a sheet is opened.
DocumentPtr Open(const fs::path& cue, int* code) {
  RegisterBuiltinModules();
  fs::path bin = cue;
  bin.replace_extension(".bin");
  const FileHandle file = platform::OpenFile(platform::Utf8ToUtf16(bin.string()), platform::OpenMode::kRead);
  *code = -100;
  if (file == kNoFile) return nullptr;
  return DocumentPtr(OpenImageDocument(platform::Utf8ToUtf16(bin.string()), platform::Utf8ToUtf16(cue.string()), file,
                                       1, 1, code));
}

// ENTRY lines of vcd-info: track number (1-based MPEG track as vcd-info counts) and LSN.
std::vector<std::pair<int, int64_t>> VcdInfoEntries(const fs::path& bin, std::string* output) {
  const auto result = RunTool({"vcd-info", "--no-banner", "-i", bin.string()});
  *output = result.output + result.errors;
  std::vector<std::pair<int, int64_t>> entries;
  const std::regex line(R"(ENTRY\[\d+\]: track#\s+(\d+) \(SEQUENCE\[\d+\]\), LSN\s+(\d+))");
  for (auto it = std::sregex_iterator(result.output.begin(), result.output.end(), line); it != std::sregex_iterator();
       ++it) {
    entries.emplace_back(std::stoi((*it)[1].str()), std::stoll((*it)[2].str()));
  }
  return entries;
}

// Our reading of the opened disc's ENTRIES file, in vcd-info's terms.
std::vector<std::pair<int, int64_t>> OurEntries(ImageDocument* doc, const TreeEntry* entries) {
  const std::string bytes = fstest::ReadEntryBytes(doc, entries);
  std::vector<VcdEntryPoint> points;
  EXPECT_TRUE(ParseVcdEntries(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &points));
  std::vector<std::pair<int, int64_t>> out;
  for (const VcdEntryPoint& p : points) out.emplace_back(p.track - 1, p.lba);
  return out;
}

const TreeEntry* At(const std::map<std::string, const TreeEntry*>& tree, const std::string& path) {
  const auto it = tree.find(path);
  return it == tree.end() ? nullptr : it->second;
}

// Removes MPEG track slot `slot` from the layout as the track list's delete command does.
void RemoveLayoutTrack(DiscLayout* layout, int slot) {
  auto shift = [&](auto& array) {
    for (int t = slot; t + 1 < layout->trackCount; ++t) array[t] = std::move(array[t + 1]);
  };
  shift(layout->trackMode);
  shift(layout->trackStart);
  shift(layout->trackPregap);
  shift(layout->trackSourcePregap);
  shift(layout->trackPostgap);
  shift(layout->trackSourcePostgap);
  shift(layout->trackLength);
  shift(layout->trackFileEnd);
  shift(layout->trackFileOffset);
  shift(layout->trackSectorSize);
  shift(layout->trackDecoder);
  shift(layout->trackFilePath);
  shift(layout->trackFileHandle);
  shift(layout->trackFileHeader);
  shift(layout->trackFlags);
  shift(layout->trackSession);
  shift(layout->trackIndexFilePos);
  layout->trackFileHandle[layout->trackCount - 1] = kNoFile;
  --layout->trackCount;
}

// The user data of a raw Mode 2 sector (Form 2: 2324 bytes) of a BIN file.
std::string RawPayload(const std::string& bin, int64_t lba) {
  return bin.substr(static_cast<size_t>(lba) * 2352 + 24, 2324);
}

class VideoCdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_fixtures = new Fixtures;
    MakeFixtures(g_fixtures);
  }
  static void TearDownTestSuite() {
    delete g_fixtures;
    g_fixtures = nullptr;
  }
  void SetUp() override {
    if (!g_fixtures->made) GTEST_SKIP() << g_fixtures->why;
    if (const char* old = std::getenv("VELMORABINDER_CONFIG_DIR")) oldConfig_ = old;
    fs::create_directories(dir_.path() / "config");
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    ASSERT_TRUE(RegSetDword(u"TimeFixed", 1700000000));
  }
  void TearDown() override {
    g_lastErrorCode = 0;  // a refused write must not leak into later tests
    if (oldConfig_.empty()) {
      ::unsetenv("VELMORABINDER_CONFIG_DIR");
    } else {
      ::setenv("VELMORABINDER_CONFIG_DIR", oldConfig_.c_str(), 1);
    }
  }
  testsupport::TempDir dir_;
  std::string oldConfig_;
  RecordingServices services_;
};

}  // namespace

TEST(VideoCdAddressTest, BcdAddressesAndEntriesBounds) {
  uint8_t msf[3];
  LbaToBcdMsf(1234 + 150, msf);
  EXPECT_EQ(msf[0], 0x00);
  EXPECT_EQ(msf[1], 0x18);
  EXPECT_EQ(msf[2], 0x34);
  EXPECT_EQ(BcdMsfToLba(msf), 1384);
  const uint8_t bad[3] = {0x00, 0x1A, 0x00};
  EXPECT_EQ(BcdMsfToLba(bad), -1);
  // An ENTRIES file whose count passes its size is refused.
  std::vector<uint8_t> entries(2048, 0);
  std::copy_n("ENTRYVCD", 8, entries.begin());
  entries[10] = 0x02;
  entries[11] = 0x00;  // 512 entries
  std::vector<VcdEntryPoint> points;
  EXPECT_FALSE(ParseVcdEntries(entries.data(), entries.size(), &points));
  entries[10] = 0;
  entries[11] = 1;
  entries[12] = 0x02;
  LbaToBcdMsf(450 + 150, &entries[13]);
  ASSERT_TRUE(ParseVcdEntries(entries.data(), entries.size(), &points));
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].track, 2);
  EXPECT_EQ(points[0].lba, 450);
  EXPECT_FALSE(ParseVcdEntries(entries.data(), 11, &points));
}

// Both kinds open with their track files tied to the disc's tracks, and our reading of
// ENTRIES agrees with vcd-info's.
TEST_F(VideoCdTest, ImagesOpenAsTheirKindsWithTrackFilesAtTheirPlacements) {
  struct Case {
    fs::path cue, bin;
    uint8_t kind;
    std::string structure, info, entries, track;
    int tracks;
  };
  const Case cases[] = {
      {g_fixtures->vcdCue, g_fixtures->vcdBin, 1, "/VCD", "/VCD/INFO.VCD", "/VCD/ENTRIES.VCD", "/MPEGAV/AVSEQ%02d.DAT", 3},
      {g_fixtures->svcdCue, g_fixtures->svcdBin, 2, "/SVCD", "/SVCD/INFO.SVD", "/SVCD/ENTRIES.SVD",
       "/MPEG2/AVSEQ%02d.MPG", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue.string());
    int code = 0;
    DocumentPtr doc = Open(c.cue, &code);
    ASSERT_TRUE(doc) << code;
    EXPECT_EQ(doc->videoCdKind, c.kind);
    ASSERT_NE(doc->discLayout, nullptr);
    EXPECT_EQ(doc->discLayout->trackCount, c.tracks + 1);
    EXPECT_EQ(doc->discLayout->trackMode[0], 5);
    EXPECT_EQ(doc->discLayout->trackMode[1], 6);
    const auto tree = fstest::CollectTree(doc.get());
    const TreeEntry* info = At(tree, c.info);
    const TreeEntry* entries = At(tree, c.entries);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(info->placement, 150u);
    EXPECT_EQ(entries->placement, 151u);
    for (int n = 1; n <= c.tracks; ++n) {
      char path[64];
      std::snprintf(path, sizeof path, c.track.c_str(), n);
      const TreeEntry* track = At(tree, path);
      ASSERT_NE(track, nullptr) << path;
      EXPECT_EQ(track->placement, 0xFFFFFF00u + n) << path;
      EXPECT_EQ(track->dataLba, 0u) << path;
    }
    std::string output;
    const auto theirs = VcdInfoEntries(c.bin, &output);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(c.tracks)) << output;
    EXPECT_EQ(OurEntries(doc.get(), entries), theirs) << output;
    // The entry points are the starts of the disc's tracks.
    for (int n = 1; n <= c.tracks; ++n) EXPECT_EQ(theirs[n - 1].second, doc->discLayout->trackStart[n]);
  }
}

TEST_F(VideoCdTest, WithoutTheXaMarkerTheImageOpensAsPlainIso) {
  const fs::path bin = dir_.path() / "vcd.bin";
  const fs::path cue = dir_.path() / "vcd.cue";
  fs::copy_file(g_fixtures->vcdBin, bin);
  fs::copy_file(g_fixtures->vcdCue, cue);
  fstest::PatchFile(bin, 16 * 2352 + 24 + 1024, std::vector<uint8_t>(8, 0));
  int code = 0;
  DocumentPtr doc = Open(cue, &code);
  ASSERT_TRUE(doc) << code;
  EXPECT_EQ(doc->videoCdKind, 0);
  const auto tree = fstest::CollectTree(doc.get());
  const TreeEntry* track = At(tree, "/MPEGAV/AVSEQ01.DAT");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->placement, 0u);
  EXPECT_EQ(At(tree, "/VCD/INFO.VCD")->placement, 0u);
}

// Written again unchanged, after a small file was added, after a file too large for the room
// in front of the first track was added (the tracks move), and after a track was removed:
// vcd-info accepts every result, its entry points are the new track starts, and the tracks
// carry the MPEG data of the tracks they stand for.
TEST_F(VideoCdTest, WrittenImagesAreAcceptedByVcdInfo) {
  enum Edit { kNone, kSmallFile, kLargeFile, kRemoveTrack };
  const std::string source = testsupport::ReadFileBytes(g_fixtures->vcdBin);
  for (Edit edit : {kNone, kSmallFile, kLargeFile, kRemoveTrack}) {
    SCOPED_TRACE(edit);
    int code = 0;
    DocumentPtr doc = Open(g_fixtures->vcdCue, &code);
    ASSERT_TRUE(doc) << code;
    g_currentDocument = doc.get();
    std::vector<int32_t> sourceStarts(doc->discLayout->trackStart.begin(),
                                      doc->discLayout->trackStart.begin() + doc->discLayout->trackCount);
    if (edit == kSmallFile || edit == kLargeFile) {
      const fs::path extra = dir_.path() / "README.TXT";
      testsupport::WriteFileBytes(extra, testsupport::MakeFileContents("readme", edit == kSmallFile ? 5000 : 800000));
      ASSERT_NE(AddPathToImage(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(extra.string()), u"README.TXT"),
                nullptr);
    }
    if (edit == kRemoveTrack) {
      ASSERT_EQ(CanRemoveVideoCdTracks(doc.get()), 1);
      RemoveLayoutTrack(doc->discLayout, 2);
      sourceStarts.erase(sourceStarts.begin() + 2);
      EXPECT_EQ(BuildVcdFileSystem(doc.get()), 1);
      const auto tree = fstest::CollectTree(doc.get());
      EXPECT_EQ(At(tree, "/MPEGAV/AVSEQ03.DAT"), nullptr);
      ASSERT_NE(At(tree, "/MPEGAV/AVSEQ02.DAT"), nullptr);
      EXPECT_EQ(At(tree, "/MPEGAV/AVSEQ02.DAT")->placement, 0xFFFFFF02u);
      EXPECT_EQ(At(tree, "/MPEGAV/AVSEQ02.DAT")->size, uint64_t(doc->discLayout->trackLength[2]) * 2048);
    }
    const fs::path out = dir_.path() / ("out" + std::to_string(edit) + ".bin");
    ASSERT_EQ(WriteVideoCdImage(doc.get(), platform::Utf8ToUtf16(out.string())), 1) << g_lastErrorCode.load();
    std::string output;
    const auto entries = VcdInfoEntries(out, &output);
    const int tracks = doc->discLayout->trackCount - 1;
    ASSERT_EQ(entries.size(), static_cast<size_t>(tracks)) << output;
    EXPECT_NE(output.find("VCD 2.0 detected"), std::string::npos) << output;
    std::string lower = output;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("error"), std::string::npos) << output;
    EXPECT_EQ(lower.find("warn"), std::string::npos) << output;
    const std::string written = testsupport::ReadFileBytes(out);
    for (int n = 1; n <= tracks; ++n) {
      EXPECT_EQ(entries[n - 1].first, n) << output;
      const int64_t start = PlannedVideoCdTrackStart(n);
      EXPECT_EQ(entries[n - 1].second, start) << output;
      // A track keeps its place unless the data track grew into it.
      EXPECT_EQ(start == sourceStarts[n], edit != kLargeFile) << n;
      for (int64_t i : {int64_t{0}, int64_t{100}}) {
        EXPECT_TRUE(RawPayload(written, start + i) == RawPayload(source, sourceStarts[n] + i)) << n << " " << i;
      }
    }
    if (edit == kSmallFile || edit == kLargeFile) {
      EXPECT_NE(output.find("README.TXT"), std::string::npos) << output;
    }
    // Our own reader takes the written disc for a Video CD again.
    DocumentPtr again = Open(dir_.path() / ("out" + std::to_string(edit) + ".cue"), &code);
    ASSERT_TRUE(again) << code;
    EXPECT_EQ(again->videoCdKind, 1);
    g_currentDocument = nullptr;
  }
}

// A Super Video CD keeps its scan-point files where they are; a change that would move its
// track, or remove it, is refused with a message instead of leaving them wrong.
TEST_F(VideoCdTest, SuperVideoCdKeepsItsScanPointsOrRefusesTheChange) {
  int code = 0;
  DocumentPtr doc = Open(g_fixtures->svcdCue, &code);
  ASSERT_TRUE(doc) << code;
  g_currentDocument = doc.get();
  const auto tree = fstest::CollectTree(doc.get());
  ASSERT_NE(At(tree, "/SVCD/TRACKS.SVD"), nullptr);
  // Without play lists TRACKS.SVD and SEARCH.DAT follow ENTRIES; they keep their sectors.
  EXPECT_EQ(At(tree, "/SVCD/TRACKS.SVD")->placement, 152u);
  EXPECT_EQ(At(tree, "/SVCD/SEARCH.DAT")->placement, 153u);
  services_.Clear();
  EXPECT_EQ(CanRemoveVideoCdTracks(doc.get()), 0);
  const auto calls = services_.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("TRACKS.SVD, SEARCH.DAT, SCANDATA.DAT"), std::string::npos) << calls[0];

  std::string before;
  VcdInfoEntries(g_fixtures->svcdBin, &before);
  const fs::path out = dir_.path() / "svcd-out.bin";
  ASSERT_EQ(WriteVideoCdImage(doc.get(), platform::Utf8ToUtf16(out.string())), 1) << g_lastErrorCode.load();
  std::string after;
  const auto entries = VcdInfoEntries(out, &after);
  ASSERT_EQ(entries.size(), 1u) << after;
  EXPECT_NE(after.find("SVCD detected"), std::string::npos) << after;
  const auto scanPoints = [](const std::string& text) {
    std::vector<std::string> points;
    const std::regex line(R"(scanpoint\[\d+\].*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      points.push_back(it->str());
    return points;
  };
  EXPECT_FALSE(scanPoints(before).empty()) << before;
  EXPECT_EQ(scanPoints(after), scanPoints(before)) << after;

  const fs::path extra = dir_.path() / "BIG.DAT";
  testsupport::WriteFileBytes(extra, testsupport::MakeFileContents("big", 800000));
  ASSERT_NE(AddPathToImage(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(extra.string()), u"BIG.DAT"), nullptr);
  EXPECT_EQ(WriteVideoCdImage(doc.get(), platform::Utf8ToUtf16(out.string())), 0);
  EXPECT_NE(g_lastErrorCode.load(), 0);
  g_currentDocument = nullptr;
}

// The virtual image of a Video CD gives the raw sectors the writer puts in the BIN file.
TEST_F(VideoCdTest, VirtualImageGivesTheWrittenRawSectors) {
  int code = 0;
  DocumentPtr doc = Open(g_fixtures->vcdCue, &code);
  ASSERT_TRUE(doc) << code;
  g_currentDocument = doc.get();
  const fs::path out = dir_.path() / "data.bin";
  doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(out.string()));
  doc->outputFormat = DOC_KIND_BIN;
  ASSERT_EQ(BuildImageJob(nullptr), 1) << g_lastErrorCode.load();
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  const std::string file = testsupport::ReadFileBytes(out);
  ASSERT_EQ(RefreshImageLayoutForBurn(doc.get()), 0) << g_lastErrorCode.load();
  const int64_t sectors = static_cast<int64_t>(file.size() / 2352);
  ASSERT_EQ(static_cast<size_t>(sectors), doc->virtualImage->mapUsed);
  std::vector<int64_t> order(static_cast<size_t>(sectors));
  std::iota(order.begin(), order.end(), 0);
  std::vector<int64_t> reads = order;
  std::mt19937 random(7);
  for (int pass = 0; pass < 2; ++pass) {
    std::shuffle(order.begin(), order.end(), random);
    reads.insert(reads.end(), order.begin(), order.end());
  }
  std::string sector(2352, '\0');
  for (int64_t lba : reads) {
    ASSERT_EQ(ReadVirtualSectors(doc.get(), lba, reinterpret_cast<uint8_t*>(sector.data()), 1), 1) << lba;
    ASSERT_TRUE(sector == file.substr(static_cast<size_t>(lba) * 2352, 2352)) << lba;
  }
  // INFO and ENTRIES are rebuilt for the layout, so the writer made their bytes.
  EXPECT_EQ(doc->virtualImage->map[150].word0 & kVirtualKindMask, kVirtualStored);
  EXPECT_EQ(ReadVirtualSectors(doc.get(), sectors, reinterpret_cast<uint8_t*>(sector.data()), 1), 0);
  g_currentDocument = nullptr;
}

// Folders that would reach the sectors of the structure files stop the write with a message
// instead of being overwritten by INFO and ENTRIES (or overwriting them).
TEST_F(VideoCdTest, DirectoriesReachingTheStructureFilesAreRefused) {
  int code = 0;
  DocumentPtr doc = Open(g_fixtures->vcdCue, &code);
  ASSERT_TRUE(doc) << code;
  g_currentDocument = doc.get();
  for (int i = 0; i < 140; ++i) {
    ASSERT_NE(NewFolderEntry(doc.get(), doc->rootFolder, u"F" + platform::Utf8ToUtf16(std::to_string(i))), nullptr);
  }
  services_.Clear();
  const fs::path out = dir_.path() / "crowded.bin";
  EXPECT_EQ(WriteVideoCdImage(doc.get(), platform::Utf8ToUtf16(out.string())), 0);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  bool told = false;
  for (const std::string& call : services_.Calls()) told = told || call.find("INFO.VCD") != std::string::npos;
  EXPECT_TRUE(told);
  g_currentDocument = nullptr;
}

// Written over the very file it reads its tracks from: the tracks still carry their data.
TEST_F(VideoCdTest, WritingOverTheSourceKeepsTheTracks) {
  const fs::path bin = dir_.path() / "vcd.bin";
  const fs::path cue = dir_.path() / "vcd.cue";
  fs::copy_file(g_fixtures->vcdBin, bin);
  fs::copy_file(g_fixtures->vcdCue, cue);
  const std::string source = testsupport::ReadFileBytes(bin);
  int code = 0;
  DocumentPtr doc = Open(cue, &code);
  ASSERT_TRUE(doc) << code;
  g_currentDocument = doc.get();
  ASSERT_EQ(WriteVideoCdImage(doc.get(), platform::Utf8ToUtf16(bin.string())), 1) << g_lastErrorCode.load();
  EXPECT_FALSE(fs::exists(dir_.path() / "vcd.bin.partial"));
  std::string output;
  ASSERT_EQ(VcdInfoEntries(bin, &output).size(), 3u) << output;
  const std::string written = testsupport::ReadFileBytes(bin);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(RawPayload(written, PlannedVideoCdTrackStart(n) + 50) ==
                RawPayload(source, doc->discLayout->trackStart[n] + 50))
        << n;
  }
  g_currentDocument = nullptr;
}
