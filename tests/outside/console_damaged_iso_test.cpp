// ISO 9660 and Joliet images damaged as media get damaged, through ztcmd as a user runs it: a
// table of images made by xorriso, genisoimage and bsdtar at test time, each damaged at the
// sectors isoinfo reports (a directory sector zeroed, first, amid or last; a Joliet root zeroed;
// a record whose length is shorter than its fixed part; a folder whose directory lies past the
// end of the file), and of images whose files are zisofs-compressed (read by no one here) ×
// {list -r, extract /, convert to zip}. The verdict: the run fails and names what it could not
// read; every file it wrote (or the zip holds) equals the source's; every file of the source is
// written unless it lies in what was named; a damaged root writes nothing at all.
// The same images opened in the window are in the window tests; an image of empty folders made by
// `ztcmd create` must be read by xorriso too.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

constexpr uint64_t kSector = 2048;
constexpr int kHurtFiles = 120;  // enough for a Joliet directory of three sectors

// Every regular file below `root`, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = testsupport::ReadFileBytes(item.path());
  }
  return files;
}

// A directory as isoinfo lists it: its first sector and its length.
struct Extent {
  uint64_t sector = 0;
  uint64_t length = 0;
};

// The extent of the directory `path` ("/" or "/HURT") in the tree isoinfo reads with `treeSwitch`
// ("-J" for Joliet, "" for the primary tree): the "." line of its own listing.
std::optional<Extent> DirectoryExtent(const fs::path& image, const std::string& treeSwitch, const std::string& path) {
  std::vector<std::string> argv = {"isoinfo", "-l", "-i", image.string()};
  if (!treeSwitch.empty()) argv.push_back(treeSwitch);
  const auto listed = RunTool(argv, {"LC_ALL=C"});
  std::istringstream lines(listed.output);
  std::string line;
  const std::string heading = "Directory listing of " + (path == "/" ? std::string("/") : path + "/");
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      inside = line == heading;
      continue;
    }
    if (!inside) continue;
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || line.find("]  . ") == std::string::npos) continue;
    // "d---------   0    0    0            2048 Dec 16 2026 [     33 02]  . "
    std::istringstream fields(line.substr(0, open));
    std::string perms, a, b, c;
    Extent extent;
    fields >> perms >> a >> b >> c >> extent.length;
    extent.sector = std::stoull(line.substr(open + 1, close - open - 1));
    return extent;
  }
  return std::nullopt;
}

void Patch(const fs::path& image, uint64_t offset, const std::string& bytes) {
  std::string all = testsupport::ReadFileBytes(image);
  ASSERT_LE(offset + bytes.size(), all.size());
  all.replace(offset, bytes.size(), bytes);
  WriteFileBytes(image, all);
}

std::string BothEndian32(uint32_t v) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    bytes[static_cast<size_t>(7 - i)] = static_cast<char>(v >> (8 * i));
  }
  return bytes;
}

struct Row {
  Row(std::string name, fs::path image, std::map<std::string, std::string> source, std::vector<std::string> named,
      std::vector<std::string> lost, bool rootLost = false, std::string input = {})
      : name(std::move(name)), image(std::move(image)), source(std::move(source)), named(std::move(named)),
        lost(std::move(lost)), rootLost(rootLost), input(std::move(input)) {}
  std::string name;
  fs::path image;
  std::map<std::string, std::string> source;  // what the maker was given
  std::vector<std::string> named;   // texts every run must print
  std::vector<std::string> lost;    // paths (prefixes) a run may leave out, being named
  bool rootLost = false;            // nothing can be read: nothing is written
  std::string input;                // the console's input
  // Rock Ridge alone names the files: the zip would hold their ISO 9660 names, which the
  // conversion asks about first, and the user agrees.
  bool rockRidgeNames = false;
};

class DamagedIsoImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo", "7z"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = temp_.path() / "tree";
    // Names ISO 9660 keeps as they are, so that both trees give the same paths.
    Add("TOP.TXT", "top\n");
    Add("KEEP/KEPT.BIN", testsupport::MakeFileContents("kept", 5000));
    for (int i = 0; i < kHurtFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      Add(std::string("HURT/") + name, "file " + std::to_string(i) + "\n");
    }
    Add("ZZZ/LAST.TXT", "last\n");
  }

  void Add(const std::string& path, const std::string& bytes) {
    fs::create_directories((tree_ / path).parent_path());
    WriteFileBytes(tree_ / path, bytes);
    source_[path] = bytes;
  }

  fs::path Make(const std::string& file, std::vector<std::string> argv) {
    const fs::path image = temp_.path() / file;
    argv.push_back("-o");
    argv.push_back(image.string());
    argv.push_back(tree_.string());
    const auto made = RunTool(argv);
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    return image;
  }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"};
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input, Environment());
  }

  // The files a run wrote, judged against the row.
  static void JudgeWritten(const Row& row, const std::map<std::string, std::string>& written, const std::string& what) {
    if (row.rootLost) {
      EXPECT_TRUE(written.empty()) << what << ": wrote " << written.size() << " files from an unreadable root";
      return;
    }
    for (const auto& [path, bytes] : written) {
      const auto source = row.source.find(path);
      ASSERT_NE(source, row.source.end()) << what << ": wrote " << path << ", which the source does not hold";
      EXPECT_EQ(bytes, source->second) << what << ": " << path << " differs";
    }
    for (const auto& [path, bytes] : row.source) {
      const bool mayLack = std::any_of(row.lost.begin(), row.lost.end(),
                                       [&](const std::string& lost) { return path.rfind(lost, 0) == 0; });
      if (!mayLack) {
        EXPECT_TRUE(written.count(path)) << what << ": " << path << " is missing and was not named";
      }
    }
  }

  void Judge(const Row& row) {
    SCOPED_TRACE(row.name);
    const fs::path out = temp_.path() / "out";
    const fs::path zip = temp_.path() / "out.zip";
    const fs::path unzipped = temp_.path() / "unzipped";
    fs::remove_all(out);
    fs::remove_all(unzipped);
    fs::remove(zip);
    struct Run {
      const char* what;
      RunOutcome outcome;
    };
    const Run runs[] = {
        {"list", Ztcmd({"list", row.image.string(), "/", "-r"}, row.input)},
        {"extract", Ztcmd({"extract", row.image.string(), "/", "-od", out.string()}, row.input)},
        {"convert", Ztcmd({"convert", row.image.string(), "-o", zip.string()},
                          row.rockRidgeNames ? "y\n" + row.input : row.input)},
    };
    for (const Run& run : runs) {
      const std::string said = run.outcome.out + run.outcome.err;
      EXPECT_NE(run.outcome.exitCode, 0) << run.what << "\n" << said;
      // RunWithInput gives 128 + the signal for a killed program; the program's own -1 is 255.
      EXPECT_FALSE(run.outcome.exitCode > 128 && run.outcome.exitCode < 128 + 65) << run.what << " died\n" << said;
      for (const std::string& text : row.named) EXPECT_NE(said.find(text), std::string::npos) << run.what << " does not say \"" << text << "\"\n" << said;
    }
    JudgeWritten(row, FilesBelow(out), "extract");
    if (row.rootLost) {
      EXPECT_FALSE(fs::exists(zip)) << "convert kept a zip of an unreadable root";
      return;
    }
    ASSERT_TRUE(fs::exists(zip)) << "convert kept no zip";
    const auto unpacked = RunTool({"7z", "x", "-bd", "-o" + unzipped.string(), zip.string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;
    JudgeWritten(row, FilesBelow(unzipped), "convert");
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
  std::map<std::string, std::string> source_;
};

}  // namespace

TEST_F(DamagedIsoImages, ADamagedDirectoryIsNamedAndTheRestIsWritten) {
  const std::string directoryError = "Error found while reading the directory structure.";
  const std::string hurtNamed = "HURT ...";
  // A folder read in part is named as missing entries, not its whole contents.
  const std::string hurtPartly = "HURT ...    Part of the folder could not be read: entries of it are missing.";
  std::vector<Row> rows;
  // Zeroes sector `which` of HURT's directory in the tree isoinfo reads with `treeSwitch`.
  const auto zeroSector = [&](const std::string& name, const fs::path& image, const std::string& treeSwitch,
                              const std::string& folder, int which) {
    const auto extent = DirectoryExtent(image, treeSwitch, folder);
    EXPECT_TRUE(extent.has_value()) << name;
    if (!extent) return;
    const uint64_t sectors = (extent->length + kSector - 1) / kSector;
    EXPECT_GE(sectors, 3u) << name << ": the directory is too short for the table";
    const uint64_t sector = which < 0 ? sectors - 1 : static_cast<uint64_t>(which);
    Patch(image, (extent->sector + sector) * kSector, std::string(kSector, '\0'));
  };
  const struct {
    const char* name;
    const char* maker;
    const char* treeSwitch;
    int sector;
  } zeroings[] = {
      {"xorriso Joliet, first sector of a folder zeroed", "xorriso", "-J", 0},
      {"xorriso Joliet, a sector amid a folder zeroed", "xorriso", "-J", 1},
      {"xorriso Joliet, the last sector of a folder zeroed", "xorriso", "-J", -1},
      {"genisoimage Joliet, first sector of a folder zeroed", "genisoimage", "-J", 0},
      {"genisoimage Joliet, the last sector of a folder zeroed", "genisoimage", "-J", -1},
      {"xorriso Rock Ridge, no Joliet, first sector of a folder zeroed", "xorriso-rr", "", 0},
  };
  int index = 0;
  for (const auto& z : zeroings) {
    const std::string file = "zero" + std::to_string(index++) + ".iso";
    std::vector<std::string> maker;
    if (std::string(z.maker) == "xorriso") maker = {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"};
    if (std::string(z.maker) == "xorriso-rr") maker = {"xorriso", "-as", "mkisofs", "-quiet", "-R"};
    if (std::string(z.maker) == "genisoimage") maker = {"genisoimage", "-quiet", "-J"};
    // Rock Ridge records are long: 120 of them fill three sectors of the primary tree too.
    Row row{z.name, Make(file, maker), source_, {directoryError, hurtPartly}, {"HURT/"}};
    zeroSector(z.name, row.image, z.treeSwitch, "/HURT", z.sector);
    row.rockRidgeNames = std::string(z.maker) == "xorriso-rr";
    rows.push_back(row);
  }
  {  // A record of HURT's Joliet directory shorter than the fixed part of any record.
    Row row{"xorriso Joliet, a record length of 20", Make("short.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-J"}),
            source_, {directoryError, hurtPartly}, {"HURT/"}};
    const auto extent = DirectoryExtent(row.image, "-J", "/HURT");
    ASSERT_TRUE(extent.has_value());
    Patch(row.image, extent->sector * kSector + 68, std::string(1, '\x14'));  // after "." and ".."
    rows.push_back(row);
  }
  {  // The Joliet root zeroed: nothing can be read, whatever the primary tree still holds.
    Row row{"xorriso Joliet, the root zeroed", Make("root.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-J"}),
            source_, {"Can not read directory structure."}, {}, true};
    const auto extent = DirectoryExtent(row.image, "-J", "/");
    ASSERT_TRUE(extent.has_value());
    Patch(row.image, extent->sector * kSector, std::string(kSector, '\0'));
    rows.push_back(row);
  }
  {  // HURT's Joliet record points past the end of the file, as in an image cut short; with no
     // answer, and with "ok" accepting the cut, the folder is named all the same.
    const fs::path image = Make("past.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-J"});
    const auto root = DirectoryExtent(image, "-J", "/");
    ASSERT_TRUE(root.has_value());
    std::string bytes = testsupport::ReadFileBytes(image);
    const std::string jolietName("\0H\0U\0R\0T", 8);
    const size_t at = bytes.find(jolietName, root->sector * kSector);
    ASSERT_NE(at, std::string::npos);
    const size_t record = at - 33;
    ASSERT_EQ(static_cast<uint8_t>(bytes[record + 32]), 8u);
    Patch(image, record + 2, BothEndian32(static_cast<uint32_t>(bytes.size() / kSector + 1000)));
    rows.push_back({"xorriso Joliet, a folder past the end of the file", image, source_,
                    {"Unexpected end of file found.", hurtNamed}, {"HURT/"}});
    rows.push_back({"xorriso Joliet, a folder past the end of the file, ok given", image, source_,
                    {"Unexpected end of file found.", hurtNamed}, {"HURT/"}, false, "ok\nok\nok\n"});
  }
  for (const Row& row : rows) Judge(row);
}

// Files compressed by zisofs hold a compressed stream where their data should be: such a file is
// named as not read, and the rest is written, whichever tree (primary with Rock Ridge, Joliet)
// is read and whichever maker wrote it.
TEST_F(DamagedIsoImages, ZisofsFilesAreNamedAsNotRead) {
  const std::string big = "KEEP/BIG.TXT";
  std::string text;
  while (text.size() < 200000) text += "zisofs squeezes this line again and again\n";
  Add(big, text);
  const std::string reason = "zisofs";
  std::vector<Row> rows;
  for (const bool joliet : {true, false}) {
    const fs::path image = temp_.path() / (joliet ? "zf-joliet.iso" : "zf-rr.iso");
    std::vector<std::string> argv = {"xorriso", "-outdev", image.string(), "-joliet", joliet ? "on" : "off",
                                     "-zisofs", "level=6", "-map", tree_.string(), "/",
                                     "-set_filter_r", "--zisofs", "/KEEP/BIG.TXT", "--"};
    const auto made = RunTool(argv);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    rows.push_back({joliet ? "xorriso -zisofs, Joliet" : "xorriso -zisofs, Rock Ridge alone", image, source_,
                    {reason, "BIG.TXT"}, {big}});
    rows.back().rockRidgeNames = !joliet;
  }
  if (testsupport::ToolAvailable("bsdtar")) {
    const fs::path image = temp_.path() / "zf-bsdtar.iso";
    const auto made = RunTool({"bsdtar", "-c", "-f", image.string(), "--format", "iso9660", "--options", "zisofs",
                               "-C", tree_.string(), "."});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // bsdtar compresses every file of more than a few sectors (KEPT.BIN grows by it).
    rows.push_back({"bsdtar --options zisofs", image, source_, {reason, "BIG.TXT", "KEPT.BIN"}, {big, "KEEP/KEPT.BIN"}});
  }
  for (const Row& row : rows) Judge(row);
}

// A tree of empty folders alone (no file data after the folders) makes an image that xorriso
// reads, as every image ends with the padding other makers write.
TEST_F(DamagedIsoImages, AnImageOfEmptyFoldersIsReadByXorriso) {
  // One empty folder: its Joliet directory is the 32nd and last sector before the padding, and
  // libisofs reads the sector after it.
  const fs::path empty = temp_.path() / "empty";
  fs::create_directories(empty / "x");
  const fs::path image = temp_.path() / "folders.iso";
  const RunOutcome made = Ztcmd({"create", "-o", image.string(), "-add", empty.string(), "/"}, "");
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const auto found = RunTool({"xorriso", "-indev", image.string(), "-find", "/", "--"});
  EXPECT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_NE(found.output.find("'/x'"), std::string::npos) << found.output << found.errors;
  // The volume's size counts the padding, as genisoimage's and xorriso's do.
  const auto info = RunTool({"isoinfo", "-d", "-i", image.string()}, {"LC_ALL=C"});
  const size_t at = info.output.find("Volume size is: ");
  ASSERT_NE(at, std::string::npos) << info.output;
  const uint64_t volume = std::stoull(info.output.substr(at + 16));
  EXPECT_EQ(volume * kSector, fs::file_size(image));
}
