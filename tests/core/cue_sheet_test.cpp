// CUE sheets read into disc layouts and written for images, checked against libcdio's cd-info,
// cuetools' cuebreakpoints and bchunk.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/cd_text.h"
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/raw_sectors.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

struct LayoutDeleter {
  void operator()(DiscLayout* layout) const { FreeDiscLayout(layout); }
};
using LayoutPtr = std::unique_ptr<DiscLayout, LayoutDeleter>;

// A null result means that the reader refused the sheet; otherwise the pointer owns the layout.
LayoutPtr Parse(const std::filesystem::path& sheet) { return LayoutPtr(ParseCueSheet(platform::U16(sheet.string()))); }

struct CdInfoTrack {
  int number;
  int lsn;
  std::string type;
};

// The track list cd-info prints for a CUE sheet (170 is the lead-out).
std::vector<CdInfoTrack> RunCdInfo(const std::filesystem::path& sheet) {
  // The switches cut the output down to the track list and keep cd-info from asking a CDDB server.
  const auto result = RunTool({"cd-info", "--no-device-info", "--no-header", "--no-analyze", "--no-cddb",
                               "--cue-file", sheet.string()});
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  std::vector<CdInfoTrack> tracks;
  // Captures the track number, the sector number and the first word of the type; the
  // minute:second:frame column between them is matched but not kept. Lines of any other shape are
  // passed over.
  static const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
  std::istringstream in(result.output);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) tracks.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
  }
  return tracks;
}

// The breakpoints cuebreakpoints prints: file positions in sectors.
std::vector<int> RunCueBreakpoints(const std::filesystem::path& sheet) {
  const auto result = RunTool({"cuebreakpoints", sheet.string()});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::vector<int> points;
  static const std::regex line(R"((\d+):(\d\d)\.(\d\d))");
  std::istringstream in(result.output);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    // A minute is 60 * 75 = 4500 sectors and the part after the dot counts frames of 1/75 second,
    // so 0:04.00 becomes 300.
    if (std::regex_search(text, m, line)) points.push_back(std::stoi(m[1]) * 4500 + std::stoi(m[2]) * 75 + std::stoi(m[3]));
  }
  return points;
}

// All values are in sectors, and start is the disc position of INDEX 01. In audio_index00, track 2
// has INDEX 00 at 300 and INDEX 01 at 450, and track 3 has INDEX 00 at 600: start 450, length 600
// - 450 = 150, pregap 150. sourcePregap is the part of the pregap that the file holds, here all
// 150; a PREGAP line leaves it at 0.
struct TrackExpect {
  int start, length, pregap, sourcePregap, postgap;
};

// PREGAP and POSTGAP make disc and file positions drift apart. In pregap_not_in_file, track 2 lies
// at file sector 300 but starts at 300 + 150 = 450, and track 3 at 600 starts at 750, with a
// length of 1000 - 600 = 400. A POSTGAP likewise pushes the next track back by its own length
// without shortening its own track.
struct SheetCase {
  const char* name;
  std::map<std::string, int> files;  // name -> size in bytes
  const char* sheet;
  std::vector<TrackExpect> tracks;   // disc positions of the layout
  bool cdInfo;                       // one file, nothing libcdio does not know (POSTGAP)
  // Stays 0 for a sheet with no REM SESSION line, so it is not a count that starts at one.
  int sessions;
};

constexpr int kRaw = 2352;

const std::vector<SheetCase>& SheetCases() {
  // Tracks of a second file follow the end of the first on the disc. In file_per_track, t1.bin
  // fills 400 sectors, so INDEX 01 at 150 in t2.bin becomes disc sector 550 and the one at 300
  // becomes 700, with 500 - 300 = 200 sectors left for track 3.
  static const std::vector<SheetCase> cases = {
      {"single_mode1_raw",
       {{"single_mode1_raw.bin", 300 * kRaw}},
       "FILE \"single_mode1_raw.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n",
       {{0, 300, 0, 0, 0}},
       true,
       0},
      {"audio_index00",
       {{"audio_index00.bin", 1000 * kRaw}},
       "FILE \"audio_index00.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:06:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:08:00\n    INDEX 01 00:09:00\n",
       // Each INDEX 00 stretch is the next track's pregap and lies in the file.
       {{0, 300, 0, 0, 0}, {450, 150, 150, 150, 0}, {675, 325, 75, 75, 0}},
       true,
       0},
      {"pregap_not_in_file",
       {{"pregap_not_in_file.bin", 1000 * kRaw}},
       "FILE \"pregap_not_in_file.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n"
       "  TRACK 03 AUDIO\n    INDEX 01 00:08:00\n",
       // PREGAP moves later tracks on the disc; track 1 keeps all 300 sectors of its data.
       {{0, 300, 0, 0, 0}, {450, 300, 150, 0, 0}, {750, 400, 0, 0, 0}},
       true,
       0},
      {"postgap_not_in_file",
       {{"postgap_not_in_file.bin", 1000 * kRaw}},
       "FILE \"postgap_not_in_file.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "    POSTGAP 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n",
       {{0, 300, 0, 0, 150}, {450, 700, 0, 0, 0}},
       false,
       0},
      {"sessions",
       {{"sessions.bin", 1000 * kRaw}},
       "REM SESSION 01\nFILE \"sessions.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\nREM SESSION 02\n  TRACK 03 MODE1/2352\n    INDEX 01 00:06:00\n",
       {{0, 225, 0, 0, 0}, {225, 225, 0, 0, 0}, {450, 550, 0, 0, 0}},
       true,
       2},
      {"mode2_then_audio",
       {{"mode2_then_audio.bin", 1000 * kRaw}},
       "FILE \"mode2_then_audio.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n",
       {{0, 150, 0, 0, 0}, {300, 700, 150, 150, 0}},
       true,
       0},
      {"mode1_2048",
       {{"mode1_2048.bin", 300 * 2048}},
       "FILE \"mode1_2048.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2048\n    INDEX 01 00:02:00\n",
       {{0, 150, 0, 0, 0}, {150, 150, 0, 0, 0}},
       true,
       0},
      {"file_per_track",
       {{"t1.bin", 400 * kRaw}, {"t2.bin", 500 * kRaw}},
       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
       "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
       "  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n",
       {{0, 400, 0, 0, 0}, {550, 150, 150, 150, 0}, {700, 200, 0, 0, 0}},
       false,
       0},
  };
  return cases;
}

class CueSheetTable : public ::testing::TestWithParam<SheetCase> {};

TEST_P(CueSheetTable, TrackStartsAndLengthsMatchTheTools) {
  const SheetCase& c = GetParam();
  TempDir dir;
  // Zero bytes are enough here, since the expected values depend on the file sizes and the sheet,
  // not on the contents.
  for (const auto& [name, size] : c.files) WriteFileBytes(dir.path() / name, std::string(static_cast<size_t>(size), '\0'));
  const auto sheet = dir.path() / (std::string(c.name) + ".cue");
  WriteFileBytes(sheet, c.sheet);

  LayoutPtr layout = Parse(sheet);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->trackCount, static_cast<int>(c.tracks.size()));
  EXPECT_EQ(layout->sessionCount, c.sessions);
  EXPECT_EQ(layout->firstTrackNumber, 1);
  EXPECT_TRUE(ValidateDiscLayout(layout.get()));
  for (size_t t = 0; t < c.tracks.size(); ++t) {
    SCOPED_TRACE("track slot " + std::to_string(t));
    EXPECT_EQ(layout->trackStart[t], c.tracks[t].start);
    EXPECT_EQ(layout->trackLength[t], c.tracks[t].length);
    EXPECT_EQ(layout->trackPregap[t], c.tracks[t].pregap);
    EXPECT_EQ(layout->trackSourcePregap[t], c.tracks[t].sourcePregap);
    EXPECT_EQ(layout->trackPostgap[t], c.tracks[t].postgap);
  }

  // cuebreakpoints: the file positions of index 01 of every later track (0 is no breakpoint).
  std::vector<int> ours;
  // These are positions in the file, not on the disc: pregap_not_in_file gives 300 and 600 here,
  // while its tracks start at 450 and 750.
  for (int t = 1; t < layout->trackCount; ++t) {
    if (layout->trackIndexFilePos[t] > 0) ours.push_back(layout->trackIndexFilePos[t]);
  }
  EXPECT_EQ(RunCueBreakpoints(sheet), ours);

  if (!c.cdInfo) return;
  // libcdio reads one-file sheets with the disc positions equal to the file positions (it knows
  // no PREGAP). Its lengths run from one index 01 to the next, so they hold the next track's
  // INDEX 00 stretch.
  const std::string binName = std::string(c.name) + ".bin";
  const auto tracks = RunCdInfo(sheet);
  // One entry more than the sheet has tracks, because cd-info lists the lead-out last.
  ASSERT_EQ(tracks.size(), c.tracks.size() + 1);
  int fileSectors = 0;
  for (int t = 0; t < layout->trackCount; ++t) {
    SCOPED_TRACE("track slot " + std::to_string(t));
    EXPECT_EQ(tracks[t].number, t + 1);
    EXPECT_EQ(tracks[t].lsn, layout->trackIndexFilePos[t]);
    EXPECT_EQ(tracks[t].type == "audio", layout->trackMode[t] == TRACK_MODE_AUDIO);
    const int next = t + 1 < layout->trackCount ? tracks[t + 1].lsn : tracks.back().lsn;
    // Our length stops at the next track's INDEX 00, so the stretch up to its INDEX 01 is added
    // back before comparing. For track 1 of audio_index00 that is 300 + 150 = 450, the distance
    // between the two sector numbers cd-info prints.
    const int held = t + 1 < layout->trackCount ? layout->trackSourcePregap[t + 1] : 0;
    // Lengths are compared for raw 2352-byte tracks only; for mode1_2048 the number, position and
    // type are still checked.
    if (layout->trackSectorSize[t] == kRaw) {
      EXPECT_EQ(layout->trackLength[t] + held, next - tracks[t].lsn);
    }
    // Sheets that get this far have a single file, so begin() is that file: 1000 * 2352 bytes give
    // 1000 sectors, where the lead-out has to lie.
    fileSectors = c.files.begin()->second / layout->trackSectorSize[t];
  }
  EXPECT_EQ(tracks.back().number, 170);
  if (layout->trackSectorSize[0] == kRaw) {
    EXPECT_EQ(tracks.back().lsn, fileSectors);
  }
}

// The case name becomes the test name, so it must be unique and hold only letters, digits and
// underscores. It also names the sheet and, in one-file cases, the image.
INSTANTIATE_TEST_SUITE_P(Sheets, CueSheetTable, ::testing::ValuesIn(SheetCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sheets the reader must refuse, each one file of 1000 raw sectors named d.bin.
TEST(CueSheet, RefusesMalformedSheets) {
  // A complete sheet by itself, so in the cases that start with it the refusal comes from the line
  // added after it.
  const char* const kHead = "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"TITLE after INDEX", std::string(kHead) + "    TITLE \"x\"\n"},
      {"CATALOG after FILE", "FILE \"d.bin\" BINARY\nCATALOG 1234567890123\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"INDEX 03 after INDEX 01", std::string(kHead) + "    INDEX 03 00:01:00\n"},
      {"index not increasing", std::string(kHead) + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"},
      {"two sector sizes in one file", std::string(kHead) + "  TRACK 02 MODE1/2048\n    INDEX 01 00:05:00\n"},
      {"seconds 60", "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:60:00\n"},
      {"track number skipped", "FILE \"d.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"},
      {"no INDEX 01", "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n"},
      {"unknown mode", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n"},
      {"unknown file type", "FILE \"d.bin\" TEXT\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"missing file", "FILE \"nothere.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"trailing text", "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO extra\n    INDEX 01 00:00:00\n"},
      {"track 100", [] {
         std::string s = "FILE \"d.bin\" BINARY\n";
         for (int t = 1; t <= 100; ++t) {
           char line[80];
           // Spaces the indexes one sector apart, so they keep rising: track 74 is at 00:74 and
           // track 75 at 01:00. With order and numbering correct, the hundredth track is what has
           // to be refused. The width in %02d is a minimum, so 100 is written in full.
           std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 00:%02d:%02d\n", t, t / 75, t % 75);
           s += line;
         }
         return s;
       }()},
  };
  TempDir dir;
  // The image exists and is long enough for the indexes used, so only the "missing file" case can
  // fail for want of a file.
  WriteFileBytes(dir.path() / "d.bin", std::string(1000 * kRaw, '\0'));
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const auto sheet = dir.path() / "d.cue";
    WriteFileBytes(sheet, text);
    EXPECT_EQ(Parse(sheet), nullptr);
  }
  WriteFileBytes(dir.path() / "big.cue", std::string(kMaxSheetFileSize + 1, ' ') );
  EXPECT_EQ(Parse(dir.path() / "big.cue"), nullptr);
}

// Sheets with characters changed, lines cut and bytes dropped at random are read or refused
// without faults (the sanitizers watch).
TEST(CueSheet, MutatedSheetsAreSafe) {
  TempDir dir;
  WriteFileBytes(dir.path() / "d.bin", std::string(400 * kRaw, '\0'));
  // Uses many of the commands at once, so that random edits reach many branches of the parser and
  // also break the order of lines.
  const std::string good =
      "CATALOG 0123456789012\nTITLE \"x\"\nFILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    FLAGS DCP\n"
      "    INDEX 01 00:00:00\n    INDEX 02 00:01:00\n  TRACK 02 MODE1/2352\n    PREGAP 00:02:00\n"
      "    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n    POSTGAP 00:01:00\nREM SESSION 02\n";
  const char alphabet[] = "0123456789:\" \n\tAZaz*./\\";
  // The fixed seed repeats the same 500 sheets on each run, so a failing round can be found again.
  std::mt19937 random(99);
  const auto sheet = dir.path() / "d.cue";
  for (int round = 0; round < 500; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      if (random() % 3 == 0) {
        // May ask for more bytes than are left; erase stops at the end of the text.
        text.erase(at, 1 + random() % 8);
      } else {
        // The - 1 leaves out the array's closing zero. A NUL put into the text would end the sheet
        // there and hide the rest from the parser.
        text[at] = alphabet[random() % (sizeof alphabet - 1)];
      }
      // The next edit takes a remainder by text.size(), which must not be zero.
      if (text.empty()) text = " ";
    }
    WriteFileBytes(sheet, text);
    LayoutPtr layout = Parse(sheet);
    // Both outcomes are accepted, as an edit may leave the sheet valid; a layout that does come
    // back must have 1 to 99 tracks.
    if (layout) {
      EXPECT_TRUE(layout->trackCount >= 1 && layout->trackCount <= 99);
    }
  }
}

TEST(CueSheet, ReadsAcceptedOddities) {
  TempDir dir;
  WriteFileBytes(dir.path() / "d.bin", std::string(1000 * kRaw, '\0'));
  const auto sheet = dir.path() / "d.cue";
  // UTF-8 with a byte-order mark, INDEX 02 after FLAGS/ISRC, frames 75 count as 0, an INDEX 00
  // closer than 150 sectors to the last INDEX 01 is ignored, INDEX 01 past the end of the file.
  WriteFileBytes(sheet,
                 "\xEF\xBB\xBF" "PERFORMER \"Zoë\"\nFILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    FLAGS DCP PRE\n"
                 "    ISRC US-AB1-23-45678\n    INDEX 01 00:00:00\n    INDEX 02 00:01:75\n"
                 "  TRACK 02 AUDIO\n    INDEX 00 00:01:10\n    INDEX 01 00:06:00\n"
                 "  TRACK 03 AUDIO\n    INDEX 01 20:00:00\n");
  LayoutPtr layout = Parse(sheet);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->trackCount, 3);
  // cdText counts from the disc: entry 0 is the disc and entry n is track n, while the trackStart
  // and trackLength arrays hold track 1 in slot 0. Within an entry, text[0] is the title and
  // text[1] the performer.
  EXPECT_EQ(layout->cdText[0]->text[1], u"Zoë");
  EXPECT_EQ(layout->cdText[1]->flags, uint32_t{TRACK_FLAG_DCP | TRACK_FLAG_PRE});
  // The dashes of the written ISRC are dropped, which leaves its twelve characters.
  EXPECT_EQ(layout->cdText[1]->text[kCdTextIsrcSlot], u"USAB12345678");
  EXPECT_EQ(layout->cdText[1]->highestIndex, 2);
  // 00:01:75 is read as one second and no frames, so 75 sectors rather than 150.
  EXPECT_EQ(layout->cdText[1]->index[2], 75);
  EXPECT_EQ(layout->trackSourcePregap[1], 0);  // the early INDEX 00 was ignored
  // INDEX 00 at 00:01:10 is sector 85, less than 150 after track 1's INDEX 01 at 0. As it is
  // ignored, track 1 runs on to track 2's INDEX 01 at 6 * 75 = 450.
  EXPECT_EQ(layout->trackLength[0], 450);
  // Track 3 starts at 20 * 4500 = 90000, far past the 1000 sectors of the file, so the file size
  // would give a negative length; the reader is expected to report 320 sectors.
  EXPECT_EQ(layout->trackLength[2], 320);
  EXPECT_EQ(layout->imagePath, platform::U16((dir.path() / "d.bin").string()));
}

// The text ends at its first NUL, wherever that lies in the file: what follows (here a line that
// would refuse the sheet, and bytes that are not UTF-8) is neither parsed nor decides the
// encoding. Without a NUL a sheet longer than one read piece is read to its end.
TEST(CueSheet, TextEndsAtTheFirstNul) {
  const std::string remarks = [] {
    std::string text;
    while (text.size() < 9000) text += "REM COMMENT \"padding the sheet past the first read\"\n";
    return text;
  }();
  const std::string head = "PERFORMER \"Zo\xC3\xAB\"\nFILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  // Placed after the padding, this track is counted only if the reader goes on past its first
  // piece.
  const std::string second = "  TRACK 02 MODE1/2352\n    INDEX 01 00:02:00\n";
  // The explicit length 1 keeps the NUL; built from the bare literal, the string would be empty
  // and the TITLE line would belong to the sheet. A TITLE after an INDEX refuses a sheet, so a
  // layout coming back shows that parsing stopped at the NUL.
  const std::string junk = std::string("\0", 1) + "TITLE \"after the index\"\n\xFF\xFE\x80 binary" + std::string(5000, '\xA5');
  struct Case {
    const char* name;
    std::string sheet;
    int tracks;
  };
  const std::vector<Case> cases = {
      {"nul early", head + junk, 1},
      {"nul past the first piece", head + remarks + second + junk, 2},
      {"no nul, longer than a piece", head + remarks + second, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.path() / "d.bin", std::string(1000 * kRaw, '\0'));
    WriteFileBytes(dir.path() / "d.cue", c.sheet);
    LayoutPtr layout = Parse(dir.path() / "d.cue");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->trackCount, c.tracks);
    EXPECT_EQ(layout->cdText[0]->text[1], u"Zo\u00EB");  // read as UTF-8: the junk after the NUL does not count
  }
}

TEST(CueSheet, CdTextFileFillsTheBlocks) {
  // Packs built from one layout, stored as a CD-TEXT file (with a damaged bit) and named by a
  // sheet, give the sheet's layout the same strings.
  DiscLayoutPtr source(NewDiscLayout());
  source->trackCount = 2;
  source->trackMode[0] = source->trackMode[1] = TRACK_MODE_AUDIO;
  // Entry 0 takes the disc's title, and entries 1 and 2 those of the two tracks.
  GetTrackCdText(0, source.get())->text[0] = u"Disc Title";
  GetTrackCdText(1, source.get())->text[0] = u"Track One";
  GetTrackCdText(2, source.get())->text[0] = u"Track Two";
  MakeLayoutCdTextMultiByte(source.get());
  std::vector<uint8_t> packs = BuildCdTextPackStream(source.get());
  ASSERT_FALSE(packs.empty());
  // A CD-TEXT pack is 18 bytes: four of header, twelve of text and two of CRC. Byte 5 is thus the
  // second text byte of the first pack, and the titles below come out whole only if the reader
  // repairs the flipped bit.
  packs[5] ^= 0x04;
  TempDir dir;
  WriteFileBytes(dir.path() / "d.bin", std::string(1000 * kRaw, '\0'));
  WriteFileBytes(dir.path() / "d.cdt", std::string(packs.begin(), packs.end()));
  WriteFileBytes(dir.path() / "d.cue",
                 "CDTEXTFILE \"d.cdt\"\nFILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n");
  LayoutPtr layout = Parse(dir.path() / "d.cue");
  ASSERT_NE(layout, nullptr);
  // The recorded size is four bytes more than the packs written to the file.
  EXPECT_EQ(layout->cdTextFileSize, static_cast<int32_t>(packs.size() + 4));
  EXPECT_EQ(layout->cdText[0]->text[0], u"Disc Title");
  EXPECT_EQ(layout->cdText[1]->text[0], u"Track One");
  EXPECT_EQ(layout->cdText[2]->text[0], u"Track Two");
  EXPECT_EQ(layout->cdText[1]->textMultiByte[0], "Track One");
  // A file that is not CD-TEXT refuses the sheet.
  WriteFileBytes(dir.path() / "d.cdt", std::string(20, 'x'));
  // The sheet is the one accepted above, so the null result comes from the CD-TEXT file alone: a
  // bad one refuses the whole sheet instead of just leaving out the texts.
  EXPECT_EQ(Parse(dir.path() / "d.cue"), nullptr);
}

TEST(CueSheet, CompanionSheetMustNameThisImage) {
  TempDir dir;
  WriteFileBytes(dir.path() / "a.bin", std::string(300 * kRaw, '\0'));
  WriteFileBytes(dir.path() / "b.bin", std::string(300 * kRaw, '\0'));
  WriteFileBytes(dir.path() / "a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  // Has the name expected for b.bin but points to a.bin, so the lookup for b.bin must come back
  // empty: a matching file name is not enough.
  WriteFileBytes(dir.path() / "b.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  const std::u16string a = platform::U16((dir.path() / "a.bin").string());
  const std::u16string b = platform::U16((dir.path() / "b.bin").string());
  EXPECT_EQ(FindCompanionSheet(a), platform::U16((dir.path() / "a.cue").string()));
  EXPECT_EQ(FindCompanionSheet(b), u"");
  EXPECT_EQ(FindCompanionSheet(platform::U16((dir.path() / "a.iso").string())), u"");
  EXPECT_EQ(MakeSiblingSheetPath(u"/img/disc.bin", u"cue"), u"/img/disc.cue");
  // The star stands for the sheet's own base name, and a relative name is taken from the sheet's
  // folder. In the next check the backslash also becomes a slash.
  EXPECT_EQ(ResolveSheetFilePath(u"/img/disc.cue", u"*.bin"), u"/img/disc.bin");
  EXPECT_EQ(ResolveSheetFilePath(u"/img/disc.cue", u"sub\\x.bin"), u"/img/sub/x.bin");
}

// ---- writing ----

std::string SoxTone(const std::filesystem::path& out, const char* frequency, const char* seconds) {
  // Raw stereo samples of 16 bits at 44100 Hz, signed and little-endian, are the format of CD
  // audio. One second is 176400 bytes, or 75 sectors of 2352.
  const auto result = RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                               "-t", "raw", out.string(), "synth", seconds, "sine", frequency});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return ReadFileBytes(out);
}

// The PCM bytes of a WAVE file (its "data" chunk).
std::string WavePcm(const std::string& wave) {
  // Skips the RIFF tag, the file size and the WAVE tag, four bytes each, to reach the first chunk.
  size_t pos = 12;
  while (pos + 8 <= wave.size()) {
    uint32_t size = 0;
    std::memcpy(&size, wave.data() + pos + 4, 4);
    if (wave.compare(pos, 4, "data") == 0) return wave.substr(pos + 8, size);
    // Chunks start at even offsets, so an odd size is followed by one padding byte: a chunk of 5
    // bytes moves the position by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  return {};
}

TEST(CueWriter, AudioSheetSplitsBackToTheSoxTones) {
  TempDir dir;
  const std::vector<std::string> tones = {SoxTone(dir.path() / "a.raw", "440", "1.5"),
                                          SoxTone(dir.path() / "b.raw", "660", "2.2"),
                                          SoxTone(dir.path() / "c.raw", "880", "0.7")};
  LayoutPtr layout(NewDiscLayout());
  std::string bin;
  int32_t lba = 0;
  for (size_t t = 0; t < tones.size(); ++t) {
    ASSERT_FALSE(tones[t].empty());
    // Fills the last sector with silence. The 1.5 second tone has 264600 bytes, or 112.5 sectors,
    // and gets 1176 zeros. The outer remainder turns a full 2352 into 0 when the tone already ends
    // on a sector boundary.
    std::string padded = tones[t] + std::string((kRaw - tones[t].size() % kRaw) % kRaw, '\0');
    layout->trackMode[t] = TRACK_MODE_AUDIO;
    // Tracks follow one another without gaps, so each start is both the disc position and the
    // sector in tones.bin.
    layout->trackStart[t] = lba;
    layout->trackLength[t] = static_cast<int32_t>(padded.size() / kRaw);
    layout->trackSectorSize[t] = kRaw;
    lba += layout->trackLength[t];
    bin += padded;
  }
  layout->trackCount = 3;
  layout->layoutSectorSize = kRaw;
  GetTrackCdText(0, layout.get())->text[0] = u"Tones";
  GetTrackCdText(2, layout.get())->text[0] = u"Second";
  const auto binPath = dir.path() / "tones.bin";
  WriteFileBytes(binPath, bin);
  ASSERT_EQ(WriteAudioCueSheet(platform::U16(binPath.string()), layout.get(), 0), 0);
  const auto cue = dir.path() / "tones.cue";
  EXPECT_NE(ReadFileBytes(cue).find("TITLE \"Second\"\r\n"), std::string::npos);

  const auto result = RunTool({"bchunk", "-w", binPath.string(), cue.string(), (dir.path() / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  for (size_t t = 0; t < tones.size(); ++t) {
    SCOPED_TRACE(t);
    const std::string pcm = WavePcm(ReadFileBytes(dir.path() / ("out0" + std::to_string(t + 1) + ".wav")));
    // A missing data chunk gives an empty string, which stops the test here, before the
    // comparisons.
    ASSERT_GE(pcm.size(), tones[t].size());
    EXPECT_EQ(pcm.substr(0, tones[t].size()), tones[t]);
    // After the tone only the zeros of the padding may follow. Samples leaking in from the next
    // track would show that an index in the sheet is off.
    EXPECT_EQ(pcm.find_first_not_of('\0', tones[t].size()), std::string::npos);
  }

  // Our own reader reads our sheet back to the same layout.
  LayoutPtr back = Parse(cue);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->trackCount, 3);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(back->trackStart[t], layout->trackStart[t]);
    EXPECT_EQ(back->trackLength[t], layout->trackLength[t]);
  }
  EXPECT_EQ(back->cdText[2]->text[0], u"Second");
}

TEST(CueWriter, DataSheetOfAnIsoExtractsByteEqual) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "src");
  testsupport::MakeStandardFixtureTree(dir.path() / "src");
  const auto iso = dir.path() / "disc.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), (dir.path() / "src").string()}).exitCode, 0);
  const std::string isoBytes = ReadFileBytes(iso);
  // Each 2048-byte block of the ISO grows to a raw sector of 2352 bytes, so the image has the same
  // number of sectors but is larger.
  std::string bin(isoBytes.size() / 2048 * kRaw, '\0');
  for (size_t s = 0; s < isoBytes.size() / 2048; ++s) {
    // The sector number is passed along because a mode 1 header carries the sector's own address.
    EncodeMode1Sector(static_cast<int32_t>(s), reinterpret_cast<const uint8_t*>(isoBytes.data()) + s * 2048,
                      reinterpret_cast<uint8_t*>(bin.data()) + s * kRaw);
  }
  const auto binPath = dir.path() / "disc.bin";
  WriteFileBytes(binPath, bin);
  ASSERT_EQ(WriteDataCueSheet(platform::U16(binPath.string())), 0);
  const auto cue = dir.path() / "disc.cue";
  EXPECT_EQ(ReadFileBytes(cue), "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");

  const auto result = RunTool({"bchunk", binPath.string(), cue.string(), (dir.path() / "x").string()});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  // bchunk cuts the 2048 data bytes back out of each raw sector, so equal files show that the
  // encoder put them in the right place.
  EXPECT_EQ(ReadFileBytes(dir.path() / "x01.iso"), isoBytes);
  const auto tracks = RunCdInfo(cue);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].type, "data");
  // The second entry is the lead-out; its position equals the number of sectors in the image.
  EXPECT_EQ(tracks[1].lsn, static_cast<int>(isoBytes.size() / 2048));
}

TEST(CueWriter, WaveSheetOfSelectedTracks) {
  LayoutPtr layout(NewDiscLayout());
  // Each start leaves room for the pregap before it: 300 + 150 = 450 and 450 + 200 + 150 = 800.
  const int starts[] = {0, 450, 800}, lengths[] = {300, 200, 100}, pregaps[] = {0, 150, 150};
  for (int t = 0; t < 3; ++t) {
    layout->trackMode[t] = TRACK_MODE_AUDIO;
    layout->trackStart[t] = starts[t];
    layout->trackLength[t] = lengths[t];
    layout->trackPregap[t] = pregaps[t];
  }
  layout->trackCount = 3;
  std::array<int, 100> selection{};
  // The selection goes by track slot, counted from 0, so this takes tracks 1 and 3 and leaves out
  // track 2.
  selection[0] = selection[2] = 1;
  TempDir dir;
  const auto wave = dir.path() / "w.wav";
  ASSERT_EQ(WriteAudioCueSheet(platform::U16(wave.string()), layout.get(), 1, &selection), 0);
  // Positions count only what the wave file holds. Track 1 fills 300 sectors, so the pregap of
  // track 3 begins at 300, or 00:04:00, and its music at 450, or 00:06:00. Its disc start of 800
  // does not appear, and it is renumbered 02.
  EXPECT_EQ(ReadFileBytes(dir.path() / "w.cue"),
            "FILE \"w.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    INDEX 00 00:04:00\r\n    INDEX 01 00:06:00\r\n");
}

TEST(CueWriter, FailedWriteLeavesNoSheet) {
  TempDir dir;
  // The folder "no" is never made, so the sheet cannot be opened for writing. The writer has to
  // report -1 and must not create the folder itself.
  const auto missing = dir.path() / "no" / "disc.bin";
  EXPECT_EQ(WriteDataCueSheet(platform::U16(missing.string())), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

}  // namespace
