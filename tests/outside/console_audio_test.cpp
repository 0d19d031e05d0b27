// Audio tracks through the console front end:
// - a compilation of music files: a CUE sheet naming a Monkey's Audio file (Debian has no
//   encoder; the tests' make_ape.py writes it) and a sox WAV is ripped by "ztcmd extract" to WAV
//   files, whose samples are FFmpeg's decoding of each source, followed by silence up to the end
//   of the track's last sector;
// - a mixed-mode disc (an xorriso data track and a sox audio track in one CUE sheet): "list"
//   shows the audio track with the root folder and counts it as a file, no byte it does not
//   show, and the extraction of the root writes the files (diff -r against the source) and rips
//   the track beside them with a progress line of its own (its pre-gap's silence, then sox's
//   samples); a folder of it extracts alone. The track alone, as an audio CD, lists in the root.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;

constexpr size_t kWavHeaderBytes = 44;
constexpr size_t kSectorBytes = 2352;

TEST(ConsoleAudio, AnApeTrackOfACompilationRipsToFfmpegsSamples) {
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  auto at = [&](const char* name) { return (dir / name).string(); };
  auto run = [](const std::vector<std::string>& argv) {
    const testsupport::ToolResult result = RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors;
  };
  run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", at("source.raw"), "synth",
       "0.5", "sine", "440", "sine", "660", "vol", "0.5"});
  run({"python3", (fs::path(VB_TEST_SOURCE_DIR) / "devices" / "make_ape.py").string(), at("source.raw"),
       at("first.ape")});
  run({"ffmpeg", "-v", "error", "-i", at("first.ape"), "-f", "s16le", at("first.ffmpeg.raw")});
  run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", at("second.wav"), "synth", "0.3", "sine", "300"});
  run({"sox", at("second.wav"), "-t", "raw", at("second.raw")});
  testsupport::WriteFileBytes(dir / "compilation.cue", "FILE \"first.ape\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                                       "FILE \"second.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  // The rip's format is the user's setting: 1 is WAV.
  const fs::path config = dir / "config";
  fs::create_directories(config);
  testsupport::WriteFileBytes(config / "hkcu.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\r\n"
                                                   "\"AudioOutputFormat\"=dword:00000001\r\n\r\n");
  const fs::path runtime = dir / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path out = dir / "out";
  const RunOutcome rip = RunWithInput({kZtcmd, "extract", at("compilation.cue"), "/", "-od", out.string()}, "",
                                      {"XDG_RUNTIME_DIR=" + runtime.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                       "VELMORABINDER_CONFIG_DIR=" + config.string()});
  ASSERT_EQ(rip.exitCode, 0) << rip.out << rip.err;

  const struct {
    const char* ripped;
    const char* reference;
  } tracks[] = {{"01-Track01.wav", "first.ffmpeg.raw"}, {"02-Track02.wav", "second.raw"}};
  for (const auto& track : tracks) {
    SCOPED_TRACE(track.ripped);
    const std::string reference = ReadFileBytes(dir / track.reference);
    ASSERT_GT(reference.size(), 40'000u);
    const std::string wav = ReadFileBytes(out / track.ripped);
    const size_t sectors = (reference.size() + kSectorBytes - 1) / kSectorBytes;
    ASSERT_EQ(wav.size(), kWavHeaderBytes + sectors * kSectorBytes);
    EXPECT_TRUE(wav.compare(kWavHeaderBytes, reference.size(), reference) == 0);
    EXPECT_EQ(wav.find_first_not_of('\0', kWavHeaderBytes + reference.size()), std::string::npos);
  }
  // The APE file is lossless: FFmpeg gives back what it was made from.
  EXPECT_TRUE(ReadFileBytes(dir / "first.ffmpeg.raw") == ReadFileBytes(dir / "source.raw"));
}

TEST(ConsoleAudio, AMixedModeDiscListsAndExtractsItsAudioTrackBesideItsFiles) {
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  auto at = [&](const fs::path& name) { return (dir / name).string(); };
  auto run = [](const std::vector<std::string>& argv) {
    const testsupport::ToolResult result = RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors;
  };
  fs::create_directories(dir / "data" / "sub");
  testsupport::WriteFileBytes(dir / "data" / "readme.txt", "data track\n");
  testsupport::WriteFileBytes(dir / "data" / "sub" / "inner.txt", "below\n");
  run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", at("data.iso"), at("data")});
  // Three seconds: 225 sectors of 2,352 bytes exactly.
  run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", at("tone.raw"), "synth", "3",
       "sine", "440"});
  testsupport::WriteFileBytes(dir / "mixed.cue", "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                                 "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                                 "    INDEX 01 00:00:00\n");
  const fs::path config = dir / "config";
  fs::create_directories(config);
  testsupport::WriteFileBytes(config / "hkcu.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                                   "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\r\n"
                                                   "\"AudioOutputFormat\"=dword:00000001\r\n\r\n");
  const fs::path runtime = dir / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                                "VELMORABINDER_CONFIG_DIR=" + config.string(), "TZ=UTC"};
  auto ztcmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, "", environment);
  };

  const RunOutcome listed = ztcmd({"list", at("mixed.cue"), "/", "-r"});
  ASSERT_EQ(listed.exitCode, 0) << listed.out << listed.err;
  // 11 + 529,200 bytes in the root, 6 in the folder below: each line counts what it shows, a
  // track as a file (it is one once extracted).
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\r\n {20} {11}529,200  Track 02\r\n"))) << listed.out;
  EXPECT_NE(listed.out.find("2 Files, 3 Folders  529,211 bytes"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("1 Files, 2 Folders  6 bytes"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Total:\r\n\t3 Files, 3 Folders  529,217 bytes"), std::string::npos) << listed.out;
  // An audio CD of the same track alone: its root holds the track.
  testsupport::WriteFileBytes(dir / "audio.cue", "FILE \"tone.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  const RunOutcome audio = ztcmd({"list", at("audio.cue"), "/", "-r"});
  ASSERT_EQ(audio.exitCode, 0) << audio.out << audio.err;
  EXPECT_NE(audio.out.find("Objects in \\:\r\n\r\n                               529,200  Track 01\r\n"
                           "1 Files, 2 Folders  529,200 bytes"),
            std::string::npos)
      << audio.out;

  const fs::path out = dir / "out";
  const RunOutcome extracted = ztcmd({"extract", at("mixed.cue"), "/", "-od", out.string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
  // The track's line follows the files', as a file's would.
  EXPECT_TRUE(std::regex_search(extracted.out, std::regex("Extracting to [^\r\n]*/sub/inner\\.txt [^\r\n]*\r\n"
                                                          "Extracting to [^\r\n]*/02-Track02\\.wav \\.\\.\\. [^\r\n]*100%")))
      << extracted.out;
  const std::string tone = ReadFileBytes(dir / "tone.raw");
  ASSERT_EQ(tone.size(), 225 * kSectorBytes);
  // A track is ripped with its gaps: two seconds of silence (150 sectors), then sox's samples.
  const size_t gap = 150 * kSectorBytes;
  const std::string wav = ReadFileBytes(out / "02-Track02.wav");
  ASSERT_EQ(wav.size(), kWavHeaderBytes + gap + tone.size());
  EXPECT_EQ(wav.find_first_not_of('\0', kWavHeaderBytes), kWavHeaderBytes + gap);
  EXPECT_TRUE(wav.compare(kWavHeaderBytes + gap, tone.size(), tone) == 0);
  fs::remove(out / "02-Track02.wav");
  const testsupport::ToolResult diff = RunTool({"diff", "-r", at("data"), out.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output << extracted.out;

  // A folder holds no track.
  const fs::path part = dir / "part";
  const RunOutcome folder = ztcmd({"extract", at("mixed.cue"), "/sub", "-od", part.string()});
  ASSERT_EQ(folder.exitCode, 0) << folder.out << folder.err;
  EXPECT_EQ(ReadFileBytes(part / "sub" / "inner.txt"), "below\n");
  EXPECT_FALSE(fs::exists(part / "02-Track02.wav"));
}

}  // namespace
