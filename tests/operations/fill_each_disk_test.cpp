// "Fill each disk": a split DAA, KVF or XDI save without a volume size ends each volume where its
// disk is full and goes on in the next one. A full disk is made by the file size limit of the
// process (each volume file stops at it, as a floppy or a small stick would); the set must then
// hold more than one volume, none larger than the limit, and extract to the tree that went in.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/add_files.h"
#include "operations/archive_save_settings.h"
#include "operations/console_executors.h"
#include "operations_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace optest;

constexpr rlim_t kDiskSize = 200 * 1024;

class FillEachDiskTest : public ConsoleRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FillEachDiskTest, EveryVolumeEndsWhereTheDiskIsFull) {
  const fs::path tree = dir_.path() / "tree";
  fs::create_directories(tree / "sub");
  testsupport::WriteFileBytes(tree / "noise.bin", testsupport::MakeFileContents("random", 500000));
  testsupport::WriteFileBytes(tree / "sub" / "text.txt", testsupport::MakeFileContents("text", 20000));
  ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16(tree.string())), nullptr);
  const std::string ext = GetParam();
  state_.outputFile = U16((dir_.path() / ("fill." + ext)).string());
  state_.saveSettings.splitToVolumes = 1;
  state_.saveSettings.volumeSize = VOLUME_SIZE_AUTODETECT;

  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit disk = old;
  disk.rlim_cur = kDiskSize;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &disk), 0);
  const int created = RunCreateCommand(state_);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  ASSERT_EQ(created, 0) << Output();

  const fs::path first = dir_.path() / ("fill.part01." + ext);
  ASSERT_TRUE(fs::exists(first)) << Output();
  ASSERT_TRUE(fs::exists(dir_.path() / ("fill.part03." + ext))) << "the disks were not filled one after another";
  for (const auto& item : fs::directory_iterator(dir_.path())) {
    if (item.path().filename().string().rfind("fill.", 0) == 0) {
      EXPECT_LE(item.file_size(), kDiskSize) << item.path();
    }
  }

  CloseCurrentDocument();
  CommandState extract;
  extract.inputPath = U16(first.string());
  extract.imagePath = u"/";
  extract.outputFolder = U16((dir_.path() / "out").string());
  ASSERT_EQ(RunExtractCommand(extract), 0) << Output();
  EXPECT_EQ(DiffTrees(dir_.path() / "out" / "tree", tree), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, FillEachDiskTest, ::testing::Values("daa", "kvf", "xdi"));

}  // namespace
