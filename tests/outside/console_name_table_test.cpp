// The console column of the name table: ztcmd create, list and extract given disk names that
// are not valid UTF-8 (beside a decoy named as a lossy decoding would read them, U+FFFD), hold
// a backslash, control characters or characters FAT forbids. Each opens the file the user named
// (7z extracts its bytes, never the decoy's) or refuses it with a message naming it and a
// non-zero exit; a name an archive holds as it is comes back from 7z under the same bytes. A
// FAT disk image, which a script writes through a task file, stores a name that is not UTF-8
// with "_" for the stray byte and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/task_file.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

const std::string kStray = "m\xE9";             // Latin-1 é: not UTF-8
const std::string kDecoy = "m\xEF\xBF\xBD";     // U+FFFD, what a lossy decoding makes of it

class ConsoleNameTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(Path("config"));
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
                         "VELMORABINDER_CONFIG_DIR=" + Path("config").string()});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // name -> contents of every file below `top`, names as the disk holds them.
  static std::map<std::string, std::string> Files(const fs::path& top) {
    std::map<std::string, std::string> files;
    if (!fs::exists(top)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), top).string()] = testsupport::ReadFileBytes(entry.path());
    }
    return files;
  }

  std::map<std::string, std::string> SevenZipExtracted(const fs::path& archive, const std::string& as) const {
    const fs::path out = Path(as);
    const auto run = RunTool({"7z", "x", "-y", "-o" + out.string(), archive.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    return Files(out);
  }

  // An archive made by 7z holding one file `inside` with `contents`.
  fs::path ZipHolding(const fs::path& archive, const std::string& inside, const std::string& contents) const {
    const fs::path folder = Path("zip-" + inside);
    fs::create_directories(folder);
    testsupport::WriteFileBytes(folder / inside, contents);
    const auto made = RunTool({"7z", "a", "-tzip", archive.string(), (folder / inside).string()});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return archive;
  }

  testsupport::TempDir temp_;
  fs::path runtime_;
};

// list and extract read the archive named, with and without its decoy beside it.
TEST_F(ConsoleNameTable, ListAndExtractOpenTheArchiveNamed) {
  for (const bool decoy : {true, false}) {
    SCOPED_TRACE(decoy ? "beside a decoy" : "alone");
    const fs::path chosen = ZipHolding(Path(kStray + ".zip"), "chosen.txt", "chosen\n");
    if (decoy) ZipHolding(Path(kDecoy + ".zip"), "decoy.txt", "decoy\n");
    const RunOutcome listed = Ztcmd({"list", chosen.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("chosen.txt"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("decoy.txt"), std::string::npos) << listed.out;
    const fs::path out = Path(std::string("out-") + (decoy ? "d" : "a"));
    const RunOutcome extracted = Ztcmd({"extract", chosen.string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_EQ(Files(out), (std::map<std::string, std::string>{{"chosen.txt", "chosen\n"}}));
    fs::remove(Path(kDecoy + ".zip"));
  }
}

// extract of an archive whose name holds a backslash, a control character or characters FAT
// forbids, into a folder named the same way: the archive named is read and its file lands in the
// folder named, beside decoys that are never read (x/y.zip for x\\y.zip).
TEST_F(ConsoleNameTable, ExtractTakesArchivesAndFoldersNamedWithAnyBytes) {
  ZipHolding(Path(kDecoy + ".zip"), "decoy.txt", "decoy\n");
  fs::create_directories(Path("x"));
  ZipHolding(Path("x") / "y.zip", "decoy.txt", "decoy\n");  // what the backslash would become as a separator
  for (const char* name : {"x\\y", "ctl\x01x", "p|q<r>:s*t?"}) {
    SCOPED_TRACE(name);
    const fs::path chosen = ZipHolding(Path(std::string(name) + ".zip"), "chosen.txt", "chosen\n");
    const fs::path out = Path(std::string(name) + " out");
    const RunOutcome extracted = Ztcmd({"extract", chosen.string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_EQ(Files(out), (std::map<std::string, std::string>{{"chosen.txt", "chosen\n"}}));
  }
}

struct CreateCase {
  const char* what;
  std::string name;     // of the file in the added folder
  bool refused;         // named with the reason, left out, the run fails
  const char* reason;
};

// create -add to a zip, of the one file and of a folder holding it beside an ordinary file: the
// file's own bytes arrive under its own name, or it is named, left out and the run fails (a
// backslash would come back as a folder; a name that is not UTF-8 has no form an item name can
// store). A name that is not UTF-8 is never read as its decoy.
TEST_F(ConsoleNameTable, CreateTakesTheFileNamedOrRefusesItByName) {
  const std::vector<CreateCase> cases = {
      {"stray byte", kStray + ".txt", true, "not valid UTF-8"},
      {"control character", "ctl\x01x.txt", false, ""},
      {"characters FAT forbids", "p|q<r>:s.txt", false, ""},
      {"backslash", "x\\y.txt", true, "backslash"},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = Path(std::string("src-") + c.what);
    fs::create_directories(src);
    testsupport::WriteFileBytes(src / c.name, "chosen\n");
    testsupport::WriteFileBytes(src / "plain.txt", "plain\n");
    const bool stray = c.name.starts_with(kStray);
    if (stray) testsupport::WriteFileBytes(src / (kDecoy + ".txt"), "decoy\n");
    const fs::path archive = Path(std::string("out-") + c.what + ".zip");
    const RunOutcome single = Ztcmd({"create", "-o", archive.string(), "-add", (src / c.name).string(), "/"});
    const auto files = SevenZipExtracted(archive, std::string("x1-") + c.what);
    if (c.refused) {
      EXPECT_NE(single.exitCode, 0) << single.out;
      EXPECT_NE(single.out.find("Skipping " + c.name + " ..."), std::string::npos) << single.out;
      EXPECT_NE(single.out.find(c.reason), std::string::npos) << single.out;
      EXPECT_TRUE(files.empty()) << files.begin()->first;
    } else {
      EXPECT_EQ(single.exitCode, 0) << single.out << single.err;
      EXPECT_EQ(files, (std::map<std::string, std::string>{{c.name, "chosen\n"}}));
    }
    fs::remove(archive);
    const RunOutcome whole = Ztcmd({"create", "-o", archive.string(), "-add", src.string(), "/"});
    EXPECT_EQ(whole.exitCode == 0, !c.refused) << whole.out << whole.err;
    std::multiset<std::string> contents;
    for (const auto& [name, bytes] : SevenZipExtracted(archive, std::string("x2-") + c.what)) contents.insert(bytes);
    std::multiset<std::string> expected = {"plain\n"};
    if (!c.refused) expected.insert("chosen\n");
    if (stray) expected.insert("decoy\n");
    EXPECT_EQ(contents, expected);
  }
}

// A folder of an ext2 volume whose name holds a backslash, converted into a zip and a 7z: the
// folder is named and left out with all it holds (its file never arrives under the path the
// backslash would split into), the rest is written, and the run fails.
TEST_F(ConsoleNameTable, ConvertLeavesOutAFolderNamedWithABackslashWithWhatItHolds) {
  if (!testsupport::ToolAvailable("mke2fs")) GTEST_SKIP() << "mke2fs missing";
  const fs::path src = Path("ext-src");
  fs::create_directories(src / "a\\b");
  testsupport::WriteFileBytes(src / "a\\b" / "inner.txt", "inner\n");
  testsupport::WriteFileBytes(src / "plain.txt", "plain\n");
  const fs::path volume = Path("names.ext2");
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), volume.string(), "4M"}).exitCode, 0);
  for (const std::string kind : {"zip", "7z"}) {
    SCOPED_TRACE(kind);
    const fs::path archive = Path("converted." + kind);
    const RunOutcome converted = Ztcmd({"convert", volume.string(), "-o", archive.string()});
    EXPECT_NE(converted.exitCode, 0) << converted.out;
    EXPECT_NE(converted.out.find("Skipping a\\b ..."), std::string::npos) << converted.out;
    EXPECT_NE(converted.out.find("backslash"), std::string::npos) << converted.out;
    EXPECT_EQ(SevenZipExtracted(archive, "x-" + kind), (std::map<std::string, std::string>{{"plain.txt", "plain\n"}}));
  }
}

// An ISO image takes a name that is not UTF-8: the file named on the command line is the one
// whose bytes xorriso extracts, beside a decoy that is never read.
TEST_F(ConsoleNameTable, AnIsoTakesTheFileNamedWhateverItsBytes) {
  if (!testsupport::ToolAvailable("osirrox")) GTEST_SKIP() << "osirrox missing";
  const fs::path src = Path("src");
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / (kStray + ".txt"), "chosen\n");
  testsupport::WriteFileBytes(src / (kDecoy + ".txt"), "decoy\n");
  const fs::path image = Path("out.iso");
  const RunOutcome made = Ztcmd({"create", "-o", image.string(), "-add", (src / (kStray + ".txt")).string(), "/"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto extracted = RunTool({"osirrox", "-indev", image.string(), "-extract", "/", Path("x").string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.errors;
  const auto files = Files(Path("x"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, "chosen\n");
}

// A script's way into a FAT disk image (ztcmd writes none): a task file run without a display
// opens a volume made by mkfs.fat, adds a folder holding a name that is not UTF-8 (beside its
// decoy) and saves it over itself. A FAT long name is text other systems read: the stray byte
// becomes "_", the name-change notice goes to standard error and the run goes on. fsck.fat finds
// the volume sound, mdir lists the names and mtype the chosen file's bytes under "m_.txt", and 7z
// lists only well-formed UTF-8.
TEST_F(ConsoleNameTable, AFatImageTakesANameThatIsNotUtf8WithAnUnderscore) {
  for (const char* tool : {"mkfs.fat", "mdir", "mtype", "fsck.fat"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = Path("fat-src");
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / (kStray + ".txt"), "chosen\n");
  testsupport::WriteFileBytes(src / (kDecoy + ".txt"), "decoy\n");
  const fs::path image = Path("fat.img");
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", "-F", "12", image.string(), "1440"}).exitCode, 0);
  const fs::path task = Path("fat-task");
  testsupport::WriteTaskFile(task, {"-c OPEN " + image.string(), "-c ADD " + src.string(),
                                    "-c UPDATE " + image.string(), "-c EXIT"});
  const RunOutcome run = RunWithInput({"timeout", "-k", "5", "120", kProgram, "-pf", task.string()}, {},
                                      {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_CONFIG_DIR=" + Path("config").string(),
                                       "QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("m_.txt"), std::string::npos) << run.err;
  const auto check = RunTool({"fsck.fat", "-n", image.string()});
  EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
  const auto listed = RunTool({"mdir", "-/", "-b", "-i", image.string(), "::"});
  EXPECT_NE(listed.output.find("::/fat-src/m_.txt\n"), std::string::npos) << listed.output;
  EXPECT_EQ(RunTool({"mtype", "-i", image.string(), "::/fat-src/m_.txt"}).output, "chosen\n");
  const auto seven = RunTool({"7z", "l", "-ba", "-slt", image.string()});
  EXPECT_EQ(seven.exitCode, 0) << seven.output;
  EXPECT_NE(seven.output.find("Path = fat-src/m_.txt\n"), std::string::npos) << seven.output;
  EXPECT_TRUE(platform::IsWellFormedUtf8(seven.output)) << seven.output;
}

}  // namespace
