// An NTFS file with several hard links, made by mkntfs and ntfs-3g, comes out under every one of
// its names, through ztcmd: extracted from the bare volume, from an MBR disk and from the disk
// in VHD, VMDK and VDI containers (qemu-img), and converted to an ISO image (read back by
// osirrox), the tree equals what ntfs-3g's own mount shows. Among the links: two folders
// apart, two names in one folder, a long name with its 8.3 alias, and a file with so many links
// that NTFS keeps most of its names in other records of the MFT.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/disk_image.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadTree;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::TreeContents;
using testsupport::TreeDifference;

class ConsoleHardLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"mkntfs", "ntfs-3g", "fusermount", "qemu-img", "osirrox", "python3"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"};
  }

  TempDir temp_;
  fs::path runtime_;
};

// The links are made through ntfs-3g's mount, which is also the oracle: the tree it shows,
// read while mounted. Empty when the volume cannot be mounted (no FUSE here).
TreeContents MakeLinkedVolume(const fs::path& volume, const fs::path& mount) {
  { std::ofstream(volume).close(); }
  fs::resize_file(volume, 8u << 20);
  if (RunTool({"mkntfs", "-F", "-f", "-q", volume.string()}).exitCode != 0) return {};
  fs::create_directories(mount);
  if (RunTool({"ntfs-3g", volume.string(), mount.string()}).exitCode != 0) return {};
  const std::string script = R"(
import os, sys
m = sys.argv[1]
for d in ('A', 'B', 'many'):
    os.makedirs(os.path.join(m, d))
with open(os.path.join(m, 'A', 'report.doc'), 'wb') as f:
    f.write(os.urandom(70000))
os.link(os.path.join(m, 'A', 'report.doc'), os.path.join(m, 'B', 'copy.doc'))
os.link(os.path.join(m, 'A', 'report.doc'), os.path.join(m, 'A', 'second name.doc'))
# ntfs-3g gives a file the Windows pair of a long name and its 8.3 alias when asked.
long = os.path.join(m, 'A', 'A rather long name for a short alias.txt')
with open(long, 'w') as f:
    f.write('long\n')
os.setxattr(long, 'system.ntfs_dos_name', b'ARATHE~1.TXT')
os.link(long, os.path.join(m, 'B', 'short.txt'))
with open(os.path.join(m, 'many', 'first.txt'), 'w') as f:
    f.write('many names\n')
for i in range(40):
    os.link(os.path.join(m, 'many', 'first.txt'), os.path.join(m, 'many', 'link number %02d with a long name.txt' % i))
)";
  const bool made = RunTool({"python3", "-c", script, mount.string()}).exitCode == 0;
  TreeContents shown = made ? ReadTree(mount) : TreeContents{};
  RunTool({"fusermount", "-u", mount.string()});
  return shown;
}

TEST_F(ConsoleHardLinks, EveryNameOfAnNtfsFileComesOutWhateverHoldsTheVolume) {
  const fs::path volume = Path("links.img");
  const TreeContents want = MakeLinkedVolume(volume, Path("mnt"));
  if (want.empty()) GTEST_SKIP() << "ntfs-3g could not mount the volume (no FUSE)";
  ASSERT_EQ(want.count("many/link number 39 with a long name.txt"), 1u);

  const fs::path disk = Path("disk.img");
  testsupport::WrapInDisk(volume, disk, 0x07);
  struct Case {
    std::string name;
    fs::path document;
  };
  std::vector<Case> cases = {{"volume", volume}, {"mbr", disk}};
  for (const auto& [format, extension] : {std::pair<std::string, std::string>{"vpc", "vhd"}, {"vmdk", "vmdk"},
                                          {"vdi", "vdi"}}) {
    const fs::path container = Path("disk." + extension);
    const auto made = RunTool({"qemu-img", "convert", "-f", "raw", "-O", format, disk.string(), container.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    cases.push_back({extension, container});
  }

  std::vector<std::vector<std::string>> commands;
  for (const Case& c : cases) {
    commands.push_back({kZtcmd, "extract", c.document.string(), "/", "-od", Path(c.name + "-extract").string()});
    commands.push_back({kZtcmd, "convert", c.document.string(), "-o", Path(c.name + ".iso").string()});
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const RunOutcome& extracted = runs[2 * i];
    const RunOutcome& converted = runs[2 * i + 1];
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_EQ(TreeDifference(ReadTree(Path(c.name + "-extract")), want), "");
    ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    const fs::path back = Path(c.name + "-osirrox");
    ASSERT_EQ(RunTool({"osirrox", "-indev", Path(c.name + ".iso").string(), "-extract", "/", back.string()}).exitCode, 0);
    EXPECT_EQ(TreeDifference(ReadTree(back), want), "");
  }
}

}  // namespace
