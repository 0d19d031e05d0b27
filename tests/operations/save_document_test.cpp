// Saving, creating and converting through the console executors, checked by the outside tools
// that read the outputs (isoinfo, osirrox, 7z, unzip); and the guarantee that a save over an
// existing file replaces it only when the new file is complete.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/add_files.h"
#include "core/directory_tree.h"
#include "operations/console_executors.h"
#include "operations/open_image_file.h"
#include "operations/save_document.h"
#include "operations_test_support.h"

namespace fs = std::filesystem;
using namespace optest;

namespace {

// Most tests here take the same path: MakeTree and MakeIso build a source, OpenCurrent makes it
// the current document, SaveDocument writes it out, and ExtractWithTool with DiffTrees compares
// the result with the tree. The outputs are read by outside tools, so a mistake shared by the
// program's own reader and writer cannot cancel itself out.
class SaveTest : public ConsoleRunTest {
 protected:
  fs::path MakeTree() { return MakeJolietTree(); }
  // The contents of the tree go into the root of the image, with no "tree" folder above them, so
  // an extracted copy compares directly with the tree. The name is fixed: a second call in the
  // same test would write over the first image.
  fs::path MakeIso(const fs::path& tree) {
    const fs::path iso = dir_.path() / "t.iso";
    RunOk({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long", "-o", iso.string(), tree.string()});
    return iso;
  }
  // The old document is closed only after the new one has opened, so a failed open leaves the
  // current one in place. The new document then belongs to the fixture, whose TearDown closes it.
  void OpenCurrent(const fs::path& path) {
    ImageDocument* doc = ::OpenImageFile(U16(path.string()), 0, 1, 0);
    ASSERT_NE(doc, nullptr) << Output();
    CloseCurrentDocument();
    g_currentDocument = doc;
    g_currentFolder = doc->rootFolder;
  }
  // The tree of an output as the outside tool extracts it.
  fs::path ExtractWithTool(const fs::path& output, const std::string& name) {
    // The folder lies in the test's temporary folder, so each extraction in one test needs its own
    // name, or the trees would mix.
    const fs::path into = dir_.path() / name;
    fs::create_directories(into);
    const std::string ext = output.extension().string();
    if (ext == ".iso") {
      RunOk({"osirrox", "-indev", output.string(), "-extract", "/", into.string()});
    } else if (ext == ".zip") {
      RunOk({"unzip", "-q", output.string(), "-d", into.string()});
    } else {
      RunOk({"7z", "x", "-bd", "-y", "-o" + into.string(), output.string()});
    }
    return into;
  }
  // Names and sizes as `7z l -slt` lists them, sorted.
  std::vector<std::string> ArchiveListing(const fs::path& archive) {
    const auto result = Tool({"7z", "l", "-slt", archive.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> items;
    std::string path;
    bool inItems = false;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("----------", 0) == 0) inItems = true;
      if (!inItems) continue;
      // An item's path comes before its size, so the path is remembered until the size arrives:
      // "Path = a.txt" and "Size = 12" give "a.txt 12". Both prefixes are 7 characters long, and
      // "Packed Size = " does not match because the prefix must start the line.
      if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
      if (line.rfind("Size = ", 0) == 0) items.push_back(path + " " + line.substr(7));
    }
    // Two archives may store the same items in a different order; sorting makes their lists
    // comparable.
    std::sort(items.begin(), items.end());
    return items;
  }
};

// One opened document is saved three times in a row, so a save must also leave the document and
// its source readable for the next one.
TEST_F(SaveTest, OpenedIsoSavedAsIsoZipAnd7z) {
  const fs::path tree = MakeTree();
  OpenCurrent(MakeIso(tree));
  for (const char* name : {"copy.iso", "copy.zip", "copy.7z"}) {
    SCOPED_TRACE(name);
    const fs::path output = dir_.path() / name;
    ASSERT_EQ(SaveDocument(U16(output.string()), -1), 0) << Output();
    if (output.extension() == ".zip") RunOk({"unzip", "-tq", output.string()});
    if (output.extension() == ".7z") RunOk({"7z", "t", "-bd", output.string()});
    EXPECT_EQ(DiffTrees(tree, ExtractWithTool(output, std::string("x-") + name)), "");
  }
}

// Files of an HFS volume lie where their forks say, not in one run: saved as an ISO image they
// keep their bytes.
TEST_F(SaveTest, OpenedHfsVolumeSavedAsIso) {
  const fs::path volume = dir_.path() / "hfs.img";
  const std::string small = testsupport::MakeFileContents("small", 3000);
  const std::string large = testsupport::MakeFileContents("large", 300000);
  testsupport::WriteFileBytes(dir_.path() / "small.txt", small);
  testsupport::WriteFileBytes(dir_.path() / "large.bin", large);
  // 2048 blocks of 1024 bytes give a blank 2 MB file for hformat to turn into a volume.
  RunOk({"dd", "if=/dev/zero", "of=" + volume.string(), "bs=1024", "count=2048"});
  RunOk({"hformat", "-l", "HV", volume.string()});
  // hcopy works on the volume that hformat left as the current one, so the order of these commands
  // matters. The -r switch copies the bytes raw; a text conversion would change the line ends and
  // break the comparison below.
  RunOk({"hcopy", "-r", (dir_.path() / "small.txt").string(), ":small.txt"});
  RunOk({"hcopy", "-r", (dir_.path() / "large.bin").string(), ":large.bin"});
  RunOk({"humount"});
  OpenCurrent(volume);
  const fs::path output = dir_.path() / "hfs.iso";
  ASSERT_EQ(SaveDocument(U16(output.string()), -1), 0) << Output();
  // 7z reads the image whichever file systems the writer chose for a volume opened from HFS.
  const fs::path out = dir_.path() / "x-hfs";
  RunOk({"7z", "x", "-bd", "-y", "-o" + out.string(), output.string()});
  EXPECT_EQ(testsupport::ReadFileBytes(out / "small.txt"), small);
  EXPECT_EQ(testsupport::ReadFileBytes(out / "large.bin"), large);
}

TEST_F(SaveTest, CreateCommandWritesTheAddedTreeWithItsLabel) {
  const fs::path tree = MakeTree();
  ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16(tree.string())), nullptr);
  SetVolumeText(g_currentDocument, VOLUME_TEXT_LABEL, u"L");
  const fs::path iso = dir_.path() / "t.iso";
  state_.outputFile = U16(iso.string());
  ASSERT_EQ(RunCreateCommand(state_), 0) << Output();
  const auto info = Tool({"isoinfo", "-d", "-i", iso.string()});
  // The line end is part of the search, so a longer label that only starts with L does not pass.
  EXPECT_NE(info.output.find("Volume id: L\n"), std::string::npos) << info.output;
  // The folder was added under its own name.
  EXPECT_EQ(DiffTrees(tree, ExtractWithTool(iso, "x") / "tree"), "");
  EXPECT_NE(Output().find("Writing archive  ...     0%"), std::string::npos) << Output();
}

// SetUp gives a fresh command state, so the output name is empty. The whole output is compared:
// nothing but this message may be printed.
TEST_F(SaveTest, CreateWithoutOutputNameFails) {
  EXPECT_EQ(RunCreateCommand(state_), -1);
  EXPECT_EQ(Output(), "Please specify output file name.");
}

TEST_F(SaveTest, CreateProtectedAndSplitArchives) {
  const fs::path tree = MakeTree();
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 400000));
  ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16(tree.string())), nullptr);

  const fs::path zip = dir_.path() / "p.zip";
  state_.outputFile = U16(zip.string());
  state_.outputType = kOutputTypeArchive;
  state_.archiveSubKind = 1;
  state_.saveSettings.passwordEnabled = 1;
  // Three bytes take the terminating zero along.
  std::memcpy(state_.saveSettings.password.data(), "PW", 3);
  ASSERT_EQ(RunCreateCommand(state_), 0) << Output();
  RunOk({"7z", "t", "-bd", "-pPW", zip.string()});
  // 7z accepts a needless password for an open archive, so the passing test above proves little
  // until a wrong password fails.
  EXPECT_NE(Tool({"7z", "t", "-bd", "-pXX", zip.string()}).exitCode, 0) << "the archive is not protected";

  const fs::path split = dir_.path() / "s.7z";
  // A fresh state drops the password and the archive type of the zip; the document stays and is
  // written a second time.
  state_ = CommandState{};
  state_.outputFile = U16(split.string());
  state_.saveSettings.splitToVolumes = 1;
  // Stored without compression, the 400000 bytes of big.bin alone would fill three volumes of
  // 131072 (393216 bytes) and run into a fourth.
  state_.saveSettings.volumeSize = 131072;
  ASSERT_EQ(RunCreateCommand(state_), 0) << Output();
  ASSERT_TRUE(fs::exists(dir_.path() / "s.7z.002")) << "not split";
  // Given the first volume, 7z finds the others by their names, so this tests the whole set.
  RunOk({"7z", "t", "-bd", (dir_.path() / "s.7z.001").string()});
}

// Split image containers name their volumes name.part01.ext, name.part02.ext, ...
TEST_F(SaveTest, SplitDaaAndXdiImagesAreNamedPartNN) {
  const fs::path tree = MakeTree();
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 3000000));
  ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16(tree.string())), nullptr);
  for (const std::string ext : {"daa", "xdi"}) {
    state_ = CommandState{};
    state_.outputFile = U16((dir_.path() / ("s." + ext)).string());
    state_.saveSettings.splitToVolumes = 1;
    // At 1048576 bytes a volume, the 3000000 bytes of big.bin would need three volumes if stored
    // uncompressed.
    state_.saveSettings.volumeSize = 1 << 20;
    ASSERT_EQ(RunCreateCommand(state_), 0) << ext << Output();
    const fs::path first = dir_.path() / ("s.part01." + ext);
    ASSERT_TRUE(fs::exists(first)) << ext;
    ASSERT_TRUE(fs::exists(dir_.path() / ("s.part02." + ext))) << ext << ": not split";
    EXPECT_FALSE(fs::exists(dir_.path() / ("s." + ext))) << ext;
  }
}

TEST_F(SaveTest, ConvertZipTo7zKeepsTheItems) {
  const fs::path tree = MakeTree();
  const fs::path zip = dir_.path() / "x.zip";
  // zip runs inside the tree, so the item names carry no leading "tree/".
  RunOkIn(tree.string(), {"zip", "-q", "-r", zip.string(), "."});
  const fs::path out = dir_.path() / "y.7z";
  state_.inputPath = U16(zip.string());
  state_.outputFile = U16(out.string());
  ASSERT_EQ(RunConvertCommand(state_), 0) << Output();
  RunOk({"7z", "t", "-bd", out.string()});
  // The listing compares names and sizes; the contents are covered by the 7z test above, which
  // checks the stored checksums.
  EXPECT_EQ(ArchiveListing(out), ArchiveListing(zip));

  // The input name is still set, so the missing output name alone must make the command fail.
  state_.outputFile.clear();
  EXPECT_EQ(RunConvertCommand(state_), -1);
}

TEST_F(SaveTest, SavingOverTheSourceReplacesItOnlyWhenComplete) {
  const fs::path tree = MakeTree();
  // 3 MB of data takes the new image well past the 1 MB limit set below, so the save breaks off in
  // the middle of writing.
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 3 << 20));
  const fs::path iso = MakeIso(tree);
  const std::string original = testsupport::ReadFileBytes(iso);
  OpenCurrent(iso);
  recording_.QueueConsoleLine("ok");  // replace the existing file

  // The writes stop at 1 MB: the save fails and the source is left as it was.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with an error that SaveDocument can handle.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = SaveDocument(U16(iso.string()), -1);
  // The limit and the signal handler hold for the whole process, so they are restored before any
  // check can leave the test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, -1);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two images of several megabytes.
  EXPECT_TRUE(testsupport::ReadFileBytes(iso) == original) << "the source changed";
  std::vector<std::string> names;
  // The whole folder is listed, so a leftover is found whatever its name.
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"t.iso", "tree"})) << "a temporary file was left behind";

  // Complete: the new image takes the name, and the document still reads its old data.
  recording_.QueueConsoleLine("ok");
  SetVolumeText(g_currentDocument, VOLUME_TEXT_LABEL, u"NEWLABEL");
  ASSERT_EQ(SaveDocument(U16(iso.string()), -1), 0) << Output();
  const auto info = Tool({"isoinfo", "-d", "-i", iso.string()});
  EXPECT_NE(info.output.find("Volume id: NEWLABEL\n"), std::string::npos) << info.output;
  // The file data came from the very image that was replaced, so equal trees show that it stayed
  // readable until the new one was complete.
  EXPECT_EQ(DiffTrees(tree, ExtractWithTool(iso, "after")), "");
}

TEST_F(SaveTest, RefusedReplacementKeepsTheExistingFile) {
  OpenCurrent(MakeIso(MakeTree()));
  const fs::path existing = dir_.path() / "existing.iso";
  testsupport::WriteFileBytes(existing, "keep me");
  recording_.QueueConsoleLine("cancel");
  EXPECT_EQ(SaveDocument(U16(existing.string()), -1), -1);
  EXPECT_EQ(testsupport::ReadFileBytes(existing), "keep me");
  EXPECT_NE(Output().find(existing.string() + ": The file already exists. Do you want to overwrite it?(Ok/Cancel): "),
            std::string::npos)
      << Output();
}

// Identity is decided by the file, not by path or content: a hard link, a symbolic link and a path
// through "." all match, while "d" holds the same byte and does not. A missing file gives false,
// not an error.
TEST_F(SaveTest, SameFileMeansSameDeviceAndInode) {
  const fs::path a = dir_.path() / "a";
  testsupport::WriteFileBytes(a, "x");
  fs::create_hard_link(a, dir_.path() / "b");
  fs::create_symlink(a, dir_.path() / "c");
  testsupport::WriteFileBytes(dir_.path() / "d", "x");
  EXPECT_TRUE(IsSameFile(U16(a.string()), U16((dir_.path() / "b").string())));
  EXPECT_TRUE(IsSameFile(U16(a.string()), U16((dir_.path() / "c").string())));
  EXPECT_TRUE(IsSameFile(U16(a.string()), U16((dir_.path() / "." / "a").string())));
  EXPECT_FALSE(IsSameFile(U16(a.string()), U16((dir_.path() / "d").string())));
  EXPECT_FALSE(IsSameFile(U16(a.string()), U16((dir_.path() / "missing").string())));
}

}  // namespace

namespace {

// It adds nothing to the fixture; it only gives the descriptor test a suite name of its own.
class DescriptorTest : public SaveTest {};

TEST_F(DescriptorTest, LabelRewrittenInPlace) {
  const fs::path iso = MakeIso(MakeTree());
  OpenCurrent(iso);
  const auto before = fs::file_size(iso);
  SetVolumeText(g_currentDocument, VOLUME_TEXT_LABEL, u"INPLACE");
  ASSERT_EQ(SaveImageDescriptorsInPlace(U16(iso.string())), 0) << Output();
  // An unchanged size fits a rewrite of the descriptors alone, with no sector added or moved.
  EXPECT_EQ(fs::file_size(iso), before);
  const auto info = Tool({"isoinfo", "-d", "-i", iso.string()});
  EXPECT_NE(info.output.find("Volume id: INPLACE\n"), std::string::npos) << info.output;
  // The Joliet descriptor's volume id, UCS-2 big-endian at offset 40.
  const auto joliet = Tool({"python3", "-c",
                            "import sys\n"
                            "d=open(sys.argv[1],'rb').read()\n"
                            "for s in range(16,32):\n"
                            "  v=d[s*2048:(s+1)*2048]\n"
                            "  if v[0]==2 and v[1:6]==b'CD001': print(v[40:72].decode('utf-16-be').rstrip())\n",
                            iso.string()});
  // The script looks for a supplementary descriptor (type 2, CD001) in sectors 16 to 31 and prints
  // its 32-byte id without the padding. It prints one line for each one found, so the exact match
  // also means there is just one.
  EXPECT_EQ(joliet.output, "INPLACE\n");
}

}  // namespace

namespace {

TEST_F(SaveTest, ExtensionsWithoutAWriterGiveAnIsoImage) {
  const fs::path tree = MakeTree();
  OpenCurrent(MakeIso(tree));
  for (const char* name : {"x.nrg", "x.unknownext"}) {
    SCOPED_TRACE(name);
    const fs::path output = dir_.path() / name;
    ASSERT_EQ(SaveDocument(U16(output.string()), -1), 0) << Output();
    const auto info = Tool({"isoinfo", "-d", "-i", output.string()});
    EXPECT_EQ(info.exitCode, 0);
    // Joliet in the descriptor dump shows that these names get the full ISO writer, with its long
    // names.
    EXPECT_NE(info.output.find("Joliet"), std::string::npos) << info.output;
  }
}

}  // namespace

namespace {

TEST_F(SaveTest, BinOutputGetsRawSectorsAndItsCueSheet) {
  const fs::path iso = MakeIso(MakeTree());
  OpenCurrent(iso);
  const fs::path bin = dir_.path() / "x.bin";
  ASSERT_EQ(SaveDocument(U16(bin.string()), -1), 0) << Output();
  const std::string cue = testsupport::ReadFileBytes(dir_.path() / "x.cue");
  EXPECT_NE(cue.find("x.bin"), std::string::npos) << cue;
  EXPECT_NE(cue.find("MODE1/2352"), std::string::npos) << cue;
  // Every 2352-byte sector holds the sync pattern and, at 16, the 2048 bytes of the ISO image
  // the same document gives.
  const fs::path again = dir_.path() / "again.iso";
  // This image is the reference for the raw sectors, so two saves of one unchanged document must
  // give the same 2048-byte blocks.
  ASSERT_EQ(SaveDocument(U16(again.string()), -1), 0) << Output();
  const auto check = Tool({"python3", "-c",
                           "import sys\n"
                           "b=open(sys.argv[1],'rb').read(); i=open(sys.argv[2],'rb').read()\n"
                           "n=len(i)//2048\n"
                           "assert len(b)==n*2352, (len(b), n)\n"
                           "sync=bytes([0]+[255]*10+[0])\n"
                           "for s in range(n):\n"
                           "  r=b[s*2352:(s+1)*2352]\n"
                           "  assert r[:12]==sync and r[15]==1, s\n"
                           "  assert r[16:2064]==i[s*2048:(s+1)*2048], s\n"
                           "print('ok')\n",
                           bin.string(), again.string()});
  // A raw sector is 12 bytes of sync, 4 of header with the mode in byte 15, 2048 of data and 288
  // of error codes, 2352 in all. The script does not look at the error codes.
  EXPECT_EQ(check.output, "ok\n") << check.errors;
}

// A document opened through a sheet is written as one Mode 1 track of raw sectors: the new
// sheet must say so, not repeat the old sheet's layout. bchunk, reading the new sheet, gives
// back the image the same document makes as an ISO.
TEST_F(SaveTest, SheetOpenedDocumentSavedAsBinGetsTheSheetOfTheBinWritten) {
  const fs::path iso = MakeIso(MakeTree());
  const fs::path sheet = dir_.path() / "t.cue";
  // The sheet names the image without a folder, so it must lie beside t.iso. It says 2048-byte
  // sectors, which would be wrong for the raw file written later.
  testsupport::WriteFileBytes(sheet, "FILE \"t.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
  OpenCurrent(sheet);
  // Without a layout taken from the old sheet there would be nothing to repeat by mistake, and the
  // test would prove nothing.
  ASSERT_NE(g_currentDocument->discLayout, nullptr);
  const fs::path bin = dir_.path() / "x.bin";
  ASSERT_EQ(SaveDocument(U16(bin.string()), -1), 0) << Output();
  EXPECT_EQ(testsupport::ReadFileBytes(dir_.path() / "x.cue"),
            "FILE \"x.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  const fs::path again = dir_.path() / "again.iso";
  ASSERT_EQ(SaveDocument(U16(again.string()), -1), 0) << Output();
  RunOk({"bchunk", bin.string(), (dir_.path() / "x.cue").string(), (dir_.path() / "track").string()});
  // bchunk adds the track number and an extension to the base name it is given, so the one data
  // track comes out as track01.iso.
  EXPECT_EQ(testsupport::ReadFileBytes(dir_.path() / "track01.iso"), testsupport::ReadFileBytes(again));
}

}  // namespace

namespace {

TEST_F(SaveTest, ArchiveSavedOverItself) {
  const fs::path tree = MakeTree();
  const fs::path zip = dir_.path() / "self.zip";
  RunOkIn(tree.string(), {"zip", "-q", "-r", zip.string(), "."});
  const auto before = ArchiveListing(zip);
  OpenCurrent(zip);
  recording_.QueueConsoleLine("ok");
  ASSERT_EQ(SaveDocument(U16(zip.string()), -1), 0) << Output();
  RunOk({"unzip", "-tq", zip.string()});
  EXPECT_EQ(ArchiveListing(zip), before);
  EXPECT_EQ(DiffTrees(tree, ExtractWithTool(zip, "after")), "");
  size_t files = 0;
  // Only regular files count: the folders "tree" and "after" are skipped, which leaves self.zip as
  // the single file.
  for (const auto& e : fs::directory_iterator(dir_.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

}  // namespace
