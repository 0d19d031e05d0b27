// An extraction goes on past a file whose data cannot be read, as a user runs it: `ztcmd extract`
// of the whole image and of the folder that holds the file, and the window's headless run of a
// task file (OPEN, EXTRACT_TO). The sources, made by the outside tools, hold a folder d with
// a.txt, f.bin, m.bin and z.txt, and f.bin cannot be read:
// - ext2 (mke2fs -d), the first block of d/f.bin moved past the volume (debugfs "sif");
// - FAT16 (mkfs.fat, mcopy), the cluster chain of d/f.bin cut after its first cluster;
// - HFS (hformat, hcopy), the first extent of d/f.bin's catalog record moved to run past the
//   volume's end, and in a second image onto blocks the allocation bitmap marks free (where
//   hcopy says "read unallocated block");
// - ISO 9660 (xorriso), UDF alone (genisoimage -udf, its ISO 9660 descriptor turned into the
//   set's terminator), zip (zip -0), 7z (7z -mx0) and tar (tar) on a FUSE folder that fails a
//   byte range inside f.bin's data with EIO, as a disk with a bad sector does.
// Each run names d/f.bin ("Skipping d/f.bin ..."), writes every other file byte for byte, exits
// non-zero and leaves neither f.bin nor a hidden file.
// Archives damaged as downloads get damaged are judged the same way: a byte changed inside one
// item's stored data (zip -0, 7z -mx0) names that item with the library's verdict, and a zip or
// tar cut inside an item names it and what the cut took away.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/failing_sources.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/task_file.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::WriteFileBytes;

class UnreadableEntries : public failingsources::FailingSourcesTest {
 protected:
  void SetUp() override {
    Prepare({"mke2fs", "debugfs", "mkfs.fat", "mcopy", "xorriso", "genisoimage", "zip", "7z", "tar", "hformat", "hcopy"});
  }

  // An HFS volume of 8 MiB holding `src` (top.txt and the folder d), made by hfsutils.
  void MakeHfs(const fs::path& image, const fs::path& src) {
    const std::string home = "HOME=" + Path("hfs-home").string();
    fs::create_directories(Path("hfs-home"));
    Run({"truncate", "-s", "8M", image.string()});
    Run({"env", home, "hformat", "-l", "Damaged", image.string()});
    Run({"env", home, "hmkdir", ":d"});
    Run({"env", home, "hcopy", "-r", (src / "top.txt").string(), ":top.txt"});
    for (const char* name : {"a.txt", "f.bin", "m.bin", "z.txt"}) {
      Run({"env", home, "hcopy", "-r", (src / "d" / name).string(), std::string(":d:") + name});
    }
    Run({"env", home, "humount"});
  }

  // Moves the first extent of the catalog's record of the file of `size` bytes: to run past the
  // volume's end, or else onto blocks at its end, which a volume this full leaves free.
  void MoveFirstExtent(const fs::path& image, uint32_t size, bool pastTheEnd) {
    std::string bytes = ReadFileBytes(image);
    const auto be = [&](size_t at, int width) {
      uint32_t value = 0;
      for (int i = 0; i < width; ++i) value = (value << 8) | uint8_t(bytes[at + i]);
      return value;
    };
    ASSERT_EQ(bytes.substr(1024, 2), "BD");
    const uint32_t volumeBlocks = be(1024 + 18, 2);
    const std::string length{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    // The data fork's logical length lies 26 bytes into the file record, its physical length
    // after it, its first extent 74 bytes in.
    size_t at = bytes.find(length);
    while (at != std::string::npos && !(be(at + 4, 4) >= size && be(at + 4, 4) - size < 65536)) at = bytes.find(length, at + 1);
    ASSERT_NE(at, std::string::npos);
    const size_t extent = at + 48;
    const uint32_t count = be(extent + 2, 2);
    ASSERT_GT(count, 0u);
    ASSERT_LT(count * 2, volumeBlocks);
    const uint32_t start = pastTheEnd ? volumeBlocks - count / 2 : volumeBlocks - count - 8;
    bytes[extent] = char(start >> 8);
    bytes[extent + 1] = char(start);
    WriteFileBytes(image, bytes);
  }

  // `image` (in the folder "images") seen through a folder whose reads of f.bin's stored bytes
  // fail past the first 2 MiB, which opening an archive reads whole to see what it holds.
  fs::path Flaky(const std::string& image) {
    return FailingSourcesTest::Flaky(image, big_.substr(0, 4096), 2600000);
  }

  std::string big_ = testsupport::MakeFileContents("f", 3000000);
};

TEST_F(UnreadableEntries, ExtractionNamesTheFileItCannotReadAndWritesTheRest) {
  const fs::path src = Path("src");
  fs::create_directories(src / "d");
  WriteFileBytes(src / "d" / "a.txt", "alpha\n");
  WriteFileBytes(src / "d" / "f.bin", big_);
  const std::string middle = testsupport::MakeFileContents("m", 150000);
  WriteFileBytes(src / "d" / "m.bin", middle);
  WriteFileBytes(src / "d" / "z.txt", "omega\n");
  WriteFileBytes(src / "top.txt", "top\n");
  const fs::path images = Path("images");
  fs::create_directories(images);
  const std::vector<std::string> members{"top.txt", "d/a.txt", "d/f.bin", "d/m.bin", "d/z.txt"};

  const fs::path ext2 = images / "e2.img";
  Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src.string(), ext2.string(), "8M"});
  Run({"debugfs", "-w", "-R", "sif d/f.bin block[0] 10000000", ext2.string()});
  const fs::path fat = images / "fat.img";
  Run({"mkfs.fat", "-F", "16", "-C", fat.string(), "16384"});
  Run({"mcopy", "-i", fat.string(), (src / "top.txt").string(), "::top.txt"});
  Run({"mcopy", "-s", "-i", fat.string(), (src / "d").string(), "::d"});
  ASSERT_TRUE(failingsources::CutFatChain(fat, "D          ", "F       BIN"));
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", (images / "t.iso").string(), src.string()});
  const fs::path hfsPast = images / "past.hfs";
  MakeHfs(hfsPast, src);
  MoveFirstExtent(hfsPast, static_cast<uint32_t>(big_.size()), true);
  const fs::path hfsFree = images / "free.hfs";
  MakeHfs(hfsFree, src);
  MoveFirstExtent(hfsFree, static_cast<uint32_t>(big_.size()), false);
  {
    // hfsutils' own reading agrees that the bitmap calls those blocks free.
    const std::string home = "HOME=" + Path("hfs-home").string();
    Run({"env", home, "hmount", hfsFree.string()});
    const auto copied = RunTool({"env", home, "hcopy", "-r", ":d:f.bin", Path("hcopy-f.bin").string()});
    EXPECT_NE(copied.exitCode, 0);
    EXPECT_NE((copied.output + copied.errors).find("unallocated block"), std::string::npos) << copied.output << copied.errors;
    Run({"env", home, "humount"});
  }
  {
    const fs::path udf = images / "u.iso";
    Run({"genisoimage", "-quiet", "-udf", "-o", udf.string(), src.string()});
    std::string bytes = ReadFileBytes(udf);
    ASSERT_EQ(bytes.compare(16 * 2048, 6, "\x01" "CD001"), 0);
    bytes[16 * 2048] = '\xff';
    WriteFileBytes(udf, bytes);
  }
  std::vector<std::string> zip{"env", "-C", src.string(), "zip", "-q", "-0", (images / "t.zip").string()};
  std::vector<std::string> sevenZip{"env", "-C", src.string(), "7z", "a", "-bd", "-mx0", (images / "t.7z").string()};
  std::vector<std::string> tar{"tar", "-cf", (images / "t.tar").string(), "-C", src.string()};
  for (const std::string& member : members) {
    zip.push_back(member);
    sevenZip.push_back(member);
    tar.push_back(member);
  }
  Run(zip);
  Run(sevenZip);
  Run(tar);

  struct Source {
    std::string name;
    fs::path image;
    std::string reason;  // part of what the run says about f.bin
  };
  const std::string badSector = "Input/output error";
  const std::vector<Source> sources{{"ext2", ext2, "lies past the end of the volume"},
                                    {"fat16", fat, "cluster chain"},
                                    {"hfs-past", hfsPast, "lies past the end of the volume"},
                                    {"hfs-free", hfsFree, "marked free in the volume's allocation bitmap"},
                                    {"iso", Flaky("t.iso"), badSector},
                                    {"udf", Flaky("u.iso"), badSector},
                                    {"zip", Flaky("t.zip"), badSector},
                                    {"7z", Flaky("t.7z"), badSector},
                                    {"tar", Flaky("t.tar"), badSector}};
  struct Cell {
    std::string what;
    std::string reason;
    fs::path out;
    bool wholeImage;
  };
  std::vector<Cell> cells;
  std::vector<std::vector<std::string>> commands;
  for (const Source& source : sources) {
    for (const std::string way : {"/", "/d", "window"}) {
      const fs::path out = Path("out-" + source.name + (way == "/" ? "-all" : way == "/d" ? "-d" : "-window"));
      cells.push_back({source.name + " " + way, source.reason, out, way != "/d"});
      if (way == "window") {
        const fs::path task = Path("task-" + source.name + ".txt");
        testsupport::WriteTaskFile(task, {"-c OPEN " + source.image.string(), "-c EXTRACT_TO " + out.string(), "-c EXIT"});
        commands.push_back({"timeout", "-k", "5", "120", kProgram, "-pf", task.string()});
      } else {
        commands.push_back({"timeout", "-k", "5", "120", kZtcmd, "extract", source.image.string(), way, "-od", out.string()});
      }
    }
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);

  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    const RunOutcome& run = runs[i];
    SCOPED_TRACE(cell.what);
    const std::string said = run.out + run.err;
    EXPECT_NE(run.exitCode, 0) << said;
    EXPECT_NE(run.exitCode, 124) << "timed out: " << said;
    EXPECT_NE(said.find("Skipping d/f.bin ..."), std::string::npos) << said;
    EXPECT_NE(said.find(cell.reason), std::string::npos) << said;
    EXPECT_EQ(ReadFileBytes(cell.out / "d" / "a.txt"), "alpha\n");
    EXPECT_TRUE(ReadFileBytes(cell.out / "d" / "m.bin") == middle);
    EXPECT_EQ(ReadFileBytes(cell.out / "d" / "z.txt"), "omega\n");
    EXPECT_FALSE(fs::exists(cell.out / "d" / "f.bin"));
    EXPECT_EQ(fs::exists(cell.out / "top.txt"), cell.wholeImage);
    if (!fs::exists(cell.out)) continue;
    for (const auto& item : fs::recursive_directory_iterator(cell.out)) {
      EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << "hidden file left: " << item.path();
    }
  }
}

TEST_F(UnreadableEntries, ADamagedOrCutArchiveNamesWhatItLostAndWritesTheRest) {
  const fs::path src = Path("src");
  fs::create_directories(src / "d");
  const std::string b = testsupport::MakeFileContents("b", 150000);
  const std::string c = testsupport::MakeFileContents("c", 150000);
  WriteFileBytes(src / "d" / "a.txt", "alpha\n");
  WriteFileBytes(src / "d" / "b.bin", b);
  WriteFileBytes(src / "d" / "c.bin", c);
  WriteFileBytes(src / "d" / "z.txt", "omega\n");
  const fs::path images = Path("images");
  fs::create_directories(images);
  const std::vector<std::string> members{"d/a.txt", "d/b.bin", "d/c.bin", "d/z.txt"};
  const auto make = [&](std::vector<std::string> argv) {
    argv.insert(argv.end(), members.begin(), members.end());
    Run(argv);
  };
  make({"env", "-C", src.string(), "zip", "-q", "-0", (images / "t.zip").string()});
  make({"env", "-C", src.string(), "7z", "a", "-bd", "-bso0", "-mx0", (images / "t.7z").string()});
  make({"tar", "-cf", (images / "t.tar").string(), "-C", src.string()});

  struct Damage {
    std::string archive;
    std::string lost;    // the member whose data the damage lies in
    bool cut;            // cut there; else one byte changed there
    std::string reason;  // what the run says of the lost member
  };
  const std::vector<Damage> damages{{"t.zip", "b.bin", false, "CRC failed!"},
                                    {"t.7z", "b.bin", false, "CRC failed!"},
                                    {"t.zip", "c.bin", true, "Unexpected end of data!"},
                                    {"t.tar", "c.bin", true, "Data error!"}};
  std::vector<fs::path> outs;
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < damages.size(); ++i) {
    const Damage& damage = damages[i];
    std::string bytes = ReadFileBytes(images / damage.archive);
    const std::string& data = damage.lost == "b.bin" ? b : c;
    const size_t at = bytes.find(data.substr(0, 4096));
    ASSERT_NE(at, std::string::npos) << damage.archive;
    if (damage.cut) {
      bytes.resize(at + data.size() / 3);
    } else {
      bytes[at + data.size() / 2] ^= 0x5A;
    }
    const fs::path damaged = images / ("damaged" + std::to_string(i) + "-" + damage.archive);
    WriteFileBytes(damaged, bytes);
    outs.push_back(Path("out" + std::to_string(i)));
    commands.push_back({"timeout", "-k", "5", "120", kZtcmd, "extract", damaged.string(), "/", "-od", outs.back().string()});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);

  for (size_t i = 0; i < damages.size(); ++i) {
    const Damage& damage = damages[i];
    const fs::path& out = outs[i];
    const std::string said = runs[i].out + runs[i].err;
    SCOPED_TRACE(damage.archive + (damage.cut ? " cut in " : " changed in ") + damage.lost);
    EXPECT_NE(runs[i].exitCode, 0) << said;
    EXPECT_NE(runs[i].exitCode, 124) << "timed out: " << said;
    EXPECT_NE(said.find("Skipping d/" + damage.lost + " ...    " + damage.reason), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out / "d" / damage.lost));
    EXPECT_EQ(ReadFileBytes(out / "d" / "a.txt"), "alpha\n");
    if (damage.lost != "b.bin") {
      EXPECT_TRUE(ReadFileBytes(out / "d" / "b.bin") == b);
    }
    // What a cut took away has no name left: the run says that everything after the last
    // entry it read is missing.
    const bool cutAway = said.find("The archive is damaged or cut short after the entries shown") != std::string::npos;
    EXPECT_EQ(cutAway, damage.cut) << said;
    if (damage.cut) continue;
    EXPECT_TRUE(ReadFileBytes(out / "d" / "c.bin") == c);
    EXPECT_EQ(ReadFileBytes(out / "d" / "z.txt"), "omega\n");
  }
}

}  // namespace
