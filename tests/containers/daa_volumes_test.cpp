// Split and self-extracting DAA images: every naming scheme written and read back, the names
// of the volume files, a missing middle volume asked for through the volume prompt, and the
// stand-in stub extracting a self-extracting image.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "containers/daa/daa_volumes.h"
#include "containers/daa_test_support.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/settings.h"

namespace {

using daatest::DocPtr;
using daatest::DumpSectors;
using daatest::OpenDaa;
using daatest::SharedIso;
using daatest::WriteDaa;
using daatest::WriteRequest;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;

// The build's own name for the stub; the self-extractor fixture copies it under another name.
const std::filesystem::path kStub = std::filesystem::path(VB_BIN_DIR) / "velmorabinder-sfx";

// Leaves password, comment and self-extraction at their defaults; tests that need them set them on
// the result.
WriteRequest SplitSpec(int level, int scheme, uint64_t volumeSize) {
  WriteRequest request;
  request.level = level;
  request.split = true;
  request.scheme = scheme;
  request.volumeSize = volumeSize;
  return request;
}

TEST(DaaVolumeNames, BuildAndFirstNamesKeepTheGivenCase) {
  struct Build {
    const char16_t* first;
    int k;
    int scheme;
    const char16_t* expected;
  };
  // The index k counts from 0 at the first volume. Schemes 0 and 1 print k + 1, so k = 11 gives
  // part12, while scheme 2 keeps the first name for k = 0 and prints k - 1 after it, so k = 12
  // gives D11. An .exe first volume is followed by .daa ones. The result is empty when the name
  // does not fit the scheme or the number outgrows its digits, as k = 99 would need part100.
  const Build builds[] = {
      {u"/d/name.part01.daa", 11, 0, u"/d/name.part12.daa"}, {u"/d/name.part01.exe", 1, 0, u"/d/name.part02.daa"},
      {u"/d/NAME.PART01.EXE", 1, 0, u"/d/NAME.PART02.DAA"},  {u"/d/name.part001.daa", 122, 1, u"/d/name.part123.daa"},
      {u"/d/name.daa", 1, 2, u"/d/name.d00"},                {u"/d/Name.DAA", 12, 2, u"/d/Name.D11"},
      {u"/d/name.ksi", 2, 2, u"/d/name.k01"},                {u"/d/name.daa", 0, 2, u"/d/name.daa"},
      {u"/d/name.txt", 1, 0, u""},                           {u"/d/name.daa", 1, 0, u""},
      {u"/d/name.part01.daa", 99, 0, u""},
  };
  for (const Build& b : builds) {
    EXPECT_EQ(BuildDaaVolumeName(b.first, b.k, b.scheme), std::u16string(b.expected))
        << platform::Utf16ToUtf8(b.first) << " " << b.k;
  }
  // Going back to the first name resets the number but keeps its width and the letter case; a name
  // that follows no scheme comes back unchanged.
  const std::pair<const char16_t*, const char16_t*> firsts[] = {
      {u"name.part07.daa", u"name.part01.daa"}, {u"name.part007.daa", u"name.part001.daa"},
      {u"name.k05", u"name.ksi"},               {u"NAME.D01", u"NAME.DAA"},
      {u"Disc.Part07.DAA", u"Disc.Part01.DAA"}, {u"plain.iso", u"plain.iso"},
  };
  for (const auto& [name, first] : firsts) EXPECT_EQ(GetDaaFirstVolumeName(name), std::u16string(first));
  EXPECT_EQ(GetDaaMaxVolumes(0), 99);
  EXPECT_EQ(GetDaaMaxVolumes(1), 512);
  // The plain first file plus the endings 00 to 99 make 1 + 100 = 101.
  EXPECT_EQ(GetDaaMaxVolumes(2), 101);
}

// Gives each test a fresh folder and private settings, and puts the global writer options and
// error code back to a known state.
class DaaVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ISO that could not be made stops the test here, before empty input could compare equal to
    // a failed dump.
    ASSERT_FALSE(SharedIso().bytes.empty());
    g_daaWriterOptions = DaaWriterOptions{};
    g_lastErrorCode = 0;
  }
  // The asserts return from this helper only; the calling test goes on after a failure.
  void ExpectSameSectors(const std::filesystem::path& path) {
    int code = -1;
    DocPtr doc = OpenDaa(path, &code);
    ASSERT_TRUE(doc) << path;
    ASSERT_EQ(code, OPEN_OK);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(DumpSectors(doc.get()) == SharedIso().bytes) << path;
  }
  daatest::PrivateSettings settings_;
  TempDir dir_;
};

TEST_F(DaaVolumes, EverySchemeSplitsAndReadsBack) {
  struct Case {
    int scheme;
    const char* first;
    std::vector<const char*> later;
  };
  const Case cases[] = {
      {0, "img.part01.daa", {"img.part02.daa", "img.part03.daa"}},
      {1, "img.part001.daa", {"img.part002.daa", "img.part003.daa"}},
      {2, "img.daa", {"img.d00", "img.d01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // A folder for each scheme keeps volumes of one case from satisfying the checks of the next.
    TempDir dir;
    const auto first = dir.path() / c.first;
    // The noise file alone is 2500 KB and does not compress, so volumes of 1024 KB must number at
    // least three.
    ASSERT_TRUE(WriteDaa(first, SplitSpec(1, c.scheme, 1024 * 1024), SharedIso().bytes));
    for (const char* name : c.later) {
      ASSERT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
      EXPECT_EQ(std::filesystem::file_size(dir.path() / name) <= 1024 * 1024, true);
      // The explicit length of 8 keeps the closing zero byte in the comparison; without it the
      // string would end after "VOL".
      EXPECT_EQ(ReadFileBytes(dir.path() / name).substr(0, 8), std::string("DAA VOL\0", 8));
    }
    EXPECT_LE(std::filesystem::file_size(first), 1024u * 1024u);
    int code = -1;
    DocPtr doc = OpenDaa(first, &code);
    ASSERT_TRUE(doc);
    // The split flag and the scheme were not given to the reader; it has to recover them from the
    // image.
    EXPECT_EQ(doc->saveOptions.splitIntoVolumes, 1);
    EXPECT_EQ(doc->saveOptions.volumeNaming, c.scheme);
    EXPECT_TRUE(DumpSectors(doc.get()) == SharedIso().bytes);
  }
}

TEST_F(DaaVolumes, PasswordAndCommentAcrossVolumesAtEveryLevel) {
  for (int level : {0, 2}) {
    // Must exist before the image is opened, since it supplies the password to the reader.
    daatest::PasswordServices services("vol");
    // Volumes of 700 KB need at least four files for the 2500 KB of noise.
    WriteRequest request = SplitSpec(level, 2, 700 * 1024);
    request.password = "vol";
    request.comment = "split";
    const auto first = dir_.path() / ("pw" + std::to_string(level) + ".daa");
    ASSERT_TRUE(WriteDaa(first, request, SharedIso().bytes));
    int code = -1;
    DocPtr doc = OpenDaa(first, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->archiveComment, "split");
    EXPECT_TRUE(DumpSectors(doc.get()) == SharedIso().bytes) << level;
  }
}

TEST_F(DaaVolumes, AMissingMiddleVolumeIsAskedForAndCancelStopsTheRead) {
  const auto first = dir_.path() / "set.daa";
  ASSERT_TRUE(WriteDaa(first, SplitSpec(0, 2, 1024 * 1024), SharedIso().bytes));
  // With set.d01 present, set.d00 is truly a middle volume and not the last.
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "set.d01"));
  const auto moved = dir_.path() / "elsewhere.bin";
  std::filesystem::rename(dir_.path() / "set.d00", moved);
  {
    RecordingServices services;  // no answer queued: the prompt is cancelled
    int code = -1;
    // Opening succeeds without the moved volume; only the full dump reaches data that lies in it.
    DocPtr doc = OpenDaa(first, &code);
    ASSERT_TRUE(doc);
    // Cleared after opening, so that the code checked below comes from the dump.
    g_lastErrorCode = 0;
    EXPECT_TRUE(DumpSectors(doc.get()).empty());
    // The user's cancel, not a bad sector: an extraction stops there rather than naming the file
    // and asking again for the volume with the next one.
    EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
    bool asked = false;
    for (const std::string& call : services.Calls()) {
      // A search from position 0 that returns 0 is a prefix test. The 1 is the volume index, which
      // scheme 2 names .d00.
      if (call.rfind("ShowVolumeRequiredDialog(1, ", 0) == 0 && call.find("set.d00") != std::string::npos) asked = true;
    }
    EXPECT_TRUE(asked);
  }
  {
    RecordingServices services;  // the user points at the moved file
    services.QueueAnswer(0);  // the session question of opening
    // Answers are used in the order queued, so this one goes to the volume prompt. The moved
    // file's name fits no scheme and is reached only through the path given here.
    services.QueueAnswer(IDOK, platform::U16(moved.string()));
    int code = -1;
    DocPtr doc = OpenDaa(first, &code);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(DumpSectors(doc.get()) == SharedIso().bytes);

  }
}

TEST_F(DaaVolumes, TooManyVolumesFailWithTheLimitMessage) {
  RecordingServices services;
  // Scheme 0 holds 99 volumes; 12 KB volumes of an image of several MB need far more.
  EXPECT_FALSE(WriteDaa(dir_.path() / "many.part01.daa", SplitSpec(0, 0, 12 * 1024), SharedIso().bytes));
  // Volume 99 was still written, so the failure comes from the limit and not from an earlier
  // error. At 12 KB each, 99 volumes hold 1188 KB, less than the noise file alone.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "many.part99.daa"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "many.part100.daa"));
  bool reported = false;
  for (const std::string& call : services.Calls()) {
    if (call.find("The volume number exceeds limitation.") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);
}

// Adds an install folder with the stub in it, which the writer needs for a self-extracting image.
class DaaSelfExtractor : public DaaVolumes {
 protected:
  void SetUp() override {
    DaaVolumes::SetUp();
    ASSERT_TRUE(std::filesystem::exists(kStub)) << "build the target velmorabinder-sfx";
    const auto install = dir_.path() / "install";
    std::filesystem::create_directory(install);
    std::filesystem::copy_file(kStub, install / "Velmorabinder.SFX");
    // The value goes into the private settings of the base fixture, so the user's own install
    // folder is not touched.
    ASSERT_TRUE(RegSetString(u"Install_Dir", platform::U16(install.string())));
  }
  // Runs the self-extractor into a new folder and compares every fixture file.
  void ExpectExtracts(const std::filesystem::path& exe) {
    // The folder is named after the program, so the output of one level cannot stand in for that
    // of another.
    const auto out = dir_.path() / ("out-" + exe.filename().string());
    const auto run = RunTool({exe.string(), out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // Names that Joliet keeps whole come out under their own path; every extracted file is
    // one of the sources (the fixture's files all differ in content).
    std::set<std::string> sources;
    for (const std::string& file : SharedIso().tree.files) {
      const std::string bytes = ReadFileBytes(SharedIso().source / file);
      sources.insert(bytes);
      // Files whose names may be changed are not looked up by path, though their content still
      // counts as a source. The length is in bytes: a part of 40 two-byte letters counts as 80 and
      // is skipped too.
      bool keptWhole = file.find(';') == std::string::npos;
      for (const auto& part : std::filesystem::path(file)) keptWhole = keptWhole && part.string().size() <= 64;
      if (keptWhole) {
        EXPECT_TRUE(ReadFileBytes(out / file) == bytes) << file;
      }
    }
    int extracted = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      ++extracted;
      // Looks up the content, not the name, so a renamed file still matches. A set holds a value
      // at most once, so the count is 0 or 1.
      EXPECT_TRUE(sources.count(ReadFileBytes(e.path())) == 1) << e.path();
    }
    // Tolerates one file fewer than the fixture lists.
    EXPECT_GE(extracted + 1, static_cast<int>(SharedIso().tree.files.size()));
  }
};

TEST_F(DaaSelfExtractor, WrittenImageOpensAgainAndTheStubExtractsIt) {
  for (int level : {0, 2}) {
    WriteRequest request;
    request.level = level;
    request.sfx = true;
    request.comment = "sfx";
    const auto exe = dir_.path() / ("image" + std::to_string(level) + ".exe");
    ASSERT_TRUE(WriteDaa(exe, request, SharedIso().bytes));
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The owner's execute bit has to be set by the writer, as the file is run directly below.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    ExpectSameSectors(exe);
    ExpectExtracts(exe);
  }
}

TEST_F(DaaSelfExtractor, SplitSelfExtractorReadsBackAcrossVolumes) {
  // The first volume holds the stub and at least one chunk.
  WriteRequest request = SplitSpec(1, 0, std::filesystem::file_size(kStub) + 2 * 1024 * 1024);
  // The stub is added to the volume size above because it takes up room in the first volume.
  request.sfx = true;
  const auto exe = dir_.path() / "disc.part01.exe";
  ASSERT_TRUE(WriteDaa(exe, request, SharedIso().bytes));
  // The first volume has 2048 KB beside the stub, too little for the 2500 KB of noise, so a second
  // one must follow. It ends in .daa although the first is an .exe.
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "disc.part02.daa"));
  ExpectSameSectors(exe);
  ExpectExtracts(exe);
}

}  // namespace
