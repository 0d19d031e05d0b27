// Ripping audio tracks: a BIN/CUE of three sox tones with CD-TEXT titles is ripped to every
// format, and each file is checked with the outside tool a user would trust for it (sox, flac,
// metaflac, ogginfo, vorbiscomment, ffprobe), not with our own reading of the format.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/image_test_util.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/audio/ape_bridge.h"
#include "devices/audio/audio_encoder.h"
#include "devices/audio/audio_ripper.h"
#include "devices/audio/lame_blade.h"
#include "devices/audio/mp3_encoder.h"
#include "devices/audio/track_file_name.h"
#include "devices/audio/vorbis_bridge.h"
#include "devices/audio/wav_header.h"
#include "filesystems/filesystem_registry.h"
#include "operations/extraction_engine.h"
#include "platform/event.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;

// Exercises the audio encoders through one shared fixture that builds a three-track disc image
// with sox and keeps each track's raw PCM as the reference. Most tests call Rip, which runs the
// ripper on one zero-based track and works out the path of the result, then hand that path to a
// command-line tool or compare the decoded samples with the reference. Success and failure travel
// through the global g_lastErrorCode, so it has to be cleared before a rip whose outcome matters.
// Other tests call the naming, header and setting-to-encoder functions directly, and the last ones
// cover a full device, a whole-disc save and the APE library.
struct Tone {
  const char* title;
  int hertz;
};
// The pitches differ so that ripping the wrong track shows up as a PCM mismatch. The slash in the
// second title cannot stand in a file name, which lets tests check that names replace it while
// tags keep it.
constexpr Tone kTones[] = {{"One", 440}, {"Two/Deux", 660}, {"Three", 880}};

class AudioRip : public ::testing::Test {
 protected:
  // Each tone is one second of 16-bit stereo at 44,100 Hz: 44,100 x 4 = 176,400 bytes, or exactly
  // 75 sectors of 2,352 bytes. The tracks therefore join in the BIN without filler, and
  // whole-second INDEX times match their offsets. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    const auto bin = temp_.path() / "tones.bin";
    const auto cue = temp_.path() / "tones.cue";
    std::string sheet = "TITLE \"Tones\"\nPERFORMER \"Oscillator\"\nFILE \"tones.bin\" BINARY\n";
    std::string all;
    for (size_t i = 0; i < std::size(kTones); ++i) {
      const auto raw = temp_.path() / ("tone" + std::to_string(i) + ".raw");
      const auto r = RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                              raw.string(), "synth", "1", "sine", std::to_string(kTones[i].hertz)});
      ASSERT_EQ(r.exitCode, 0) << r.errors;
      pcm_.push_back(ReadFileBytes(raw));
      all += pcm_.back();
      // The single digit after each zero limits this sheet to nine tracks. Track i starts at
      // second i because the tones last one second each; longer tones would need other INDEX
      // times.
      sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    TITLE \"" + kTones[i].title +
               "\"\n    PERFORMER \"Oscillator\"\n    INDEX 01 00:0" + std::to_string(i) + ":00\n";
    }
    testsupport::WriteFileBytes(bin, all);
    testsupport::WriteFileBytes(cue, sheet);
    RegisterBuiltinFileSystems();
    RegisterDiscLayoutHooks();
    const int fd = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int code = -1;
    // The image is opened after both files are complete on disk. The code starts at -1 and is
    // printed if no document comes back.
    doc_.reset(OpenImageDocument(platform::U16(bin.string()), platform::U16(cue.string()), fd, 1, 1, &code));
    ASSERT_TRUE(doc_) << code;
    // The folder is named here but not created, so ripping has to make it; the cancel test relies
    // on that.
    out_ = temp_.path() / "out";
    // These globals outlive a test, so they are set again for each one. Names such as 01-One.wav
    // in the expectations depend on this template.
    g_audioFileNameFormat = u"|#-|t";
    g_overwriteAll = 0;
    g_lastErrorCode = ERR_NONE;
  }
  void TearDown() override { g_lastErrorCode = ERR_NONE; }

  // Reports no error itself: callers must look at g_lastErrorCode before using the file. The path
  // is rebuilt with the ripper's own naming function and an empty folder, so tests that care about
  // the name compare it with a literal.
  std::filesystem::path Rip(int track, int format, ProgressCallbacks* callbacks = nullptr) {
    audio::RipAudioTrack(callbacks, doc_.get(), track, platform::U16(out_.string()), format);
    const std::u16string name =
        audio::BuildTrackFileName(audio::TRACK_NAME_FILE, g_audioFileNameFormat, doc_->discLayout, track, u"", format);
    return out_ / platform::U8(name);
  }

  // The entries string selects the fields, and the output format gives plain key=value lines
  // without section wrappers, which callers search for substrings such as codec_name=wmav2.
  std::string Probe(const std::filesystem::path& file, const std::string& entries) {
    const auto r = RunTool({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=nw=1", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    return r.output;
  }

  // Members are destroyed in reverse order, so the document goes before the temporary folder that
  // holds its BIN. Keep temp_ first.
  testsupport::TempDir temp_;
  testsupport::PrivateConfigDir config_;
  RecordingServices services_;
  imagetest::DocPtr doc_;
  // Indexed like kTones, from zero, with 176,400 bytes of headerless little-endian PCM per track.
  std::vector<std::string> pcm_;
  std::filesystem::path out_;
};

TEST_F(AudioRip, WavHoldsTheTrackPcmBehindTheCanonicalHeader) {
  const auto file = Rip(0, audio::AUDIO_FORMAT_WAV);
  EXPECT_EQ(file.filename(), "01-One.wav");
  ASSERT_EQ(g_lastErrorCode.load(), ERR_NONE);
  const std::string bytes = ReadFileBytes(file);
  // 44 header bytes plus 176,400 of PCM make 176,444, so no extra chunk can hide before or after
  // the samples.
  ASSERT_EQ(bytes.size(), 44 + pcm_[0].size());
  EXPECT_EQ(bytes.substr(44), pcm_[0]);
  const auto info = RunTool({"sox", "--i", "-s", file.string()});
  // sox counts samples per channel, and one stereo frame takes 4 bytes: 176,400 / 4 = 44,100.
  EXPECT_EQ(info.output, std::to_string(pcm_[0].size() / 4) + "\n") << info.errors;
}

TEST_F(AudioRip, WavHeaderSizesAndTheFourGibibyteLimit) {
  const auto header = audio::BuildWavHeader(1000);
  ASSERT_TRUE(header);
  // Reads a little-endian 32-bit field. The top byte is widened to unsigned before the shift,
  // since shifting a value of 128 or more by 24 would overflow a signed int.
  const auto le32 = [&](size_t at) { return (*header)[at] | (*header)[at + 1] << 8 | (*header)[at + 2] << 16 | uint32_t((*header)[at + 3]) << 24; };
  // The RIFF size leaves out the first 8 bytes of the file: 2,352,044 - 8 = 2,352,036. The field
  // at 40 counts the samples alone, 1,000 x 2,352.
  EXPECT_EQ(le32(4), 2352036u);   // a 1,000-sector file is 2,352,044 bytes
  EXPECT_EQ(le32(40), 2352000u);
  // The quotient is 1,826,091 sectors. One fewer gives 4,294,963,680 bytes, which still fits 32
  // bits with the header added; one more gives 4,294,968,384, which exceeds 4,294,967,295.
  EXPECT_TRUE(audio::BuildWavHeader(0xFFFFFFFFull / 2352 - 1));
  EXPECT_FALSE(audio::BuildWavHeader(0xFFFFFFFFull / 2352 + 1)) << "a wrapped size must never be written";
}

TEST_F(AudioRip, FlacVerifiesDecodesToThePcmAndCarriesTagsAndPadding) {
  const auto file = Rip(0, audio::AUDIO_FORMAT_FLAC);
  ASSERT_EQ(g_lastErrorCode.load(), ERR_NONE);
  EXPECT_EQ(RunTool({"flac", "-t", "-s", file.string()}).exitCode, 0);
  // Decoding to headerless signed little-endian samples gives the same layout as the sox
  // reference, so the two can be compared byte for byte.
  const auto raw = temp_.path() / "decoded.raw";
  const auto d = RunTool({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                          raw.string(), file.string()});
  ASSERT_EQ(d.exitCode, 0) << d.errors;
  EXPECT_EQ(ReadFileBytes(raw), pcm_[0]);
  const auto padding = RunTool({"metaflac", "--list", "--block-type=PADDING", file.string()});
  EXPECT_NE(padding.output.find("length: 1234"), std::string::npos) << padding.output;
  const auto tags = RunTool({"metaflac", "--export-tags-to=-", file.string()});
  EXPECT_NE(tags.output.find("TITLE=One"), std::string::npos) << tags.output;
  EXPECT_NE(tags.output.find("ARTIST=Oscillator"), std::string::npos) << tags.output;
  EXPECT_NE(tags.output.find("ALBUM=Tones"), std::string::npos) << tags.output;
}

TEST_F(AudioRip, Mp3AndOggHaveTheDurationAndTheTags) {
  const auto mp3 = Rip(2, audio::AUDIO_FORMAT_MP3);
  ASSERT_EQ(g_lastErrorCode.load(), ERR_NONE);
  const std::string mp3Info = Probe(mp3, "format=duration:format_tags=title,album,artist");
  EXPECT_NE(mp3Info.find("TAG:title=Three"), std::string::npos) << mp3Info;
  EXPECT_NE(mp3Info.find("TAG:album=Tones"), std::string::npos) << mp3Info;
  // The Info tag tells decoders the encoder's delay and padding, so the length is exact.
  EXPECT_NE(mp3Info.find("duration=1.0"), std::string::npos) << mp3Info;
  // Exact to the sample in both decoders: the ID3 version 2 tag comes first, then the one Info
  // frame, so no decoder takes a frame of the tags for audio.
  const std::string bytes = ReadFileBytes(mp3);
  EXPECT_EQ(bytes.substr(0, 3), "ID3");
  // Both decoders write bare 16-bit samples, so the output size alone shows whether delay and
  // padding were trimmed: it must be 176,400 bytes. The duration check above matches a prefix and
  // would also accept 1.05 seconds.
  const auto ffmpeg = RunTool({"ffmpeg", "-v", "error", "-i", mp3.string(), "-f", "s16le", "-"});
  EXPECT_EQ(ffmpeg.output.size(), pcm_[2].size());
  const auto lame = RunTool({"lame", "--quiet", "--decode", "-t", mp3.string(), "-"});
  EXPECT_EQ(lame.output.size(), pcm_[2].size());

  const auto ogg = Rip(2, audio::AUDIO_FORMAT_OGG);
  ASSERT_EQ(g_lastErrorCode.load(), ERR_NONE);
  EXPECT_EQ(RunTool({"ogginfo", ogg.string()}).exitCode, 0);
  const auto comments = RunTool({"vorbiscomment", "-l", ogg.string()});
  EXPECT_NE(comments.output.find("TITLE=Three"), std::string::npos) << comments.output;
  EXPECT_NE(comments.output.find("ENCODER=Kestrun OGG encoder"), std::string::npos) << comments.output;
  EXPECT_NE(Probe(ogg, "format=duration").find("duration=1.0"), std::string::npos);
}

TEST_F(AudioRip, WmaIsWmav2InAsfAtCdRate) {
  const auto wma = Rip(1, audio::AUDIO_FORMAT_WMA);
  EXPECT_EQ(wma.filename(), "02-Two Deux.wma");
  ASSERT_EQ(g_lastErrorCode.load(), ERR_NONE);
  const std::string info = Probe(wma, "stream=codec_name,sample_rate,channels:format=format_name");
  EXPECT_NE(info.find("codec_name=wmav2"), std::string::npos) << info;
  EXPECT_NE(info.find("sample_rate=44100"), std::string::npos) << info;
  EXPECT_NE(info.find("channels=2"), std::string::npos) << info;
  EXPECT_NE(info.find("format_name=asf"), std::string::npos) << info;
}

// In the first and third cases the low digits are the rate in kbit/s: 0xC0 is 192 and 0x140 is
// 320. The second value is not a usable format and must come out as 128. Mode 3 gives one channel
// and mode 0 gives two.
TEST_F(AudioRip, LameFormatSettingChoosesTheBitRateAndMode) {
  struct Case {
    uint32_t format;
    uint32_t mode;
    const char* bitRate;
  };
  const Case cases[] = {{0x200000C0, 0, "bit_rate=192000"}, {0x12345678, 0, "bit_rate=128000"}, {0x20000140, 3, "bit_rate=320000"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(RegSetDword(u"LameEncodeFormat", c.format));
    ASSERT_TRUE(RegSetDword(u"LameEncodeMode", c.mode));
    const auto mp3 = Rip(0, audio::AUDIO_FORMAT_MP3);
    const std::string info = Probe(mp3, "stream=bit_rate,channels");
    EXPECT_NE(info.find(c.bitRate), std::string::npos) << std::hex << c.format << "\n" << info;
    EXPECT_NE(info.find(c.mode == 3 ? "channels=1" : "channels=2"), std::string::npos) << info;
    // All rounds produce the same file name, so the file is removed to keep a failed rip from
    // being probed through the previous result.
    std::filesystem::remove(mp3);
  }
  EXPECT_EQ(audio::LameFormatToPreset(0x30000100).preset, audio::BLADE_PRESET_ABR);
  // 0x100 is 256, read as the average bit rate.
  EXPECT_EQ(audio::LameFormatToPreset(0x30000100).kbps, 256u);
  EXPECT_EQ(audio::LameFormatToPreset(0x10010100).preset, audio::BLADE_PRESET_FAST_EXTREME);
}

TEST(OggQuality, SettingValuesMapToTheEncoderSetUp) {
  struct Case {
    uint32_t value;
    bool byQuality;
    float quality;
    long nominal, max;
  };
  // The quality cases fit the low 16 bits divided by 10,000, less 0.1, capped at 1.0: 0x1770 is
  // 6,000 and gives 0.5, while 0xFFFF would give about 6.45 and is capped. In the bit rate cases
  // the low bits are kbit/s: 0x20 is 32 and is raised to 64,000, and 0x1F4 is 500 and gives
  // 500,000. The last value falls back to quality 0.5. A bit rate of -1 means none is set.
  const Case cases[] = {
      {0x100000, true, -0.1f, -1, -1},      {0x10FFFF, true, 1.0f, -1, -1},     {0x101770, true, 0.5f, -1, -1},
      {0x200020, false, 0, 64000, 64000},   {0x3001F4, false, 0, 500000, -1},   {0x400000, true, 0.5f, -1, -1},
  };
  for (const Case& c : cases) {
    const audio::OggEncoderSetup setup = audio::OggSetupFromSetting(c.value);
    EXPECT_EQ(setup.byQuality, c.byQuality) << std::hex << c.value;
    // Quality is compared only where it applies; the 0 in the bit rate cases is a filler.
    if (c.byQuality) {
      EXPECT_NEAR(setup.quality, c.quality, 1e-4) << std::hex << c.value;
    }
    EXPECT_EQ(setup.nominalBitrate, c.nominal) << std::hex << c.value;
    EXPECT_EQ(setup.maxBitrate, c.max) << std::hex << c.value;
  }
}

TEST_F(AudioRip, TemplatesNameTheFiles) {
  struct Case {
    const char16_t* nameTemplate;
    int mode;
    int track;
    const char* expected;
  };
  // Number 2 here is the track that the cases call 1, because CD-TEXT entries count tracks from
  // one.
  GetTrackCdText(2, doc_->discLayout)->text[0] = u"a/b:c";
  // Characters unfit for file names become spaces, an unknown code such as |x loses its bar and
  // keeps its letter, and a missing text yields an "Unknown" label. File mode adds folder and
  // extension, sample mode the extension only, and the two conversion modes neither.
  const Case cases[] = {
      {u"|#-|t", audio::TRACK_NAME_FILE, 0, "/f/01-One.mp3"},
      {u"|#-|t", audio::TRACK_NAME_FILE, 1, "/f/02-a b c.mp3"},
      {u"|x|#", audio::TRACK_NAME_FILE, 0, "/f/x01.mp3"},
      {u"|T - |P - |c", audio::TRACK_NAME_FILE, 0, "/f/Tones - Oscillator - Unknown Track composer.mp3"},
      {u"||t?", audio::TRACK_NAME_FILE, 0, "/f/One .mp3"},
      {u"|# - |T", audio::TRACK_NAME_SAMPLE, 0, "01 - Sample Album Title.mp3"},
      {u"|#-|t", audio::TRACK_NAME_TO_DISPLAY, 0, "<Track Number>-<Track Title>"},
      {u"<Track Number> - <Album Title>", audio::TRACK_NAME_TO_CODES, 0, "|# - |T"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::U8(audio::BuildTrackFileName(c.mode, c.nameTemplate, doc_->discLayout, c.track, u"/f/",
                                                     audio::AUDIO_FORMAT_MP3)),
              c.expected);
  }
  // Without CD-TEXT the title falls back to the track number.
  DiscLayoutPtr bare(NewDiscLayout());
  bare->trackCount = 3;
  EXPECT_EQ(audio::BuildTrackFileName(audio::TRACK_NAME_FILE, u"|#-|t", bare.get(), 2, u"", audio::AUDIO_FORMAT_MP3),
            u"03-Track03.mp3");
}

TEST_F(AudioRip, CancelLeavesNoFile) {
  platform::Event cancel(platform::Event::ResetMode::kAuto, true);
  ProgressCallbacks callbacks;
  callbacks.cancelEvent = &cancel;
  for (int format : {audio::AUDIO_FORMAT_WAV, audio::AUDIO_FORMAT_FLAC, audio::AUDIO_FORMAT_MP3}) {
    // The event resets itself once a wait has consumed it, so it is signalled again for each
    // format.
    cancel.Set();
    g_lastErrorCode = ERR_NONE;
    const auto file = Rip(0, format, &callbacks);
    EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  // The folder must exist before is_empty is called, which throws on a missing path. An empty
  // folder also rules out leftovers under another name.
  ASSERT_TRUE(std::filesystem::exists(out_));
  EXPECT_TRUE(std::filesystem::is_empty(out_));
}

TEST_F(AudioRip, ApeWithoutItsLibrarySaysSoAndWritesNothing) {
  EXPECT_FALSE(audio::LoadAudioFormatLibrary(audio::AUDIO_FORMAT_APE));
  bool reported = false;
  for (const std::string& call : services_.Calls()) {
    // Both fragments must occur in the same recorded call, so two unrelated messages cannot
    // satisfy the check.
    reported = reported || (call.find("Error loading ") != std::string::npos && call.find("libMAC.so.") != std::string::npos);
  }
  EXPECT_TRUE(reported);
}

}  // namespace

namespace {

// A disk that is full: every encoder must report the track as failed, never as written.
TEST_F(AudioRip, AFullDiskFailsTheTrackInEveryFormat) {
  for (int format : {audio::AUDIO_FORMAT_WAV, audio::AUDIO_FORMAT_FLAC, audio::AUDIO_FORMAT_MP3,
                     audio::AUDIO_FORMAT_OGG, audio::AUDIO_FORMAT_WMA}) {
    // Opening this device succeeds and each write to it fails with "no space left". An encoder
    // that buffers a short track may meet the error only in its final flush, and that must still
    // give -1. The descriptor is opened and closed here in each round.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    g_lastErrorCode = ERR_NONE;
    EXPECT_EQ(audio::EncodeAudioTrack(nullptr, doc_.get(), 0, u"/dev/full", fd, format), -1) << format;
    EXPECT_NE(g_lastErrorCode.load(), ERR_NONE) << format;
    ::close(fd);
  }
}

}  // namespace

namespace {

TEST_F(AudioRip, WholeDiscSavesAsOneWaveWithASheetCuetoolsReads) {
  // The job takes no document argument and finds it through this global. The pointer is borrowed,
  // so it is cleared afterwards, before the fixture destroys the document.
  g_currentDocument = doc_.get();
  std::filesystem::create_directories(out_);
  const auto wav = out_ / "disc.wav";
  audio::g_saveAudioDisc.path = platform::U16(wav.string());
  audio::g_saveAudioDisc.format = audio::AUDIO_FORMAT_WAV;
  // The selection is global too, so old marks are cleared before the three tracks are chosen.
  audio::g_saveAudioDisc.tracks.fill(0);
  for (size_t i = 0; i < std::size(kTones); ++i) audio::g_saveAudioDisc.tracks[i] = 1;
  EXPECT_EQ(audio::SaveAudioDiscJob(nullptr), 1);
  g_currentDocument = nullptr;
  EXPECT_EQ(ReadFileBytes(wav).substr(44), pcm_[0] + pcm_[1] + pcm_[2]);
  const auto sheet = out_ / "disc.cue";
  const auto printed = RunTool({"cueprint", "-i", "cue", "-t", "%n\n", sheet.string()});
  ASSERT_EQ(printed.exitCode, 0) << printed.errors;
  EXPECT_EQ(printed.output, "1\n2\n3\n");
  // Each tone is one second: the tracks start at 0, 1 and 2 seconds of the one file.
  const std::string text = ReadFileBytes(sheet);
  EXPECT_NE(text.find("WAVE"), std::string::npos) << text;
  EXPECT_NE(text.find("INDEX 01 00:01:00"), std::string::npos) << text;
  EXPECT_NE(text.find("INDEX 01 00:02:00"), std::string::npos) << text;
}

}  // namespace

namespace {

// The APE bridge against a recording stand-in for the Monkey's Audio library (built by the tests
// as libMAC.so, see tests/libraries/): the library is taken from the install folder, the
// compressor gets CD audio's format, the track's size and the level from the settings, then the
// PCM itself, and the tags are written by name into the finished file.
TEST_F(AudioRip, ApeBridgeHandsTheLibraryTheTrackAndItsTags) {
  const std::filesystem::path install = temp_.path() / "install";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(VB_RECORDING_MAC, install / "libMAC.so");
  ASSERT_TRUE(RegSetString(u"Install_Dir", platform::U16(install.string())));
  ASSERT_TRUE(RegSetDword(u"ApeCompressionLevel", 5));
  const std::filesystem::path log = temp_.path() / "mac.log";
  testsupport::ScopedEnv recording("VB_RECORDING_MAC_LOG", log.string());

  // The install folder, the level and the log variable are set up before loading, so the library
  // is found and its calls are recorded from the start.
  ASSERT_TRUE(audio::LoadAudioFormatLibrary(audio::AUDIO_FORMAT_APE));
  const std::filesystem::path ape = Rip(1, audio::AUDIO_FORMAT_APE);
  // Unloading keeps the library from staying loaded for a later test that expects the load to
  // fail.
  audio::UnloadApeLibrary();
  EXPECT_EQ(ape.filename(), "02-Two Deux.ape");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole PCM.
  EXPECT_TRUE(ReadFileBytes(ape) == pcm_[1]);
  // The start line holds PCM format 1, 2 channels, 44,100 Hz, 176,400 bytes per second, 4 bytes
  // per frame and 16 bits, then the track's size and level 5 passed as 5000. The Title tag keeps
  // the slash that the file name lost. The log is compared whole, so the order of the calls
  // matters as well.
  const std::string expected = "compatibility 3990\n"
                               "start 1 2 44100 176400 4 16 " + std::to_string(pcm_[1].size()) + " 5000 -1\n"
                               "finish\n"
                               "open tags descriptor\n"
                               "tag Artist=Oscillator\ntag Composer=(none)\ntag Title=Two/Deux\ntag Comment=(none)\n"
                               "tag Album=Tones\ntag Year=(none)\ntag Genre=(none)\n"
                               "store\n";
  EXPECT_EQ(ReadFileBytes(log), expected);
}

}  // namespace
