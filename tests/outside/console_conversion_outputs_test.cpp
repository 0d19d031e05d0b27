// Conversions through ztcmd to every output a user can name, judged by the tools that made or
// read the files: Video CD tracks (ffmpeg + vcdimager) give the same file to extract, KVF, zip
// and 7z (unzip, 7z, dd of the BIN at the CUE sheet's INDEX 01), and are refused by the image
// outputs; a BIN cut short (xorriso, checked by bchunk) fails on every output; HFS (hfsutils),
// XBOX and KVF documents become images built from their files (7z, bchunk); a CUE sheet whose
// BIN is missing names it; a mixed-mode disc (xorriso and sox tracks) is refused by every output.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::ReadTree;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::TreeDifference;
using testsupport::WriteFileBytes;

constexpr uint64_t kRawSector = 2352;

class ConsoleConversionOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  static bool Missing(std::initializer_list<const char*> tools, std::string* which) {
    for (const char* tool : tools) {
      if (!testsupport::ToolAvailable(tool)) {
        *which = tool;
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
            "HOME=" + temp_.str()};
  }

  RunOutcome Ztcmd(std::vector<std::string> args) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, {}, Environment());
  }

  void Run(const std::vector<std::string>& argv) const {
    const testsupport::ToolResult result = RunTool(argv, Environment());
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // Two one-second clips authored by vcdimager as a Video CD ("vcd2") or Super Video CD ("svcd").
  fs::path MakeVideoCd(const std::string& type) const {
    const std::string target = type == "svcd" ? "ntsc-svcd" : "ntsc-vcd";
    std::vector<std::string> clips;
    for (const char* pattern : {"testsrc", "smptebars"}) {
      const fs::path clip = Path(type + "-" + pattern + ".mpg");
      Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", std::string(pattern) + "=duration=1:size=352x240:rate=29.97",
           "-f", "lavfi", "-i", "sine=duration=1", "-target", target, clip.string()});
      clips.push_back(clip.string());
    }
    const fs::path cue = Path(type + ".cue");
    std::vector<std::string> argv{"vcdimager", "-t", type, "-c", cue.string(), "-b", Path(type + ".bin").string()};
    argv.insert(argv.end(), clips.begin(), clips.end());
    Run(argv);
    return cue;
  }

  TempDir temp_;
  fs::path runtime_;
};

// The byte offsets of every track's INDEX 01 in a single-file CUE sheet.
std::vector<uint64_t> TrackStarts(const fs::path& cue) {
  std::vector<uint64_t> starts;
  const std::string text = ReadFileBytes(cue);
  const std::regex index(R"(INDEX 01 (\d\d):(\d\d):(\d\d))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), index); it != std::sregex_iterator(); ++it) {
    const uint64_t frames = std::stoull((*it)[1]) * 4500 + std::stoull((*it)[2]) * 75 + std::stoull((*it)[3]);
    starts.push_back(frames * kRawSector);
  }
  return starts;
}

// A track file is the 44-byte RIFF/CDXA header and the track's raw sectors: extraction writes
// that, and KVF, zip and 7z hold the same bytes; the image outputs cannot hold the tracks.
TEST_F(ConsoleConversionOutputs, VideoCdTracksAreOneFileWhateverTheOutput) {
  if (std::string tool; Missing({"ffmpeg", "vcdimager", "unzip", "7z"}, &tool)) GTEST_SKIP() << tool << " missing";
  for (const std::string type : {"vcd2", "svcd"}) {
    SCOPED_TRACE(type);
    const fs::path cue = MakeVideoCd(type);
    const fs::path bin = Path(type + ".bin");
    const fs::path extracted = Path(type + "-extract");
    const RunOutcome extract = Ztcmd({"extract", cue.string(), "/", "-od", extracted.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.out;
    const fs::path folder = extracted / (type == "svcd" ? "MPEG2" : "MPEGAV");
    const std::string suffix = type == "svcd" ? ".MPG" : ".DAT";
    const std::vector<uint64_t> starts = TrackStarts(cue);
    ASSERT_EQ(starts.size(), 3u);
    const std::string image = ReadFileBytes(bin);
    const RunOutcome listed = Ztcmd({"list", cue.string(), "/", "-r"});
    for (int n = 1; n <= 2; ++n) {
      const std::string track = ReadFileBytes(folder / ("AVSEQ0" + std::to_string(n) + suffix));
      ASSERT_GT(track.size(), 44u);
      EXPECT_EQ(track.substr(0, 4), "RIFF");
      EXPECT_EQ(track.substr(8, 4), "CDXA");
      EXPECT_TRUE(track.substr(44) == image.substr(starts[static_cast<size_t>(n)], track.size() - 44)) << n;
      // The listing gives the size of the file the track extracts to.
      std::string size = std::to_string(track.size());
      for (int at = static_cast<int>(size.size()) - 3; at > 0; at -= 3) size.insert(static_cast<size_t>(at), ",");
      EXPECT_NE(listed.out.find(size + "  AVSEQ0" + std::to_string(n) + suffix), std::string::npos) << listed.out;
    }

    using Unpack = std::vector<std::string> (*)(const std::string& in, const std::string& out);
    struct Output {
      std::string extension;
      Unpack unpack;  // the tool (or ztcmd) that extracts the output into a folder; null: refused
    };
    const std::vector<Output> outputs = {
        {"kvf", [](const std::string& in, const std::string& out) {
           return std::vector<std::string>{kZtcmd, "extract", in, "/", "-od", out};
         }},
        {"zip", [](const std::string& in, const std::string& out) {
           return std::vector<std::string>{"unzip", "-q", in, "-d", out};
         }},
        {"7z", [](const std::string& in, const std::string& out) {
           return std::vector<std::string>{"7z", "x", "-y", "-o" + out, in};
         }},
        {"daa", nullptr},
        {"iso", nullptr},
        {"xdi", nullptr},
    };
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.extension);
      const fs::path converted = Path(type + "." + output.extension);
      const RunOutcome run = Ztcmd({"convert", cue.string(), "-o", converted.string()});
      if (output.unpack == nullptr) {
        EXPECT_NE(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("This is a Video CD image file, and can not be converted."), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(converted));
        continue;
      }
      ASSERT_EQ(run.exitCode, 0) << run.out;
      const fs::path unpacked = Path(type + "-" + output.extension + "-out");
      const std::vector<std::string> argv = output.unpack(converted.string(), unpacked.string());
      Run(argv);
      EXPECT_EQ(TreeDifference(ReadTree(unpacked), ReadTree(extracted)), "");
    }
  }
}

// An audio CD has tracks and no files: no output but its own disc holds anything of it.
TEST_F(ConsoleConversionOutputs, AnAudioCdIsRefusedByEveryOutputOfFiles) {
  if (std::string tool; Missing({"sox"}, &tool)) GTEST_SKIP() << tool << " missing";
  const fs::path bin = Path("audio.bin");
  Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "raw", bin.string(), "synth", "2", "sine", "440"});
  const fs::path cue = Path("audio.cue");
  WriteFileBytes(cue, "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  for (const std::string extension : {"daa", "kvf", "zip", "7z", "iso"}) {
    SCOPED_TRACE(extension);
    const fs::path converted = Path("audio-out." + extension);
    const RunOutcome run = Ztcmd({"convert", cue.string(), "-o", converted.string()});
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("This is an Audio CD image file, and can not be converted."), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(converted));
  }
}

// A mixed-mode disc, an xorriso data track and a sox audio track under one CUE sheet: every
// output would hold the data track's files alone, so each one is refused with the message and
// nothing is written, whether the output is named by its extension or by -ot.
TEST_F(ConsoleConversionOutputs, AMixedModeDiscIsRefusedByEveryOutput) {
  if (std::string tool; Missing({"xorriso", "sox"}, &tool)) GTEST_SKIP() << tool << " missing";
  const fs::path tree = Path("mixed-tree");
  fs::create_directories(tree / "sub");
  WriteFileBytes(tree / "sub" / "data.bin", testsupport::MakeFileContents("mixed", 100000));
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", Path("mixed-data.iso").string(), tree.string()});
  Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "raw", Path("mixed-audio.bin").string(), "synth", "2",
       "sine", "440"});
  const fs::path cue = Path("mixed.cue");
  WriteFileBytes(cue,
                 "FILE \"mixed-data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                 "FILE \"mixed-audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const RunOutcome listed = Ztcmd({"list", cue.string(), "/", "-r"});
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  ASSERT_NE(listed.out.find("data.bin"), std::string::npos) << "the data track opens\n" << listed.out;

  const fs::path outputs = Path("mixed-outputs");
  fs::create_directories(outputs);
  std::vector<std::vector<std::string>> commands;
  for (const std::string extension : {"iso", "bin", "xdi", "daa", "kvf", "zip", "7z"}) {
    commands.push_back({kZtcmd, "convert", cue.string(), "-o", (outputs / ("out." + extension)).string()});
  }
  for (const std::string type : {"zip", "7z", "kvf", "iso"}) {
    commands.push_back({kZtcmd, "convert", cue.string(), "-o", (outputs / ("typed-" + type)).string(), "-ot", type});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 2);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(commands[i][4]);
    EXPECT_NE(runs[i].exitCode, 0) << runs[i].out;
    EXPECT_NE(runs[i].out.find("This image file can not be converted."), std::string::npos) << runs[i].out;
  }
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(outputs)) left.push_back(item.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A BIN shorter than the volume its ISO 9660 descriptor declares, cut on a sector boundary or
// inside a sector, opened through its CUE sheet or alone: every output fails with the message
// and leaves nothing. A CUE sheet whose BIN is gone says which file is missing.
TEST_F(ConsoleConversionOutputs, ACutBinFailsOnEveryOutputAndAMissingOneIsNamed) {
  if (std::string tool; Missing({"xorriso", "bchunk"}, &tool)) GTEST_SKIP() << tool << " missing";
  const fs::path tree = Path("tree");
  fs::create_directories(tree / "sub");
  WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("cut", 3000000));
  WriteFileBytes(tree / "sub" / "small.txt", "small\n");
  const fs::path iso = Path("source.iso");
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), tree.string()});
  const fs::path full = Path("full.bin");
  ASSERT_EQ(Ztcmd({"convert", iso.string(), "-o", full.string()}).exitCode, 0);
  // The raw image is what bchunk reads back to xorriso's image.
  Run({"bchunk", full.string(), Path("full.cue").string(), Path("bchunk").string()});
  ASSERT_TRUE(ReadFileBytes(Path("bchunk01.iso")) == ReadFileBytes(iso));
  const std::string raw = ReadFileBytes(full);

  struct Cut {
    std::string name;
    uint64_t bytes;
    bool withSheet;
  };
  const uint64_t half = raw.size() / kRawSector / 2 * kRawSector;
  const std::vector<Cut> cuts = {{"whole", half, true}, {"mid", half + 1000, true}, {"alone", half + 1000, false}};
  std::vector<std::vector<std::string>> commands;
  std::vector<fs::path> outputs;
  for (const Cut& cut : cuts) {
    const fs::path folder = Path("cut-" + cut.name);
    fs::create_directories(folder);
    WriteFileBytes(folder / "c.bin", raw.substr(0, cut.bytes));
    if (cut.withSheet) WriteFileBytes(folder / "c.cue", "FILE \"c.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    const fs::path source = folder / (cut.withSheet ? "c.cue" : "c.bin");
    for (const std::string extension : {"iso", "xdi", "daa", "kvf", "zip"}) {
      outputs.push_back(folder / ("out." + extension));
      commands.push_back({kZtcmd, "convert", source.string(), "-o", outputs.back().string()});
    }
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 2);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(outputs[i].string());
    EXPECT_NE(runs[i].exitCode, 0) << runs[i].out;
    EXPECT_NE(runs[i].out.find("Unexpected end of file found."), std::string::npos) << runs[i].out;
    EXPECT_FALSE(fs::exists(outputs[i]));
  }
  for (const Cut& cut : cuts) {
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(Path("cut-" + cut.name))) left.push_back(item.path().filename());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> inputs =
        cut.withSheet ? std::vector<std::string>{"c.bin", "c.cue"} : std::vector<std::string>{"c.bin"};
    EXPECT_EQ(left, inputs);
  }

  fs::remove(Path("cut-whole") / "c.bin");
  const RunOutcome missing = Ztcmd({"list", (Path("cut-whole") / "c.cue").string(), "/"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.out.find((Path("cut-whole") / "c.bin").string() + ": No such file or directory"), std::string::npos)
      << missing.out;
}

// Volumes that are not ISO 9660 (HFS, XBOX, the VLRFSVOL of a KVF archive) convert to an image
// built from their files, whatever the target; 7z reads back the tree that went in.
TEST_F(ConsoleConversionOutputs, DocumentsWithoutAnIsoVolumeBecomeImagesOfTheirFiles) {
  if (std::string tool; Missing({"hformat", "hcopy", "hmkdir", "humount", "7z", "bchunk", "python3"}, &tool)) {
    GTEST_SKIP() << tool << " missing";
  }
  const fs::path tree = Path("tree");
  fs::create_directories(tree / "sub");
  WriteFileBytes(tree / "a.txt", "first file\n");
  WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("hfs", 300001));
  WriteFileBytes(tree / "sub" / "c.txt", "in a folder\n");

  const fs::path hfs = Path("volume.hfs");
  WriteFileBytes(hfs, std::string(4u << 20, '\0'));
  Run({"hformat", "-l", "Files", hfs.string()});
  Run({"hcopy", "-r", (tree / "a.txt").string(), ":a.txt"});
  Run({"hcopy", "-r", (tree / "big.bin").string(), ":big.bin"});
  Run({"hmkdir", ":sub"});
  Run({"hcopy", "-r", (tree / "sub" / "c.txt").string(), ":sub:c.txt"});
  Run({"humount"});
  const fs::path xbox = Path("game.xiso");
  Run({"python3", std::string(VB_TEST_SOURCE_DIR) + "/filesystems/make_xdvdfs.py", tree.string(), xbox.string()});
  const fs::path kvf = Path("archive.kvf");
  ASSERT_EQ(Ztcmd({"create", "-o", kvf.string(), "-add", tree.string(), "/"}).exitCode, 0);

  struct Case {
    fs::path document;
    std::string extension;
  };
  const std::vector<Case> cases = {{hfs, "iso"}, {hfs, "bin"}, {hfs, "xdi"}, {xbox, "iso"}, {kvf, "iso"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = c.document.stem().string() + "-" + std::to_string(n++);
    SCOPED_TRACE(name + "." + c.extension);
    const fs::path converted = Path(name + "." + c.extension);
    const RunOutcome run = Ztcmd({"convert", c.document.string(), "-o", converted.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The image as an outside reader gets it: bchunk takes the BIN's sectors, ztcmd turns the
    // XDI back into an ISO image.
    fs::path image = converted;
    if (c.extension == "bin") {
      Run({"bchunk", converted.string(), Path(name + ".cue").string(), Path(name + "-track").string()});
      image = Path(name + "-track01.iso");
    } else if (c.extension == "xdi") {
      image = Path(name + "-back.iso");
      ASSERT_EQ(Ztcmd({"convert", converted.string(), "-o", image.string()}).exitCode, 0);
    }
    const fs::path out = Path(name + "-7z");
    Run({"7z", "x", "-y", "-o" + out.string(), image.string()});
    EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(tree)), "");
  }
}

// A FAT volume whose folders go nine deep converts from the console to every image output once
// -iso-name-len chooses long names (ISO 9660 names of 8.3 or 30 characters hold 8 levels):
// osirrox extracts the ISO image equal to the tree, with the label -label gave; BIN, DAA and
// XDI come back equal through ztcmd. Without the switch the conversion names the folder and
// writes nothing.
TEST_F(ConsoleConversionOutputs, ADeepFatVolumeConvertsWithTheNamesItsSwitchesChoose) {
  if (std::string tool; Missing({"mkfs.fat", "mcopy", "osirrox", "xorriso"}, &tool)) GTEST_SKIP() << tool << " missing";
  const fs::path tree = Path("tree");
  fs::path deep = tree;
  for (const char* folder : {"one", "Two levels", "three", "four", "five", "six", "seven", "eight", "nine"}) {
    deep /= folder;
  }
  fs::create_directories(deep);
  WriteFileBytes(deep / "At the bottom of it all.txt", testsupport::MakeFileContents("deep", 5000));
  WriteFileBytes(tree / "Top level file.txt", "top\n");
  const fs::path fat = Path("deep.img");
  Run({"mkfs.fat", "-C", fat.string(), "4096"});
  std::vector<std::string> copy{"mcopy", "-s", "-i", fat.string()};
  for (const auto& entry : fs::directory_iterator(tree)) copy.push_back(entry.path().string());
  copy.push_back("::");
  Run(copy);

  const fs::path refused = Path("refused.iso");
  const RunOutcome plain = Ztcmd({"convert", fat.string(), "-o", refused.string()});
  EXPECT_NE(plain.exitCode, 0) << plain.out;
  EXPECT_NE(plain.out.find("Choose long names"), std::string::npos) << plain.out;
  EXPECT_FALSE(fs::exists(refused));

  const fs::path iso = Path("deep.iso");
  const RunOutcome made = Ztcmd({"convert", fat.string(), "-o", iso.string(), "-iso-name-len", "221", "-label", "DEEP FAT"});
  ASSERT_EQ(made.exitCode, 0) << made.out;
  const fs::path out = Path("osirrox");
  Run({"osirrox", "-indev", iso.string(), "-extract", "/", out.string()});
  const testsupport::ToolResult diff = RunTool({"diff", "-r", tree.string(), out.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output;
  const testsupport::ToolResult pvd = RunTool({"xorriso", "-indev", iso.string(), "-pvd_info"});
  EXPECT_NE((pvd.output + pvd.errors).find("Volume Id    : DEEP FAT"), std::string::npos) << pvd.output << pvd.errors;

  for (const char* extension : {"bin", "daa", "xdi"}) {
    SCOPED_TRACE(extension);
    const fs::path image = Path(std::string("deep.") + extension);
    const RunOutcome converted = Ztcmd({"convert", fat.string(), "-iso-name-len", "221", "-o", image.string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.out;
    const fs::path back = Path(std::string("back-") + extension);
    const RunOutcome extracted = Ztcmd({"extract", image.string(), "/", "-od", back.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(TreeDifference(ReadTree(back), ReadTree(tree)), "");
  }
}

}  // namespace

namespace {

// An image of one chunk or less (a zip of a few bytes built into an image of 31 or 32 sectors)
// in each compressed container: what a reader of the container's image looked for past its end
// while opening it must not fail the conversion back into an ISO image (7z reads it) or the
// extraction.
TEST_F(ConsoleConversionOutputs, ASmallImageInEachContainerConvertsBackAndExtracts) {
  if (std::string tool; Missing({"zip", "7z"}, &tool)) GTEST_SKIP() << tool << " missing";
  for (const size_t bytes : {size_t{10}, size_t{4000}}) {
    const fs::path tree = Path("tree-" + std::to_string(bytes));
    fs::create_directories(tree);
    const std::string contents = testsupport::MakeFileContents("small", bytes);
    WriteFileBytes(tree / "a.bin", contents);
    const fs::path zip = Path("small-" + std::to_string(bytes) + ".zip");
    Run({"env", "-C", tree.string(), "zip", "-q", zip.string(), "a.bin"});
    for (const std::string extension : {"daa", "kvf", "xdi"}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes in " + extension);
      const fs::path image = Path("small-" + std::to_string(bytes) + "." + extension);
      ASSERT_EQ(Ztcmd({"convert", zip.string(), "-o", image.string()}).exitCode, 0);
      const fs::path out = Path("out-" + std::to_string(bytes) + "-" + extension);
      const RunOutcome extracted = Ztcmd({"extract", image.string(), "/", "-od", out.string()});
      EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
      EXPECT_TRUE(ReadFileBytes(out / "a.bin") == contents);
      const fs::path back = Path("back-" + std::to_string(bytes) + "-" + extension + ".iso");
      const RunOutcome converted = Ztcmd({"convert", image.string(), "-o", back.string()});
      EXPECT_EQ(converted.exitCode, 0) << converted.out;
      const auto unpacked = RunTool({"7z", "x", "-bd", "-y", "-o" + (out / "iso").string(), back.string()});
      EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output << unpacked.errors;
      EXPECT_TRUE(ReadFileBytes(out / "iso" / "a.bin") == contents);
    }
  }
}

}  // namespace
