// Music files as CD audio: fixtures made by sox, lame, flac, oggenc, ffmpeg and make_ape.py are
// measured, decoded (resampled where their rate or channels differ) and their tags read; each
// result is checked against the decoder of the tool that made the file. An audio CD project built from them
// lays its tracks out and reads back the same PCM through the sector layer.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "devices/audio/audio_cd_tracks.h"
#include "devices/audio/mp3_info_tag.h"
#include "devices/audio/music_decoder.h"
#include "devices/audio/music_file.h"
#include "devices/disc_device_services.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/pcm_compare.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

struct MusicCase {
  const char* file;
  int kind;             // 0 read in place, 1 decoded
  int tolerance;        // largest sample difference allowed against the tool's decoder
  const char* title;    // as the tool wrote it (the file name for untagged files)
  const char* artist;
  const char* composer;
};

// Debian has no Monkey's Audio encoder: the APE file is written by the tests' own make_ape.py,
// and FFmpeg's decoding of it, which must give back the samples it was made from, is the oracle.
// Each lossy decoder is compared with its own tool's: lame's mpglib rounds its float output a
// little differently from FFmpeg's (1 step); libvorbisfile is what oggdec uses (exact); the WMA
// oracle is FFmpeg itself. Resampling uses the SoX engine that `sox rate` uses, so only the final
// rounding may differ (1 step).
constexpr MusicCase kCases[] = {
    {"cd.wav", 0, 0, "cd", "", ""},
    {"tagged.mp3", 1, 1, "Mp3 Title", "Mp3 Artist", "Mp3 Composer"},
    {"tagged.flac", 1, 0, "Flac Title", "Flac Artist", "Flac Composer"},
    {"tagged.ogg", 1, 0, "Ogg Title", "Ogg Artist", "Ogg Composer"},
    {"tagged.wma", 1, 0, "Wma Title", "Wma Artist", "Wma Composer"},
    {"mono22.wav", 1, 1, "mono22", "", ""},
    {"stereo48.flac", 1, 1, "stereo48", "", ""},
    {"tagged.ape", 1, 0, "Ape Title", "Ape Artist", "Ape Composer"},
};

void RunOk(const std::vector<std::string>& argv) {
  const auto r = RunTool(argv);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.errors;
}

// The fixtures and each one's reference PCM (44.1 kHz stereo, as the tool decodes it), made
// once for the whole suite.
class MusicFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    const fs::path d = dir_->path();
    auto at = [&](const char* name) { return (d / name).string(); };
    RunOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", at("cd.wav"), "synth", "1.1", "sine", "440", "sine", "660",
         "vol", "0.5"});
    RunOk({"sox", at("cd.wav"), "-t", "raw", at("cd.raw")});
    RunOk({"lame", "--quiet", "--add-id3v2", "--id3v2-latin1", "--tt", "Mp3 Title", "--ta", "Mp3 Artist", "--tl",
         "Mp3 Album", "--tc", "Mp3 Comment", "--tv", "TCOM=Mp3 Composer", at("cd.wav"), at("tagged.mp3")});
    RunOk({"lame", "--quiet", "--decode", "-t", at("tagged.mp3"), at("tagged.mp3.raw")});
    RunOk({"flac", "-s", "-T", "TITLE=Flac Title", "-T", "ARTIST=Flac Artist", "-T", "COMPOSER=Flac Composer", "-T",
         "ALBUM=Flac Album", "-T", "COMMENT=Flac Comment", at("cd.wav"), "-o", at("tagged.flac")});
    RunOk({"flac", "-s", "-d", "--force-raw-format", "--endian=little", "--sign=signed", at("tagged.flac"), "-o",
         at("tagged.flac.raw")});
    RunOk({"oggenc", "-Q", "-t", "Ogg Title", "-a", "Ogg Artist", "-l", "Ogg Album", "-c", "COMPOSER=Ogg Composer", "-c",
         "COMMENT=Ogg Comment", at("cd.wav"), "-o", at("tagged.ogg")});
    RunOk({"oggdec", "-Q", "-R", "-o", at("tagged.ogg.raw"), at("tagged.ogg")});
    RunOk({"ffmpeg", "-v", "error", "-i", at("cd.wav"), "-c:a", "wmav2", "-metadata", "title=Wma Title", "-metadata",
         "artist=Wma Artist", "-metadata", "composer=Wma Composer", "-metadata", "album=Wma Album", "-metadata",
         "comment=Wma Comment", at("tagged.wma")});
    RunOk({"ffmpeg", "-v", "error", "-i", at("tagged.wma"), "-f", "s16le", at("tagged.wma.raw")});
    RunOk({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", at("mono22.wav"), "synth", "1.3", "sine", "300", "vol", "0.5"});
    RunOk({"sox", "-D", at("mono22.wav"), "-r", "44100", "-c", "2", "-t", "raw", at("mono22.wav.raw")});
    RunOk({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", at("stereo48.wav"), "synth", "0.9", "sine", "500", "sine",
         "700", "vol", "0.5"});
    RunOk({"flac", "-s", at("stereo48.wav"), "-o", at("stereo48.flac")});
    RunOk({"sox", "-D", at("stereo48.wav"), "-r", "44100", "-t", "raw", at("stereo48.flac.raw")});
    RunOk({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", at("ape-source.raw"), "synth",
         "0.6", "sine", "523", "sine", "784", "vol", "0.5"});
    RunOk({"python3", (fs::path(VB_TEST_SOURCE_DIR) / "devices" / "make_ape.py").string(), at("ape-source.raw"),
         at("tagged.ape"), "--tag", "Title=Ape Title", "--tag", "Artist=Ape Artist", "--tag", "Composer=Ape Composer"});
    RunOk({"ffmpeg", "-v", "error", "-err_detect", "crccheck+explode", "-i", at("tagged.ape"), "-f", "s16le",
         at("tagged.ape.raw")});
    EXPECT_TRUE(ReadFileBytes(d / "tagged.ape.raw") == ReadFileBytes(d / "ape-source.raw"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    devices::InstallDiscDeviceServices();  // after the recording services: sector reads decode for real
    g_lastErrorCode = ERR_NONE;
  }
  void TearDown() override {
    audio::CloseMusicDecoder();
    g_lastErrorCode = ERR_NONE;
  }

  static fs::path Path(const std::string& name) { return dir_->path() / name; }
  RecordingServices services_;
  static testsupport::TempDir* dir_;
};

testsupport::TempDir* MusicFiles::dir_ = nullptr;

std::string ReferenceOf(const MusicCase& c, const fs::path& dir) {
  const std::string name = c.file;
  return ReadFileBytes(dir / (name == "cd.wav" ? std::string("cd.raw") : name + ".raw"));
}

TEST_F(MusicFiles, MeasureDecodeAndTagsMatchTheToolsThatMadeThem) {
  for (const MusicCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string reference = ReferenceOf(c, dir_->path());
    ASSERT_GT(reference.size(), 100'000u);
    const std::u16string path = platform::U16(Path(c.file).string());
    platform::UniqueFile file(platform::OpenFile(path, platform::OpenMode::kRead));
    int kind = -1;
    uint64_t offset = 0;
    uint64_t size = 0;
    const int64_t sectors = audio::OpenMusicFile(file.get(), path, &kind, &offset, &size);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(size, reference.size());
    EXPECT_EQ(sectors, static_cast<int64_t>((reference.size() + 2351) / 2352));

    audio::MusicDecoder decoder;
    ASSERT_TRUE(decoder.Open(path));
    EXPECT_EQ(decoder.FrameCount() * 4, reference.size());
    std::vector<int16_t> pcm(reference.size() / 2 + 4096);
    const int64_t frames = decoder.ReadFrames(pcm);
    ASSERT_EQ(static_cast<uint64_t>(frames) * 4, reference.size());
    const std::string decoded(reinterpret_cast<const char*>(pcm.data()), reference.size());
    EXPECT_LE(testsupport::MaxSampleDifference(decoded, reference), c.tolerance);
    EXPECT_EQ(decoder.ReadFrames(pcm), 0);  // the end stays the end

    const audio::MusicTags tags = audio::ReadMusicTags(path, kind);
    EXPECT_EQ(platform::U8(tags.title), c.title);
    EXPECT_EQ(platform::U8(tags.artist), c.artist);
    EXPECT_EQ(platform::U8(tags.composer), c.composer);
  }
}

TEST_F(MusicFiles, WavHeadersThatAreNotPlainCdAudioGoToTheDecoderOrAreRefused) {
  const std::string wav = ReadFileBytes(Path("cd.wav"));
  ASSERT_EQ(wav.substr(36, 4), "data");
  const auto withSize = [&](uint32_t size) {
    std::string bytes = wav;
    for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>(size >> (8 * i));
    return bytes;
  };
  std::string listFirst = wav.substr(0, 36) + std::string("LIST\4\0\0\0INFO", 12) + wav.substr(36);
  struct Row {
    const char* name;
    std::string bytes;
    int64_t sectors;  // of ParseWavFile; 0 refused
    uint64_t size;
  } rows[] = {
      {"longer-than-file", withSize(0x7FFFFFF0u), static_cast<int64_t>((wav.size() - 44 + 2351) / 2352), wav.size() - 44},
      {"negative", withSize(0x80000000u), 0, 0},
      {"chunk-between", listFirst, 0, 0},
      {"header-only", wav.substr(0, 44), 0, 0},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = Path(std::string(row.name) + ".wav");
    testsupport::WriteFileBytes(path, row.bytes);
    platform::UniqueFile file(platform::OpenFile(platform::U16(path.string()), platform::OpenMode::kRead));
    uint64_t offset = 0;
    uint64_t size = 0;
    EXPECT_EQ(audio::ParseWavFile(file.get(), &offset, &size), row.sectors);
    if (row.sectors > 0) {
      EXPECT_EQ(offset, 44u);
      EXPECT_EQ(size, row.size);
    }
  }
  // A ".wav" that is no music at all: the decoder says so and nothing is measured.
  const fs::path text = Path("notes.wav");
  testsupport::WriteFileBytes(text, std::string(4000, 'x'));
  platform::UniqueFile file(platform::OpenFile(platform::U16(text.string()), platform::OpenMode::kRead));
  int kind = -1;
  uint64_t offset = 0;
  uint64_t size = 0;
  EXPECT_EQ(audio::OpenMusicFile(file.get(), platform::U16(text.string()), &kind, &offset, &size), 0);
  const std::vector<std::string> calls = services_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.back().find("Error decoding music files."), std::string::npos) << calls.back();
}

TEST_F(MusicFiles, Mp3InfoTagIsReadOnlyWhenWholeAndGivesLamesLength) {
  const std::string mp3 = ReadFileBytes(Path("tagged.mp3"));
  std::vector<uint8_t> bytes(mp3.begin(), mp3.end());
  const uint64_t id3 = audio::Id3v2TagBytes(bytes);
  ASSERT_GT(id3, 10u);
  ASSERT_LT(id3, bytes.size());
  const std::span<const uint8_t> frame = std::span<const uint8_t>(bytes).subspan(id3);
  const auto whole = audio::ReadMp3InfoTag(frame.first(std::min<size_t>(frame.size(), audio::kMp3InfoTagSpan)));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->SampleCount() * 4, ReadFileBytes(Path("tagged.mp3.raw")).size());
  EXPECT_EQ(whole->encoderDelay, 576u);  // LAME's own delay
  // Every cut before the end of the delay and padding field is refused, never read past.
  size_t needed = 0;
  for (size_t cut = 0; cut < 200; ++cut) {
    if (audio::ReadMp3InfoTag(frame.first(cut)).has_value()) {
      needed = cut;
      break;
    }
  }
  EXPECT_GT(needed, 150u);
}

TEST_F(MusicFiles, AnAudioProjectLaysOutTheFilesAndReadsBackTheirPcm) {
  std::unique_ptr<ImageDocument, void (*)(ImageDocument*)> doc(NewAudioCdDocument(), FreeImageDocument);
  ASSERT_TRUE(doc);
  for (const MusicCase& c : kCases) {
    EXPECT_EQ(audio::AddMusicFilesToCd(doc.get(), platform::U16(Path(c.file).string()), -1), 0) << c.file;
  }
  DiscLayout* layout = doc->discLayout;
  ASSERT_EQ(layout->trackCount, static_cast<int>(std::size(kCases)));
  int32_t start = 0;
  for (size_t t = 0; t < std::size(kCases); ++t) {
    SCOPED_TRACE(kCases[t].file);
    const std::string reference = ReferenceOf(kCases[t], dir_->path());
    const int32_t sectors = static_cast<int32_t>((reference.size() + 2351) / 2352);
    EXPECT_EQ(layout->trackStart[t], start);
    EXPECT_EQ(layout->trackPregap[t], 0);
    EXPECT_EQ(layout->trackLength[t], sectors);
    EXPECT_EQ(layout->trackMode[t], TRACK_MODE_AUDIO);
    ASSERT_TRUE(layout->cdText[t + 1]);
    EXPECT_EQ(platform::U8(layout->cdText[t + 1]->text[0]), kCases[t].title);
    EXPECT_EQ(layout->cdText[t + 1]->textMultiByte[0], kCases[t].title);
    EXPECT_EQ(platform::U8(layout->cdText[t + 1]->text[1]), kCases[t].artist);
    start += sectors;

    // The track's sectors through the sector layer: the PCM, then silence to the sector's end.
    std::string raw(static_cast<size_t>(sectors) * 2352, '\0');
    ASSERT_EQ(ReadLayoutRawSectors(doc.get(), layout->trackStart[t], reinterpret_cast<uint8_t*>(raw.data()), sectors),
              sectors);
    EXPECT_LE(testsupport::MaxSampleDifference(raw.substr(0, reference.size()), reference), kCases[t].tolerance);
    EXPECT_EQ(raw.find_first_not_of('\0', reference.size()), std::string::npos);
  }
  EXPECT_EQ(DiscLayoutSectorCount(layout), start);

  // A file already in the list: No keeps it out, Cancel ends the run, Yes adds it again.
  const std::u16string again = platform::U16(Path("tagged.flac").string());
  services_.QueueAnswer(IDNO);
  EXPECT_EQ(audio::AddMusicFilesToCd(doc.get(), again, -1), -1);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
  services_.QueueAnswer(IDCANCEL);
  EXPECT_EQ(audio::AddMusicFilesToCd(doc.get(), again, -1), -1);
  EXPECT_EQ(g_lastErrorCode.load(), 1);
  g_lastErrorCode = ERR_NONE;
  // Another spelling is another file on Linux, so it is not asked about.
  const fs::path upper = Path("TAGGED.flac");
  fs::copy_file(Path("tagged.flac"), upper, fs::copy_options::overwrite_existing);
  services_.Clear();
  services_.QueueAnswer(IDYES);
  EXPECT_EQ(audio::AddMusicFilesToCd(doc.get(), platform::U16(upper.string()), 0), 0);
  for (const std::string& call : services_.Calls()) EXPECT_EQ(call.find("File already exists"), std::string::npos) << call;
  EXPECT_EQ(platform::U16(upper.string()), layout->trackFilePath[0]);
  EXPECT_EQ(layout->trackStart[1], layout->trackLength[0]);

  // Moves and removals carry every field, CD-TEXT included, and lay the tracks out again.
  audio::MoveAudioCdTrackUp(doc.get(), 0);  // the first stays first
  EXPECT_EQ(platform::U16(upper.string()), layout->trackFilePath[0]);
  audio::MoveAudioCdTrackDown(doc.get(), 0);
  EXPECT_EQ(platform::U8(layout->cdText[2]->text[0]), "Flac Title");
  EXPECT_EQ(platform::U8(layout->cdText[1]->text[0]), "cd");
  EXPECT_EQ(layout->trackStart[0], 0);
  EXPECT_EQ(layout->trackStart[1], layout->trackLength[0]);
  const int32_t lastStart = layout->trackStart[layout->trackCount - 1];
  const int32_t firstLength = layout->trackLength[0];
  audio::RemoveAudioCdTrack(doc.get(), 0);
  EXPECT_EQ(layout->trackCount, static_cast<int>(std::size(kCases)));
  EXPECT_EQ(layout->trackStart[layout->trackCount - 1], lastStart - firstLength);
  EXPECT_EQ(layout->trackFilePath[static_cast<size_t>(layout->trackCount)], u"");
  EXPECT_FALSE(layout->cdText[static_cast<size_t>(layout->trackCount) + 1]);
}

}  // namespace
