// The console commands as a user runs them through ztcmd, checked with outside tools: an image
// or archive made by "create" is read by isoinfo, osirrox, unzip and 7z; "list" agrees with
// isoinfo; "extract" gives back the tree that went in; archives made by zip and 7z list and
// extract; "convert" keeps an archive's contents.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/disk_image.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;


using testsupport::ReadTree;
using testsupport::TreeContents;
using testsupport::TreeDifference;

// Returns an empty string when both maps agree, so a test compares with "" and a failure prints
// each difference. The first pass finds missing paths and wrong sizes, the second finds paths that
// only `got` has.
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

// Gives each test its own temporary folder with a private runtime folder and a standard source
// tree. Tests reach the commands through Ztcmd() and judge the results with outside tools.
class ConsoleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so a machine without the
    // programs or a tool reports a skip rather than a failure.
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"xorriso", "isoinfo", "7z", "zip", "unzip"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    // Sets the mode to exactly 0700 whatever the umask was, since a folder named by
    // XDG_RUNTIME_DIR must be open to its owner alone.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = temp_.path() / "TREE";
    fs::create_directory(tree_);
    testsupport::MakeStandardFixtureTree(tree_);
    // Adds what breaks quoting and name conversion: a blank in a folder name, an accented letter
    // and a CJK character, both in UTF-8. The file below them is 3 MiB.
    fs::create_directories(tree_ / "with blanks" / "caf\xc3\xa9");
    testsupport::WriteFileBytes(tree_ / "with blanks" / "caf\xc3\xa9" / "\xe6\xbc\xa2.bin",
                                testsupport::MakeFileContents("random", 3u << 20));
  }

  // Takes the arguments by value because the program's path goes in front of them. `input` becomes
  // the standard input, empty unless a test gives some.
  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // Declared before the two paths, which SetUp points inside it; everything a test makes through
  // Path() lies here too.
  TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
};

// "/path" -> size of every file of a tree on disk (isoinfo prints Joliet names only in 8-bit
// charsets, so the names and sizes of the tree osirrox extracted are the oracle).
std::map<std::string, uint64_t> FileSizes(const fs::path& root) {
  std::map<std::string, uint64_t> sizes;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Folders are passed over, so an empty one does not show in the result. The leading "/" and
    // forward slashes match the keys ListedFileSizes builds.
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
    // The listing ends its lines with "\r\n" and getline cuts only at "\n", so the "\r" would
    // otherwise become part of the last field, the name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Objects in ", 0) == 0) {
      // "Objects in " is 11 characters and the closing ":" one more, hence size - 12. For "Objects
      // in \a\b:", 16 characters long, this takes 4 from position 11: "\a\b", which becomes
      // "/a/b/" below.
      folder = line.substr(11, line.size() - 12);
      std::replace(folder.begin(), folder.end(), '\\', '/');
      // The root is already "/" after the replacement and must not get a second slash, or its
      // files would be keyed "//name".
      if (folder.empty() || folder.back() != '/') folder += '/';
      continue;
    }
    // "%-18s  %18s  %s": date, size right-aligned, name; folders show "<DIR>".
    if (line.size() < 40 || line.find("<DIR>") != std::string::npos) continue;
    // The date takes columns 0 to 17 and two blanks follow, so the size field starts at 20. It
    // ends at 37, and after two more blanks the name starts at 40.
    std::string size = line.substr(20, 18);
    size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
    // Sizes are printed with thousands separators: "3,145,728" has to become "3145728" before it
    // is read as a number.
    size.erase(std::remove(size.begin(), size.end(), ','), size.end());
    // Drops longer lines that are not file rows. It also guards std::stoull, which throws on an
    // empty string or on text that starts with no number.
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
    // Only ';' is replaced, so a source tree with another of these characters in a name would show
    // up as a difference. The slashes between folders stay as they are.
    std::replace(name.begin(), name.end(), ';', '_');
    renamed[name] = bytes;
  }
  return renamed;
}

// The tree osirrox extracts is first checked against the source, then serves as the reference for
// the sizes that "list" prints. Our own "extract" is compared with the source directly.
TEST_F(ConsoleCommands, CreateListExtractIso) {
  const fs::path iso = Path("t.iso");
  RunOutcome created = Ztcmd({"create", "-o", iso.string(), "-label", "L", "-add", tree_.string(), "/"});
  ASSERT_EQ(created.exitCode, 0) << created.out << created.err;

  testsupport::ToolResult info = RunTool({"isoinfo", "-d", "-i", iso.string()});
  // The newline belongs to the search: without it a longer label that merely begins with L would
  // pass.
  EXPECT_NE(info.output.find("Volume id: L\n"), std::string::npos) << info.output;

  const fs::path viaOsirrox = Path("osirrox");
  testsupport::ToolResult osirrox =
      RunTool({"osirrox", "-indev", iso.string(), "-extract", "/", viaOsirrox.string()});
  ASSERT_EQ(osirrox.exitCode, 0) << osirrox.errors;
  EXPECT_EQ(TreeDifference(ReadTree(viaOsirrox), AsJolietNames(ReadTree(tree_))), "");

  RunOutcome listed = Ztcmd({"list", iso.string(), "/", "-r"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(SizesDifference(ListedFileSizes(listed.out), FileSizes(viaOsirrox)), "");
  // The listing reads folder after folder; its total still counts the whole tree.
  const auto files = FileSizes(viaOsirrox);
  uint64_t bytes = 0;
  for (const auto& [path, size] : files) bytes += size;
  std::string total = "Total:\r\n\t" + std::to_string(files.size()) + " Files, ";
  EXPECT_NE(listed.out.find(total), std::string::npos) << listed.out;
  std::string thousands = std::to_string(bytes);
  // Puts in the commas from the right: "1234567" gets one at 4, giving "1234,567", then one at 1,
  // giving "1,234,567". The index is signed because it drops to zero or below to end the loop, at
  // once for three digits or fewer.
  for (int at = static_cast<int>(thousands.size()) - 3; at > 0; at -= 3) thousands.insert(static_cast<size_t>(at), ",");
  // The search starts at the total line, so the same byte count printed earlier in the listing
  // does not count as a match.
  EXPECT_NE(listed.out.find("  " + thousands + " bytes\r\n", listed.out.find(total)), std::string::npos) << listed.out;

  const fs::path out = Path("OUT");
  // The output folder does not exist yet; the command has to make it.
  RunOutcome extracted = Ztcmd({"extract", iso.string(), "/", "-od", out.string()});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(TreeDifference(ReadTree(out), AsJolietNames(ReadTree(tree_))), "");
}

// Each archive is judged twice: its own tool tests it, then our "extract" must give back the
// source tree. Names are compared unchanged, without the Joliet replacement the ISO test needs.
TEST_F(ConsoleCommands, CreateArchivesReadByTheirTools) {
  struct Case {
    std::string type;
    std::string name;
    std::vector<std::string> extraSwitches;
    std::vector<std::string> testCommand;
  };
  // The third case is an encrypted 7z, so the password goes to "create" as a switch and to 7z as
  // -pPW.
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
    // The progress line is closed, so the shell's prompt does not follow "100%".
    EXPECT_TRUE(created.out.ends_with("\r\n")) << created.out;
    std::vector<std::string> test = c.testCommand;
    test.push_back(archive.string());
    testsupport::ToolResult tested = RunTool(test);
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;

    const fs::path out = Path("out-" + c.name);
    // The password is given for all three archives, so this also checks that one nobody needs does
    // no harm to the unencrypted ones.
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
    // Each type gets a folder of its own, because every file found in it is taken for a volume
    // below.
    const fs::path folder = Path("split-" + c.type);
    fs::create_directories(folder);
    const fs::path archive = folder / ("t." + c.type);
    RunOutcome created = Ztcmd({"create", "-o", archive.string(), "-ot", c.type, "-volsize", "128K", "-add",
                                tree_.string(), "/"});
    ASSERT_EQ(created.exitCode, 0) << created.out;
    std::vector<fs::path> volumes;
    for (const auto& item : fs::directory_iterator(folder)) volumes.push_back(item.path());
    // A directory is read in no fixed order, and the volumes must be joined in sequence. The
    // zero-padded numbers make the order of names the order of volumes.
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 2u);
    std::string joined;
    for (size_t i = 0; i < volumes.size(); ++i) {
      // Numbers start at 1 and have three digits: index 8 gives "009", index 9 gives "010". This
      // padding holds up to 99 volumes, so a much larger tree or smaller volume size needs it
      // extended.
      EXPECT_EQ(volumes[i].filename().string(), "t." + c.type + "." + (i < 9 ? "00" : "0") + std::to_string(i + 1));
      const std::string bytes = testsupport::ReadFileBytes(volumes[i]);
      // Only the last volume may be smaller; the others must be exactly 128 * 1024 = 131072 bytes.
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

// The opposite direction to the create tests: the archives come from zip and 7z, and our "list"
// and "extract" have to read them.
TEST_F(ConsoleCommands, ListAndExtractArchivesOfOtherTools) {
  const fs::path zip = Path("z.zip");
  const fs::path sevenZip = Path("s.7z");
  const fs::path before = fs::current_path();
  // The tools store names relative to the folder they run in, so "." must be the tree itself. The
  // working folder belongs to the whole process and is put back before our own commands run.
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
  // No -ot is given, so the output's name is the only sign of the type wanted.
  RunOutcome run = Ztcmd({"convert", zip.string(), "-o", converted.string()});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(RunTool({"7z", "t", converted.string()}).exitCode, 0);
  // 7z extracts both the source and the result, so a difference comes from the conversion and not
  // from two readers treating names differently.
  const fs::path a = Path("from-zip"), b = Path("from-7z");
  ASSERT_EQ(RunTool({"7z", "x", "-bd", "-o" + a.string(), zip.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"7z", "x", "-bd", "-o" + b.string(), converted.string()}).exitCode, 0);
  EXPECT_EQ(TreeDifference(ReadTree(b), ReadTree(a)), "");
}

// UDF files whose size is not a multiple of 2048 extract whole: from a genisoimage -udf image
// and from our own "-udf on" output, each compared with what 7z extracts.
TEST_F(ConsoleCommands, UdfFilesOfEverySizeExtractLike7z) {
  if (!testsupport::ToolAvailable("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  const fs::path src = Path("udfsrc");
  fs::create_directories(src / "sub");
  // 4097 is two sectors of 2048 and one byte, 70001 is 34 sectors and 369 bytes, and the third
  // file is a single byte. Each therefore ends in a partly filled sector.
  testsupport::WriteFileBytes(src / "odd.bin", testsupport::MakeFileContents("odd", 4097));
  testsupport::WriteFileBytes(src / "sub" / "tail.bin", testsupport::MakeFileContents("tail", 70001));
  testsupport::WriteFileBytes(src / "one.txt", "x");
  const fs::path genisoimage = Path("genisoimage-udf.iso");
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-udf", "-o", genisoimage.string(), src.string()}).exitCode, 0);
  const fs::path ours = Path("ours-udf.iso");
  RunOutcome made = Ztcmd({"create", "-o", ours.string(), "-udf", "on", "-add", (src / "odd.bin").string(), "/"});
  ASSERT_EQ(made.exitCode, 0) << made.out;
  for (const fs::path& image : {genisoimage, ours}) {
    SCOPED_TRACE(image.filename().string());
    const fs::path want = Path("7z-" + image.stem().string());
    // Such an image also carries an ISO 9660 tree; -tudf makes 7z read the UDF one, so the
    // reference comes from the structures under test.
    ASSERT_EQ(RunTool({"7z", "x", "-bd", "-tudf", "-o" + want.string(), image.string()}).exitCode, 0);
    const fs::path got = Path("ztcmd-" + image.stem().string());
    RunOutcome extracted = Ztcmd({"extract", image.string(), "/", "-od", got.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    // The text is searched as well as the exit code, so a file reported as failed is noticed even
    // if the run as a whole ends with 0.
    EXPECT_EQ(extracted.out.find("failed"), std::string::npos) << extracted.out;
    EXPECT_EQ(TreeDifference(ReadTree(got), ReadTree(want)), "");
  }
}

// Documents whose files are not sector runs of an image (an ext2 and an NTFS partition of a
// disk image, an LZX WIM) saved as ISO: osirrox gets back what the file systems' own tools do.
TEST_F(ConsoleCommands, NtfsExt2AndWimDocumentsSaveAsIsoLikeTheirOwnTools) {
  // These tools are asked for here and not in SetUp, so a machine without them skips this test
  // alone.
  for (const char* tool : {"mke2fs", "debugfs", "mkntfs", "ntfscp", "ntfscat", "wimlib-imagex", "osirrox"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = Path("fssrc");
  fs::create_directories(src / "sub");
  testsupport::WriteFileBytes(src / "big.bin", testsupport::MakeFileContents("big", 300001));
  testsupport::WriteFileBytes(src / "sub" / "small.txt", "small file\n");
  {
    std::string sparse(700000, '\0');
    // Six bytes replace six, so the length stays 700000: zeros, data at 400000, zeros again. Where
    // a file system stores such zeros as holes, the reader has to fill them in and still reach the
    // full length.
    sparse.replace(400000, 6, "middle");
    testsupport::WriteFileBytes(src / "sparse.bin", sparse);
  }
  struct Case {
    std::string name;
    fs::path document;
    fs::path want;  // the tree the file system's own tool extracts
  };
  std::vector<Case> cases;
  {
    const fs::path volume = Path("ext2.img");
    // With -d, mke2fs fills the volume from a folder while making it, so nothing has to be mounted
    // and no root rights are needed.
    ASSERT_EQ(RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), volume.string(), "4M"}).exitCode, 0);
    const fs::path want = Path("ext2-debugfs");
    fs::create_directories(want);
    ASSERT_EQ(RunTool({"debugfs", "-R", "rdump / " + want.string(), volume.string()}).exitCode, 0);
    testsupport::WrapInDisk(volume, Path("ext2-disk.img"), 0x83);
    cases.push_back({"ext2", Path("ext2-disk.img"), want});
  }
  {
    const fs::path volume = Path("ntfs.img");
    { std::ofstream(volume).close(); }
    // mkntfs needs a file that already has its full size, here 8 MiB; -F lets it work on a plain
    // file instead of a block device.
    fs::resize_file(volume, 8u << 20);
    ASSERT_EQ(RunTool({"mkntfs", "-F", "-f", "-q", volume.string()}).exitCode, 0);
    const fs::path want = Path("ntfs-ntfscat");
    fs::create_directories(want);
    // Only these two files go into the NTFS volume, both in its root. The reference is therefore
    // built file by file from what ntfscat prints, not copied from the source folder.
    for (const char* name : {"big.bin", "sparse.bin"}) {
      ASSERT_EQ(RunTool({"ntfscp", volume.string(), (src / name).string(), name}).exitCode, 0);
      const testsupport::ToolResult cat = RunTool({"ntfscat", volume.string(), name});
      ASSERT_EQ(cat.exitCode, 0);
      testsupport::WriteFileBytes(want / name, cat.output);
    }
    testsupport::WrapInDisk(volume, Path("ntfs-disk.img"), 0x07);
    cases.push_back({"ntfs", Path("ntfs-disk.img"), want});
  }
  {
    const fs::path wim = Path("lzx.wim");
    ASSERT_EQ(RunTool({"wimlib-imagex", "capture", src.string(), wim.string(), "--compress=lzx"}).exitCode, 0);
    const fs::path want = Path("wim-apply");
    ASSERT_EQ(RunTool({"wimlib-imagex", "apply", wim.string(), want.string()}).exitCode, 0);
    cases.push_back({"wim", wim, want});
  }
  // All three documents take the same path: convert to ISO, extract with osirrox, compare with the
  // tree collected above. A new file system needs only another entry in `cases`.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path iso = Path(c.name + ".iso");
    RunOutcome converted = Ztcmd({"convert", c.document.string(), "-o", iso.string()});
    ASSERT_EQ(converted.exitCode, 0) << converted.out;
    const fs::path got = Path(c.name + "-osirrox");
    ASSERT_EQ(RunTool({"osirrox", "-indev", iso.string(), "-extract", "/", got.string()}).exitCode, 0);
    // osirrox keeps the image's read-only modes; the comparison needs only the contents.
    EXPECT_EQ(TreeDifference(ReadTree(got), ReadTree(c.want)), "");
  }
}

// Ctrl-C in the middle of a large extraction: the file being written never appears under its
// final name with the wrong size, and no hidden piece of it is left behind.
TEST_F(ConsoleCommands, InterruptedExtractionLeavesNoShortFileUnderItsName) {
  const fs::path src = Path("largesrc");
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "first.txt", "first");
  constexpr uint64_t kLarge = uint64_t{192} << 20;
  { std::ofstream(src / "large.bin").close(); }
  fs::resize_file(src / "large.bin", kLarge);
  const fs::path iso = Path("large.iso");
  ASSERT_EQ(RunTool({"xorriso", "-outdev", iso.string(), "-map", src.string(), "/"}).exitCode, 0);
  // The image holds its own copy, so the source is no longer needed.
  fs::remove(src / "large.bin");
  // Ctrl-C in a terminal reaches the front end and the program it started; a front end killed
  // alone leaves the program to find it gone.
  for (const bool toProgramToo : {true, false}) {
    SCOPED_TRACE(toProgramToo ? "front end and program" : "front end only");
    const fs::path out = Path(toProgramToo ? "interrupted-both" : "interrupted-front");
    fs::create_directories(out);
    const pid_t ztcmd = StartDetached({kZtcmd, "extract", iso.string(), "/", "-od", out.string()},
                                      {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram});
    ASSERT_GT(ztcmd, 0);
    // Wait until the large file is being written under its hidden name.
    bool writing = false;
    for (int i = 0; i < 6000 && !writing; ++i) {
      for (const auto& item : fs::directory_iterator(out)) {
        // first.txt has only five bytes, so a hidden file beyond 1 MiB can only be large.bin in
        // progress. The loop waits up to 6000 * 10 ms, one minute, for that.
        writing |= item.path().filename().string().rfind(".vbx", 0) == 0 && fs::file_size(item.path()) > (1u << 20);
      }
      if (!writing) ::usleep(10000);
    }
    ASSERT_TRUE(writing) << "the extraction never reached the large file";
    // Lists the children of the front end's main thread, whose thread id equals the process id. It
    // must be read before the signal: once the front end is gone, its child belongs to another
    // parent.
    std::ifstream children("/proc/" + std::to_string(ztcmd) + "/task/" + std::to_string(ztcmd) + "/children");
    pid_t program = 0;
    children >> program;
    // The check for a positive id matters: kill() with 0 would signal the test's own process
    // group. When no child was found, `program` stays 0 and the wait below is skipped too.
    if (program > 0 && toProgramToo) ::kill(program, SIGINT);
    ::kill(ztcmd, SIGINT);
    int status = 0;
    ::waitpid(ztcmd, &status, 0);
    // The program is not a child of this test, so waitpid cannot wait for it. Signal 0 only asks
    // whether the process exists, for up to 30 seconds. Looking into the folder sooner could catch
    // a hidden file that is about to be removed.
    for (int i = 0; i < 3000 && program > 0 && ::kill(program, 0) == 0; ++i) ::usleep(10000);
    for (const auto& item : fs::directory_iterator(out)) {
      const std::string name = item.path().filename().string();
      EXPECT_NE(name.rfind(".vbx", 0), 0u) << "hidden piece left: " << name;
      // large.bin may be absent, as the extraction was cut off, but if it is there it must have
      // all of its 192 MiB.
      if (name == "large.bin") {
        EXPECT_EQ(fs::file_size(item.path()), kLarge) << "short file under the final name";
      }
    }
  }
}

}  // namespace
