// The console commands as a user runs them through ztcmd, checked with outside tools: an image
// or archive made by "create" is read by isoinfo, osirrox, unzip and 7z; "list" agrees with
// isoinfo; "extract" gives back the tree that went in; archives made by zip and 7z list and
// extract; "convert" keeps an archive's contents.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

const std::string kBinDir = VB_BIN_DIR;
const std::string kZtcmd = kBinDir + "/ztcmd";
const std::string kProgram = kBinDir + "/velmorabinder";

using testsupport::ReadTree;
using testsupport::TreeContents;
using testsupport::TreeDifference;

std::string SizesDifference(const std::map<std::string, uint64_t>& got, const std::map<std::string, uint64_t>& want) {
  std::string report;
  for (const auto& [path, size] : want) {
    auto it = got.find(path);
    if (it == got.end()) {
      report += "missing " + path + "\n";
    } else if (it->second != size) {
      report += "size of " + path + ": " + std::to_string(it->second) + ", want " + std::to_string(size) + "\n";
    }
  }
  for (const auto& [path, size] : got) {
    if (!want.contains(path)) report += "extra " + path + "\n";
  }
  return report;
}

class ConsoleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"xorriso", "isoinfo", "7z", "zip", "unzip"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = temp_.path() / "TREE";
    fs::create_directory(tree_);
    testsupport::MakeStandardFixtureTree(tree_);
    fs::create_directories(tree_ / "with blanks" / "caf\xc3\xa9");
    testsupport::WriteFileBytes(tree_ / "with blanks" / "caf\xc3\xa9" / "\xe6\xbc\xa2.bin",
                                testsupport::MakeFileContents("random", 3u << 20));
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
};

// "/path" -> size of every file of a tree on disk (isoinfo prints Joliet names only in 8-bit
// charsets, so the names and sizes of the tree osirrox extracted are the oracle).
std::map<std::string, uint64_t> FileSizes(const fs::path& root) {
  std::map<std::string, uint64_t> sizes;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) sizes["/" + fs::relative(item.path(), root).generic_string()] = item.file_size();
  }
  return sizes;
}

// "/path" -> size from our "list ... / -r": "Objects in \a\b:" headers and file rows.
std::map<std::string, uint64_t> ListedFileSizes(const std::string& out) {
  std::map<std::string, uint64_t> sizes;
  std::istringstream lines(out);
  std::string line, folder;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Objects in ", 0) == 0) {
      folder = line.substr(11, line.size() - 12);
      std::replace(folder.begin(), folder.end(), '\\', '/');
      if (folder.empty() || folder.back() != '/') folder += '/';
      continue;
    }
    // "%-18s  %18s  %s": date, size right-aligned, name; folders show "<DIR>".
    if (line.size() < 40 || line.find("<DIR>") != std::string::npos) continue;
    std::string size = line.substr(20, 18);
    size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
    size.erase(std::remove(size.begin(), size.end(), ','), size.end());
    if (size.empty() || !std::all_of(size.begin(), size.end(), ::isdigit)) continue;
    sizes[folder + line.substr(40)] = std::stoull(size);
  }
  return sizes;
}

// Joliet names cannot hold ';' (nor * / : ? \\); the writer puts '_' in their place.
TreeContents AsJolietNames(const TreeContents& tree) {
  TreeContents renamed;
  for (const auto& [path, bytes] : tree) {
    std::string name = path;
    std::replace(name.begin(), name.end(), ';', '_');
    renamed[name] = bytes;
  }
  return renamed;
}

TEST_F(ConsoleCommands, CreateListExtractIso) {
  const fs::path iso = Path("t.iso");
  RunOutcome created = Ztcmd({"create", "-o", iso.string(), "-label", "L", "-add", tree_.string(), "/"});
  ASSERT_EQ(created.exitCode, 0) << created.out << created.err;

  testsupport::ToolResult info = RunTool({"isoinfo", "-d", "-i", iso.string()});
  EXPECT_NE(info.output.find("Volume id: L\n"), std::string::npos) << info.output;

  const fs::path viaOsirrox = Path("osirrox");
  testsupport::ToolResult osirrox =
      RunTool({"osirrox", "-indev", iso.string(), "-extract", "/", viaOsirrox.string()});
  ASSERT_EQ(osirrox.exitCode, 0) << osirrox.errors;
  EXPECT_EQ(TreeDifference(ReadTree(viaOsirrox), AsJolietNames(ReadTree(tree_))), "");

  RunOutcome listed = Ztcmd({"list", iso.string(), "/", "-r"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(SizesDifference(ListedFileSizes(listed.out), FileSizes(viaOsirrox)), "");

  const fs::path out = Path("OUT");
  RunOutcome extracted = Ztcmd({"extract", iso.string(), "/", "-od", out.string()});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(TreeDifference(ReadTree(out), AsJolietNames(ReadTree(tree_))), "");
}

TEST_F(ConsoleCommands, CreateArchivesReadByTheirTools) {
  struct Case {
    std::string type;
    std::string name;
    std::vector<std::string> extraSwitches;
    std::vector<std::string> testCommand;
  };
  const std::vector<Case> cases = {
      {"zip", "t.zip", {}, {"unzip", "-tq"}},
      {"7z", "t.7z", {}, {"7z", "t"}},
      {"7z", "p.7z", {"-setpassword", "PW"}, {"7z", "t", "-pPW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = Path(c.name);
    std::vector<std::string> args = {"create", "-o", archive.string(), "-ot", c.type};
    args.insert(args.end(), c.extraSwitches.begin(), c.extraSwitches.end());
    args.insert(args.end(), {"-add", tree_.string(), "/"});
    RunOutcome created = Ztcmd(args);
    ASSERT_EQ(created.exitCode, 0) << created.out << created.err;
    std::vector<std::string> test = c.testCommand;
    test.push_back(archive.string());
    testsupport::ToolResult tested = RunTool(test);
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;

    const fs::path out = Path("out-" + c.name);
    RunOutcome extracted =
        Ztcmd({"extract", archive.string(), "/", "-od", out.string(), "-password", "PW"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(tree_)), "");
  }
}

// A split output: volumes of exactly the size asked (the last smaller) that, joined, make an
// archive its tool accepts.
TEST_F(ConsoleCommands, SplitArchivesJoinAndTest) {
  struct Case {
    std::string type;
    std::vector<std::string> testCommand;
  };
  for (const Case& c : {Case{"zip", {"unzip", "-tq"}}, Case{"7z", {"7z", "t"}}}) {
    SCOPED_TRACE(c.type);
    const fs::path folder = Path("split-" + c.type);
    fs::create_directories(folder);
    const fs::path archive = folder / ("t." + c.type);
    RunOutcome created = Ztcmd({"create", "-o", archive.string(), "-ot", c.type, "-volsize", "128K", "-add",
                                tree_.string(), "/"});
    ASSERT_EQ(created.exitCode, 0) << created.out;
    std::vector<fs::path> volumes;
    for (const auto& item : fs::directory_iterator(folder)) volumes.push_back(item.path());
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < volumes.size(); ++i) {
      EXPECT_EQ(volumes[i].filename().string(), "t." + c.type + "." + (i < 9 ? "00" : "0") + std::to_string(i + 1));
      const std::string bytes = testsupport::ReadFileBytes(volumes[i]);
      if (i + 1 < volumes.size()) {
        EXPECT_EQ(bytes.size(), 131072u) << volumes[i];
      }
      joined += bytes;
    }
    const fs::path whole = Path("joined." + c.type);
    testsupport::WriteFileBytes(whole, joined);
    std::vector<std::string> test = c.testCommand;
    test.push_back(whole.string());
    testsupport::ToolResult tested = RunTool(test);
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
  }
}

TEST_F(ConsoleCommands, ListAndExtractArchivesOfOtherTools) {
  const fs::path zip = Path("z.zip");
  const fs::path sevenZip = Path("s.7z");
  const fs::path before = fs::current_path();
  fs::current_path(tree_);
  ASSERT_EQ(RunTool({"zip", "-q", "-r", zip.string(), "."}).exitCode, 0);
  ASSERT_EQ(RunTool({"7z", "a", "-bd", sevenZip.string(), "."}).exitCode, 0);
  fs::current_path(before);
  for (const fs::path& archive : {zip, sevenZip}) {
    SCOPED_TRACE(archive.filename().string());
    RunOutcome listed = Ztcmd({"list", archive.string(), "/", "-r"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("Objects in "), std::string::npos);
    const fs::path out = Path("out-" + archive.filename().string());
    RunOutcome extracted = Ztcmd({"extract", archive.string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(tree_)), "");
  }
}

TEST_F(ConsoleCommands, ConvertKeepsTheArchiveContents) {
  const fs::path zip = Path("x.zip");
  const fs::path before = fs::current_path();
  fs::current_path(tree_);
  ASSERT_EQ(RunTool({"zip", "-q", "-r", zip.string(), "."}).exitCode, 0);
  fs::current_path(before);
  const fs::path converted = Path("y.7z");
  RunOutcome run = Ztcmd({"convert", zip.string(), "-o", converted.string()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(RunTool({"7z", "t", converted.string()}).exitCode, 0);
  const fs::path a = Path("from-zip"), b = Path("from-7z");
  ASSERT_EQ(RunTool({"7z", "x", "-bd", "-o" + a.string(), zip.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"7z", "x", "-bd", "-o" + b.string(), converted.string()}).exitCode, 0);
  EXPECT_EQ(TreeDifference(ReadTree(b), ReadTree(a)), "");
}

}  // namespace
