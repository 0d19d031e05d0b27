// The questions the readers ask while an image opens or is read, answered through ztcmd as a user
// would: a split DAA, KVF or XDI set whose middle volume was moved away (it is not needed to
// list the set; reading its data asks for it, the typed path is used, the end of the input fails
// with a message naming it; converting asks one question), a disk made by sfdisk whose first
// slot is an extended partition with FAT16 in a logical one (checked against mtools), a
// two-image WIM made by wimlib-imagex (checked against wimlib-imagex apply), a two-session sheet
// of genisoimage file systems (the partition, image and session numbers are typed on a pipe as
// at a terminal), and a tree with an unreadable folder (the rest is extracted, the folder named,
// the run fails).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

const std::string kScripts = std::string(VB_TEST_SOURCE_DIR) + "/outside";

std::string DiffTrees(const fs::path& ours, const fs::path& theirs) {
  const auto compared = RunTool({"diff", "-r", ours.string(), theirs.string()});
  return compared.exitCode == 0 ? std::string() : "diff -r: " + compared.output + compared.errors;
}

class ConsoleQuestions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"};
  }

  // ztcmd with `input` on a pipe (then the end of the input).
  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input, Environment());
  }

  // ztcmd on a pseudo-terminal: each question is waited for and its answer typed.
  testsupport::ToolResult ZtcmdAtTerminal(const std::vector<std::string>& questionsAndAnswers,
                                          const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"python3", kScripts + "/answer_pty.py"};
    argv.insert(argv.end(), questionsAndAnswers.begin(), questionsAndAnswers.end());
    argv.push_back("--");
    argv.push_back(kZtcmd);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, Environment());
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  TempDir temp_;
  fs::path runtime_;
};

// ---- split sets ----

struct SplitSetCase {
  const char* extension;
  bool answerWithFolder;  // type the folder that now holds the volume instead of its full path
};

void PrintTo(const SplitSetCase& c, std::ostream* out) {
  *out << c.extension << (c.answerWithFolder ? " answered with the folder" : " answered with the file");
}

class SplitSetQuestions : public ConsoleQuestions, public ::testing::WithParamInterface<SplitSetCase> {
 protected:
  void SetUp() override {
    ConsoleQuestions::SetUp();
    if (IsSkipped()) return;
    source_ = Path("source");
    fs::create_directories(source_ / "sub");
    // Incompressible bytes, so that 128K volumes make a set of five.
    testsupport::WriteFileBytes(source_ / "big.bin", testsupport::MakeFileContents("random", 420000));
    testsupport::WriteFileBytes(source_ / "sub" / "small.txt", testsupport::MakeFileContents("small", 3000));
    testsupport::WriteFileBytes(source_ / "sub" / "more.bin", testsupport::MakeFileContents("random2", 150000));
    const std::string ext = GetParam().extension;
    first_ = Path("set.part01." + ext);
    const RunOutcome made =
        Ztcmd({"create", "-o", Path("set." + ext).string(), "-volsize", "128K", "-add", source_.string(), "/"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    ASSERT_TRUE(fs::exists(Path("set.part04." + ext))) << "the set is too short to have a middle";
    // The second volume goes elsewhere, as a user keeping volumes on other disks would have it.
    movedFolder_ = Path("elsewhere");
    fs::create_directories(movedFolder_);
    moved_ = movedFolder_ / ("set.part02." + ext);
    fs::rename(Path("set.part02." + ext), moved_);
  }

  fs::path source_, first_, movedFolder_, moved_;
};

TEST_P(SplitSetQuestions, TheTypedPathOfAMovedVolumeIsUsed) {
  const fs::path out = Path("out");
  const std::string answer = GetParam().answerWithFolder ? movedFolder_.string() : moved_.string();
  const RunOutcome run = Ztcmd({"extract", first_.string(), "/", "-od", out.string()}, answer + "\n");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Volume path:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("set.part02." + std::string(GetParam().extension)), std::string::npos) << run.out;
  EXPECT_EQ(DiffTrees(out, source_), "");
}

TEST_P(SplitSetQuestions, ANameThatDoesNotOpenIsAskedForAgain) {
  const fs::path out = Path("out");
  const RunOutcome run = Ztcmd({"extract", first_.string(), "/", "-od", out.string()},
                               Path("nowhere").string() + "\n" + moved_.string() + "\n");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("nowhere"), std::string::npos) << run.out;
  EXPECT_EQ(DiffTrees(out, source_), "");
}

TEST_P(SplitSetQuestions, TheEndOfTheInputFailsWithAMessage) {
  const fs::path out = Path("out");
  const RunOutcome run = Ztcmd({"extract", first_.string(), "/", "-od", out.string()});
  EXPECT_EQ(run.exitCode, 255) << run.out << run.err;  // -1
  // The message names the volume that is missing and why.
  EXPECT_NE(run.out.find("set.part02." + std::string(GetParam().extension) + "\r\n\r\nNo such file or directory"),
            std::string::npos)
      << run.out;
}

TEST_P(SplitSetQuestions, ConvertingAnIncompleteSetSaysWhatIsMissing) {
  const fs::path iso = Path("whole.iso");
  const RunOutcome run = Ztcmd({"convert", first_.string(), "-o", iso.string()});
  EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
  // Where the set says the volume is, named when nobody can answer.
  EXPECT_NE(run.out.find("Missing volume: " + Path("set.part02." + std::string(GetParam().extension)).string()),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(iso) && fs::file_size(iso) > 0) << "an incomplete set was converted";
  // One question with one prompt: no label of another question before it.
  EXPECT_EQ(run.out.find("Volume path:"), std::string::npos) << run.out;
  const size_t prompt = run.out.find("(Ok/Cancel): ");
  EXPECT_NE(prompt, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("(Ok/Cancel): ", prompt + 1), std::string::npos) << run.out;
}

// Only the volumes whose data are read are needed: the tree lies in the first one.
TEST_P(SplitSetQuestions, AListingNeedsOnlyTheFirstVolume) {
  const RunOutcome run = Ztcmd({"list", first_.string(), "/", "-r"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Volume path:"), std::string::npos) << run.out;
  for (const char* name : {"big.bin", "small.txt", "more.bin"}) {
    EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SplitSetQuestions,
                         ::testing::Values(SplitSetCase{"daa", false}, SplitSetCase{"kvf", true},
                                           SplitSetCase{"xdi", false}, SplitSetCase{"daa", true}),
                         [](const auto& info) {
                           return std::string(info.param.extension) + (info.param.answerWithFolder ? "Folder" : "File");
                         });

// ---- partitions ----

class PartitionQuestions : public ConsoleQuestions {
 protected:
  // A 24 MiB disk: slot 1 an extended partition holding one logical FAT16 partition, slot 2 swap.
  void SetUp() override {
    ConsoleQuestions::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    disk_ = Path("disk.img");
    testsupport::WriteFileBytes(disk_, "");
    fs::resize_file(disk_, 24u << 20);
    const std::string table =
        "label: dos\n"
        "disk.img1 : start=2048, size=36864, type=5\n"
        "disk.img2 : start=38912, size=8192, type=82\n"
        "disk.img5 : start=4096, size=34816, type=6\n";
    const auto partitioned = RunShellFree({"sfdisk", "--no-reread", "--no-tell-kernel", disk_.string()}, table);
    ASSERT_EQ(partitioned.exitCode, 0) << partitioned.out << partitioned.err;
    ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "-n", "LOGICAL", "--offset", "4096", disk_.string(), "17408"}).exitCode,
              0);
    files_ = Path("files");
    fs::create_directories(files_ / "docs");
    testsupport::WriteFileBytes(files_ / "readme.txt", testsupport::MakeFileContents("readme", 5000));
    testsupport::WriteFileBytes(files_ / "docs" / "data.bin", testsupport::MakeFileContents("data", 70000));
    const std::string image = disk_.string() + "@@" + std::to_string(4096 * 512);
    const auto copied =
        RunTool({"mcopy", "-s", "-i", image, (files_ / "readme.txt").string(), (files_ / "docs").string(), "::/"});
    ASSERT_EQ(copied.exitCode, 0) << copied.errors;
    // What mtools reads back is the oracle.
    expected_ = Path("expected");
    fs::create_directories(expected_);
    const auto back = RunTool({"mcopy", "-s", "-n", "-i", image, "::/readme.txt", "::/docs", expected_.string()});
    ASSERT_EQ(back.exitCode, 0) << back.errors;
  }

  RunOutcome RunShellFree(const std::vector<std::string>& argv, const std::string& input) const {
    return RunWithInput(argv, input, {});
  }

  fs::path disk_, files_, expected_;
};

// A script answers the question on its standard input as a person at a terminal would; when the
// input ends unanswered the preselected (first readable) partition opens.
TEST_F(PartitionQuestions, FromAPipeTheTypedPartitionOpens) {
  const fs::path out = Path("out");
  const RunOutcome chosen = Ztcmd({"extract", disk_.string(), "/", "-od", out.string()}, "2\n");
  EXPECT_EQ(chosen.exitCode, 0) << chosen.out << chosen.err;
  EXPECT_NE(chosen.out.find("Which one do you want to open?"), std::string::npos) << chosen.out;
  EXPECT_EQ(DiffTrees(out, expected_), "");

  const RunOutcome refused = Ztcmd({"list", disk_.string(), "/"}, "1\n");
  EXPECT_NE(refused.exitCode, 0) << refused.out;
  EXPECT_NE(refused.out.find("Partition1:    Linux Swap"), std::string::npos) << refused.out;

  const fs::path unanswered = Path("unanswered");
  const RunOutcome ended = Ztcmd({"extract", disk_.string(), "/", "-od", unanswered.string()});
  EXPECT_EQ(ended.exitCode, 0) << ended.out << ended.err;
  EXPECT_EQ(DiffTrees(unanswered, expected_), "");
}

TEST_F(PartitionQuestions, AtATerminalTheChosenPartitionOpensAndARefusedOneIsNamed) {
  const fs::path out = Path("out");
  // Row 1 is the swap partition of slot 2, row 2 the logical FAT16 one.
  const auto chosen =
      ZtcmdAtTerminal({"Which one do you want to open?", "2"}, {"extract", disk_.string(), "/", "-od", out.string()});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.output << chosen.errors;
  EXPECT_NE(chosen.output.find("Linux Swap"), std::string::npos) << chosen.output;
  EXPECT_NE(chosen.output.find("FAT16"), std::string::npos) << chosen.output;
  EXPECT_EQ(DiffTrees(out, expected_), "");

  const auto refused = ZtcmdAtTerminal({"Which one do you want to open?", "1"}, {"list", disk_.string(), "/"});
  EXPECT_NE(refused.exitCode, 0) << refused.output;
  EXPECT_NE(refused.output.find("can't open the following partition: "), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("Partition1:    Linux Swap"), std::string::npos) << refused.output;
}

// The same disk in an xz stream asks the same question and opens the partition chosen; with no
// answer on its input it opens the first readable one, as the plain disk does.
TEST_F(PartitionQuestions, ACompressedDiskAsksTheSameQuestion) {
  if (!testsupport::ToolAvailable("xz")) GTEST_SKIP() << "xz missing";
  ASSERT_EQ(RunTool({"xz", "-1", "-k", disk_.string()}).exitCode, 0);
  const std::string packed = disk_.string() + ".xz";
  const fs::path out = Path("out");
  const auto chosen =
      ZtcmdAtTerminal({"Which one do you want to open?", "2"}, {"extract", packed, "/", "-od", out.string()});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.output << chosen.errors;
  EXPECT_NE(chosen.output.find("Linux Swap"), std::string::npos) << chosen.output;
  EXPECT_EQ(DiffTrees(out, expected_), "");

  const fs::path piped = Path("piped");
  const RunOutcome run = Ztcmd({"extract", packed, "/", "-od", piped.string()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(DiffTrees(piped, expected_), "");

  const auto refused = ZtcmdAtTerminal({"Which one do you want to open?", "1"}, {"list", packed, "/"});
  EXPECT_NE(refused.exitCode, 0) << refused.output;
  EXPECT_NE(refused.output.find("Partition1:    Linux Swap"), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("disk.img  "), std::string::npos) << "the raw disk listed\n" << refused.output;
}

// ---- WIM images ----

class WimQuestions : public ConsoleQuestions {
 protected:
  void SetUp() override {
    ConsoleQuestions::SetUp();
    if (IsSkipped()) return;
    if (!testsupport::ToolAvailable("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
    for (const char* name : {"one", "two"}) {
      const fs::path tree = Path(std::string("tree-") + name);
      fs::create_directories(tree / "folder");
      testsupport::WriteFileBytes(tree / "folder" / (std::string(name) + ".txt"),
                                  testsupport::MakeFileContents(name, 9000));
      testsupport::WriteFileBytes(tree / "shared.bin", testsupport::MakeFileContents(std::string("s") + name, 40000));
    }
    wim_ = Path("two.wim");
    ASSERT_EQ(RunTool({"wimlib-imagex", "capture", Path("tree-one").string(), wim_.string(), "one"}).exitCode, 0);
    ASSERT_EQ(RunTool({"wimlib-imagex", "append", Path("tree-two").string(), wim_.string(), "two & more"}).exitCode, 0);
  }

  // What wimlib-imagex applies of image `index` (1-based).
  fs::path Applied(int index) const {
    const fs::path target = Path("applied-" + std::to_string(index));
    const auto applied = RunTool({"wimlib-imagex", "apply", wim_.string(), std::to_string(index), target.string()});
    EXPECT_EQ(applied.exitCode, 0) << applied.errors;
    return target;
  }

  fs::path wim_;
};

TEST_F(WimQuestions, AtATerminalTheSecondImageIsReached) {
  const fs::path out = Path("out");
  const auto run =
      ZtcmdAtTerminal({"Which one do you want to open?", "2"}, {"extract", wim_.string(), "/", "-od", out.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
  // The menu names the images as wimlib-imagex named them.
  EXPECT_NE(run.output.find("  1  one\r"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  2  two & more\r"), std::string::npos) << run.output;
  EXPECT_EQ(DiffTrees(out, Applied(2)), "");
}

TEST_F(WimQuestions, FromAPipeTheTypedImageIsReachedAndTheEndOfInputTakesTheFirst) {
  const fs::path out = Path("out");
  const RunOutcome run = Ztcmd({"extract", wim_.string(), "/", "-od", out.string()}, "2\n");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Which one do you want to open?"), std::string::npos) << run.out;
  EXPECT_EQ(DiffTrees(out, Applied(2)), "");

  // An answer that is no row is asked again; the end of the input then takes the preselected one.
  const fs::path first = Path("first");
  const RunOutcome ended = Ztcmd({"extract", wim_.string(), "/", "-od", first.string()}, "7\n");
  EXPECT_EQ(ended.exitCode, 0) << ended.out << ended.err;
  EXPECT_EQ(DiffTrees(first, Applied(1)), "");
}

// ---- sessions ----

// A two-session sheet: genisoimage writes each session's file system (the second one with -C,
// for where it starts), each in a track of its own session, "one" and "two" holding one file
// each. Gives the sector where the second session starts.
uintmax_t MakeTwoSessionSheet(const std::function<fs::path(const std::string&)>& path) {
  for (const char* name : {"one", "two"}) {
    fs::create_directories(path(name));
    testsupport::WriteFileBytes(path(name) / (std::string(name) + ".txt"), testsupport::MakeFileContents(name, 3000));
  }
  const auto first = RunTool({"genisoimage", "-quiet", "-R", "-J", "-o", path("s1.iso").string(), path("one").string()});
  EXPECT_EQ(first.exitCode, 0) << first.errors;
  const uintmax_t start = fs::file_size(path("s1.iso")) / 2048 + 150;
  const auto second = RunTool({"genisoimage", "-quiet", "-R", "-J", "-C", "0," + std::to_string(start), "-o",
                               path("s2.iso").string(), path("two").string()});
  EXPECT_EQ(second.exitCode, 0) << second.errors;
  fs::resize_file(path("s1.iso"), start * 2048);
  testsupport::WriteFileBytes(path("ms.bin"), testsupport::ReadFileBytes(path("s1.iso")) +
                                                  testsupport::ReadFileBytes(path("s2.iso")));
  char msf[16];
  std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", static_cast<unsigned>(start / 4500),
                static_cast<unsigned>(start / 75 % 60), static_cast<unsigned>(start % 75));
  testsupport::WriteFileBytes(path("ms.cue"), std::string("FILE \"ms.bin\" BINARY\nREM SESSION 01\n  TRACK 01 MODE1/2048\n"
                                                        "    INDEX 01 00:00:00\nREM SESSION 02\n  TRACK 02 MODE1/2048\n"
                                                        "    INDEX 01 ") + msf + "\n");
  return start;
}

// The number typed on the pipe picks the session whose files come out; nothing typed takes the
// last, as the dialog preselects it.
TEST_F(ConsoleQuestions, FromAPipeTheTypedSessionOpens) {
  if (!testsupport::ToolAvailable("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  MakeTwoSessionSheet([this](const std::string& name) { return Path(name); });
  const fs::path sheet = Path("ms.cue");
  struct Case {
    std::string typed;
    const char* folder;
  };
  for (const Case& c : {Case{"1\n", "one"}, Case{"2\n", "two"}, Case{"", "two"}}) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    const fs::path out = Path("out-" + std::to_string(c.typed.size()) + c.folder);
    const RunOutcome run = Ztcmd({"extract", sheet.string(), "/", "-od", out.string()}, c.typed);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Which one do you want to open?"), std::string::npos) << run.out;
    EXPECT_EQ(DiffTrees(out, Path(c.folder)), "");
  }
}

// A chosen later session that holds no readable volume (its file cut before it, its descriptors
// zeroed) is named as unreadable: the data file read without its sheet would show the first
// session's files in its place.
TEST_F(ConsoleQuestions, AChosenLaterSessionThatCannotBeReadIsNamedNotReplacedByTheFirst) {
  if (!testsupport::ToolAvailable("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  const uintmax_t start = MakeTwoSessionSheet([this](const std::string& name) { return Path(name); });
  const std::string whole = testsupport::ReadFileBytes(Path("ms.bin"));
  struct Case {
    const char* damage;
    std::string bytes;
  };
  std::string zeroed = whole;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>((start + 16) * 2048), 2 * 2048, '\0');
  for (const Case& c : {Case{"cut before the second session", whole.substr(0, start * 2048)},
                        Case{"the second session's descriptors zeroed", zeroed}}) {
    SCOPED_TRACE(c.damage);
    testsupport::WriteFileBytes(Path("ms.bin"), c.bytes);
    const fs::path out = Path(std::string("out-") + c.damage);
    for (const char* command : {"extract", "list"}) {
      const RunOutcome run = command[0] == 'e' ? Ztcmd({"extract", Path("ms.cue").string(), "/", "-od", out.string()}, "2\n")
                                               : Ztcmd({"list", Path("ms.cue").string(), "/", "-r"}, "2\n");
      EXPECT_NE(run.exitCode, 0) << command << ": " << run.out << run.err;
      EXPECT_NE(run.out.find("ms.bin: Can not read directory structure."), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("one.txt"), std::string::npos) << run.out;
    }
    EXPECT_FALSE(fs::exists(out / "one.txt"));
  }
}

// ---- directory-read warnings ----

TEST_F(ConsoleQuestions, AFolderThatCannotBeReadIsReportedAndTheRestOpens) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const fs::path tree = Path("tree");
  fs::create_directories(tree / "BROKEN");
  fs::create_directories(tree / "FINE");
  testsupport::WriteFileBytes(tree / "BROKEN" / "lost.txt", "lost");
  testsupport::WriteFileBytes(tree / "FINE" / "kept.txt", testsupport::MakeFileContents("kept", 3000));
  const fs::path iso = Path("damaged.iso");
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso.string(), tree.string()}).exitCode, 0);
  const fs::path sound = Path("sound.iso");
  fs::copy_file(iso, sound);
  // Damage the big-endian copy of BROKEN's extent in the root directory, as a bad sector would.
  const auto damaged = RunTool({"python3", kScripts + "/damage_iso_folder.py", iso.string(), "BROKEN"});
  ASSERT_EQ(damaged.exitCode, 0) << damaged.errors;

  const fs::path out = Path("out");
  const RunOutcome run = Ztcmd({"extract", iso.string(), "/", "-od", out.string()});
  // The rest is written; the folder is named, and the extraction fails.
  EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
  EXPECT_NE(run.out.find("Error found while reading the directory structure."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Skipping BROKEN ..."), std::string::npos) << run.out;
  EXPECT_EQ(testsupport::ReadFileBytes(out / "FINE" / "KEPT.TXT"), testsupport::MakeFileContents("kept", 3000));
  EXPECT_FALSE(fs::exists(out / "BROKEN" / "LOST.TXT"));

  const RunOutcome whole = Ztcmd({"list", sound.string(), "/", "-r"});
  EXPECT_EQ(whole.exitCode, 0) << whole.out;
  EXPECT_NE(whole.out.find("LOST.TXT"), std::string::npos) << whole.out;
  EXPECT_EQ(whole.out.find("Error found"), std::string::npos) << whole.out;
}

// A password question left without an answer at the end of the input (a 7z whose names are not
// encrypted, an AES zip: asked only as the data are read), and the overwrite question answered
// Cancel or left unanswered, stop the extraction: the run ends on a message saying why, not on
// the question, and fails.
TEST_F(ConsoleQuestions, AQuestionThatStopsAnExtractionHasTheLastWord) {
  for (const char* tool : {"7z", "genisoimage"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = Path("src");
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "s.txt", "secret\n");
  const fs::path sevenZip = Path("p.7z");
  const fs::path zip = Path("p.zip");
  const fs::path iso = Path("i.iso");
  ASSERT_EQ(RunTool({"7z", "a", "-bd", "-psecret", sevenZip.string(), (src / "s.txt").string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"7z", "a", "-bd", "-tzip", "-psecret", "-mem=AES256", zip.string(), (src / "s.txt").string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-o", iso.string(), (src / "s.txt").string()}).exitCode, 0);
  const fs::path taken = Path("taken");
  fs::create_directories(taken);
  testsupport::WriteFileBytes(taken / "s.txt", "old\n");
  testsupport::WriteFileBytes(taken / "S.TXT", "old\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string last;  // the run's last line
  };
  const std::vector<Case> cases = {
      {{"extract", sevenZip.string(), "/", "-od", Path("o1").string()}, "",
       sevenZip.string() + ": You must input password to open this file."},
      {{"extract", zip.string(), "/", "-od", Path("o2").string()}, "",
       zip.string() + ": You must input password to open this file."},
      {{"extract", sevenZip.string(), "/", "-od", taken.string(), "-password", "secret"}, "c\n",
       "Cancelled at " + (taken / "s.txt").string() + ": it and what was still to come are not written."},
      {{"extract", iso.string(), "/", "-od", taken.string()}, "",
       "Cancelled at " + (taken / "S.TXT").string() + ": it and what was still to come are not written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " with input \"" + c.input + "\"");
    const RunOutcome run = Ztcmd(c.args, c.input);
    EXPECT_EQ(run.exitCode, 255) << run.out;
    std::string out = run.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const size_t lineStart = out.find_last_of('\n');
    EXPECT_EQ(out.substr(lineStart == std::string::npos ? 0 : lineStart + 1), c.last) << run.out;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(taken / "s.txt"), "old\n");
}

}  // namespace
