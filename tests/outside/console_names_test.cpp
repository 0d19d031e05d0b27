// Names and questions through ztcmd, each judged by an outside tool:
// - "create" meets a dangling symbolic link and a path too long to add: it asks, on a pipe and
//   at a terminal, goes on without them on yes, and fails with the question's text on no or at
//   the end of the input (xorriso -find lists what went in);
// - ISO 9660 levels 1 and 2 (-iso-name-len 12 and 30) give names of d-characters only and hold
//   at most 8 levels of folders; a deeper tree is refused (isoinfo, xorriso -check_media,
//   osirrox and diff -r);
// - zip entries with control characters in their names are listed escaped and extracted under
//   their own names, and entries named "." and ".." get names of their own side by side (made
//   with python's zipfile, names on disk read back by python), also fifty thousand of them in
//   one folder;
// - FAT short names are read in the OEM code page mtools writes them in (mdir lists the same),
//   and their case flags and dots as mcopy reads them back;
// - names that Linux volumes hold keep every character through extraction: a backslash (ext2
//   by mke2fs -d, WIM by wimlib-imagex) is no separator, and trailing dots of Joliet names
//   (xorriso, genisoimage) and of FAT long names (mcopy) stay (diff -r against the source, or
//   against the maker's own extraction); a UDF entry without a name (genisoimage writes such
//   names) is reported, not dropped in silence: its folder is named and the run fails.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

class ConsoleNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"xorriso", "osirrox", "isoinfo", "python3", "diff", "mkfs.fat", "mcopy", "mdir"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    config_ = temp_.path() / "config";
    fs::create_directory(config_);
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
                         "VELMORABINDER_CONFIG_DIR=" + config_.string()});
  }

  // ztcmd on a terminal, answering each question as it comes (tests/outside/answer_pty.py).
  RunOutcome ZtcmdAtTerminal(const std::vector<std::string>& questionsAndAnswers, std::vector<std::string> args) const {
    std::vector<std::string> argv = {"python3", VB_TEST_SOURCE_DIR "/outside/answer_pty.py"};
    argv.insert(argv.end(), questionsAndAnswers.begin(), questionsAndAnswers.end());
    argv.push_back("--");
    argv.push_back(kZtcmd);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunWithInput(argv, {},
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
                         "VELMORABINDER_CONFIG_DIR=" + config_.string()});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  static std::string Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
    const testsupport::ToolResult result = RunTool(argv, environment);
    EXPECT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
    return result.output;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path config_;
};

// ---- items that cannot be added ----

TEST_F(ConsoleNames, CreateAsksAboutItemsItCannotAddAndReadsTheAnswer) {
  const fs::path src = Path("src");
  fs::create_directories(src / "sub");
  WriteFileBytes(src / "a.txt", "alpha\n");
  WriteFileBytes(src / "sub" / "b.txt", "bravo\n");
  fs::create_symlink(Path("nowhere"), src / "sub" / "dangling");
  // A path over 1,024 characters below the added folder.
  fs::path deep = src / "sub";
  while (deep.string().size() <= 1100) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  WriteFileBytes(deep / "c.txt", "charlie\n");
  const std::string question = "Do you want to continue?(y/n): ";

  struct Case {
    const char* name;
    std::string input;
    bool terminal;
    bool created;
  };
  const Case cases[] = {
      {"yes on a pipe", "y\nyes\n", false, true},
      {"yes in capitals", "Y\nYES\n", false, true},
      {"an unknown answer is asked again", "1\ny\n y \n", false, true},
      {"no", "n\n", false, false},
      {"no answer at all", "", false, false},
      {"yes at a terminal", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path iso = Path("out.iso");
    fs::remove(iso);
    const std::vector<std::string> args = {"create", "-o", iso.string(), "-add", src.string(), "/"};
    const RunOutcome run = c.terminal ? ZtcmdAtTerminal({question, "y", question, "y"}, args) : Ztcmd(args, c.input);
    // Both items are asked about when the first answer goes on; the first is the last otherwise.
    const size_t asked =
        (run.out.find("The following file/folder cannot be accessed from the specified path:") != std::string::npos) +
        (run.out.find("The path of this item is too long to be added:") != std::string::npos);
    EXPECT_EQ(asked, c.created ? 2u : 1u) << run.out;
    EXPECT_GE(Count(run.out, question), asked) << run.out;
    if (!c.created) {
      EXPECT_EQ(run.exitCode, 255) << run.out;
      EXPECT_FALSE(fs::exists(iso));
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find((src / "sub" / "dangling").string()), std::string::npos) << run.out;
    const std::string found = Run({"xorriso", "-indev", iso.string(), "-find", "/", "-type", "f", "--"});
    std::istringstream lines(found);
    std::set<std::string> files;
    for (std::string line; std::getline(lines, line);) files.insert(line);
    EXPECT_EQ(files, (std::set<std::string>{"'/a.txt'", "'/sub/b.txt'"})) << found;
  }
}

// A pipe or socket in an added folder has no contents to store: it is named and asked about as an
// item that cannot be added, never left out without a word.
TEST_F(ConsoleNames, APipeInAnAddedFolderIsNamedAndAskedAbout) {
  const fs::path src = Path("fifo-src");
  fs::create_directories(src);
  WriteFileBytes(src / "a.txt", "alpha\n");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  const std::string question = "Do you want to continue?(y/n): ";
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no answer");
    for (const char* type : {"iso", "zip"}) {
      const fs::path out = Path(std::string("fifo.") + type);
      fs::remove(out);
      const RunOutcome run = Ztcmd({"create", "-o", out.string(), "-add", src.string(), "/"}, yes ? "y\n" : "");
      EXPECT_NE(run.out.find("The following item is not a file or folder and cannot be added:"), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find((src / "pipe").string()), std::string::npos) << run.out;
      if (!yes) {
        EXPECT_EQ(run.exitCode, 255) << run.out;
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      const std::string listed = Run({"7z", "l", "-ba", out.string()});
      EXPECT_NE(listed.find("a.txt"), std::string::npos) << listed;
      EXPECT_EQ(listed.find("pipe"), std::string::npos) << listed;
    }
  }
}

// ---- ISO 9660 levels 1 and 2 ----

TEST_F(ConsoleNames, IsoLevelOneAndTwoNamesAreDCharactersInAtMostEightLevels) {
  const fs::path src = Path("src");
  fs::create_directories(src / "docs");
  fs::create_directories(src / "my.dir");
  WriteFileBytes(src / "docs" / "ünïcöd€.txt", "unicode\n");
  WriteFileBytes(src / "docs" / "a b+c=d.txt", "punctuation\n");
  WriteFileBytes(src / "Long file name with spaces.html", "long\n");
  WriteFileBytes(src / "my.dir" / "x.y.z.txt", "dots\n");
  // The root and seven folders below it: the eight levels ISO 9660 allows.
  fs::path eighth = src;
  for (int level = 2; level <= 8; ++level) eighth /= "l" + std::to_string(level);
  fs::create_directories(eighth);
  WriteFileBytes(eighth / "deep.txt", "deep\n");

  struct Level {
    const char* length;
    std::regex file;
    std::regex folder;
  };
  const Level levels[] = {
      {"12", std::regex("[A-Z0-9_]{1,8}(\\.[A-Z0-9_]{0,3})?"), std::regex("[A-Z0-9_]{1,8}")},
      {"30", std::regex("(?=.{1,30}$)[A-Z0-9_]*(\\.[A-Z0-9_]*)?"), std::regex("[A-Z0-9_]{1,30}")},
  };
  for (const Level& level : levels) {
    SCOPED_TRACE(std::string("-iso-name-len ") + level.length);
    const fs::path iso = Path(std::string("level") + level.length + ".iso");
    const RunOutcome made = Ztcmd({"create", "-o", iso.string(), "-iso-name-len", level.length, "-add", src.string(), "/"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;

    // Every path the ISO 9660 tree holds; a path that another one continues is a folder.
    const std::string listing = Run({"isoinfo", "-f", "-i", iso.string()});
    std::istringstream lines(listing);
    std::set<std::string> paths;
    for (std::string line; std::getline(lines, line);) paths.insert(line);
    EXPECT_EQ(paths.size(), 14u) << listing;  // 9 folders, 5 files
    for (const std::string& path : paths) {
      std::vector<std::string> parts;
      std::istringstream components(path.substr(1));
      for (std::string part; std::getline(components, part, '/');) parts.push_back(part);
      const auto next = paths.upper_bound(path + "/");
      const bool folder = next != paths.end() && next->rfind(path + "/", 0) == 0;
      EXPECT_LE(parts.size() + (folder ? 1 : 0), 8u) << path;  // the root is the first level
      for (size_t i = 0; i < parts.size(); ++i) {
        const bool file = i + 1 == parts.size() && !folder;
        EXPECT_TRUE(std::regex_match(parts[i], file ? level.file : level.folder)) << path;
      }
    }

    const testsupport::ToolResult check =
        RunTool({"xorriso", "-abort_on", "FAILURE", "-indev", iso.string(), "-check_media", "--"});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    // The long names (Joliet) carry the whole tree, byte for byte.
    const fs::path back = Path(std::string("back") + level.length);
    Run({"osirrox", "-indev", iso.string(), "-extract", "/", back.string()});
    const testsupport::ToolResult diff = RunTool({"diff", "-r", src.string(), back.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
  }

  // A ninth level is refused at both levels with a message, and nothing is written; long names
  // have no such limit.
  fs::create_directories(eighth / "l9");
  WriteFileBytes(eighth / "l9" / "deeper.txt", "deeper\n");
  for (const char* length : {"12", "30"}) {
    SCOPED_TRACE(length);
    const fs::path iso = Path(std::string("deep") + length + ".iso");
    const RunOutcome refused = Ztcmd({"create", "-o", iso.string(), "-iso-name-len", length, "-add", src.string(), "/"});
    EXPECT_EQ(refused.exitCode, 255) << refused.out;
    EXPECT_NE(refused.out.find("at most 8 levels"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("l9"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(iso));
  }
  const RunOutcome longNames = Ztcmd({"create", "-o", Path("long.iso").string(), "-add", src.string(), "/"});
  EXPECT_EQ(longNames.exitCode, 0) << longNames.out;
}

// ---- names of zip entries ----

const char kOddNamesZip[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('esc\x1b[31mred.txt', 'red\n')
    z.writestr('new\nline.txt', 'line\n')
    z.writestr('.', 'dot\n')
    z.writestr('..', 'dotdot\n')
    z.writestr('plain.txt', 'plain\n')
    z.writestr('odd', 'real\n')
)";

const char kListFolder[] = R"(
import os, sys
for name in sorted(os.listdir(sys.argv[1])):
    print(repr(name), repr(open(os.path.join(sys.argv[1], name)).read()))
)";

TEST_F(ConsoleNames, ZipEntryNamesAreShownEscapedAndExtractedApart) {
  const fs::path zip = Path("odd.zip");
  Run({"python3", "-c", kOddNamesZip, zip.string()});

  const RunOutcome list = Ztcmd({"list", zip.string(), "/", "-r"});
  ASSERT_EQ(list.exitCode, 0) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("new\nline"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("esc\\x1b[31mred.txt\r\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("new\\x0aline.txt\r\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  odd\r\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  odd(2)\r\n"), std::string::npos) << list.out;
  // A real item named like the archive comes after the dots and keeps its name.
  EXPECT_NE(list.out.find("  odd(3)\r\n"), std::string::npos) << list.out;

  // No question comes up (nothing collides), so no input is needed.
  const fs::path out = Path("out");
  const RunOutcome extract = Ztcmd({"extract", zip.string(), "/", "-od", out.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.out;
  EXPECT_EQ(extract.out.find('\x1b'), std::string::npos) << extract.out;
  EXPECT_EQ(Run({"python3", "-c", kListFolder, out.string()}),
            "'esc\\x1b[31mred.txt' 'red\\n'\n"
            "'new\\nline.txt' 'line\\n'\n"
            "'odd' 'real\\n'\n"
            "'odd(2)' 'dotdot\\n'\n"
            "'odd(3)' 'dot\\n'\n"
            "'plain.txt' 'plain\\n'\n");
}

// Fifty thousand entries named "." in one folder (a hostile archive: naming them once took time
// growing with the cube of their number), then real entries that take two of the names given
// and a folder made under a third. The listing comes at once, with each of "many",
// "many(2)", ... "many(50002)" once in the root: the real names keep theirs, the dots move on.
const char kManyUnnamedZip[] = R"(
import sys, warnings, zipfile
warnings.filterwarnings('ignore')  # the repeated names are the point
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for _ in range(50000):
        z.writestr('.', '')
    z.writestr('many(3)', 'real\n')
    z.writestr('many(5)/inner.txt', 'inner\n')
    for _ in range(3):
        z.writestr('sub/..', '')
    z.writestr('sub/many', 'real\n')
)";

TEST_F(ConsoleNames, ThousandsOfEntriesWithoutNamesEachGetANameOfTheirOwn) {
  const fs::path zip = Path("many.zip");
  Run({"python3", "-c", kManyUnnamedZip, zip.string()});
  const RunOutcome list = Ztcmd({"list", zip.string(), "/", "-r"});
  ASSERT_EQ(list.exitCode, 0) << list.out.substr(0, 2000);

  // Folder -> {name -> the size column ("<DIR>" for a folder)}; a name listed twice fails.
  std::map<std::string, std::map<std::string, std::string>> folders;
  static const std::regex row(R"(^\d{4}-\d\d-\d\d \d\d:\d\d +(<DIR>|\d+) +(.*)\r$)");
  static const std::regex heading(R"(^Objects in (.*):\r$)");
  std::string folder;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      folder = match[1];
    } else if (std::regex_match(line, match, row)) {
      EXPECT_TRUE(folders[folder].emplace(match[2], match[1]).second) << folder << " lists " << match[2] << " twice";
    }
  }
  const std::map<std::string, std::string>& root = folders["\\"];
  EXPECT_EQ(root.size(), 50003u);  // and the folder "sub"
  EXPECT_EQ(root.count("many"), 1u);
  for (int k = 2; k <= 50002; ++k) {
    if (root.count("many(" + std::to_string(k) + ")") != 1) {
      ADD_FAILURE() << "many(" << k << ") missing";
      break;
    }
  }
  EXPECT_EQ(root.at("many(3)"), "5");
  EXPECT_EQ(root.at("many(5)"), "<DIR>");
  EXPECT_EQ(root.at("sub"), "<DIR>");
  EXPECT_EQ(folders["\\many(5)"], (std::map<std::string, std::string>{{"inner.txt", "6"}}));
  EXPECT_EQ(folders["\\sub"], (std::map<std::string, std::string>{
                                  {"many", "5"}, {"many(2)", "0"}, {"many(3)", "0"}, {"many(4)", "0"}}));
}

// ---- FAT short names ----

TEST_F(ConsoleNames, FatShortNamesAreReadInTheOemCodePage) {
  struct Case {
    const char* codePage;   // the one mtools writes in
    const char* setting;    // "FatCodePage", or nothing for the default
    const char* name;       // a name mtools keeps as a short name alone (upper case, flagged lower)
    const char* mdirLine;   // how mdir lists it: a short name alone has no long-name column
  };
  const Case cases[] = {
      {"437", nullptr, "äöü.txt", "äöü      txt         8 "},
      {"850", "00000352", "ünï", "ünï                  8 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const fs::path image = Path(std::string("fat") + c.codePage + ".img");
    const fs::path mtoolsrc = Path(std::string("mtoolsrc") + c.codePage);
    WriteFileBytes(mtoolsrc, std::string("default_codepage=") + c.codePage + "\n");
    const std::vector<std::string> mtools = {"MTOOLSRC=" + mtoolsrc.string()};
    Run({"mkfs.fat", "-C", image.string(), "1440"});
    WriteFileBytes(Path("content"), "content\n");
    Run({"mcopy", "-i", image.string(), Path("content").string(), std::string("::") + c.name}, mtools);
    const std::string mdir = Run({"mdir", "-i", image.string()}, mtools);
    ASSERT_NE(mdir.find(std::string("\n") + c.mdirLine), std::string::npos) << mdir;

    WriteFileBytes(config_ / "hkcu.reg",
                   c.setting == nullptr ? std::string("Windows Registry Editor Version 5.00\r\n\r\n")
                                        : std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                                      "[HKEY_CURRENT_USER\\Software\\Velmorabinder]\r\n"
                                                      "\"FatCodePage\"=dword:") +
                                              c.setting + "\r\n\r\n");
    const RunOutcome list = Ztcmd({"list", image.string(), "/"});
    ASSERT_EQ(list.exitCode, 0) << list.out;
    EXPECT_NE(list.out.find(std::string("  ") + c.name + "\r\n"), std::string::npos) << list.out;
    const fs::path out = Path(std::string("out") + c.codePage);
    const RunOutcome extract = Ztcmd({"extract", image.string(), "/", "-od", out.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.out;
    EXPECT_EQ(ReadFileBytes(out / c.name), "content\n");
  }
}

// mtools stores a name such as "e．ee_" (a full-width stop) as the short name alone, its dot in
// the 8-byte base field and the base flagged lower case; the flag covers the whole base field,
// dot and all, and a folder's dot there is its own ("6．" reads back as "6.").
TEST_F(ConsoleNames, FatShortNamesWithADotInTheirBaseReadAsMcopyReadsThem) {
  const fs::path src = Path("dotted-src");
  for (const char* folder : {"6\uFF0E", "e\uFF0Eee_", "D\uFF0EX"}) fs::create_directories(src / folder);
  WriteFileBytes(src / "e\uFF0Eee_" / "a\uFF0Eb", "in the folder\n");
  WriteFileBytes(src / "c\uFF0Ed", "at the root\n");
  const fs::path image = Path("dotted.img");
  const fs::path mtoolsrc = Path("dotted-mtoolsrc");
  WriteFileBytes(mtoolsrc, "default_codepage=437\n");
  const std::vector<std::string> mtools = {"MTOOLSRC=" + mtoolsrc.string()};
  Run({"mkfs.fat", "-C", image.string(), "1440"});
  std::vector<std::string> copy = {"mcopy", "-s", "-i", image.string()};
  for (const auto& entry : fs::directory_iterator(src)) copy.push_back(entry.path().string());
  copy.push_back("::");
  Run(copy, mtools);
  const fs::path reference = Path("dotted-mcopy");
  fs::create_directories(reference);
  Run({"mcopy", "-s", "-n", "-i", image.string(), "::*", reference.string()}, mtools);
  for (const char* name : {"6.", "e.ee_", "e.ee_/a.b", "c.d", "D.X"}) EXPECT_TRUE(fs::exists(reference / name)) << name;

  const fs::path out = Path("dotted-out");
  const RunOutcome extract = Ztcmd({"extract", image.string(), "/", "-od", out.string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.out;
  const testsupport::ToolResult diff = RunTool({"diff", "-r", reference.string(), out.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output << extract.out;
  const RunOutcome list = Ztcmd({"list", image.string(), "/", "-r"});
  ASSERT_EQ(list.exitCode, 0) << list.out;
  for (const char* line : {"  6.\r\n", "  e.ee_\r\n", "  D.X\r\n", "  c.d\r\n", "  a.b\r\n", "Objects in \\e.ee_:"}) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  }
}

// ---- names Linux volumes hold ----

TEST_F(ConsoleNames, NamesOfLinuxVolumesKeepBackslashesAndTrailingDots) {
  struct Case {
    const char* maker;
    std::vector<std::string> paths;  // folders end with "/"
  };
  const std::vector<std::string> backslashes = {"a\\b/", "a\\b/in\\side.txt", "\\lead", "trail\\", "plain.txt"};
  const std::vector<std::string> dots = {"abc", "abc.", "d./", "d./f.", "x.y.", "e/..q"};
  const Case cases[] = {
      {"mke2fs", backslashes}, {"wimlib-imagex", backslashes}, {"xorriso", dots}, {"genisoimage", dots},
      // Names mtools can store as short names alone ("x.") lose their dot there; long ones keep it.
      {"mcopy", {"Long dir./", "Long dir./file one.", "plain/", "plain/x.", "y..txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maker);
    if (!testsupport::ToolAvailable(c.maker)) GTEST_SKIP() << c.maker << " missing";
    const fs::path src = Path(std::string("src-") + c.maker);
    fs::create_directories(src);
    for (const std::string& path : c.paths) {
      if (path.back() == '/') {
        fs::create_directories(src / path);
      } else {
        WriteFileBytes(src / path, path + " holds this\n");
      }
    }
    const fs::path image = Path(std::string("image-") + c.maker);
    fs::path reference = src;
    const std::string maker = c.maker;
    if (maker == "mke2fs") {
      fs::create_directory(src / "lost+found");  // what the volume holds beside the tree
      Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), image.string(), "2048k"});
    } else if (maker == "wimlib-imagex") {
      Run({"wimlib-imagex", "capture", src.string(), image.string()});
    } else if (maker == "mcopy") {
      Run({"mkfs.fat", "-C", image.string(), "1440"});
      Run({"mcopy", "-s", "-i", image.string(), (src / "Long dir.").string(), (src / "plain").string(),
           (src / "y..txt").string(), "::"});
      reference = Path("mcopy-back");
      fs::create_directories(reference);
      Run({"mcopy", "-s", "-n", "-i", image.string(), "::*", reference.string()});
    } else {
      // The Joliet tree, as the ISO 9660 tree's names are others.
      Run(maker == "xorriso" ? std::vector<std::string>{"xorriso", "-as", "mkisofs", "-J", "-o", image.string(), src.string()}
                             : std::vector<std::string>{"genisoimage", "-quiet", "-J", "-o", image.string(), src.string()});
      reference = Path(std::string("joliet-") + c.maker);
      Run({"xorriso", "-read_fs", "norock", "-indev", image.string(), "-osirrox", "on", "-extract", "/", reference.string()});
    }
    const fs::path out = Path(std::string("out-") + c.maker);
    const RunOutcome extract = Ztcmd({"extract", image.string(), "/", "-od", out.string()});
    EXPECT_EQ(extract.exitCode, 0) << extract.out;
    const testsupport::ToolResult diff = RunTool({"diff", "-r", reference.string(), out.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output << extract.out;
    // The maker's own reading holds the names themselves, not a cut or renamed form.
    if (maker != "mke2fs" && maker != "wimlib-imagex") {
      for (const char* name : maker == "mcopy" ? std::vector<const char*>{"Long dir.", "Long dir./file one."}
                                               : std::vector<const char*>{"d.", "abc.", "d./f."}) {
        EXPECT_TRUE(fs::exists(reference / name)) << name;
      }
    }
  }
}

TEST_F(ConsoleNames, UdfEntriesWithoutANameAreReported) {
  if (!testsupport::ToolAvailable("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  const fs::path src = Path("udf-src");
  fs::create_directories(src / "a" / "\U0001F600" / "x");
  WriteFileBytes(src / "a" / "\U0001F600" / "x" / "in.txt", "inside\n");
  WriteFileBytes(src / "kept.txt", "kept\n");
  const fs::path image = Path("udf.iso");
  // genisoimage writes the UDF name of that folder empty (it cuts a name at its first character
  // beyond the BMP; other shapes of such names it refuses).
  Run({"genisoimage", "-quiet", "-udf", "-R", "-J", "-joliet-long", "-D", "-o", image.string(), src.string()});
  // The folder holding it is named, and the run fails; a listing of the root alone does not show
  // that folder's contents, and lacks nothing.
  const std::string reason = "a ...    An entry of this folder has no name that can be read.";
  const struct {
    std::vector<std::string> args;
    std::string named;  // empty: the run succeeds
  } runs[] = {
      {{"list", image.string(), "/", "-r"}, "Not listed: " + reason},
      {{"extract", image.string(), "/", "-od", Path("udf-out").string()}, "Skipping " + reason},
      {{"list", image.string(), "/"}, ""},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const RunOutcome run = Ztcmd(c.args);
    EXPECT_NE(run.out.find("Error found while reading the directory structure."), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, c.named.empty() ? 0 : 255) << run.out;
    if (!c.named.empty()) {
      EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
    }
  }
  EXPECT_EQ(ReadFileBytes(Path("udf-out") / "kept.txt"), "kept\n");
}

}  // namespace
