// Entries that an extraction cannot or must not write, through ztcmd as a user runs it: every one
// is named once ("Skipping PATH ...    REASON"), the rest is written, the exit code is not 0,
// nothing lands outside the output folder and no hidden file stays behind. One table:
// - a zip (zip) whose paths reach 4,012 characters, extracted below a folder that takes the
//   whole past the system's 4,096: everything is written, byte for byte;
// - a zip (zip) and a 7z (7z) nested beyond the 1,000 levels the tree takes: "list" and
//   "extract" name what is left out (the names an outside tool lists that deep);
// - a zip (python's zipfile) with the names "..", "../../x" and "a/..": written inside under
//   names of their own;
// - an ISO 9660 image (genisoimage, names patched) with files named "..", "../../X" and
//   "SUB/..", a UDF bridge (genisoimage -udf, patched) with "..", and an HFS volume (hfsutils)
//   with "..", "sub/..": named, never written;
// - a tar (tar) with a symbolic link to a folder outside and then a file below the link: the
//   file is named and passed over, the entries after it are written;
// - a tar, zip and 7z with an item "d\\" beside a folder "d" (one path once "\\" separates
//   folders): both are listed, the one met first is written, the other named;
// - an ISO image (genisoimage, a folder's record damaged to contradict itself), a FAT volume
//   (mkfs.fat and mcopy, a folder's first cluster patched past the volume) and an ext2 volume
//   (mke2fs -d, a folder's block moved past the volume by debugfs): the folder that cannot be
//   read is named by "list" and "extract" of it or above it, not of another folder;
// - an ext2 volume whose folders debugfs linked a second time (beside, and the root below
//   itself): each second link is named, every folder read once;
// - a tar with a zero block amid its members: what follows it is said to be missing;
// - "convert" of each source with entries left out into a 7z or zip (an ext2, FAT or HFS volume
//   also into an ISO image) names them, and the names no item may have, as "extract" does, and
//   fails; the output holds the rest (7z x);
// - an extraction of a zip and of an ISO whose program is killed alone while it writes (kill
//   -9, as the out-of-memory killer does): ztcmd removes the hidden file the program was
//   writing and exits with 128 + 9.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/byte_order.h"
#include "filesystems/udf/udf_descriptors.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using Clock = std::chrono::steady_clock;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Every regular file and symbolic link below `folder` with its bytes (a link: "-> target"),
// reached one name at a time from the folder's descriptor, so that paths of any length are
// read. Hidden files of the program (".vbx...") are listed like any other.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> found;
  struct Pending {
    int fd;
    std::string prefix;
  };
  std::vector<Pending> pending;
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) pending.push_back({fd, ""});
  std::vector<char> buffer(65536);
  while (!pending.empty()) {
    const Pending current = pending.back();
    pending.pop_back();
    DIR* listing = ::fdopendir(current.fd);  // takes the descriptor
    if (listing == nullptr) {
      ::close(current.fd);
      continue;
    }
    while (const dirent* item = ::readdir(listing)) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(current.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string path = current.prefix.empty() ? name : current.prefix + "/" + name;
      if (S_ISDIR(info.st_mode)) {
        const int sub = ::openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) pending.push_back({sub, path});
      } else if (S_ISLNK(info.st_mode)) {
        const ssize_t length = ::readlinkat(current.fd, name.c_str(), buffer.data(), buffer.size());
        found[path] = "-> " + std::string(buffer.data(), length > 0 ? static_cast<size_t>(length) : 0);
      } else {
        std::string bytes;
        const int file = ::openat(current.fd, name.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; file >= 0 && (n = ::read(file, buffer.data(), buffer.size())) > 0;) {
          bytes.append(buffer.data(), static_cast<size_t>(n));
        }
        if (file >= 0) ::close(file);
        found[path] = bytes;
      }
    }
    ::closedir(listing);
  }
  return found;
}

std::string Names(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [path, bytes] : files) {
    text += "\n  " + (path.size() > 120 ? "..." + path.substr(path.size() - 117) : path);
  }
  return text.empty() ? " (nothing)" : text;
}

// The item paths of an archive as 7z lists them.
std::vector<std::string> SevenZipPaths(const fs::path& archive) {
  const auto listed = RunTool({"7z", "l", "-ba", "-slt", archive.string()});
  std::vector<std::string> paths;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Path = ", 0) == 0) paths.push_back(line.substr(7));
  }
  return paths;
}

uint8_t* At(std::string& bytes, size_t offset) { return reinterpret_cast<uint8_t*>(bytes.data() + offset); }

size_t Levels(const std::string& path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1; }

// Replaces each byte string by another of the same length, once each.
void PatchBytes(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& patches) {
  std::string bytes = testsupport::ReadFileBytes(file);
  for (const auto& [from, to] : patches) {
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    bytes.replace(at, from.size(), to);
  }
  WriteFileBytes(file, bytes);
}

class ConsoleUnwrittenEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool :
         {"zip", "7z", "tar", "genisoimage", "hformat", "hcopy", "hmkdir", "humount", "python3", "rm", "mkfs.fat",
          "mmd", "mcopy", "mke2fs", "debugfs"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    config_ = Path("config");
    fs::create_directory(config_);
  }

  // Trees deeper than the system takes in one path are removed by rm, one name at a time.
  void TearDown() override {
    if (!temp_.path().empty()) RunTool({"rm", "-rf", temp_.path().string()});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
            "VELMORABINDER_CONFIG_DIR=" + config_.string(), "HOME=" + temp_.path().string()};
  }

  // Runs a fixture tool in `folder` (when given). hfsutils keep their mounted volume in $HOME.
  void Run(const std::vector<std::string>& argv, const fs::path& folder = {}) const {
    std::vector<std::string> command = argv;
    if (!folder.empty()) command.insert(command.begin(), {"env", "-C", folder.string()});
    const auto result = RunTool(command, {"HOME=" + temp_.path().string()});
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path config_;
};

struct Row {
  std::string name;
  fs::path archive;
  std::map<std::string, std::string> written;  // every file the extraction leaves, with its bytes
  std::set<std::string> named;                 // the paths named as not written
  std::set<std::string> leftOut;               // the paths "list -r" names as left out
  fs::path out;                                // where it is extracted
  std::string folder = "/";                    // what is listed and extracted
};

TEST_F(ConsoleUnwrittenEntries, EveryEntryNotWrittenIsNamedAndTheRunFails) {
  std::vector<Row> rows;

  {  // Paths of 2,012 to 4,012 characters, extracted below a folder of 520 more.
    const fs::path src = Path("src-long");
    std::string chain = "long";
    Row row{"zip with long paths", Path("long.zip"), {}, {}, {}, Path(Repeat("o", 250)) / Repeat("p", 250) / "out"};
    for (int level = 1; level <= 40; ++level) {
      chain += "/" + std::string(99, static_cast<char>('a' + level % 26));
      if (level < 20) continue;
      const std::string file = chain + "/f" + std::to_string(level) + ".txt";
      fs::create_directories(src / chain);
      WriteFileBytes(src / file, "level " + std::to_string(level));
      row.written[file] = "level " + std::to_string(level);
    }
    Run({"zip", "-q", "-r", "-D", row.archive.string(), "long"}, src);
    rows.push_back(row);
  }
  {  // Files 1,000, 1,001 and 1,004 names deep (1,000 is the deepest the tree takes).
    const fs::path src = Path("src-deep");
    const std::string kept = "deep/" + Repeat("a/", 998) + "kept.txt";
    const std::string deeper = "deep/" + Repeat("a/", 999) + "deeper.txt";
    const std::string deepest = "deep/" + Repeat("a/", 1002) + "deepest.txt";
    for (const std::string& file : {kept, deeper, deepest}) {
      fs::create_directories((src / file).parent_path());
      WriteFileBytes(src / file, file.substr(file.rfind('/') + 1));
    }
    WriteFileBytes(src / "deep" / "top.txt", "top");
    Row zip{"zip nested 1,004 levels deep", Path("deep.zip"), {{kept, "kept.txt"}, {"deep/top.txt", "top"}},
            {}, {}, {}};
    Run({"zip", "-q", "-r", "-D", zip.archive.string(), "deep"}, src);
    Row sevenZip = zip;
    sevenZip.name = "7z nested 1,004 levels deep";
    sevenZip.archive = Path("deep.7z");
    Run({"7z", "a", "-bd", "-bso0", sevenZip.archive.string(), "deep"}, src);
    // What the outside tool lists beyond 1,000 names is what must be named.
    for (Row* row : {&zip, &sevenZip}) {
      for (const std::string& path : SevenZipPaths(row->archive)) {
        if (Levels(path) > 1000) row->leftOut.insert(path);
      }
      ASSERT_GE(row->leftOut.size(), 2u) << row->name;
      row->named = row->leftOut;
      rows.push_back(*row);
    }
  }
  {  // Names that climb: written inside, under names of their own.
    Row row{"zip with .. names", Path("dots.zip"), {{"dots", "dot dot"}, {"x", "climbs"}, {"a/dots", "a dot dot"},
                                                    {"ok.txt", "ok"}}, {}, {}, {}};
    Run({"python3", "-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for name, data in (('..', 'dot dot'), ('../../x', 'climbs'), ('a/..', 'a dot dot'), ('ok.txt', 'ok')):\n"
         "        z.writestr(name, data)\n",
         row.archive.string()});
    rows.push_back(row);
  }
  {  // An ISO 9660 image whose names read "..", "../../X" and "SUB/..".
    const fs::path src = Path("src-iso");
    fs::create_directories(src / "SUB");
    WriteFileBytes(src / "ZZ", "dot dot");
    WriteFileBytes(src / "AAAAAAA", "climbs");
    WriteFileBytes(src / "OK.TXT", "ok");
    WriteFileBytes(src / "SUB" / "QQ", "below");
    Row row{"ISO with .. names", Path("dots.iso"), {{"OK.TXT", "ok"}}, {"..", "../../X", "SUB/.."},
            {"..", "SUB/.."}, {}};
    Run({"genisoimage", "-quiet", "-N", "-o", row.archive.string(), src.string()});
    // Without version numbers a name without a dot ends in one; the patched names drop it.
    PatchBytes(row.archive, {{std::string("\x03ZZ.", 4), std::string("\x02..\0", 4)},
                             {std::string("\x08" "AAAAAAA.", 9), std::string("\x07../../X\0", 9)},
                             {std::string("\x03QQ.", 4), std::string("\x02..\0", 4)}});
    rows.push_back(row);
    // A folder of it: only what lies inside is named.
    rows.push_back({"ISO with .. names, one folder", row.archive, {}, {"SUB/.."}, {"SUB/.."}, {}, "/SUB"});
  }
  {  // A UDF bridge (genisoimage -udf) whose UDF name reads ".." (its ISO 9660 name stays).
    const fs::path src = Path("src-udf");
    fs::create_directories(src);
    WriteFileBytes(src / "ZZ", "dot dot");
    WriteFileBytes(src / "OK.TXT", "ok");
    Row row{"UDF with a .. name", Path("dots-udf.iso"), {{"OK.TXT", "ok"}}, {".."}, {".."}, {}};
    Run({"genisoimage", "-quiet", "-N", "-udf", "-o", row.archive.string(), src.string()});
    // A UDF file identifier: compression id 8, then the bytes of the name.
    PatchBytes(row.archive, {{std::string("\0\0\x08ZZ\0\0", 7), std::string("\0\0\x08..\0\0", 7)}});
    // The identifier's tag CRC covers its name: it is made again, as a writer of that name would.
    std::string bytes = testsupport::ReadFileBytes(row.archive);
    const size_t name = bytes.find(std::string("\0\0\x08..\0\0", 7)) + 2;
    size_t fid = name / 4 * 4;
    while (fid > 0 && !(GetLe16(At(bytes, fid)) == UDF_TAG_FILE_IDENTIFIER && fid + 38 + GetLe16(At(bytes, fid + 36)) == name)) fid -= 4;
    ASSERT_NE(fid, 0u);
    uint8_t* d = At(bytes, fid);
    const size_t size = (38 + GetLe16(d + 36) + d[19] + 3) & ~size_t{3};
    PutLe16(d + 8, UdfCrc(d + 16, size - 16));
    d[4] = UdfTagChecksum(d);
    WriteFileBytes(row.archive, bytes);
    rows.push_back(row);
  }
  {  // An HFS volume with files named ".." (a plain name there).
    Row row{"HFS with .. names", Path("dots.hfs"), {{"ok.txt", "ok"}, {"sub/b.txt", "b"}}, {"..", "sub/.."},
            {"..", "sub/.."}, {}};
    WriteFileBytes(Path("d.txt"), "dot dot");
    WriteFileBytes(Path("ok.txt"), "ok");
    WriteFileBytes(Path("b.txt"), "b");
    Run({"dd", "if=/dev/zero", "of=" + row.archive.string(), "bs=1024", "count=800", "status=none"});
    Run({"hformat", "-l", "Dots", row.archive.string()});
    Run({"hcopy", "-r", Path("d.txt").string(), ":.."});
    Run({"hcopy", "-r", Path("ok.txt").string(), ":ok.txt"});
    Run({"hmkdir", ":sub"});
    Run({"hcopy", "-r", Path("d.txt").string(), ":sub:.."});
    Run({"hcopy", "-r", Path("b.txt").string(), ":sub:b.txt"});
    Run({"humount"});
    rows.push_back(row);
  }
  {  // A link to a folder outside, then a file below the link, then a harmless file.
    const fs::path src = Path("src-tar");
    fs::create_directories(src);
    fs::create_directories(Path("outside"));
    WriteFileBytes(src / "a.txt", "a");
    WriteFileBytes(src / "z.txt", "z");
    fs::create_directory_symlink(Path("outside"), src / "lnk");
    Row row{"tar with a link, then a file below it", Path("link.tar"), {{"a.txt", "a"}, {"z.txt", "z"}}, {"lnk/file"},
            {}, {}};
    Run({"tar", "cf", row.archive.string(), "a.txt", "lnk"}, src);
    fs::remove(src / "lnk");
    fs::create_directories(src / "lnk");
    WriteFileBytes(src / "lnk" / "file", "through the link");
    Run({"tar", "rf", row.archive.string(), "lnk/file", "z.txt"}, src);
    // The link itself is written as a file holding its target.
    row.written["lnk"] = Path("outside").string();
    rows.push_back(row);
  }

  {  // An item "d\\" (a file "d" once "\\" separates folders) beside a folder "d": whichever
     // comes first in the archive is written, the other (or what lies in it) is named.
    const fs::path src = Path("src-clash");
    fs::create_directories(src / "d");
    WriteFileBytes(src / "d\\", "file d");
    WriteFileBytes(src / "d" / "in.txt", "in d");
    WriteFileBytes(src / "after.txt", "after");
    Row tar{"tar with a file d\\ beside a folder d", Path("clash.tar"), {{"d", "file d"}, {"after.txt", "after"}},
            {"d/in.txt"}, {}, {}};
    Run({"tar", "cf", tar.archive.string(), "d\\", "d/in.txt", "after.txt"}, src);
    rows.push_back(tar);
    Row zip = tar;
    zip.name = "zip with a file d\\ beside a folder d";
    zip.archive = Path("clash.zip");
    Run({"zip", "-q", zip.archive.string(), "d\\", "d/in.txt", "after.txt"}, src);
    rows.push_back(zip);
    Row sevenZip{"7z with a file d\\ beside a folder d", Path("clash.7z"), {{"d/in.txt", "in d"}, {"after.txt", "after"}},
                 {"d"}, {}, {}};
    Run({"7z", "a", "-bd", "-bso0", sevenZip.archive.string(), "d\\", "d/in.txt", "after.txt"}, src);
    rows.push_back(sevenZip);
  }
  {  // An ISO image (genisoimage) whose folder SUB has a record that contradicts itself (its
     // extent differs in its two byte orders): the folder is named, the rest written.
    const fs::path src = Path("src-unread");
    fs::create_directories(src / "SUB");
    fs::create_directories(src / "OK");
    WriteFileBytes(src / "SUB" / "in.txt", "lost");
    WriteFileBytes(src / "OK" / "ok.txt", "ok");
    WriteFileBytes(src / "top.txt", "top");
    Row row{"ISO with a folder that cannot be read", Path("unread.iso"), {{"OK/OK.TXT", "ok"}, {"TOP.TXT", "top"}},
            {"SUB"}, {"SUB"}, {}};
    Run({"genisoimage", "-quiet", "-o", row.archive.string(), src.string()});
    Run({"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_iso_folder.py", row.archive.string(), "SUB"});
    rows.push_back(row);
    rows.push_back({"ISO with a folder that cannot be read, that folder", row.archive, {}, {"SUB"}, {"SUB"}, {}, "/SUB"});
    rows.push_back({"ISO with a folder that cannot be read, another folder", row.archive, {{"OK/OK.TXT", "ok"}}, {}, {},
                    {}, "/OK"});
  }
  {  // An ext2 volume (mke2fs -d) whose folder SUB has its first block beyond the volume
     // (debugfs): the folder is left out of the tree, and named.
    const fs::path src = Path("src-ext2");
    fs::create_directories(src / "SUB");
    fs::create_directories(src / "OK");
    WriteFileBytes(src / "SUB" / "in.txt", "lost");
    WriteFileBytes(src / "OK" / "ok.txt", "ok");
    WriteFileBytes(src / "top.txt", "top");
    Row row{"ext2 with a folder that cannot be read", Path("unread.ext2"), {{"OK/ok.txt", "ok"}, {"top.txt", "top"}},
            {"SUB"}, {"SUB"}, {}};
    Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), row.archive.string(), "2048k"});
    Run({"debugfs", "-w", "-R", "sif /SUB block[0] 999999", row.archive.string()});
    rows.push_back(row);
  }
  {  // An ext2 volume (mke2fs -d) whose folders debugfs linked a second time: one beside the
     // other, and the root below itself. Each second link is named; the folders come out once.
    const fs::path src = Path("src-ext2-links");
    fs::create_directories(src / "a" / "b");
    fs::create_directories(src / "c");
    WriteFileBytes(src / "a" / "b" / "f.txt", "deep");
    WriteFileBytes(src / "c" / "g.txt", "beside");
    Row row{"ext2 with folders linked again", Path("links.ext2"), {{"a/b/f.txt", "deep"}, {"c/g.txt", "beside"}},
            {"c/again", "a/b/up"}, {"c/again", "a/b/up"}, {}};
    Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", src.string(), row.archive.string(), "2048k"});
    Run({"debugfs", "-w", "-R", "link /a /c/again", row.archive.string()});
    Run({"debugfs", "-w", "-R", "link / /a/b/up", row.archive.string()});
    rows.push_back(row);
  }
  {  // A tar (tar) whose second member's header is zeros: the archive seems to end after the
     // first (GNU tar warns of "a lone zero block"); what followed is said to be missing.
    const fs::path src = Path("src-zero-block");
    fs::create_directories(src);
    WriteFileBytes(src / "a.txt", "first");
    WriteFileBytes(src / "b.txt", "lost");
    WriteFileBytes(src / "c.txt", "lost too");
    Row row{"tar with a zero block amid its members", Path("zero-block.tar"), {{"a.txt", "first"}}, {""}, {""}, {}};
    Run({"tar", "--format=gnu", "-cf", row.archive.string(), "-C", src.string(), "a.txt", "b.txt", "c.txt"});
    std::string bytes = testsupport::ReadFileBytes(row.archive);
    bytes.replace(1024, 512, std::string(512, '\0'));
    WriteFileBytes(row.archive, bytes);
    rows.push_back(row);
  }
  {  // A FAT volume (mkfs.fat, mcopy) whose folder SUB starts at a cluster beyond the volume.
    WriteFileBytes(Path("in.txt"), "lost");
    WriteFileBytes(Path("top.txt"), "top");
    Row row{"FAT with a folder that cannot be read", Path("unread.fat"), {{"top.txt", "top"}}, {"SUB"}, {"SUB"}, {}};
    Run({"mkfs.fat", "-C", row.archive.string(), "1440"});
    Run({"mmd", "-i", row.archive.string(), "::SUB"});
    Run({"mcopy", "-i", row.archive.string(), Path("in.txt").string(), "::SUB/"});
    Run({"mcopy", "-i", row.archive.string(), Path("top.txt").string(), "::"});
    std::string bytes = testsupport::ReadFileBytes(row.archive);
    const size_t at = bytes.find(std::string("SUB        \x10", 12));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 26] = '\xF0';  // first cluster 0xFF0: none of a floppy's 2,847
    bytes[at + 27] = '\x0F';
    WriteFileBytes(row.archive, bytes);
    rows.push_back(row);
  }

  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& row = rows[i];
    // Two levels down, so that anything climbing out of it would still land in our folder.
    if (row.out.empty()) row.out = Path("nest") / "deeper" / ("out-" + std::to_string(i));
    commands.push_back({kZtcmd, "list", row.archive.string(), row.folder, "-r"});
    commands.push_back({kZtcmd, "extract", row.archive.string(), row.folder, "-od", row.out.string()});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);
  ASSERT_EQ(runs.size(), 2 * rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const RunOutcome& listed = runs[2 * i];
    const RunOutcome& extracted = runs[2 * i + 1];
    EXPECT_EQ(listed.exitCode, row.leftOut.empty() ? 0 : 255) << listed.out << listed.err;
    EXPECT_EQ(Count(listed.out, "Not listed: "), row.leftOut.size()) << listed.out;
    for (const std::string& path : row.leftOut) {
      EXPECT_EQ(Count(listed.out, "Not listed: " + path + " ...    "), 1u) << path << "\n" << listed.out;
    }
    EXPECT_EQ(extracted.exitCode, row.named.empty() ? 0 : 255) << extracted.out << extracted.err;
    EXPECT_EQ(Count(extracted.out, "Skipping "), row.named.size()) << extracted.out;
    for (const std::string& path : row.named) {
      EXPECT_EQ(Count(extracted.out, "Skipping " + path + " ...    "), 1u) << path << "\n" << extracted.out;
    }
    const std::map<std::string, std::string> files = FilesBelow(row.out);
    EXPECT_EQ(files, row.written) << "written:" << Names(files) << "\nexpected:" << Names(row.written);
  }

  // A conversion of what the readers left entries out of (into a 7z, whose items 7z extracts,
  // and one into a zip; a volume of a Linux or Mac file system also into an ISO image built from
  // its tree) names each of them, and each name no item may have ("../../X"), as the extraction
  // does, and fails; the output holds the rest, and nothing that climbs.
  struct Conversion {
    const Row* row;
    fs::path output;
  };
  std::vector<Conversion> conversions;
  commands.clear();
  auto convert = [&](const Row& row, const std::string& extension) {
    conversions.push_back({&row, Path("converted-" + std::to_string(conversions.size()) + extension)});
    commands.push_back({kZtcmd, "convert", row.archive.string(), "-o", conversions.back().output.string()});
  };
  for (const Row& row : rows) {
    if (row.leftOut.empty() || row.folder != "/") continue;
    convert(row, conversions.empty() ? ".zip" : ".7z");
    const std::string kind = row.archive.extension().string();
    if (kind == ".ext2" || kind == ".fat" || kind == ".hfs") convert(row, ".iso");
  }
  ASSERT_GE(conversions.size(), 9u);
  const std::vector<RunOutcome> converted = RunAllWithoutInput(commands, Environment(), 4);
  ASSERT_EQ(converted.size(), conversions.size());
  for (size_t i = 0; i < conversions.size(); ++i) {
    const Row& row = *conversions[i].row;
    SCOPED_TRACE("convert " + row.name);
    EXPECT_EQ(converted[i].exitCode, 255) << converted[i].out << converted[i].err;
    EXPECT_EQ(Count(converted[i].out, "Skipping "), row.named.size()) << converted[i].out;
    for (const std::string& path : row.named) {
      EXPECT_EQ(Count(converted[i].out, "Skipping " + path + " ...    "), 1u) << path << "\n" << converted[i].out;
    }
    const fs::path unpacked = Path("unpacked-" + std::to_string(i));
    const auto unpack = RunTool({"7z", "x", "-bd", "-y", "-o" + unpacked.string(), conversions[i].output.string()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.output;
    const std::map<std::string, std::string> files = FilesBelow(unpacked);
    EXPECT_EQ(files, row.written) << "converted:" << Names(files) << "\nexpected:" << Names(row.written);
  }

  // Nothing reached past an output folder: beside them lie only the fixtures made above.
  EXPECT_TRUE(fs::is_empty(Path("outside")));
  for (const char* name : {"x", "X", "file", "dots"}) {
    for (const fs::path& above : {Path("nest"), Path("nest") / "deeper", temp_.path()}) {
      EXPECT_FALSE(fs::exists(above / name)) << (above / name);
    }
  }
  for (const auto& [path, bytes] : FilesBelow(temp_.path())) {
    EXPECT_EQ(path.find(".vbx"), std::string::npos) << "a hidden file is left: " << path;
  }
}

// ---- a program killed alone ----

// The program ztcmd started: its only child.
pid_t ChildOf(pid_t parent) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    if (children >> child && child > 0) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Stops the process; false when it ended instead.
bool Stop(pid_t pid) {
  ::kill(pid, SIGSTOP);
  for (;;) {
    const char state = ProcessState(pid);
    if (state == 'T' || state == 't') return true;
    if (state == 0 || state == 'Z' || state == 'X') return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Whether the program is in the middle of a file: a hidden file with data below `out`.
bool WritingAHiddenFile(const fs::path& out) {
  for (const auto& [path, bytes] : FilesBelow(out)) {
    const size_t slash = path.rfind('/');
    if (path.compare(slash == std::string::npos ? 0 : slash + 1, 4, ".vbx") == 0 && !bytes.empty()) return true;
  }
  return false;
}

TEST_F(ConsoleUnwrittenEntries, AProgramKilledAloneLeavesNoHiddenFile) {
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const fs::path src = Path("src");
  fs::create_directories(src / "sub");
  // Stored, so that extracting does nothing but write: long enough to be caught at it.
  WriteFileBytes(src / "sub" / "big.bin", testsupport::MakeFileContents("big", 24 << 20));
  WriteFileBytes(src / "small.txt", "small");
  Run({"zip", "-q", "-0", "-r", Path("big.zip").string(), "sub", "small.txt"}, src);
  Run({"xorriso", "-outdev", Path("big.iso").string(), "-map", src.string(), "/"});

  for (const char* name : {"big.zip", "big.iso"}) {
    SCOPED_TRACE(name);
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      const fs::path out = Path(std::string("out-") + name);
      RunTool({"rm", "-rf", out.string()});
      const pid_t frontEnd =
          StartDetached({kZtcmd, "extract", Path(name).string(), "/", "-od", out.string()}, Environment());
      const pid_t program = ChildOf(frontEnd);
      ASSERT_GT(program, 0);
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (Clock::now() < deadline && Stop(program)) {
        if (WritingAHiddenFile(out)) {
          caught = true;
          break;
        }
        ::kill(program, SIGCONT);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (caught) ::kill(program, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(frontEnd, &status, 0), frontEnd);
      if (!caught) continue;  // it finished first; again
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) << status;
      const std::map<std::string, std::string> left = FilesBelow(out);
      for (const auto& [path, bytes] : left) {
        EXPECT_EQ(path.find(".vbx"), std::string::npos) << "a hidden file is left:" << Names(left);
      }
      EXPECT_FALSE(left.contains("sub/big.bin")) << "the file being written appeared whole";
    }
    EXPECT_TRUE(caught) << "the extraction was never caught writing";
  }
}

}  // namespace
