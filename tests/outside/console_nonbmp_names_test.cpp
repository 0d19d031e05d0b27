// Names beyond the Basic Multilingual Plane (emoji, CJK extension B) through ztcmd, in archives
// read and written through the archive library and in the images the program writes itself:
// - 7z, zip (Info-ZIP's, and 7-Zip's with the UTF-8 flag), tar and the program's own zip list
//   every name as it went in and extract to the source tree (diff -r), names that differ only
//   in their emoji included;
// - the 7z and zip archives "create" writes hold the names as 7-Zip and unzip read them;
// - a tree with such names goes through create -> zip, 7z, ISO, ISO with UDF -> extract unchanged;
// - a password with an emoji, given with -password, opens a 7z that 7z encrypted with it.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/sevenzip_listing.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

// Relative paths of the files; their folders are made on the way. Two pairs differ only in
// their last character beyond the BMP, so a name that loses it collides with its neighbour.
const std::vector<std::string> kFiles = {
    "smile \xF0\x9F\x98\x80.txt",                                   // U+1F600
    "smile \xF0\x9F\x98\x81.txt",                                   // U+1F601
    "\xF0\xA0\x80\x80 ext-B/\xF0\xA0\x80\x81\xF0\xA0\x80\x82.bin",  // U+20000 / U+20001 U+20002
    "\xF0\xA0\x80\x80 ext-B/\xF0\xA0\x80\x81\xF0\xA0\x80\x83.bin",  // ... U+20003
    "mixed \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xB5/plain.txt",       // e-acute, CJK, U+1F3B5
};

class ConsoleNonBmpNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "zip", "unzip", "tar", "diff", "sh"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    source_ = Path("source");
    for (const std::string& file : kFiles) {
      fs::create_directories((source_ / file).parent_path());
      testsupport::WriteFileBytes(source_ / file, testsupport::MakeFileContents(file, 100 + file.size()));
    }
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
                         "LC_ALL=C.UTF-8"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // Runs the tool in `folder` (the makers take the tree as "." from where they run).
  static void RunIn(const fs::path& folder, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()});
    const testsupport::ToolResult result = RunTool(argv, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(result.exitCode, 0) << argv[4] << ": " << result.output << result.errors;
  }

  static std::string Diff(const fs::path& want, const fs::path& got) {
    const testsupport::ToolResult result = RunTool({"diff", "-r", want.string(), got.string()});
    return result.exitCode == 0 ? std::string() : result.output + result.errors + "(diff failed)";
  }

  // The names `list -r` prints, one per entry line (the text after the size or <DIR> column).
  std::set<std::string> ListedNames(const fs::path& archive) const {
    const RunOutcome listed = Ztcmd({"list", archive.string(), "/", "-r"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    std::set<std::string> names;
    size_t at = 0;
    while (at < listed.out.size()) {
      size_t end = listed.out.find("\r\n", at);
      if (end == std::string::npos) end = listed.out.size();
      const std::string line = listed.out.substr(at, end - at);
      at = end + 2;
      // "YYYY-MM-DD hh:mm" then two columns of 18 and two blanks before each: the name from 40.
      if (line.size() > 40 && line[4] == '-' && line[13] == ':') names.insert(line.substr(40));
    }
    return names;
  }

  // Every name of the source tree, files and folders, as `list` shows them (last component).
  std::set<std::string> SourceNames() const {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(source_)) names.insert(item.path().filename().string());
    return names;
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path source_;
};

TEST_F(ConsoleNonBmpNames, ArchivesOfOtherMakersListAndExtractEveryName) {
  struct Case {
    std::string archive;
    std::vector<std::string> make;  // run in the source folder
  };
  const std::vector<Case> cases = {
      {"7z.7z", {"7z", "a", "-bd", Path("7z.7z").string(), "."}},
      {"infozip.zip", {"zip", "-q", "-r", Path("infozip.zip").string(), "."}},
      {"7zip-utf8.zip", {"7z", "a", "-bd", "-tzip", "-mcu=on", Path("7zip-utf8.zip").string(), "."}},
      {"gnu.tar", {"tar", "-cf", Path("gnu.tar").string(), "."}},
      {"ours.zip", {}},  // made by "create"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = Path(c.archive);
    if (c.make.empty()) {
      const RunOutcome made = Ztcmd({"create", "-o", archive.string(), "-add", source_.string(), "/"});
      ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    } else {
      RunIn(source_, c.make);
    }
    EXPECT_EQ(ListedNames(archive), SourceNames());
    const fs::path out = Path("out-" + c.archive);
    const RunOutcome extracted = Ztcmd({"extract", archive.string(), "/", "-od", out.string()}, "YesAll\n");
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_EQ(Diff(source_, out), "");
  }
}

TEST_F(ConsoleNonBmpNames, CreatedArchivesHoldTheNamesAsTheirMakersRead) {
  struct Case {
    std::string archive;
    std::vector<std::string> unpack;  // the maker's own extraction, into the folder given last
  };
  const std::vector<Case> cases = {
      {"made.7z", {"7z", "x", "-bd", "-y"}},
      {"made.zip", {"unzip", "-q"}},
  };
  std::set<std::string> wanted;
  for (const std::string& file : kFiles) {
    for (fs::path p = file; !p.empty(); p = p.parent_path()) wanted.insert(p.generic_string());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = Path(c.archive);
    const RunOutcome made = Ztcmd({"create", "-o", archive.string(), "-add", source_.string(), "/"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    std::set<std::string> listed;
    for (const auto& [path, item] : testsupport::SevenZipItems(archive.string())) listed.insert(path);
    EXPECT_EQ(listed, wanted);
    const fs::path out = Path("maker-" + c.archive);
    fs::create_directory(out);
    std::vector<std::string> unpack = c.unpack;
    unpack.push_back(archive.string());
    RunIn(out, unpack);
    EXPECT_EQ(Diff(source_, out), "");
  }
}

TEST_F(ConsoleNonBmpNames, TreeSurvivesCreateThenExtractInEveryOutput) {
  struct Case {
    std::string output;
    std::vector<std::string> switches;
  };
  const std::vector<Case> cases = {
      {"round.zip", {}}, {"round.7z", {}}, {"round.iso", {}}, {"round-udf.iso", {"-udf", "on"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const fs::path output = Path(c.output);
    std::vector<std::string> create = {"create", "-o", output.string()};
    create.insert(create.end(), c.switches.begin(), c.switches.end());
    create.insert(create.end(), {"-add", source_.string(), "/"});
    const RunOutcome made = Ztcmd(create);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const fs::path out = Path("back-" + c.output);
    const RunOutcome extracted = Ztcmd({"extract", output.string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_EQ(Diff(source_, out), "");
  }
}

TEST_F(ConsoleNonBmpNames, PasswordBeyondTheBmpOpensWhat7zEncryptedWithIt) {
  const std::string password = "k\xF0\x9F\x98\x80y";
  const fs::path archive = Path("locked.7z");
  RunIn(source_, {"7z", "a", "-bd", "-mhe=on", "-p" + password, archive.string(), "."});
  const fs::path out = Path("unlocked");
  const RunOutcome extracted = Ztcmd({"extract", archive.string(), "/", "-od", out.string(), "-password", password});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
  EXPECT_EQ(Diff(source_, out), "");
}

}  // namespace
