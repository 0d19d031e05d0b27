// Every writer over sources whose readers fail one chosen file, as a user runs them: `ztcmd
// convert` into iso, bin, daa, xdi, kvf, zip and 7z, and the window's save (a task file's
// SAVE_TO, run without a display). The sources, made by the outside tools:
// - ext2 (mke2fs -d), the first block of f.bin moved past the volume (debugfs "sif");
// - FAT16 (mkfs.fat, mcopy), the cluster chain of f.bin cut after its first cluster;
// - ISO 9660 (xorriso), UDF alone (genisoimage -udf, its ISO 9660 descriptor turned into the
//   set's terminator) and NTFS (mkntfs, ntfscp) on a FUSE folder that fails a byte range inside
//   f.bin's data with EIO, as a disk with a bad sector does.
// Each run names f.bin with the reason its reader gives, exits non-zero and leaves no hidden
// file. A sector-by-sector copy (ISO into bin or xdi) keeps nothing; every output built from the
// tree keeps the other files, byte for byte (7z x, or ztcmd extract for the formats only it
// reads), and not f.bin.
// Archives of other makers with one byte of packed data changed are converted the same way: a
// zip streamed by Info-ZIP (`zip -r - .`), a solid 7z of bsdtar whose changed byte spoils every
// item after it in the block, and a 7z of one item a block (7z -ms=off). Each item 7z's own test
// finds damaged is named by its path with the library's verdict, and the rest is written.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/failing_sources.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/sevenzip_listing.h"
#include "support/task_file.h"
#include "support/tree_contents.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::WriteFileBytes;

class WriterFaults : public failingsources::FailingSourcesTest {
 protected:
  void SetUp() override {
    Prepare({"mke2fs", "debugfs", "mkfs.fat", "mcopy", "xorriso", "genisoimage", "mkntfs", "ntfscp", "7z"});
  }

  // `image` (in the folder "images") seen through a folder whose reads of f.bin's bytes fail.
  fs::path Flaky(const std::string& image) {
    return FailingSourcesTest::Flaky(image, big_.substr(0, 4096), 100000);
  }

  fs::path WriteTask(const std::vector<std::string>& lines, const std::string& name) const {
    const fs::path task = Path(name);
    testsupport::WriteTaskFile(task, lines);
    return task;
  }

  // An output unpacked into `into`: by 7z where it reads the kind, else by ztcmd.
  void Unpack(const fs::path& output, const fs::path& into) {
    const std::string extension = output.extension().string();
    if (extension == ".zip" || extension == ".7z" || extension == ".iso") {
      const auto x = RunTool({"7z", "x", "-bd", "-y", "-o" + into.string(), output.string()});
      EXPECT_EQ(x.exitCode, 0) << x.output << x.errors;
    } else {
      const RunOutcome x = RunWithInput({kZtcmd, "extract", output.string(), "/", "-od", into.string()}, {}, Environment());
      EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    }
  }

  std::string big_ = testsupport::MakeFileContents("f", 300000);
};

TEST_F(WriterFaults, EveryWriterNamesTheUnreadableFileAndKeepsOnlyWhatItCouldRead) {
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / "a.txt", "alpha\n");
  WriteFileBytes(src / "f.bin", big_);
  WriteFileBytes(src / "z.txt", "omega\n");
  // Readable and large enough that every output spans more than one chunk of a compressed image.
  const std::string middle = testsupport::MakeFileContents("m", 150000);
  WriteFileBytes(src / "m.bin", middle);
  const fs::path images = Path("images");
  fs::create_directories(images);

  const fs::path ext2 = images / "e2.img";
  Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src.string(), ext2.string(), "3M"});
  Run({"debugfs", "-w", "-R", "sif f.bin block[0] 10000000", ext2.string()});
  const fs::path fat = images / "fat.img";
  Run({"mkfs.fat", "-F", "16", "-C", fat.string(), "16384"});
  for (const char* name : {"a.txt", "f.bin", "m.bin", "z.txt"}) {
    Run({"mcopy", "-i", fat.string(), (src / name).string(), std::string("::") + name});
  }
  ASSERT_TRUE(failingsources::CutFatChain(fat, "", "F       BIN"));
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", (images / "t.iso").string(), src.string()});
  // UDF alone: genisoimage's bridge with its ISO 9660 descriptor made the set's terminator.
  const fs::path udf = images / "u.iso";
  Run({"genisoimage", "-quiet", "-udf", "-o", udf.string(), src.string()});
  {
    std::string bytes = ReadFileBytes(udf);
    ASSERT_EQ(bytes.compare(16 * 2048, 6, "\x01" "CD001"), 0);
    bytes[16 * 2048] = '\xff';
    WriteFileBytes(udf, bytes);
  }
  const fs::path ntfs = images / "n.img";
  Run({"truncate", "-s", "8M", ntfs.string()});
  Run({"mkntfs", "-F", "-Q", "-q", ntfs.string()});
  for (const char* name : {"a.txt", "f.bin", "m.bin", "z.txt"}) Run({"ntfscp", "-q", ntfs.string(), (src / name).string(), name});

  struct Source {
    std::string name;
    fs::path image;
    bool copiedBySector;  // an ISO 9660 volume into an image of its sectors
    std::string reason;   // part of what the run says about f.bin
  };
  const std::string badSector = "Input/output error";
  const std::vector<Source> sources{{"ext2", ext2, false, "lies past the end of the volume"},
                                    {"fat16", fat, false, "cluster chain"},
                                    {"iso", Flaky("t.iso"), true, badSector},
                                    {"udf", Flaky("u.iso"), false, badSector},
                                    {"ntfs", Flaky("n.img"), false, badSector}};
  const std::vector<std::string> writers{"iso", "bin", "daa", "xdi", "kvf", "zip", "7z", "window.iso"};

  struct Cell {
    std::string what;
    fs::path folder;
    fs::path output;
    bool keepsTheRest;
    std::string reason;
  };
  std::vector<Cell> cells;
  std::vector<std::vector<std::string>> commands;
  for (const Source& source : sources) {
    for (const std::string& writer : writers) {
      // An ISO image into ISO is refused before anything is read.
      if (source.copiedBySector && writer == "iso") continue;
      const fs::path folder = Path("out-" + source.name + "-" + writer);
      fs::create_directories(folder);
      const bool window = writer.starts_with("window");
      const fs::path output = folder / (window ? "w.iso" : "x." + writer);
      const bool sectorCopy = source.copiedBySector && (writer == "bin" || writer == "xdi");
      cells.push_back({source.name + " into " + writer, folder, output, !sectorCopy, source.reason});
      if (window) {
        const fs::path task = WriteTask(
            {"-c OPEN " + source.image.string(), "-c SAVE_TO " + output.string(), "-c EXIT"}, "task-" + source.name);
        commands.push_back({"timeout", "-k", "5", "120", kProgram, "-pf", task.string()});
      } else {
        commands.push_back({"timeout", "-k", "5", "120", kZtcmd, "convert", source.image.string(), "-o", output.string()});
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
    EXPECT_NE(said.find("f.bin"), std::string::npos) << said;
    EXPECT_NE(said.find(cell.reason), std::string::npos) << said;
    for (const auto& item : fs::directory_iterator(cell.folder)) {
      EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << "hidden file left: " << item.path();
    }
    if (!cell.keepsTheRest) {
      EXPECT_NE(said.find("could not be read hold the file f.bin"), std::string::npos) << said;
      EXPECT_FALSE(fs::exists(cell.output));
      EXPECT_TRUE(fs::is_empty(cell.folder));
      continue;
    }
    EXPECT_NE(said.find("Skipping f.bin ..."), std::string::npos) << said;
    ASSERT_TRUE(fs::exists(cell.output)) << said;
    const fs::path unpacked = cell.folder / "unpacked";
    Unpack(cell.output, unpacked);
    EXPECT_EQ(ReadFileBytes(unpacked / "a.txt"), "alpha\n");
    EXPECT_EQ(ReadFileBytes(unpacked / "z.txt"), "omega\n");
    EXPECT_TRUE(ReadFileBytes(unpacked / "m.bin") == middle);
    EXPECT_FALSE(fs::exists(unpacked / "f.bin"));
  }
}

TEST_F(WriterFaults, EveryWriterLeavesOutTheDamagedItemsOfAnArchiveByPathAndWritesTheRest) {
  for (const char* tool : {"zip", "bsdtar"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = Path("src");
  fs::create_directories(src / "sub" / "deep");
  std::map<std::string, std::string> tree{{"f1.txt", "hello one\n"},
                                          {"sub/f2.txt", testsupport::MakeFileContents("f2", 40000)},
                                          {"sub/deep/rand.bin", testsupport::MakeFileContents("rand", 70000)}};
  for (int k = 0; k < 4; ++k) {
    const std::string name = "sub/deep/r" + std::to_string(k) + ".bin";
    tree[name] = testsupport::MakeFileContents(name, 30000);
  }
  for (const auto& [name, bytes] : tree) WriteFileBytes(src / name, bytes);
  const fs::path images = Path("images");
  fs::create_directories(images);
  Run({"sh", "-c", "cd \"$0\" && zip -q -r - f1.txt sub > \"$1\"", src.string(), (images / "stream.zip").string()});
  Run({"bsdtar", "--format", "7zip", "-cf", (images / "solid.7z").string(), "-C", src.string(), "."});
  Run({"env", "-C", src.string(), "7z", "a", "-bd", "-bso0", "-ms=off", (images / "apart.7z").string(), "."});

  struct Source {
    std::string archive;
    size_t damageAt;  // the byte changed
  };
  std::vector<Source> sources;
  {
    // In the streamed zip, inside sub/f2.txt's data (random bytes, which deflate keeps as they are).
    const std::string bytes = ReadFileBytes(images / "stream.zip");
    const size_t at = bytes.find(tree["sub/f2.txt"].substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    sources.push_back({"stream.zip", at + 20000});
  }
  // In the solid block, a third of the way in; in the 7z of a block each, the middle of the file.
  sources.push_back({"solid.7z", 32 + static_cast<size_t>(fs::file_size(images / "solid.7z")) / 3});
  sources.push_back({"apart.7z", static_cast<size_t>(fs::file_size(images / "apart.7z")) / 2});
  std::vector<std::set<std::string>> damagedItems;
  for (const Source& source : sources) {
    std::string bytes = ReadFileBytes(images / source.archive);
    bytes[source.damageAt] ^= 0x5A;
    WriteFileBytes(images / ("damaged-" + source.archive), bytes);
    damagedItems.push_back(testsupport::SevenZipDamagedItems((images / ("damaged-" + source.archive)).string()));
    ASSERT_FALSE(damagedItems.back().empty()) << source.archive << ": 7z finds no damage";
    ASSERT_LT(damagedItems.back().size(), tree.size()) << source.archive << ": 7z finds everything damaged";
  }
  ASSERT_EQ(damagedItems[0], (std::set<std::string>{"sub/f2.txt"}));
  ASSERT_GT(damagedItems[1].size(), 1u) << "the damage spoils one item of the solid block";

  const std::vector<std::string> writers{"iso", "bin", "daa", "xdi", "kvf", "zip", "7z", "window.iso"};
  struct Cell {
    size_t source;
    fs::path folder;
    fs::path output;
  };
  std::vector<Cell> cells;
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < sources.size(); ++i) {
    const fs::path input = images / ("damaged-" + sources[i].archive);
    for (const std::string& writer : writers) {
      const fs::path folder = Path("out-" + sources[i].archive + "-" + writer);
      fs::create_directories(folder);
      const bool window = writer.starts_with("window");
      const fs::path output = folder / (window ? "w.iso" : "x." + writer);
      cells.push_back({i, folder, output});
      if (window) {
        const fs::path task = WriteTask({"-c OPEN " + input.string(), "-c SAVE_TO " + output.string(), "-c EXIT"},
                                        "task-" + sources[i].archive + "-" + writer);
        commands.push_back({"timeout", "-k", "5", "120", kProgram, "-pf", task.string()});
      } else {
        commands.push_back({"timeout", "-k", "5", "120", kZtcmd, "convert", input.string(), "-o", output.string()});
      }
    }
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);

  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    const RunOutcome& run = runs[i];
    const std::string said = run.out + run.err;
    SCOPED_TRACE(sources[cell.source].archive + " into " + cell.output.filename().string());
    EXPECT_NE(run.exitCode, 0) << said;
    EXPECT_NE(run.exitCode, 124) << "timed out: " << said;
    const std::set<std::string>& damaged = damagedItems[cell.source];
    for (const std::string& path : damaged) {
      const bool named = said.find("Skipping " + path + " ...    CRC failed!") != std::string::npos ||
                         said.find("Skipping " + path + " ...    Data error!") != std::string::npos;
      EXPECT_TRUE(named) << path << " is not named by its path: " << said;
    }
    for (const auto& item : fs::directory_iterator(cell.folder)) {
      EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << "hidden file left: " << item.path();
    }
    ASSERT_TRUE(fs::exists(cell.output)) << said;
    const fs::path unpacked = cell.folder / "unpacked";
    Unpack(cell.output, unpacked);
    testsupport::TreeContents kept{{"sub", "<dir>"}, {"sub/deep", "<dir>"}};
    for (const auto& [name, bytes] : tree) {
      if (damaged.count(name) == 0) kept[name] = bytes;
    }
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(unpacked), kept), "");
  }
}

}  // namespace
