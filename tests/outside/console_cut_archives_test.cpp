// Archives cut short through ztcmd, judged against the tools that made them:
// - a tar cut inside (or just after) a pax extended header or a GNU long name, made by GNU tar
//   and bsdtar: the header is never listed or written as a file; what it belonged to is named,
//   the files before it are written equal, and list and extract exit non-zero (bsdtar agrees the
//   archive is damaged);
// - a zip with a password (ZipCrypto and AES-256, made by 7z) cut inside an entry's data: that
//   entry is named as damaged, not as a wrong password, with no retry question whatever is typed
//   after the password; what the cut took is named, the entries before it are written equal.
#include <filesystem>
#include <regex>
#include <sstream>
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
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr const char* kCutShort = "The archive is damaged or cut short";

class ConsoleCutArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "tar", "bsdtar", "sh"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "LC_ALL=C.UTF-8"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  static testsupport::ToolResult RunIn(const fs::path& folder, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()});
    return RunTool(argv);
  }

  // A copy of `archive` holding its first `length` bytes.
  fs::path CutCopy(const fs::path& archive, size_t length, const std::string& name) const {
    const std::string bytes = ReadFileBytes(archive);
    EXPECT_LT(length, bytes.size());
    const fs::path cut = Path(name);
    WriteFileBytes(cut, bytes.substr(0, length));
    return cut;
  }

  TempDir temp_;
  fs::path runtime_;
};

// The last header record of `type` in a tar (the long-named member's, written last): its place
// and the length of its data.
struct TarRecord {
  size_t at = 0;
  size_t length = 0;
};

TarRecord FindLastTarRecord(const std::string& tar, char type) {
  TarRecord last;
  for (size_t at = 0; at + 512 <= tar.size();) {
    const std::string header = tar.substr(at, 512);
    if (header.find_first_not_of('\0') == std::string::npos) break;
    const size_t length = std::stoul(header.substr(124, 12), nullptr, 8);
    if (header[156] == type) last = {at, length};
    at += 512 + (length + 511) / 512 * 512;
  }
  return last;
}

TEST_F(ConsoleCutArchives, ACutTarNamesTheHeaderItLostAndNeverWritesItAsAFile) {
  const fs::path tree = Path("tree");
  const std::string longName = std::string(120, 'n') + ".txt";
  fs::create_directories(tree / "d");
  WriteFileBytes(tree / "a.bin", testsupport::MakeFileContents("a", 3000));
  WriteFileBytes(tree / "d" / longName, testsupport::MakeFileContents("long", 4000));
  struct Case {
    const char* maker;
    std::vector<std::string> create;  // run in the tree, the archive's path last
    char record;                      // the header record the cut goes through
    bool insideData;                  // cut inside its data, else just after them
  };
  const std::vector<Case> cases = {
      {"GNU tar pax", {"tar", "--format=pax", "-cf"}, 'x', true},
      {"GNU tar gnu", {"tar", "--format=gnu", "-cf"}, 'L', true},
      {"GNU tar gnu", {"tar", "--format=gnu", "-cf"}, 'L', false},
      {"bsdtar pax", {"bsdtar", "--format", "pax", "-cf"}, 'x', true},
      {"bsdtar pax", {"bsdtar", "--format", "pax", "-cf"}, 'x', false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.maker) + (c.insideData ? ", cut inside the header's data" : ", cut after them"));
    const fs::path tar = Path("made" + std::to_string(i) + ".tar");
    std::vector<std::string> create = c.create;
    create.insert(create.end(), {tar.string(), "a.bin", "d"});
    ASSERT_EQ(RunIn(tree, create).exitCode, 0);
    const TarRecord record = FindLastTarRecord(ReadFileBytes(tar), c.record);
    ASSERT_GT(record.length, 1u) << "no '" << c.record << "' record";
    const size_t dataAt = record.at + 512;
    const fs::path cut = CutCopy(tar, c.insideData ? dataAt + record.length / 2 : dataAt + record.length,
                                 "cut" + std::to_string(i) + ".tar");
    EXPECT_NE(RunTool({"bsdtar", "-tf", cut.string()}).exitCode, 0) << "the outside reader sees no damage";

    const fs::path out = Path("out" + std::to_string(i));
    const RunOutcome extracted = Ztcmd({"extract", cut.string(), "/", "-od", out.string()});
    EXPECT_NE(extracted.exitCode, 0) << extracted.out;
    const testsupport::TreeContents before = {{"a.bin", ReadFileBytes(tree / "a.bin")}, {"d", "<dir>"}};
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(out), before), "") << extracted.out;
    EXPECT_NE(extracted.out.find("A header of the archive"), std::string::npos) << extracted.out;
    EXPECT_EQ(extracted.out.find("Extracting to"), extracted.out.rfind("Extracting to")) << "more than a.bin written\n"
                                                                                         << extracted.out;

    const RunOutcome listed = Ztcmd({"list", cut.string(), "/", "-r"});
    EXPECT_NE(listed.exitCode, 0) << listed.out;
    EXPECT_NE(listed.out.find("A header of the archive"), std::string::npos) << listed.out;
    // Only the lines naming what was not listed may hold the header's name.
    static const std::regex kHeaderRow(R"(^\d{4}-\d\d-\d\d \d\d:\d\d .*(PaxHeader|@LongLink|nnnn))");
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_FALSE(std::regex_search(line, kHeaderRow)) << "listed as a file: " << line << "\n" << listed.out;
    }
  }
}

TEST_F(ConsoleCutArchives, ACutEncryptedZipNamesTheCutEntryDamagedWhateverFollowsThePassword) {
  const fs::path tree = Path("secret");
  fs::create_directory(tree);
  std::string lines;
  for (int n = 0; lines.size() < 300000; ++n) lines += "line " + std::to_string(n * 7919 % 100003) + " of f2\n";
  WriteFileBytes(tree / "f1.txt", testsupport::MakeFileContents("f1", 5000));
  WriteFileBytes(tree / "f2.txt", lines);
  WriteFileBytes(tree / "f3.txt", "third\n");
  const std::vector<std::string> answers = {"secret\n", "secret\nn\n", "secret\ny\nsecret\n"};
  for (const char* method : {"ZipCrypto", "AES256"}) {
    SCOPED_TRACE(method);
    const fs::path zip = Path(std::string(method) + ".zip");
    ASSERT_EQ(RunIn(tree, {"7z", "a", "-bd", "-tzip", "-psecret", std::string("-mem=") + method, zip.string(), "f1.txt",
                           "f2.txt", "f3.txt"})
                  .exitCode,
              0);
    // Where f2's local header lies and how much it packs to, as 7z states them.
    const std::string listing = RunTool({"7z", "l", "-slt", zip.string()}).output;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(listing, found,
                                  std::regex(R"(Path = f2\.txt\n(?:.*\n)*?Packed Size = (\d+)\n(?:.*\n)*?Offset = (\d+))")))
        << listing;
    const size_t packed = std::stoul(found[1]);
    const size_t offset = std::stoul(found[2]);
    ASSERT_GT(packed, 1000u);
    const fs::path cut = CutCopy(zip, offset + 30 + packed / 2, std::string("cut-") + method + ".zip");
    for (const std::string& typed : answers) {
      SCOPED_TRACE(typed);
      const fs::path out = Path(std::string("out-") + method + std::to_string(typed.size()));
      const RunOutcome run = Ztcmd({"extract", cut.string(), "/", "-od", out.string()}, typed);
      EXPECT_NE(run.exitCode, 0) << run.out;
      EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(out), {{"f1.txt", ReadFileBytes(tree / "f1.txt")}}),
                "")
          << run.out;
      EXPECT_EQ(run.out.find("try again"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("Skipping f2.txt ...    Unexpected end of data!"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(kCutShort), std::string::npos) << "what the cut took is not named\n" << run.out;
    }
  }
}

}  // namespace
