// Split archives made by 7z (-v, name.7z.001 ...), zip (-s, name.z01 ... name.zip) and RAR 5
// (name.part1.rar ..., written by the tests' own generator: no RAR writer exists here) with one
// volume moved away, through ztcmd as a user meets them: a volume missing from the set is asked
// for ("Volume path:"), the typed folder is used and the extracted tree equals the source; at
// the end of the input the run fails naming the volume and writes nothing; a 7z set cut after
// its last volume found is refused naming the next one, and one with a volume cut short names
// that volume. Never are the joined volumes shown as one item of their own.
#include <filesystem>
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
using testsupport::MakeFileContents;
using testsupport::ReadTree;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::TreeDifference;
using testsupport::WriteFileBytes;

struct SetCase {
  const char* name;
  const char* make;   // shell words run in the set's folder, on the folder "src"
  const char* first;  // the file the user opens
  const char* moved;  // the volume taken away
  bool asked;         // whether the volume can be asked for (else the set is refused)
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

class ArchiveSets : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "zip", "sh", "python3"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    set_ = temp_.path() / "set";
    src_ = set_ / "src";
    fs::create_directories(src_ / "sub");
    // Incompressible, so that 200 KB volumes make a set of four.
    WriteFileBytes(src_ / "big.bin", MakeFileContents("big", 700000));
    WriteFileBytes(src_ / "sub" / "small.txt", "small\n");
    std::string make = GetParam().make;
    const std::string rarMaker = "MAKE_RAR";
    if (const size_t at = make.find(rarMaker); at != std::string::npos) {
      make.replace(at, rarMaker.size(), "python3 '" + std::string(VB_TEST_SOURCE_DIR) + "/containers/make_rar.py'");
    }
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && " + make, set_.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    ASSERT_TRUE(fs::exists(set_ / GetParam().moved)) << "the set has no " << GetParam().moved;
    away_ = temp_.path() / "away";
    fs::create_directories(away_);
    fs::rename(set_ / GetParam().moved, away_ / GetParam().moved);
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"});
  }

  fs::path First() const { return set_ / GetParam().first; }

  TempDir temp_;
  fs::path runtime_, set_, src_, away_;
};

TEST_P(ArchiveSets, WithoutAnAnswerTheRunFailsNamingTheMissingVolume) {
  const RunOutcome listed = Ztcmd({"list", First().string(), "/", "-r"});
  EXPECT_EQ(listed.exitCode, 255) << listed.out << listed.err;
  EXPECT_NE(listed.out.find(GetParam().moved), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Objects in"), std::string::npos) << listed.out;

  const fs::path out = temp_.path() / "out";
  const RunOutcome extracted = Ztcmd({"extract", First().string(), "/", "-od", out.string()});
  EXPECT_EQ(extracted.exitCode, 255) << extracted.out << extracted.err;
  EXPECT_NE(extracted.out.find(GetParam().moved), std::string::npos) << extracted.out;
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "something was extracted from an incomplete set";
}

TEST_P(ArchiveSets, TheFolderTypedForTheVolumeCompletesTheSet) {
  const fs::path out = temp_.path() / "out";
  const RunOutcome run = Ztcmd({"extract", First().string(), "/", "-od", out.string()}, away_.string() + "\n");
  if (!GetParam().asked) {
    // Nothing names the missing volume's place: the set is refused as it is.
    EXPECT_EQ(run.exitCode, 255) << run.out;
    EXPECT_EQ(run.out.find("Volume path:"), std::string::npos) << run.out;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    return;
  }
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Volume path:"), std::string::npos) << run.out;
  EXPECT_EQ(TreeDifference(ReadTree(out / "src"), ReadTree(src_)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ArchiveSets,
    ::testing::Values(SetCase{"SevenZipMiddle", "7z a -bd -v200k r.7z src", "r.7z.001", "r.7z.002", true},
                      SetCase{"SevenZipLast", "7z a -bd -v200k r.7z src", "r.7z.001", "r.7z.004", false},
                      SetCase{"ZipMiddle", "zip -q -r -s 200k z.zip src", "z.zip", "z.z02", true},
                      // The zip names the volumes it needs; the last numbered one has no later
                      // sibling to betray it.
                      SetCase{"ZipLastNumbered", "zip -q -r -s 200k z.zip src", "z.zip", "z.z03", true},
                      SetCase{"RarMiddle", "MAKE_RAR rar5-volumes r src 200000", "r.part1.rar", "r.part2.rar", true},
                      // Its end record says that a volume follows.
                      SetCase{"RarLast", "MAKE_RAR rar5-volumes r src 200000", "r.part1.rar", "r.part4.rar", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A 7z set whose volume is cut short (not taken away) is refused naming that volume, never a
// volume after the last that never existed; nothing is extracted.
TEST(ArchiveSetsCut, TheVolumeCutShortIsNamed) {
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
  TempDir temp;
  const fs::path runtime = temp.path() / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path set = temp.path() / "set";
  fs::create_directories(set);
  WriteFileBytes(set / "big.bin", MakeFileContents("big", 700000));
  const auto made = RunTool({"sh", "-c", "cd \"$0\" && 7z a -bd -mx0 -v200k r.7z big.bin", set.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  for (const char* cut : {"r.7z.004", "r.7z.002"}) {
    SCOPED_TRACE(cut);
    const std::string whole = testsupport::ReadFileBytes(set / cut);
    WriteFileBytes(set / cut, whole.substr(0, 50000));
    const fs::path out = temp.path() / (std::string("out-") + cut);
    const RunOutcome run = RunWithInput({kZtcmd, "extract", (set / "r.7z.001").string(), "/", "-od", out.string()}, {},
                                        {"XDG_RUNTIME_DIR=" + runtime.string(), "VELMORABINDER_PROGRAM=" + kProgram});
    EXPECT_EQ(run.exitCode, 255) << run.out;
    EXPECT_NE(run.out.find(std::string("Cut volume: ") + cut), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Missing volume"), std::string::npos) << run.out;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    WriteFileBytes(set / cut, whole);
  }
}

}  // namespace
