// What ztcmd does with archives beyond their names, each judged by an outside tool:
// - a file chosen inside a folder lands in the target folder itself, from a zip, 7z or tar as
//   from an ISO image and an .iso.xz; a chosen folder keeps its path from the root in every one
//   of them; a chosen item that is not there (also a path that goes on below a file) fails with
//   a message, a non-zero exit and nothing written;
// - a zip output with a password of other than ASCII characters is refused with a message and
//   no file, before anything is written; such a password protects a 7z, and an ASCII one a zip
//   (7z t with the password); a password with a character the ANSI code page has not (an
//   emoji) is refused for every output, naming the character;
// - zip entry times without an extra time field list and extract as unzip shows and sets them,
//   in time zones with daylight saving, for entries on either side of it;
// - the console's retry of a wrong password asks whether to try again before it asks for a
//   password again, so every answer goes to the question it was typed for (zip -P per file),
//   and a retry declined names every file it leaves unwritten;
// - zip and 7z archives that create and convert make give every item its file type and mode
//   (zipinfo, 7z l -slt, and what unzip and bsdtar extract).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

class ConsoleArchiveRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "zip", "unzip", "tar", "xorriso", "xz", "touch", "sh"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {},
                   const std::string& zone = "UTC") const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=" + zone,
                         "LC_ALL=C.UTF-8"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // Runs the tool in `folder`, with extra environment entries.
  static testsupport::ToolResult RunIn(const fs::path& folder, std::vector<std::string> argv,
                                       const std::vector<std::string>& environment = {}) {
    argv.insert(argv.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()});
    return RunTool(argv, environment);
  }

  static bool HasHiddenOutput(const fs::path& folder) {
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.path().filename().string().rfind(".vbx", 0) == 0) return true;
    }
    return false;
  }

  TempDir temp_;
  fs::path runtime_;
};

TEST_F(ConsoleArchiveRules, ChosenFileLandsInTheTargetFolderForEveryDocument) {
  const fs::path tree = Path("tree");
  fs::create_directories(tree / "a" / "b");
  WriteFileBytes(tree / "a" / "f3.txt", "third\n");
  WriteFileBytes(tree / "a" / "b" / "f4.txt", "fourth\n");
  WriteFileBytes(tree / "top.txt", "top\n");
  struct Maker {
    std::string document;
    std::vector<std::string> make;  // run in the tree
  };
  const std::vector<Maker> makers = {
      {"t.zip", {"zip", "-q", "-r", Path("t.zip").string(), "."}},
      {"t.7z", {"7z", "a", "-bd", Path("t.7z").string(), "."}},
      {"t.tar", {"tar", "-cf", Path("t.tar").string(), "."}},
      {"t.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", Path("t.iso").string(), "."}},
      {"t.iso.xz", {"xz", "-k", Path("t.iso").string()}},
  };
  struct Choice {
    std::string item;
    testsupport::TreeContents expected;  // empty: the item is not there
  };
  const std::vector<Choice> choices = {
      {"/a/f3.txt", {{"f3.txt", "third\n"}}},
      {"/a/b/f4.txt", {{"f4.txt", "fourth\n"}}},
      {"/a/b", {{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/f4.txt", "fourth\n"}}},
      {"/a/missing.txt", {}},
      {"/a/f3.txt/f4.txt", {}},
      {"/top.txt/a/b", {}},
  };
  for (const Maker& maker : makers) {
    const testsupport::ToolResult made = RunIn(tree, maker.make);
    ASSERT_EQ(made.exitCode, 0) << maker.document << ": " << made.output << made.errors;
    for (size_t i = 0; i < choices.size(); ++i) {
      SCOPED_TRACE(maker.document + " " + choices[i].item);
      const fs::path out = Path("out-" + maker.document + "-" + std::to_string(i));
      const RunOutcome extracted =
          Ztcmd({"extract", Path(maker.document).string(), choices[i].item, "-od", out.string()});
      if (choices[i].expected.empty()) {
        EXPECT_NE(extracted.exitCode, 0) << extracted.out;
        EXPECT_NE(extracted.out.find("Can not find the object: " + choices[i].item), std::string::npos)
            << extracted.out;
        EXPECT_FALSE(fs::exists(out));
        continue;
      }
      EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
      EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(out), choices[i].expected), "");
    }
  }
}

TEST_F(ConsoleArchiveRules, PasswordsTheOutputCannotHoldAreRefusedBeforeAnythingIsWritten) {
  WriteFileBytes(Path("f.txt"), "protected\n");
  const RunOutcome source = Ztcmd({"create", "-o", Path("source.7z").string(), "-add", Path("f.txt").string(), "/"});
  ASSERT_EQ(source.exitCode, 0) << source.out << source.err;
  struct Case {
    std::string output;
    std::string password;
    bool convert;         // from source.7z, else create from f.txt
    std::string refusal;  // empty: accepted
  };
  const std::string zipRefusal = "The password of a zip archive can hold only ASCII characters";
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, not in the ANSI code page
  const std::string codePageRefusal =
      "A password is stored in the ANSI code page (Windows-1252), which has no such character: \"" + emoji + "\"";
  const std::vector<Case> cases = {
      {"w.zip", "p\xC3\xA4", false, zipRefusal},          // U+00E4
      {"c.zip", "p\xC3\xA4", true, zipRefusal},
      {"e.zip", "\xE2\x82\xAC" "99", false, zipRefusal},  // U+20AC, in the ANSI code page too
      {"a.zip", "pa ss~", false, ""},
      {"w.7z", "p\xC3\xA4", false, ""},
      {"e.7z", "\xE2\x82\xAC" "99", false, ""},
      {"u.zip", "a" + emoji, false, codePageRefusal},
      {"u.7z", "a" + emoji + "b", false, codePageRefusal},
      {"v.7z", "a" + emoji, true, codePageRefusal},
      {"u.daa", emoji, false, codePageRefusal},
      {"u.kvf", "a" + emoji, false, codePageRefusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.password);
    const fs::path folder = Path("out-" + c.output);
    fs::create_directory(folder);
    const fs::path output = folder / c.output;
    std::vector<std::string> args = c.convert ? std::vector<std::string>{"convert", Path("source.7z").string(), "-o",
                                                                          output.string()}
                                              : std::vector<std::string>{"create", "-o", output.string(), "-add",
                                                                         Path("f.txt").string(), "/"};
    args.insert(args.end(), {"-setpassword", c.password});
    const RunOutcome run = Ztcmd(args);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      const testsupport::ToolResult tested = RunTool({"7z", "t", "-p" + c.password, output.string()});
      EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
    } else {
      EXPECT_NE(run.exitCode, 0);
      EXPECT_NE(run.out.find(c.refusal), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("Writing archive"), std::string::npos) << run.out;
      EXPECT_FALSE(fs::exists(output));
      EXPECT_FALSE(HasHiddenOutput(folder));
    }
  }
}

// `unzip -l` (and zipinfo) print a DOS time as its fields, whatever the zone; unzip sets it on
// the file as local time of its own date.
TEST_F(ConsoleArchiveRules, ZipDosTimesListAndExtractAsUnzipInEveryZone) {
  struct Case {
    std::string madeIn;
    std::string readIn;
  };
  const std::vector<Case> cases = {{"Europe/Berlin", "Europe/Berlin"},
                                   {"Europe/Berlin", "America/New_York"},
                                   {"America/New_York", "America/New_York"},
                                   {"America/New_York", "Europe/Berlin"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.madeIn + " read in " + c.readIn);
    const fs::path tree = Path("times" + std::to_string(i));
    fs::create_directory(tree);
    const std::vector<std::string> zone = {"TZ=" + c.madeIn};
    for (const auto& [name, when] : {std::pair{"winter.txt", "2023-01-15 10:20:30"},
                                     std::pair{"summer.txt", "2023-07-15 22:40:10"},
                                     std::pair{"newyear.txt", "2021-12-31 23:59:58"}}) {
      WriteFileBytes(tree / name, name);
      ASSERT_EQ(RunTool({"touch", "-d", when, (tree / name).string()}, zone).exitCode, 0);
    }
    // -X: no extra field with a Unix time, only the DOS date and time.
    const fs::path zip = Path("times" + std::to_string(i) + ".zip");
    const auto zipped = RunIn(tree, {"zip", "-q", "-X", zip.string(), "winter.txt", "summer.txt", "newyear.txt"}, zone);
    ASSERT_EQ(zipped.exitCode, 0) << zipped.errors;

    const std::vector<std::string> readZone = {"TZ=" + c.readIn};
    const testsupport::ToolResult unzipList = RunTool({"unzip", "-l", zip.string()}, readZone);
    ASSERT_EQ(unzipList.exitCode, 0);
    const RunOutcome listed = Ztcmd({"list", zip.string(), "/"}, {}, c.readIn);
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    const fs::path ours = Path("ours" + std::to_string(i));
    const RunOutcome extracted = Ztcmd({"extract", zip.string(), "/", "-od", ours.string()}, {}, c.readIn);
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    const fs::path theirs = Path("theirs" + std::to_string(i));
    ASSERT_EQ(RunTool({"unzip", "-q", zip.string(), "-d", theirs.string()}, readZone).exitCode, 0);
    for (const std::string name : {"winter.txt", "summer.txt", "newyear.txt"}) {
      SCOPED_TRACE(name);
      const std::string date = "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d)";
      const std::string escapedName = std::regex_replace(name, std::regex("\\."), "\\.");
      std::smatch shown;
      const std::regex unzipLine(date + " +" + escapedName);
      ASSERT_TRUE(std::regex_search(unzipList.output, shown, unzipLine)) << unzipList.output;
      const std::regex ourLine(date + " +\\d+  " + escapedName);
      std::smatch ourShown;
      ASSERT_TRUE(std::regex_search(listed.out, ourShown, ourLine)) << listed.out;
      EXPECT_EQ(ourShown[1].str(), shown[1].str());
      EXPECT_EQ(fs::last_write_time(ours / name), fs::last_write_time(theirs / name));
    }
  }
}

// "drwxr-x---" for a path on disk, as ls and zipinfo write a mode.
std::string ModeText(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string text = S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "-" : "?";
  const char* letters = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) text += (st.st_mode & (0400 >> bit)) != 0 ? letters[bit] : '-';
  return text;
}

// Every item's mode as the archive states it: zipinfo's first column, or the mode that closes
// `7z l -slt`'s Attributes line. Folders are named without a trailing "/".
std::map<std::string, std::string> ModesInArchive(const fs::path& archive) {
  std::map<std::string, std::string> modes;
  if (archive.extension() == ".zip") {
    const testsupport::ToolResult listed = RunTool({"zipinfo", archive.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    static const std::regex row(R"(^(\S{10}) .* (\S+?)/?$)");
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_match(line, match, row) && line.find(" stor ") != std::string::npos) modes[match[2]] = match[1];
    }
    return modes;
  }
  const testsupport::ToolResult listed = RunTool({"7z", "l", "-ba", "-slt", archive.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  std::istringstream lines(listed.output);
  std::string path;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Attributes = ", 0) == 0) modes[path] = line.substr(line.rfind(' ') + 1);
  }
  return modes;
}

// Zip and 7z archives made by create (from files on disk) and by convert (from an ISO image,
// whose files carry no mode here) state each item's type and permissions as 7-Zip's own
// archives do: zipinfo shows "-rw-r--r--", not "?rw-r--r--" or "?---------", and unzip and
// bsdtar extract files anyone may read and folders as folders with the modes listed.
TEST_F(ConsoleArchiveRules, MadeArchivesStateEachItemsTypeAndPermissions) {
  if (!testsupport::ToolAvailable("bsdtar") || !testsupport::ToolAvailable("zipinfo")) GTEST_SKIP() << "bsdtar missing";
  const fs::path tree = Path("modes");
  fs::create_directories(tree / "private" / "inner");
  const std::vector<std::pair<std::string, fs::perms>> files = {{"run.sh", fs::perms(0755)},
                                                                {"notes.txt", fs::perms(0644)},
                                                                {"ro.txt", fs::perms(0444)},
                                                                {"private/inner/deep.txt", fs::perms(0600)}};
  for (const auto& [name, perms] : files) {
    WriteFileBytes(tree / name, name + "\n");
    fs::permissions(tree / name, perms);
  }
  fs::permissions(tree / "private" / "inner", fs::perms(0755));
  fs::permissions(tree / "private", fs::perms(0700));
  const fs::path iso = Path("modes.iso");
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", iso.string(), tree.string()}).exitCode, 0);

  const std::map<std::string, std::string> fromDisk = {
      {"run.sh", "-rwxr-xr-x"},  {"notes.txt", "-rw-r--r--"},     {"ro.txt", "-r--r--r--"},
      {"private", "drwx------"}, {"private/inner", "drwxr-xr-x"}, {"private/inner/deep.txt", "-rw-------"}};
  std::map<std::string, std::string> fromImage;
  for (const auto& [name, mode] : fromDisk) fromImage[name] = mode[0] == 'd' ? "drwxr-xr-x" : "-rw-r--r--";
  struct Case {
    std::string output;
    std::vector<std::string> command;
    const std::map<std::string, std::string>& modes;
  };
  const std::vector<Case> cases = {
      {"made.zip", {"create", "-o", Path("made.zip").string(), "-add", tree.string(), "/"}, fromDisk},
      {"made.7z", {"create", "-o", Path("made.7z").string(), "-add", tree.string(), "/"}, fromDisk},
      {"converted.zip", {"convert", iso.string(), "-o", Path("converted.zip").string()}, fromImage},
      {"converted.7z", {"convert", iso.string(), "-o", Path("converted.7z").string()}, fromImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const RunOutcome made = Ztcmd(c.command);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    EXPECT_EQ(ModesInArchive(Path(c.output)), c.modes);
    std::vector<std::vector<std::string>> extractors = {{"bsdtar", "-xf", Path(c.output).string()}};
    if (fs::path(c.output).extension() == ".zip") extractors.push_back({"unzip", "-q", Path(c.output).string()});
    for (const std::vector<std::string>& extractor : extractors) {
      SCOPED_TRACE(extractor[0]);
      const fs::path out = Path(c.output + "-" + extractor[0]);
      fs::create_directory(out);
      const testsupport::ToolResult extracted = RunIn(out, extractor);
      ASSERT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
      for (const auto& [name, mode] : c.modes) EXPECT_EQ(ModeText(out / name), mode) << name;
    }
  }
}

TEST_F(ConsoleArchiveRules, PasswordRetryTakesEachAnswerForItsOwnQuestion) {
  const fs::path tree = Path("secret");
  fs::create_directory(tree);
  WriteFileBytes(tree / "f1.txt", "first\n");
  WriteFileBytes(tree / "f2.txt", "second\n");
  const fs::path zip = Path("perfile.zip");
  ASSERT_EQ(RunIn(tree, {"zip", "-q", "-P", "secret", zip.string(), "f1.txt"}).exitCode, 0);
  ASSERT_EQ(RunIn(tree, {"zip", "-q", "-P", "other", zip.string(), "f2.txt"}).exitCode, 0);
  struct Case {
    std::string input;
    bool succeeds;
    testsupport::TreeContents expected;
    size_t passwordQuestions;
    std::vector<std::string> namedAsLeft;  // what a declined retry leaves is named
  };
  const std::vector<Case> cases = {
      {"wrong\ny\nsecret\n", false, {{"f1.txt", "first\n"}}, 2, {"f2.txt"}},
      {"wrong\ny\nsecret\ny\nother\n", true, {{"f1.txt", "first\n"}, {"f2.txt", "second\n"}}, 3, {}},
      {"secret\nn\n", false, {{"f1.txt", "first\n"}}, 1, {"f2.txt"}},
      {"wrong\nn\n", false, {}, 1, {"f1.txt", "f2.txt"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.input);
    const fs::path out = Path("out" + std::to_string(i));
    const RunOutcome run = Ztcmd({"extract", zip.string(), "/", "-od", out.string()}, c.input);
    EXPECT_EQ(run.exitCode == 0, c.succeeds) << run.out;
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(out), c.expected), "") << run.out;
    size_t asked = 0;
    for (size_t at = run.out.find("Please input password:"); at != std::string::npos;
         at = run.out.find("Please input password:", at + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, c.passwordQuestions) << run.out;
    for (const char* name : {"f1.txt", "f2.txt"}) {
      const bool named = run.out.find(std::string("Skipping ") + name + " ...") != std::string::npos;
      EXPECT_EQ(named, std::find(c.namedAsLeft.begin(), c.namedAsLeft.end(), name) != c.namedAsLeft.end())
          << name << "\n" << run.out;
    }
  }
}

}  // namespace
