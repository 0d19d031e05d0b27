// Outputs whose name is a symbolic link, through ztcmd as a user runs it: convert and create
// write the file the link names (relative, absolute, at the end of a chain, made by a dangling
// link, or the user's file there replaced after the question), the link stays the link it was
// (readlink), 7z, xorriso and bchunk read the new file, and nothing hidden is left beside the
// link or the named file. Links that lead round, and a dangling link into a folder that does not
// exist, are refused with a message naming the link, and nothing is written; a link to the
// source is the source.
#include <algorithm>
#include <filesystem>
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
using testsupport::WriteFileBytes;

const std::vector<std::string> kFiles{"readme.txt", "docs/guide.txt", "docs/deep/notes.bin"};

class ConsoleOutputLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "xorriso", "bchunk"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path tree = Path("tree");
    for (const std::string& file : kFiles) {
      fs::create_directories((tree / file).parent_path());
      WriteFileBytes(tree / file, testsupport::MakeFileContents(file, 3000));
    }
    const auto iso = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", Path("src.iso").string(), tree.string()});
    ASSERT_EQ(iso.exitCode, 0) << iso.errors;
    const auto zip = RunTool({"7z", "a", "-tzip", Path("src.zip").string(), (tree / "readme.txt").string(), (tree / "docs").string()});
    ASSERT_EQ(zip.exitCode, 0) << zip.output;
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input, {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                      "HOME=" + temp_.str()});
  }

  // The files an output holds, as 7z or xorriso lists them.
  std::vector<std::string> Listed(const fs::path& output) const {
    std::vector<std::string> names;
    if (output.extension() == ".iso") {
      const auto run = RunTool({"xorriso", "-indev", output.string(), "-find", "/", "-type", "f"});
      EXPECT_EQ(run.exitCode, 0) << run.errors;
      for (const std::string& file : kFiles) {
        if (run.output.find("'/" + file + "'") != std::string::npos) names.push_back(file);
      }
      return names;
    }
    const auto run = RunTool({"7z", "l", "-slt", output.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    for (const std::string& file : kFiles) {
      if (run.output.find("Path = " + file + "\n") != std::string::npos) names.push_back(file);
    }
    return names;
  }

  // What the link holds; empty when it is no link any more.
  static fs::path LinkContent(const fs::path& link) {
    std::error_code error;
    fs::path content = fs::read_symlink(link, error);
    return error ? fs::path() : content;
  }

  static std::vector<std::string> HiddenFilesIn(const fs::path& folder) {
    std::vector<std::string> hidden;
    if (!fs::is_directory(folder)) return hidden;
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.path().filename().string().rfind(".vbx", 0) == 0) hidden.push_back(item.path().string());
    }
    return hidden;
  }

  testsupport::TempDir temp_;
  fs::path runtime_;
};

TEST_F(ConsoleOutputLinks, ConvertAndCreateWriteTheFileALinkNamesAndKeepTheLink) {
  struct Case {
    const char* label;
    std::vector<std::string> command;  // "OUT" stands for the link
    std::string link;                  // relative to the test folder
    std::vector<std::string> chain;    // what each link holds, the chosen one first
    std::string named;                 // the file at the end of the chain
    bool usersFileThere;               // replaced after the question, answered "ok"
  };
  const fs::path real = Path("real");
  fs::create_directories(real);
  fs::create_directories(Path("links"));
  const std::vector<Case> cases{
      {"relative, onto the user's file", {"convert", Path("src.iso").string(), "-o", "OUT"}, "rel.zip",
       {"real/rel-named.zip"}, "real/rel-named.zip", true},
      {"absolute, dangling", {"convert", Path("src.zip").string(), "-o", "OUT"}, "abs.iso",
       {(real / "abs-named.iso").string()}, "real/abs-named.iso", false},
      {"a chain of two, dangling", {"create", "-o", "OUT", "-add", Path("tree").string(), "/"},
       "chain.7z", {"hop.7z", (real / "chain-named.7z").string()}, "real/chain-named.7z", false},
      // ".." after the link's own folder; the CUE sheet is named after the link and names it.
      {"relative with .., a BIN image", {"convert", Path("src.iso").string(), "-o", "OUT"}, "links/image.bin",
       {"../real/image-named.bin"}, "real/image-named.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path link = Path(c.link);
    // The chain: the chosen link, then hops beside it named "hop...", each holding the next.
    fs::path at = link;
    for (size_t i = 0; i < c.chain.size(); ++i) {
      fs::create_symlink(c.chain[i], at);
      if (i + 1 < c.chain.size()) at = at.parent_path() / c.chain[i];
    }
    const fs::path named = Path(c.named);
    if (c.usersFileThere) WriteFileBytes(named, "the user's file\n");
    std::vector<std::string> command = c.command;
    std::replace(command.begin(), command.end(), std::string("OUT"), link.string());
    const RunOutcome run = Ztcmd(command, c.usersFileThere ? "ok\n" : "");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    if (c.usersFileThere) {
      EXPECT_NE(run.out.find(link.string() + ": The file already exists."), std::string::npos) << run.out;
    }
    // The links are links still, holding what they held.
    at = link;
    for (size_t i = 0; i < c.chain.size(); ++i) {
      EXPECT_EQ(LinkContent(at), fs::path(c.chain[i])) << at;
      if (i + 1 < c.chain.size()) at = at.parent_path() / c.chain[i];
    }
    ASSERT_TRUE(fs::is_regular_file(named));
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(link, named, error)) << link << " does not lead to " << named;
    if (named.extension() == ".bin") {
      const fs::path cue = link.parent_path() / "image.cue";
      EXPECT_EQ(ReadFileBytes(cue).rfind("FILE \"image.bin\" BINARY", 0), 0u) << ReadFileBytes(cue);
      const auto split = RunTool({"bchunk", link.string(), cue.string(), Path("track").string()});
      ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
      EXPECT_EQ(RunTool({"cmp", Path("track01.iso").string(), Path("src.iso").string()}).exitCode, 0);
    } else {
      EXPECT_EQ(Listed(named), kFiles);
    }
    for (const fs::path& folder : {link.parent_path(), named.parent_path()}) {
      EXPECT_TRUE(HiddenFilesIn(folder).empty()) << HiddenFilesIn(folder).front();
    }
  }
}

TEST_F(ConsoleOutputLinks, LinksThatLeadRoundOrIntoNoFolderAreRefusedByName) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // name -> what it holds; the first is the output
    const char* reason;
  };
  const std::vector<Case> cases{
      {"itself", {{"self.zip", "self.zip"}}, "lead round in a loop"},
      {"a loop of two", {{"one.bin", "two.bin"}, {"two.bin", "one.bin"}}, "lead round in a loop"},
      {"into a folder that does not exist", {{"lost.zip", "nowhere/lost.zip"}}, "in a folder that does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [name, content] : c.links) fs::create_symlink(content, Path(name));
    const fs::path link = Path(c.links.front().first);
    const RunOutcome run = Ztcmd({"convert", Path("src.iso").string(), "-o", link.string()});
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(link.string()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
    for (const auto& [name, content] : c.links) EXPECT_EQ(LinkContent(Path(name)), fs::path(content)) << name;
    EXPECT_FALSE(fs::exists(Path("nowhere")));
    EXPECT_TRUE(HiddenFilesIn(temp_.path()).empty());
  }
}

// "The same file" is the one the link names: a conversion onto a link to its own source is
// refused and the source stays as it was.
TEST_F(ConsoleOutputLinks, ALinkToTheSourceIsTheSource) {
  ASSERT_EQ(Ztcmd({"convert", Path("src.iso").string(), "-o", Path("src.xdi").string()}).exitCode, 0);
  const std::string before = ReadFileBytes(Path("src.xdi"));
  fs::create_symlink("src.xdi", Path("same.xdi"));
  const RunOutcome run = Ztcmd({"convert", Path("src.xdi").string(), "-o", Path("same.xdi").string()});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("The source file name and destination file name can not be same."), std::string::npos) << run.out;
  EXPECT_TRUE(ReadFileBytes(Path("src.xdi")) == before) << "the source was changed";
  EXPECT_EQ(LinkContent(Path("same.xdi")), fs::path("src.xdi"));
}

}  // namespace
