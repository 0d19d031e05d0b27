// Virtual drives end to end: ztcmd asks the program, which asks the drive service (started on
// demand in the test's own runtime folder), which shows the image's files as a FUSE folder.
// The folder's tree is compared with what the outside tools extract from the same image, and
// the kernel's mount table tells what is mounted where. Every mount a test leaves (a killed
// service, a failure half-way) is taken off when it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "operations/shell_integration.h"
#include "outside/busy_task.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "platform/utf.h"
#include "support/drive_service_stop.h"
#include "support/fixture_tree.h"
#include "support/hostile_zip.h"
#include "support/pax_sparse_map.h"
#include "support/scoped_env.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

class VirtualDrives : public ::testing::Test {
 protected:
  static constexpr std::u16string_view kDriveKey = u"Software\\Velmorabinder\\Virtual Drive";

  void SetUp() override {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse: this system cannot mount FUSE folders";
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram) || !fs::exists(kBinDir + "/velmorabinder-drives")) {
      GTEST_SKIP() << "build velmorabinder, ztcmd and velmorabinder-drives first";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(temp_.path() / "config");
    work_ = temp_.path() / "work";
    fs::create_directory(work_);
  }

  void TearDown() override {
    StopService();
    testsupport::DetachMountsUnder(runtime_);
  }

  fs::path Folder() const { return runtime_ / "velmorabinder"; }
  fs::path DriveFolder(char letter) const { return Folder() / "drives" / std::string(1, letter); }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
            "VELMORABINDER_CONFIG_DIR=" + (temp_.path() / "config").string(),
            "XDG_CONFIG_HOME=" + (temp_.path() / "config").string()};
  }

  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input, Environment());
  }

  static void Run(const std::vector<std::string>& argv) {
    const auto result = testsupport::RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
  }

  // The letters "listvd" shows, in its order.
  std::string Letters() const {
    const RunOutcome listed = Ztcmd({"listvd"});
    std::string letters;
    const std::regex caption(R"(Drive \[([D-Z]):\] )");
    for (auto it = std::sregex_iterator(listed.out.begin(), listed.out.end(), caption); it != std::sregex_iterator(); ++it) {
      letters += (*it)[1].str();
    }
    return letters;
  }

  // The letters of the `count` drives "setvdnum" leaves; "" (and the failure said) when it fails.
  std::string SetDriveCount(int count) const {
    const RunOutcome set = Ztcmd({"setvdnum", std::to_string(count)});
    if (set.exitCode != 0) {
      ADD_FAILURE() << "setvdnum " << count << ": " << set.out;
      return {};
    }
    return Letters();
  }

  // Automount on, with `stored` drives kept in the settings (the test's own while its
  // VELMORABINDER_CONFIG_DIR points there).
  static bool KeepDrivesAcrossStarts(uint32_t stored) {
    return RegSetDword(u"FLAGS", 2, kDriveKey) && RegSetDword(u"DiskCount", stored, kDriveKey);
  }

  // The disk of two FAT partitions mounted on the one drive kept across starts, `answer` typed at
  // the question which partition: the drive's letter, or "" after a failure said.
  std::string MountTwoFatDiskKept(const fs::path& disk, const char* answer) const {
    if (!KeepDrivesAcrossStarts(1)) {
      ADD_FAILURE() << "the drive settings were not written";
      return {};
    }
    const std::string letters = SetDriveCount(1);
    if (letters.size() != 1) {
      ADD_FAILURE() << "drives: " << letters;
      return {};
    }
    const RunOutcome mounted = Ztcmd({"mount", disk.string(), letters + ":"}, answer);
    if (mounted.exitCode != 0) {
      ADD_FAILURE() << mounted.out;
      return {};
    }
    return letters;
  }

  // Whether a FUSE file system is mounted on the folder.
  static bool IsMounted(const fs::path& folder) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
      if (line.find(" " + folder.string() + " ") != std::string::npos) return true;
    }
    return false;
  }

  void ExpectSameTree(const fs::path& extracted, const fs::path& mounted) const {
    const auto diff = testsupport::RunTool({"diff", "-r", extracted.string(), mounted.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
  }

  // Ends the service the runs started and waits until it has unmounted its drives and removed
  // its socket.
  void StopService() {
    const fs::path socketPath = Folder() / "drives.sock";
    testsupport::StopDriveServiceAt(socketPath);
    EXPECT_FALSE(fs::exists(socketPath)) << "the service did not end";
  }

  pid_t ServicePid() const { return testsupport::DriveServicePid(Folder() / "drives.sock"); }

  // The mounts on the drives' folders, as the kernel lists them.
  std::vector<std::string> DriveMounts() const { return testsupport::MountPointsUnder(Folder() / "drives"); }

  fs::path MakeTree() const {
    const fs::path tree = work_ / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 300000));
    testsupport::WriteFileBytes(tree / "sub" / "a.txt", "a\n");
    testsupport::WriteFileBytes(tree / "sub" / "deeper" / "empty.txt", "");
    // A date of its own (even seconds, which zip keeps), that a drive must show as it is.
    for (const char* file : {"big.bin", "sub/a.txt"}) Run({"touch", "-d", "2001-02-03 04:05:06", (tree / file).string()});
    return tree;
  }

  static int64_t ModifiedSeconds(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
  }

  // A regular mount of the zip on the drive, diff-equal to what 7z extracts.
  void ExpectHolds(char letter, const fs::path& image, const fs::path& expected) const {
    EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letter + ":] " + image.string() + "\r\n"), std::string::npos);
    ExpectSameTree(expected, DriveFolder(letter));
  }

  fs::path Extracted7z(const fs::path& archive, const std::string& password = {}) const {
    const fs::path out = work_ / (archive.filename().string() + "-7z");
    std::vector<std::string> argv = {"7z", "x", "-y", "-bd", "-bso0", "-o" + out.string()};
    if (!password.empty()) argv.push_back("-p" + password);
    argv.push_back(archive.string());
    Run(argv);
    return out;
  }

  fs::path ConfigDir() const { return temp_.path() / "config"; }

  // `images` shown at `shown`, where a read that touches byte `at` of the file `name` is held, as
  // a slow network disk holds it, until the file `release` exists; `release` + ".held" exists
  // once such a read waits.
  static void ShowHoldingByte(const fs::path& images, const fs::path& shown, const std::string& name, uint64_t at,
                              const fs::path& release) {
    fs::create_directories(shown);
    Run({VB_FLAKY_FOLDER, "--stall-until", release.string(), images.string(), shown.string(), name,
         std::to_string(at) + "-" + std::to_string(at + 1)});
  }

  // Whether a read is held where ShowHoldingByte holds it, waiting up to 30 s for one to get there.
  static bool ReadHeld(const fs::path& release) {
    const fs::path held = release.string() + ".held";
    for (int i = 0; i < 3000 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(held);
  }

  // An 8 MiB disk of two FAT partitions, "first.txt" on the first and "second.txt" on the
  // second; the files also stay in work_/first and work_/second.
  fs::path MakeTwoFatDisk() {
    const fs::path disk = work_ / "two.img";
    Run({"truncate", "-s", "8M", disk.string()});
    Run({"sh", "-c", "printf '2048,4096,6\\n6144,4096,6\\n' | sfdisk -q --no-reread --no-tell-kernel \"$0\"", disk.string()});
    for (const char* name : {"first", "second"}) {
      const fs::path volume = work_ / (std::string(name) + ".fat");
      const fs::path file = work_ / name / (std::string(name) + ".txt");
      fs::create_directories(file.parent_path());
      testsupport::WriteFileBytes(file, std::string(name) + "\n");
      Run({"mkfs.fat", "-C", volume.string(), "2048"});
      Run({"mcopy", "-i", volume.string(), file.string(), "::/"});
      Run({"dd", "if=" + volume.string(), "of=" + disk.string(), "bs=512", std::string("seek=") + (name[0] == 'f' ? "2048" : "6144"),
           "conv=notrunc", "status=none"});
    }
    return disk;
  }

  // A task file as the file managers' entries write one: UTF-16LE lines ending in CR LF, mode
  // 0600, under a name of its own.
  fs::path WriteTask(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
      for (const char c : line + "\r\n") {
        bytes += c;
        bytes += '\0';
      }
    }
    const fs::path task = temp_.path() / ("task" + std::to_string(++tasks_));
    testsupport::WriteFileBytes(task, bytes);
    ::chmod(task.c_str(), 0600);
    return task;
  }

  // ztcmd with a pipe as its input, each answer written once its question is on the output,
  // `moved` (when given) put back to `to` right before answer number `moveBefore` (from 1).
  RunOutcome ZtcmdAnswering(const std::vector<std::string>& questionsAndAnswers, const std::vector<std::string>& args,
                            const fs::path& moved = {}, const fs::path& to = {}, int moveBefore = 1) const {
    std::vector<std::string> argv = {"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/answer_pipe.py"};
    if (!moved.empty()) argv.insert(argv.end(), {"--move-before", std::to_string(moveBefore), moved.string(), to.string()});
    argv.insert(argv.end(), questionsAndAnswers.begin(), questionsAndAnswers.end());
    argv.push_back("--");
    argv.push_back(kZtcmd);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunWithInput(argv, "", Environment());
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path work_;
  int tasks_ = 0;
};

TEST_F(VirtualDrives, IsoOnSecondDriveListsDiffsAndUnmounts) {
  const fs::path tree = MakeTree();
  Run({"7z", "a", "-bd", "-bso0", (tree / "inner.zip").string(), (tree / "sub").string()});
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const fs::path extracted = work_ / "osirrox";
  Run({"osirrox", "-indev", iso.string(), "-extract", "/", extracted.string()});

  const RunOutcome count = Ztcmd({"setvdnum", "2"});
  ASSERT_EQ(count.exitCode, 0) << count.out;
  const std::string letters = Letters();
  ASSERT_EQ(letters.size(), 2u) << Ztcmd({"listvd"}).out;
  const char second = letters[1];

  const RunOutcome mounted = Ztcmd({"mount", iso.string(), std::string(1, second) + ":"});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
  EXPECT_NE(mounted.out.find("Mount successfully."), std::string::npos);
  const RunOutcome listed = Ztcmd({"listvd"});
  EXPECT_NE(listed.out.find(std::string("Drive [") + letters[0] + ":] <No media>\r\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(std::string("Drive [") + second + ":] " + iso.string() + "\r\n"), std::string::npos)
      << listed.out;
  ExpectSameTree(extracted, DriveFolder(second));
  EXPECT_EQ(ModifiedSeconds(DriveFolder(second) / "sub" / "a.txt"), ModifiedSeconds(tree / "sub" / "a.txt"));

  // An image on a virtual drive cannot go onto another: the service would read it from itself.
  const RunOutcome nested = Ztcmd({"mount", (DriveFolder(second) / "inner.zip").string(), std::string(1, letters[0]) + ":"});
  EXPECT_EQ(nested.exitCode, 255) << nested.out;
  EXPECT_NE(nested.out.find("A file on a virtual drive cannot be mounted; copy it to another folder first:\r\n" +
                            (DriveFolder(second) / "inner.zip").string() + "\r\nMount failed."),
            std::string::npos)
      << nested.out;
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + second + ":] " + iso.string()), std::string::npos)
      << "the service still answers";

  const RunOutcome unmounted = Ztcmd({"unmount", std::string(1, second) + ":"});
  EXPECT_EQ(unmounted.exitCode, 0) << unmounted.out;
  EXPECT_FALSE(IsMounted(DriveFolder(second)));
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + second + ":] <No media>"), std::string::npos);

  const RunOutcome notVirtual = Ztcmd({"unmount", "C:"});
  EXPECT_EQ(notVirtual.exitCode, 255);
  EXPECT_NE(notVirtual.out.find("Drive[C:] is not a virtual drive created by Velmorabinder.\r\nUnmount failed."),
            std::string::npos)
      << notVirtual.out;
  ASSERT_EQ(Ztcmd({"mount", iso.string(), std::string(1, letters[0]) + ":"}).exitCode, 0);
  const RunOutcome all = Ztcmd({"unmount", "all"});
  EXPECT_EQ(all.exitCode, 0) << all.out;
  EXPECT_FALSE(IsMounted(DriveFolder(letters[0])));
  EXPECT_EQ(Ztcmd({"mount", (work_ / "missing.iso").string(), std::string(1, letters[0]) + ":"}).exitCode, 255);
}

// A path that is not valid UTF-8 mounts the image it names, not the one a lossy decoding of its
// name (U+FFFD) would find beside it; so does a path holding a backslash, a control character or
// characters FAT forbids. The drive list shows the path's own bytes.
TEST_F(VirtualDrives, AnImageNamedWithAnyBytesIsTheOneMounted) {
  const fs::path src = work_ / "src";
  fs::create_directories(src);
  testsupport::WriteFileBytes(src / "chosen.txt", "chosen\n");
  testsupport::WriteFileBytes(src / "decoy.txt", "decoy\n");
  const fs::path decoy = work_ / "m\xEF\xBF\xBD.zip";
  Run({"7z", "a", "-tzip", "-bd", "-bso0", decoy.string(), (src / "decoy.txt").string()});
  const std::string letters = Letters();
  ASSERT_FALSE(letters.empty());
  const std::string drive = std::string(1, letters[0]) + ":";
  for (const char* name : {"m\xE9.zip", "x\\y.zip", "ctl\x01x.zip", "p|q<r>:s*t?.zip"}) {
    SCOPED_TRACE(name);
    const fs::path chosen = work_ / name;
    Run({"7z", "a", "-tzip", "-bd", "-bso0", chosen.string(), (src / "chosen.txt").string()});
    const RunOutcome mounted = Ztcmd({"mount", chosen.string(), drive});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.out << mounted.err;
    EXPECT_TRUE(fs::exists(DriveFolder(letters[0]) / "chosen.txt"));
    EXPECT_FALSE(fs::exists(DriveFolder(letters[0]) / "decoy.txt"));
    const RunOutcome listed = Ztcmd({"listvd"});
    EXPECT_NE(listed.out.find("] " + chosen.string() + "\r\n"), std::string::npos) << listed.out;
    EXPECT_EQ(Ztcmd({"unmount", drive}).exitCode, 0);
  }
}

// Images whose own file names are hostile (bytes that are not UTF-8, a backslash, a control
// character, characters FAT forbids), each beside a decoy named as the name would wrongly be
// read, and holding entries named so: the chosen image is mounted (listvd shows its path's own
// bytes), and the drive's tree is diff-equal to what 7z extracts from it (an ISO's Joliet names,
// as xorriso made them), to the tree mke2fs copied in (an ext2 volume keeps every byte) or to
// the long names put into a FAT volume.
TEST_F(VirtualDrives, ImagesNamedAndHoldingHostileNamesMountTheChosenFileExactly) {
  for (const char* tool : {"mke2fs", "mkfs.fat", "mcopy"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const std::vector<std::string> entries = {"m\xE9.txt", "x\\y.txt", "ctl\x01x.txt", "p|q<r>:s*t?.txt"};
  const fs::path tree = work_ / "hostile";
  fs::create_directories(tree / "sub");
  for (const std::string& name : entries) {
    testsupport::WriteFileBytes(tree / name, "file " + name + "\n");
    testsupport::WriteFileBytes(tree / "sub" / name, "inner " + name + "\n");
  }
  const fs::path decoyTree = work_ / "decoytree";
  fs::create_directories(decoyTree);
  testsupport::WriteFileBytes(decoyTree / "decoy.txt", "decoy\n");
  const std::string letters = Letters();
  ASSERT_FALSE(letters.empty());
  const std::string drive = std::string(1, letters[0]) + ":";
  // Each image name and the decoy a wrong reading of it would open.
  const std::vector<std::pair<std::string, std::string>> names = {{"m\xE9", "m\xEF\xBF\xBD"},
                                                                  {"x\\y", "x/y"},
                                                                  {"ctl\x01x", "ctlx"},
                                                                  {"p|q<r>:s*t?", "p_q_r__s_t_"}};
  // A FAT volume by mtools whose long names then get characters mtools never writes (a control
  // character, a backslash, characters FAT forbids), as another system's bug would leave them;
  // each stays a name Linux holds, so the drive shows it as it is. Made under plain names
  // (mtools reads a backslash in an image's path as its own syntax) and copied to each name.
  const fs::path fatSource = work_ / "fatsource";
  const fs::path fatExpected = work_ / "fatexpected";
  fs::create_directories(fatSource);
  fs::create_directories(fatExpected);
  const fs::path fatMade = work_ / "made.fat";
  const fs::path fatDecoy = work_ / "decoy.fat";
  Run({"mkfs.fat", "-C", fatMade.string(), "1440"});
  Run({"mkfs.fat", "-C", fatDecoy.string(), "1440"});
  Run({"mcopy", "-i", fatDecoy.string(), (decoyTree / "decoy.txt").string(), "::/"});
  const auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  std::string fatBytes;
  const std::vector<std::pair<std::string, std::string>> fatNames = {{"ctlAlongname.txt", "ctl\x01longname.txt"},
                                                                     {"xQylongname.txt", "x\\ylongname.txt"},
                                                                     {"pQqRrlongname.txt", "p|q<rlongname.txt"}};
  for (const auto& [written, patched] : fatNames) {
    testsupport::WriteFileBytes(fatSource / written, "fat " + written + "\n");
    testsupport::WriteFileBytes(fatExpected / patched, "fat " + written + "\n");
    Run({"mcopy", "-i", fatMade.string(), (fatSource / written).string(), "::/"});
    fatBytes = testsupport::ReadFileBytes(fatMade);
    // The differing characters all lie in the first five, which one long-name slot holds whole.
    const size_t at = fatBytes.find(utf16(written.substr(0, 5)));
    ASSERT_NE(at, std::string::npos) << written;
    fatBytes.replace(at, 10, utf16(patched.substr(0, 5)));
    testsupport::WriteFileBytes(fatMade, fatBytes);
  }
  for (const std::string kind : {"iso", "ext2", "fat"}) {
    for (const auto& [name, decoyName] : names) {
      SCOPED_TRACE(kind + " beside " + decoyName);
      const fs::path chosen = work_ / (name + "." + kind);
      const fs::path decoy = work_ / (decoyName + "." + kind);
      fs::create_directories(decoy.parent_path());
      fs::path expected = tree;
      if (kind == "iso") {
        Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", chosen.string(), tree.string()});
        Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", decoy.string(), decoyTree.string()});
        expected = work_ / ("joliet-" + std::to_string(++tasks_));
        Run({"7z", "x", "-bd", "-bso0", "-o" + expected.string(), chosen.string()});
      } else if (kind == "fat") {
        testsupport::WriteFileBytes(chosen, fatBytes);
        fs::copy_file(fatDecoy, decoy, fs::copy_options::overwrite_existing);
        expected = fatExpected;
      } else {
        Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree.string(), chosen.string(), "2M"});
        Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", decoyTree.string(), decoy.string(), "2M"});
      }
      const RunOutcome mounted = Ztcmd({"mount", chosen.string(), drive});
      ASSERT_EQ(mounted.exitCode, 0) << mounted.out << mounted.err;
      const RunOutcome listed = Ztcmd({"listvd"});
      EXPECT_NE(listed.out.find("] " + chosen.string() + "\r\n"), std::string::npos) << listed.out;
      EXPECT_FALSE(fs::exists(DriveFolder(letters[0]) / "decoy.txt"));
      const auto diff = testsupport::RunTool({"diff", "-r", "-x", "lost+found", expected.string(), DriveFolder(letters[0]).string()});
      EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
      EXPECT_EQ(Ztcmd({"unmount", drive}).exitCode, 0);
      fs::remove(chosen);
      fs::remove(decoy);
    }
  }
}

// A zip made by Python's zipfile holding hostile entry names (a control character, a backslash,
// "..", an absolute name, bytes that are not UTF-8 though marked so, names differing only by
// case, and two names that end as one path): mounted, listvd shows it, and every entry is served
// inside the drive's folder under the name a reader of the zip shows, with its own bytes; of the
// two that end as one path, the later is served, as `unzip -o` leaves it, and nothing is named.
TEST_F(VirtualDrives, AZipOfHostileEntryNamesIsServedUnderFaithfulNames) {
  const fs::path zip = work_ / "hostile.zip";
  const std::vector<testsupport::HostileZipEntry> entries = testsupport::HostileZipEntries(true);
  const auto made = testsupport::MakeHostileZip(zip, entries);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const std::string letters = Letters();
  ASSERT_FALSE(letters.empty());
  const std::string drive = std::string(1, letters[0]) + ":";
  const RunOutcome mounted = Ztcmd({"mount", zip.string(), drive});
  EXPECT_EQ(mounted.exitCode, 0) << mounted.out << mounted.err;
  EXPECT_NE(mounted.out.find("Mount successfully."), std::string::npos) << mounted.out;
  EXPECT_EQ(mounted.out.find("Not listed"), std::string::npos) << mounted.out;
  const RunOutcome listed = Ztcmd({"listvd"});
  EXPECT_NE(listed.out.find("] " + zip.string() + "\r\n"), std::string::npos) << listed.out;
  // The later of the entries that end as one path takes it.
  testsupport::TreeContents expected;
  for (const testsupport::HostileZipEntry& entry : entries) {
    expected[entry.shownAs] = testsupport::HostileZipBytes(entry);
    for (size_t slash = entry.shownAs.find('/'); slash != std::string::npos; slash = entry.shownAs.find('/', slash + 1)) {
      expected[entry.shownAs.substr(0, slash)] = "<dir>";
    }
  }
  EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(DriveFolder(letters[0])), expected), "");
  // Nothing lands beside the drive's folder or its work folder.
  EXPECT_FALSE(fs::exists(Folder() / "drives" / "up.txt"));
  EXPECT_FALSE(fs::exists(work_ / "up.txt"));
  EXPECT_EQ(Ztcmd({"unmount", drive}).exitCode, 0);
}

TEST_F(VirtualDrives, ContainersArchivesAndDiskImagesShowTheToolsFiles) {
  const fs::path tree = MakeTree();
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const fs::path isoFiles = work_ / "iso-files";
  Run({"osirrox", "-indev", iso.string(), "-extract", "/", isoFiles.string()});

  const fs::path daa = work_ / "t.daa";
  ASSERT_EQ(Ztcmd({"convert", iso.string(), "-o", daa.string()}).exitCode, 0);
  const fs::path xdi = work_ / "t.xdi";
  const RunOutcome locked = Ztcmd({"convert", iso.string(), "-o", xdi.string(), "-setpassword", "Pw1"});
  ASSERT_EQ(locked.exitCode, 0) << locked.out;

  const fs::path zip = work_ / "t.zip";
  Run({"7z", "a", "-bd", "-bso0", zip.string(), (tree / "big.bin").string(), (tree / "sub").string()});
  const fs::path zipFiles = work_ / "zip-files";
  Run({"7z", "x", "-bd", "-bso0", "-o" + zipFiles.string(), zip.string()});

  const fs::path fat = work_ / "f.img";
  Run({"mkfs.fat", "-C", fat.string(), "4096"});
  Run({"mcopy", "-s", "-i", fat.string(), (tree / "big.bin").string(), (tree / "sub").string(), "::/"});
  const fs::path fatFiles = work_ / "fat-files";
  fs::create_directory(fatFiles);
  Run({"mcopy", "-s", "-n", "-i", fat.string(), "::/big.bin", "::/sub", fatFiles.string()});

  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const std::string drive = std::string(1, letters[0]) + ":";
  const struct {
    fs::path image;
    std::vector<std::string> extra;
    fs::path expected;
  } cases[] = {
      {daa, {}, isoFiles},
      {xdi, {"-password", "Pw1"}, isoFiles},
      {zip, {}, zipFiles},
      {fat, {}, fatFiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.filename().string());
    std::vector<std::string> args = {"mount", c.image.string(), drive};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunOutcome mounted = Ztcmd(args);
    ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
    ExpectSameTree(c.expected, DriveFolder(letters[0]));
    // Each file shows its own date, as "list" does (the disk image's files were copied now).
    if (c.image != fat) {
      EXPECT_EQ(ModifiedSeconds(DriveFolder(letters[0]) / "big.bin"), ModifiedSeconds(tree / "big.bin"));
    }
  }
  const RunOutcome wrong = Ztcmd({"mount", xdi.string(), drive, "-password", "nope"});
  EXPECT_EQ(wrong.exitCode, 255) << wrong.out;
}

TEST_F(VirtualDrives, AutomountPutsTheStoredImagesBackAndForgetsAMissingOne) {
  const fs::path tree = MakeTree();
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const fs::path extracted = work_ / "osirrox";
  Run({"osirrox", "-indev", iso.string(), "-extract", "/", extracted.string()});
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", (temp_.path() / "config").string());
  ASSERT_TRUE(KeepDrivesAcrossStarts(2));
  ASSERT_TRUE(RegSetString(u"ImageName1", std::u16string(iso.u16string()), kDriveKey));

  const RunOutcome first = Ztcmd({"automount"});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  const std::string letters = Letters();
  ASSERT_EQ(letters.size(), 2u);
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letters[1] + ":] " + iso.string()), std::string::npos);
  ExpectSameTree(extracted, DriveFolder(letters[1]));

  ASSERT_TRUE(RegSetString(u"ImageName1", u"/nowhere/gone.iso", kDriveKey));
  EXPECT_EQ(Ztcmd({"automount"}).exitCode, 0);
  EXPECT_EQ(RegGetString(u"ImageName1", kDriveKey).value_or(u"?"), u"");
  EXPECT_FALSE(IsMounted(DriveFolder(letters[1])));

  // An image put back without a folder its reader could not read is back only in part: the run
  // names it and fails.
  const fs::path damaged = work_ / "damaged.iso";
  fs::create_directories(work_ / "damaged" / "BROKEN");
  testsupport::WriteFileBytes(work_ / "damaged" / "BROKEN" / "lost.txt", "lost\n");
  testsupport::WriteFileBytes(work_ / "damaged" / "top.txt", "top\n");
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", damaged.string(), (work_ / "damaged").string()});
  Run({"python3", std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_iso_folder.py", damaged.string(), "BROKEN"});
  ASSERT_TRUE(RegSetString(u"ImageName1", std::u16string(damaged.u16string()), kDriveKey));
  const RunOutcome partial = Ztcmd({"automount"});
  EXPECT_EQ(partial.exitCode, 255) << partial.out;
  EXPECT_NE(partial.out.find("The stored image was mounted without the entries named:\r\n" + damaged.string()),
            std::string::npos)
      << partial.out;
}

// The states the service goes through, through the real ztcmd: every answer tells the truth
// promptly, and the mount table shows what the answers say.
TEST_F(VirtualDrives, UnmountWithAFileHeldOpenAnswersAtOnceAndTheFileStaysReadable) {
  const fs::path tree = MakeTree();
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const std::string letter = SetDriveCount(1);
  ASSERT_EQ(letter.size(), 1u);
  ASSERT_EQ(Ztcmd({"mount", iso.string(), letter + ":"}).exitCode, 0);

  const int held = ::open((DriveFolder(letter[0]) / "sub" / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const RunOutcome unmounted = Ztcmd({"unmount", letter + ":"});
  EXPECT_EQ(unmounted.exitCode, 0) << unmounted.out;
  EXPECT_NE(unmounted.out.find("Unmount successfully."), std::string::npos) << unmounted.out;
  EXPECT_TRUE(DriveMounts().empty()) << "the folder is free at once";
  // The others are not held up, and the drive says it is empty.
  const RunOutcome listed = Ztcmd({"listvd"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.out.find("Drive [" + letter + ":] <No media>"), std::string::npos) << listed.out;
  // What was open goes on reading until it is closed.
  char bytes[8] = {};
  EXPECT_EQ(::pread(held, bytes, sizeof(bytes), 0), 2);
  EXPECT_EQ(std::string(bytes, 2), "a\n");
  ::close(held);
  ASSERT_EQ(Ztcmd({"mount", iso.string(), letter + ":"}).exitCode, 0) << "the drive takes an image again";
  ExpectSameTree(tree, DriveFolder(letter[0]));
}

TEST_F(VirtualDrives, DrivesTakeDistinctLettersAndAFolderCarriesOneMount) {
  const fs::path tree = MakeTree();
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const fs::path zip = work_ / "t.zip";
  Run({"7z", "a", "-bd", "-bso0", zip.string(), (tree / "big.bin").string(), (tree / "sub").string()});
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());

  const auto distinct = [](std::string letters) {
    std::sort(letters.begin(), letters.end());
    return std::adjacent_find(letters.begin(), letters.end()) == letters.end();
  };
  ASSERT_EQ(Ztcmd({"setvdnum", "0"}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"setvdnum", "5"}).exitCode, 0);
  const std::string five = Letters();
  EXPECT_EQ(five.size(), 5u);
  EXPECT_TRUE(distinct(five)) << five;
  // Settings that ask for one letter twice still give every drive its own.
  ASSERT_EQ(Ztcmd({"setvdnum", "0"}).exitCode, 0);
  ASSERT_TRUE(RegSetString(u"DriveLetter", u"KKA", kDriveKey));
  const std::string letters = SetDriveCount(3);
  ASSERT_EQ(letters.size(), 3u);
  EXPECT_EQ(letters[0], 'K');
  EXPECT_TRUE(distinct(letters)) << letters;

  ASSERT_TRUE(KeepDrivesAcrossStarts(3));
  ASSERT_TRUE(RegSetString(u"ImageName0", std::u16string(iso.u16string()), kDriveKey));
  ASSERT_TRUE(RegSetString(u"ImageName1", std::u16string(zip.u16string()), kDriveKey));
  ASSERT_EQ(Ztcmd({"automount"}).exitCode, 0);
  std::vector<std::string> mounts = DriveMounts();
  std::sort(mounts.begin(), mounts.end());
  std::vector<std::string> wanted = {DriveFolder(letters[0]).string(), DriveFolder(letters[1]).string()};
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(mounts, wanted);
  ExpectSameTree(tree, DriveFolder(letters[0]));

  // Something else on a drive's folder is left alone, and the drive refuses to go over it.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can put another mount on a drive's folder";
  const char third = letters[2];
  fs::create_directories(DriveFolder(third));
  Run({"mount", "-t", "tmpfs", "-o", "size=1m", "vbtest", DriveFolder(third).string()});
  const RunOutcome over = Ztcmd({"mount", iso.string(), std::string(1, third) + ":"});
  EXPECT_EQ(over.exitCode, 255) << over.out;
  EXPECT_EQ(testsupport::MountPointsUnder(DriveFolder(third)).size(), 1u);
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + third + ":] <No media>"), std::string::npos);
}

TEST_F(VirtualDrives, EncryptedItemsAskForThePasswordBeforeTheyMount) {
  const fs::path tree = MakeTree();
  const fs::path plain = work_ / "plain.zip";
  Run({"7z", "a", "-bd", "-bso0", plain.string(), (tree / "sub").string()});
  const std::string letter = SetDriveCount(1);
  ASSERT_EQ(letter.size(), 1u);
  const struct {
    const char* name;
    std::vector<std::string> options;  // 7z's: the names stay readable
  } archives[] = {
      {"items.7z", {"-pSecret"}},
      {"crypto.zip", {"-tzip", "-pSecret"}},
      {"aes.zip", {"-tzip", "-pSecret", "-mem=AES256"}},
  };
  const fs::path plainFiles = Extracted7z(plain);
  for (const auto& a : archives) {
    SCOPED_TRACE(a.name);
    const fs::path archive = work_ / a.name;
    std::vector<std::string> argv = {"7z", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), a.options.begin(), a.options.end());
    argv.insert(argv.end(), {archive.string(), (tree / "big.bin").string(), (tree / "sub").string()});
    Run(argv);
    const fs::path expected = Extracted7z(archive, "Secret");
    ASSERT_EQ(Ztcmd({"mount", plain.string(), letter + ":"}).exitCode, 0);

    // A wrong password, then giving up: refused, and the drive keeps what it held.
    const RunOutcome wrong = RunWithInput({kZtcmd, "mount", archive.string(), letter + ":"}, "nope\nn\n", Environment());
    EXPECT_EQ(wrong.exitCode, 255) << wrong.out;
    EXPECT_NE(wrong.out.find("Please input password:"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("Password wrong! Do you want to try again?"), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("Mount failed."), std::string::npos) << wrong.out;
    ExpectHolds(letter[0], plain, plainFiles);

    // A wrong one, another try, the right one: every file reads as 7z extracts it.
    const RunOutcome right = RunWithInput({kZtcmd, "mount", archive.string(), letter + ":"}, "nope\ny\nSecret\n", Environment());
    EXPECT_EQ(right.exitCode, 0) << right.out;
    ExpectHolds(letter[0], archive, expected);
    const auto cmp = testsupport::RunTool({"cmp", (expected / "big.bin").string(), (DriveFolder(letter[0]) / "big.bin").string()});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
  }
}

// An archive made in two steps with two passwords: big.bin with ONE, sub's files with TWO (a zip
// by zip -P, each item encrypted alone; a 7z, compressed or stored, whose second step is a block
// of its own). The mount asks for the password the files still need, as convert does: given,
// every file reads as the tree holds it; at the end of the input the drive leaves out the files
// no password given opens and names them, and the run fails. A file the drive shows never fails
// for want of its password.
TEST_F(VirtualDrives, FilesOfASecondPasswordAskForItBeforeTheyMount) {
  if (!testsupport::ToolAvailable("zip") || !testsupport::ToolAvailable("python3")) GTEST_SKIP() << "zip or python3 missing";
  const fs::path tree = MakeTree();
  const fs::path zip = work_ / "two.zip";
  // ZipCrypto's one-byte check lets about one wrong password in 256 through to the data; the zip
  // is made again until ONE fails sub/a.txt's check, as Python's zipfile reads it.
  const std::string checked =
      "import sys, zipfile\n"
      "try:\n"
      "    zipfile.ZipFile(sys.argv[1]).read('sub/a.txt', pwd=b'ONE')\n"
      "except RuntimeError:\n"
      "    sys.exit(0)\n"
      "except Exception:\n"
      "    pass\n"
      "sys.exit(1)\n";
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 8) << "ONE keeps passing the check of sub/a.txt";
    fs::remove(zip);
    Run({"sh", "-c", "cd \"$0\" && zip -q -P ONE \"$1\" big.bin && zip -q -r -P TWO \"$1\" sub", tree.string(), zip.string()});
    if (testsupport::RunTool({"python3", "-c", checked, zip.string()}).exitCode == 0) break;
  }
  // A 7z's block of another password fails to decode, or, stored, fails its CRC alone.
  const fs::path sevenZip = work_ / "two.7z";
  const fs::path stored = work_ / "stored.7z";
  for (const auto& [archive, method] : {std::pair{sevenZip, "-mx5"}, std::pair{stored, "-mx0"}}) {
    Run({"sh", "-c", "cd \"$0\" && 7z a -bd -bso0 $2 -pONE \"$1\" big.bin && 7z a -bd -bso0 $2 -pTWO \"$1\" sub",
         tree.string(), archive.string(), method});
  }
  // What the first password opens alone: the tree without the one file of TWO with data.
  const fs::path firstOnly = work_ / "first-only";
  fs::copy(tree, firstOnly, fs::copy_options::recursive);
  fs::remove(firstOnly / "sub" / "a.txt");

  const std::string letter = SetDriveCount(1);
  ASSERT_EQ(letter.size(), 1u);
  const struct {
    const char* how;
    std::vector<std::string> options;
    std::string input;
    bool all;
  } runs[] = {
      {"ONE, y, TWO", {}, "ONE\ny\nTWO\n", true},
      {"-password ONE, y, TWO", {"-password", "ONE"}, "y\nTWO\n", true},
      {"ONE, then the input ends", {}, "ONE\n", false},
      {"ONE, n", {}, "ONE\nn\n", false},
  };
  for (const fs::path& archive : {zip, sevenZip, stored}) {
    for (const auto& run : runs) {
      SCOPED_TRACE(archive.filename().string() + ": " + run.how);
      std::vector<std::string> argv{kZtcmd, "mount", archive.string(), letter + ":"};
      argv.insert(argv.end(), run.options.begin(), run.options.end());
      const RunOutcome mounted = RunWithInput(argv, run.input, Environment());
      EXPECT_NE(mounted.out.find("Password wrong! Do you want to try again?"), std::string::npos) << mounted.out;
      if (run.all) {
        EXPECT_EQ(mounted.exitCode, 0) << mounted.out;
        ExpectSameTree(tree, DriveFolder(letter[0]));
      } else {
        EXPECT_EQ(mounted.exitCode, 255) << mounted.out;
        EXPECT_NE(mounted.out.find("Not listed: sub/a.txt"), std::string::npos) << mounted.out;
        ExpectSameTree(firstOnly, DriveFolder(letter[0]));
      }
    }
  }
}

TEST_F(VirtualDrives, AutomountPutsBackWhatWasMountedAndUnmountingForgetsIt) {
  const fs::path tree = MakeTree();
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  ASSERT_TRUE(KeepDrivesAcrossStarts(2));
  const std::string letters = SetDriveCount(2);
  ASSERT_EQ(letters.size(), 2u);

  // From a relative path: the stored one is whole.
  const std::string second = std::string(1, letters[1]) + ":";
  ASSERT_EQ(RunWithInput({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" mount t.iso \"$3\"", "sh", work_.string(), kZtcmd, second},
                         "", Environment())
                .exitCode,
            0);
  EXPECT_EQ(RegGetString(u"ImageName1", kDriveKey).value_or(u""), iso.u16string());
  // The service ends (as at logout) and takes the drives with it; automount puts the image back.
  StopService();
  ASSERT_TRUE(DriveMounts().empty());
  ASSERT_EQ(Ztcmd({"automount"}).exitCode, 0);
  ExpectHolds(letters[1], iso, tree);

  ASSERT_EQ(Ztcmd({"unmount", second}).exitCode, 0);
  EXPECT_EQ(RegGetString(u"ImageName1", kDriveKey).value_or(u"?"), u"");
  ASSERT_EQ(Ztcmd({"mount", iso.string(), std::string(1, letters[0]) + ":"}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"unmount", "all"}).exitCode, 0);
  EXPECT_EQ(RegGetString(u"ImageName0", kDriveKey).value_or(u"?"), u"");
  ASSERT_EQ(Ztcmd({"automount"}).exitCode, 0);
  EXPECT_TRUE(DriveMounts().empty()) << "what the user unmounted stays unmounted";
}

TEST_F(VirtualDrives, AKilledServiceLeavesNoMountBehind) {
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "long.txt", std::string(24 << 20, 'x'));
  const fs::path zip = work_ / "t.zip";
  Run({"7z", "a", "-bd", "-bso0", "-tzip", zip.string(), (tree / "long.txt").string()});
  const std::string letters = SetDriveCount(2);
  ASSERT_EQ(letters.size(), 2u);
  const std::string first = std::string(1, letters[0]) + ":";
  ASSERT_EQ(Ztcmd({"mount", zip.string(), first}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", zip.string(), std::string(1, letters[1]) + ":"}).exitCode, 0);
  ASSERT_EQ(DriveMounts().size(), 2u);

  // Killed while a program reads from a drive: the reader gets an error, not a hang.
  const int reader = ::open((DriveFolder(letters[0]) / "long.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char byte = 0;
  ASSERT_EQ(::pread(reader, &byte, 1, 0), 1);
  ASSERT_EQ(::kill(ServicePid(), SIGKILL), 0);
  std::vector<char> rest(1 << 20);
  EXPECT_LT(::pread(reader, rest.data(), rest.size(), 20 << 20), 0);
  ::close(reader);
  ASSERT_EQ(DriveMounts().size(), 2u) << "the dead mounts are there until the service comes back";

  // The next command starts a service, which clears what the dead one left.
  const RunOutcome listed = Ztcmd({"listvd"});
  EXPECT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_TRUE(DriveMounts().empty());
  EXPECT_EQ(Ztcmd({"unmount", "all"}).exitCode, 0);
  EXPECT_TRUE(DriveMounts().empty());
  ASSERT_EQ(Ztcmd({"mount", zip.string(), first}).exitCode, 0);
  ExpectSameTree(tree, DriveFolder(letters[0]));
}

TEST_F(VirtualDrives, AFailedMountLeavesTheDriveAsItWas) {
  const fs::path tree = MakeTree();
  const fs::path zip = work_ / "t.zip";
  Run({"7z", "a", "-bd", "-bso0", zip.string(), (tree / "big.bin").string(), (tree / "sub").string()});
  const fs::path zipFiles = Extracted7z(zip);
  testsupport::WriteFileBytes(work_ / "junk.iso", testsupport::MakeFileContents("junk", 100000));
  // A zip whose path does not fit the request's field.
  fs::path deep = work_;
  while (deep.string().size() < 1100) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  fs::copy_file(zip, deep / "far.zip");
  const std::string letter = SetDriveCount(1);
  ASSERT_EQ(letter.size(), 1u);
  ASSERT_EQ(Ztcmd({"mount", zip.string(), letter + ":"}).exitCode, 0);
  const struct {
    fs::path image;
    const char* says;
  } cases[] = {
      {work_ / "junk.iso", "The archive is invalid or unsupported."},
      {work_ / "missing.iso", "No such file or directory\r\nMount failed."},
      {"/dev/zero", "/dev/zero: The archive is invalid or unsupported.\r\nMount failed."},
      {deep / "far.zip", "The path is too long for the virtual drive:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.filename().string());
    const RunOutcome failed = Ztcmd({"mount", c.image.string(), letter + ":"});
    EXPECT_EQ(failed.exitCode, 255) << failed.out;
    EXPECT_NE(failed.out.find(c.says), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("Mount failed."), std::string::npos) << failed.out;
    ExpectHolds(letter[0], zip, zipFiles);
    EXPECT_EQ(DriveMounts().size(), 1u);
  }
}

// A stopped service: more clients than its queue holds all end by their deadline (which the
// environment shortens here) with the failure, and what they were told failed did not happen
// once the service runs again.
TEST_F(VirtualDrives, AStoppedServiceFailsEveryClientAndDoesNothingItWasAsked) {
  ASSERT_EQ(Ztcmd({"setvdnum", "2"}).exitCode, 0);
  const fs::path iso = work_ / "t.iso";
  fs::create_directories(work_ / "tree");
  testsupport::WriteFileBytes(work_ / "tree" / "a.txt", "a\n");
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), (work_ / "tree").string()});
  const std::string letters = Letters();
  ASSERT_EQ(letters.size(), 2u);
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  ASSERT_EQ(::kill(service, SIGSTOP), 0);

  std::vector<std::string> environment = Environment();
  environment.push_back("VELMORABINDER_DRIVES_WAIT_MS=700");
  // The changes first, while the service's queue still takes their requests; automount, which
  // reaches no drive, fails as they do.
  const std::vector<std::vector<std::string>> changes = {
      {kZtcmd, "setvdnum", "5"},
      {kZtcmd, "mount", iso.string(), std::string(1, letters[0]) + ":"},
      {kZtcmd, "unmount", "all"},
      {kZtcmd, "automount"},
  };
  const auto started = std::chrono::steady_clock::now();
  for (const RunOutcome& outcome : RunAllWithoutInput(changes, environment, 4)) {
    EXPECT_EQ(outcome.exitCode, 255) << outcome.out;
    EXPECT_NE(outcome.out.find("Failed to send message to the virtual drive."), std::string::npos) << outcome.out;
  }
  // Each waits its 700 ms a step, a few steps: far from the 5 s the service is given by default.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const std::vector<std::vector<std::string>> listings(20, std::vector<std::string>{kZtcmd, "listvd"});
  for (const RunOutcome& outcome : RunAllWithoutInput(listings, environment, 20)) {
    EXPECT_EQ(outcome.exitCode, 255) << outcome.out;
    EXPECT_NE(outcome.out.find("Failed to send message to the virtual drive."), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("<No virtual drive>"), std::string::npos) << outcome.out;
  }
  ASSERT_EQ(::kill(service, SIGCONT), 0);
  EXPECT_EQ(Letters(), letters) << "the number of drives that failed was not set";
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letters[0] + ":] <No media>"), std::string::npos)
      << "the mount that failed did not happen";
  EXPECT_TRUE(DriveMounts().empty());
  EXPECT_EQ(ServicePid(), service) << "the same service answers again";
}

// A service that starts puts the stored images back before it answers anyone, and keeps the
// number of drives the user last set. Four drives hold stored images (an ISO, a zip, an ISO,
// and a slow one: an image of a few hundred megabytes packed with bzip2, which takes the
// service a while to open) and a fifth none, with the Automount option on; the settings' wanted
// number is 1. The service is killed and started again as the login's autostart entry starts
// it, while twenty clients ask at once: fourteen list the drives, six mount an image on the
// fifth, two of them each of three images. The clients are told to wait for an answer a shorter time than the
// slow image takes (1 s), so that each must be kept waiting while the service works instead of
// failing. Every listing shows the four images on their drives; afterwards the fifth holds one
// of the images the clients mounted, the one stored for it, and nothing stored was lost; the
// next start puts back the one stored. VB_SERVICE_START_RUNS sets the number of runs (2 by
// default).
TEST_F(VirtualDrives, AStartingServiceAnswersOnlyWithTheStoredImagesBack) {
  const fs::path tree = MakeTree();
  const fs::path first = work_ / "first.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", first.string(), tree.string()});
  const fs::path second = work_ / "second.zip";
  Run({"7z", "a", "-bd", "-bso0", second.string(), (tree / "sub").string()});
  const fs::path third = work_ / "third.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", third.string(), (tree / "sub").string()});
  // What the clients mount on the fifth drive: three images, each its own.
  const fs::path asked[] = {work_ / "asked.iso", work_ / "asked2.iso", work_ / "asked3.zip"};
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", asked[0].string(), (tree / "sub" / "deeper").string()});
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", asked[1].string(), (tree / "sub").string()});
  Run({"7z", "a", "-bd", "-bso0", asked[2].string(), (tree / "sub" / "a.txt").string()});
  // The slow one: its zeros pack to almost nothing, and unpack at the pace of any other bytes.
  const fs::path bulky = work_ / "bulky";
  fs::create_directories(bulky);
  testsupport::WriteFileBytes(bulky / "marker.txt", "slow\n");
  Run({"truncate", "-s", "400M", (bulky / "zeros.bin").string()});
  const fs::path slowIso = work_ / "slow.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", slowIso.string(), bulky.string()});
  fs::remove_all(bulky);
  Run({"bzip2", "-1", slowIso.string()});
  const fs::path slow = work_ / "slow.iso.bz2";
  ASSERT_TRUE(fs::exists(slow));

  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  ASSERT_TRUE(KeepDrivesAcrossStarts(1));
  const std::string letters = SetDriveCount(5);
  ASSERT_EQ(letters.size(), 5u);
  const fs::path images[] = {first, second, third, slow};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Ztcmd({"mount", images[i].string(), std::string(1, letters[static_cast<size_t>(i)]) + ":"}).exitCode, 0);
  }
  const auto caption = [&](int i, const fs::path& image) {
    return std::string("Drive [") + letters[static_cast<size_t>(i)] + ":] " + image.string() + "\r\n";
  };
  const std::string fifth = std::string(1, letters[4]) + ":";
  std::vector<std::vector<std::string>> clients(14, std::vector<std::string>{kZtcmd, "listvd"});
  for (int twice = 0; twice < 2; ++twice) {
    for (const fs::path& image : asked) clients.push_back({kZtcmd, "mount", image.string(), fifth});
  }
  std::vector<std::string> impatient = Environment();
  impatient.push_back("VELMORABINDER_DRIVES_WAIT_MS=1000");

  const char* configured = std::getenv("VB_SERVICE_START_RUNS");
  const int runs = configured != nullptr && std::atoi(configured) > 0 ? std::atoi(configured) : 2;
  pid_t autostarted = -1;  // the service this test started, while it may still run
  for (int run = 0; run < runs && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    ASSERT_EQ(Ztcmd({"unmount", fifth}).exitCode, 0);
    const pid_t old = ServicePid();
    ASSERT_GT(old, 0);
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    if (old == autostarted) ::waitpid(old, nullptr, 0);
    // Gone when its socket no longer answers; its folders keep their dead mounts.
    for (int i = 0; i < 500 && ServicePid() == old; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(ServicePid(), old);

    autostarted = StartDetached({kBinDir + "/velmorabinder-drives"}, Environment());
    ASSERT_GT(autostarted, 0);
    const std::vector<RunOutcome> outcomes = RunAllWithoutInput(clients, impatient, 20);
    // One a client started may serve instead; this one then left at once.
    if (::waitpid(autostarted, nullptr, WNOHANG) == autostarted) autostarted = -1;
    for (size_t c = 0; c < outcomes.size(); ++c) {
      SCOPED_TRACE("client " + std::to_string(c) + ": " + clients[c][1]);
      EXPECT_EQ(outcomes[c].exitCode, 0) << outcomes[c].out;
      if (clients[c][1] != "listvd") continue;
      for (int i = 0; i < 4; ++i) EXPECT_NE(outcomes[c].out.find(caption(i, images[i])), std::string::npos) << outcomes[c].out;
    }
    const std::string listed = Ztcmd({"listvd"}).out;
    EXPECT_EQ(Letters(), letters) << "the number of drives the user set";
    for (int i = 0; i < 4; ++i) EXPECT_NE(listed.find(caption(i, images[i])), std::string::npos) << listed;
    // The stored image follows the mount that came last, whatever order the replies took.
    const fs::path storedFifth = RegGetString(u"ImageName4", kDriveKey).value_or(u"");
    EXPECT_NE(std::find(std::begin(asked), std::end(asked), storedFifth), std::end(asked)) << storedFifth;
    EXPECT_NE(listed.find(caption(4, storedFifth)), std::string::npos) << "stored " << storedFifth << "\n" << listed;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(RegGetString(u"ImageName" + platform::U16(std::to_string(i)), kDriveKey).value_or(u""), images[i].u16string());
    }
    EXPECT_EQ(DriveMounts().size(), 5u);
  }
  // The next start puts back what is stored for the fifth drive.
  const fs::path storedFifth = RegGetString(u"ImageName4", kDriveKey).value_or(u"");
  StopService();
  if (autostarted > 0) ::waitpid(autostarted, nullptr, 0);
  EXPECT_NE(Ztcmd({"listvd"}).out.find(caption(4, storedFifth)), std::string::npos) << storedFifth;
  ExpectSameTree(tree, DriveFolder(letters[0]));
  EXPECT_TRUE(fs::exists(DriveFolder(letters[3]) / "marker.txt"));

  // The user's automount sets the settings' one drive: the images of the others stay stored,
  // and come back with their drives.
  ASSERT_EQ(Ztcmd({"automount"}).exitCode, 0);
  EXPECT_EQ(Letters().size(), 1u);
  ASSERT_EQ(Ztcmd({"setvdnum", "5"}).exitCode, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(RegGetString(u"ImageName" + platform::U16(std::to_string(i)), kDriveKey).value_or(u""), images[i].u16string());
  }
  ASSERT_TRUE(RegSetDword(u"DiskCount", 5, kDriveKey));
  ASSERT_EQ(Ztcmd({"automount"}).exitCode, 0);
  const std::string back = Ztcmd({"listvd"}).out;
  for (int i = 0; i < 4; ++i) EXPECT_NE(back.find(caption(i, images[i])), std::string::npos) << back;
}

// Twelve programs at once mount four images (xorriso) on one drive, round after round: the image
// stored for the drive is the one it holds, whatever order the service's replies reach them in,
// and a service started again puts that one back. VB_DRIVE_MOUNT_RACE_ROUNDS sets the number of
// rounds (2 by default).
TEST_F(VirtualDrives, ConcurrentMountsOnOneDriveStoreTheImageItHolds) {
  std::vector<fs::path> images;
  for (int i = 0; i < 4; ++i) {
    const fs::path folder = work_ / ("tree" + std::to_string(i));
    fs::create_directories(folder);
    testsupport::WriteFileBytes(folder / ("f" + std::to_string(i) + ".txt"), std::to_string(i) + "\n");
    images.push_back(work_ / ("i" + std::to_string(i) + ".iso"));
    Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", images.back().string(), folder.string()});
  }
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  ASSERT_TRUE(KeepDrivesAcrossStarts(1));
  const std::string letter = SetDriveCount(1);
  ASSERT_EQ(letter.size(), 1u);
  std::vector<std::vector<std::string>> mounts;
  for (int k = 0; k < 12; ++k) mounts.push_back({kZtcmd, "mount", images[static_cast<size_t>(k) % images.size()].string(), letter + ":"});
  const auto holds = [&](const std::string& listed, const fs::path& image) {
    return listed.find("Drive [" + letter + ":] " + image.string() + "\r\n") != std::string::npos;
  };
  const char* configured = std::getenv("VB_DRIVE_MOUNT_RACE_ROUNDS");
  const int rounds = configured != nullptr && std::atoi(configured) > 0 ? std::atoi(configured) : 2;
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    for (const RunOutcome& outcome : RunAllWithoutInput(mounts, Environment(), 12)) EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
    const fs::path stored = RegGetString(u"ImageName0", kDriveKey).value_or(u"");
    const std::string listed = Ztcmd({"listvd"}).out;
    EXPECT_TRUE(holds(listed, stored)) << "stored " << stored << "\n" << listed;
  }
  const fs::path stored = RegGetString(u"ImageName0", kDriveKey).value_or(u"");
  StopService();
  EXPECT_TRUE(holds(Ztcmd({"listvd"}).out, stored)) << stored;
}

// With the Automount option on, the program's starts (a task run, a window, a file manager's
// entry) leave the drives as the user set them; the service puts the stored images back once
// when it starts, and an image nobody could give the password for stays stored.
TEST_F(VirtualDrives, ProgramStartsLeaveTheDrivesAndTheServicePutsThemBackOnce) {
  const fs::path tree = MakeTree();
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const fs::path zip = work_ / "t.zip";
  Run({"7z", "a", "-bd", "-bso0", zip.string(), (tree / "big.bin").string(), (tree / "sub").string()});
  const fs::path zipFiles = Extracted7z(zip);
  const fs::path xdi = work_ / "locked.xdi";
  ASSERT_EQ(Ztcmd({"convert", iso.string(), "-o", xdi.string(), "-setpassword", "Pw1"}).exitCode, 0);
  // What the file manager's entry extracts: an unrelated archive in a folder of its own.
  const fs::path elsewhere = temp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  Run({"7z", "a", "-bd", "-bso0", (elsewhere / "other.zip").string(), (tree / "sub").string()});

  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  const testsupport::ScopedEnv data("XDG_DATA_HOME", (temp_.path() / "data").string());
  ASSERT_TRUE(KeepDrivesAcrossStarts(3));
  ASSERT_TRUE(RegSetString(u"Install_Dir", platform::U16(kBinDir)));
  ASSERT_TRUE(SetShellIntegration(true));

  const std::string letters = SetDriveCount(5);
  ASSERT_EQ(letters.size(), 5u);
  const auto drive = [&](int i) { return std::string(1, letters[static_cast<std::size_t>(i)]) + ":"; };
  ASSERT_EQ(Ztcmd({"mount", zip.string(), drive(0)}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", iso.string(), drive(1)}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", xdi.string(), drive(2), "-password", "Pw1"}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", zip.string(), drive(4)}).exitCode, 0);

  struct DriveState {
    std::string listed;
    std::vector<std::string> mounts;
    std::vector<std::u16string> stored;
  };
  const auto state = [&] {
    DriveState now{Ztcmd({"listvd"}).out, DriveMounts(), {}};
    std::sort(now.mounts.begin(), now.mounts.end());
    for (int i = 0; i < 5; ++i) now.stored.push_back(RegGetString(u"ImageName" + platform::U16(std::to_string(i)), kDriveKey).value_or(u""));
    return now;
  };
  const DriveState before = state();
  ASSERT_EQ(before.mounts.size(), 4u) << before.listed;

  std::vector<std::string> windowEnvironment = Environment();
  windowEnvironment.insert(windowEnvironment.end(), {"QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY=",
                                                     "XDG_DATA_HOME=" + (temp_.path() / "data").string()});
  const struct {
    const char* what;
    std::function<void()> run;
  } starts[] = {
      {"a task run",
       [&] {
         const fs::path task = WriteTask({"-c NEW_SCD made.zip", "-c ADD " + (tree / "sub").string(),
                                          "-c SAVE_TO " + (work_ / "made.zip").string(), "-c EXIT"});
         const RunOutcome run = RunWithInput({kProgram, "-pf", task.string()}, "", windowEnvironment);
         EXPECT_EQ(run.exitCode, 0) << run.err;
         EXPECT_TRUE(fs::exists(work_ / "made.zip"));
       }},
      {"a window at work",
       [&] {
         const fs::path task = WriteTask(BusyTaskSteps(temp_.path()));
         const pid_t window = StartDetached({kProgram, "-pf", task.string()}, windowEnvironment);
         ASSERT_GT(window, 0);
         const fs::path control = Folder() / ("frame-" + std::to_string(window));
         for (int i = 0; i < 600 && !fs::exists(control); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
         EXPECT_TRUE(fs::exists(control)) << "the window started";
         ::kill(window, SIGTERM);
         int status = 0;
         ::waitpid(window, &status, 0);
       }},
      {"the file manager's Extract here",
       [&] {
         const fs::path script = temp_.path() / "data" / "nautilus" / "scripts" / "Velmorabinder" / "Extract here";
         ASSERT_TRUE(fs::exists(script));
         const RunOutcome run = RunWithInput({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" other.zip", "sh", elsewhere.string(),
                                              script.string()},
                                             "", windowEnvironment);
         EXPECT_EQ(run.exitCode, 0) << run.err;
         EXPECT_TRUE(fs::exists(elsewhere / "sub" / "a.txt")) << "the entry extracted";
       }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.what);
    start.run();
    const DriveState after = state();
    EXPECT_EQ(after.listed, before.listed);
    EXPECT_EQ(after.mounts, before.mounts);
    EXPECT_EQ(after.stored, before.stored);
  }
  ExpectSameTree(zipFiles, DriveFolder(letters[0]));

  // The service ends (as at logout) and a command starts another: the number of drives the
  // user last set (not the settings' wanted one, which only automount applies), the stored
  // images back, the locked one stored but not mounted (nobody was asked).
  StopService();
  ASSERT_TRUE(DriveMounts().empty());
  std::string listed;
  for (int i = 0; i < 200; ++i) {
    listed = Ztcmd({"listvd"}).out;
    if (listed.find(iso.string()) != std::string::npos && listed.find(zip.string()) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(listed.find(std::string("Drive [") + letters[0] + ":] " + zip.string() + "\r\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(std::string("Drive [") + letters[1] + ":] " + iso.string() + "\r\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(std::string("Drive [") + letters[2] + ":] <No media>\r\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(std::string("Drive [") + letters[4] + ":] " + zip.string() + "\r\n"), std::string::npos) << listed;
  EXPECT_EQ(Letters(), letters);
  EXPECT_EQ(state().stored, before.stored);
  ExpectSameTree(tree, DriveFolder(letters[1]));

  // Once: what the user takes off stays off while the service runs.
  ASSERT_EQ(Ztcmd({"unmount", drive(1)}).exitCode, 0);
  ASSERT_EQ(RunWithInput({kProgram, "-pf", WriteTask({"-c NEW_SCD again.zip", "-c EXIT"}).string()}, "", windowEnvironment).exitCode,
            0);
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letters[1] + ":] <No media>"), std::string::npos);

  // The user's automount asks for the password: at the end of the input the run fails as every
  // console question does, and the image stays stored; with the answer it is mounted.
  const RunOutcome unanswered = Ztcmd({"automount"});
  EXPECT_EQ(unanswered.exitCode, 255) << unanswered.out;
  EXPECT_NE(unanswered.out.find("Please input password:"), std::string::npos) << unanswered.out;
  EXPECT_EQ(RegGetString(u"ImageName2", kDriveKey).value_or(u""), xdi.u16string());
  // A wrong password whose retry the user declines: the image stays stored and unmounted, and
  // the run says it failed.
  const RunOutcome wrong = RunWithInput({kZtcmd, "automount"}, "wrong\nn\n", Environment());
  EXPECT_EQ(wrong.exitCode, 255) << wrong.out;
  EXPECT_NE(wrong.out.find("The stored image was not mounted:"), std::string::npos) << wrong.out;
  EXPECT_EQ(RegGetString(u"ImageName2", kDriveKey).value_or(u""), xdi.u16string());
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letters[2] + ":] <No media>"), std::string::npos);
  const RunOutcome answered = RunWithInput({kZtcmd, "automount"}, "Pw1\n", Environment());
  EXPECT_EQ(answered.exitCode, 0) << answered.out;
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letters[2] + ":] " + xdi.string()), std::string::npos);
  ASSERT_TRUE(SetShellIntegration(false));
}

// An entry of a compressed archive reads right at any offset, in any order: forward jumps,
// steps back and jumps back to the start, in a deflate zip and in a solid 7z.
TEST_F(VirtualDrives, CompressedEntriesReadRightAtAnyOffset) {
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  std::string text;
  for (uint64_t line = 0; text.size() < (12u << 20); ++line) text += "line " + std::to_string(line * 7919 % 100003) + " of the entry\n";
  testsupport::WriteFileBytes(tree / "entry.txt", text);
  for (int i = 0; i < 6; ++i) testsupport::WriteFileBytes(tree / ("f" + std::to_string(i)), testsupport::MakeFileContents("f" + std::to_string(i), 700000));
  const fs::path zip = work_ / "deflate.zip";
  Run({"7z", "a", "-bd", "-bso0", "-tzip", "-mm=Deflate", zip.string(), (tree / "entry.txt").string()});
  const fs::path solid = work_ / "solid.7z";
  std::vector<std::string> pack = {"7z", "a", "-bd", "-bso0", "-ms=on", solid.string()};
  for (const auto& file : fs::directory_iterator(tree)) pack.push_back(file.path().string());
  Run(pack);
  const std::string letters = SetDriveCount(2);
  ASSERT_EQ(letters.size(), 2u);
  ASSERT_EQ(Ztcmd({"mount", zip.string(), std::string(1, letters[0]) + ":"}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", solid.string(), std::string(1, letters[1]) + ":"}).exitCode, 0);

  std::vector<uint64_t> offsets = {9u << 20, 11u << 20, 10u << 20, 0, 12345, (12u << 20) - 100, 3u << 20, (3u << 20) + 65536};
  std::mt19937 random(7);
  for (int i = 0; i < 24; ++i) offsets.push_back(random() % text.size());
  for (const char letter : letters) {
    SCOPED_TRACE(letter);
    const int fd = ::open((DriveFolder(letter) / "entry.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const uint64_t offset : offsets) {
      std::string got(200000, '\0');
      const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(offset));
      ASSERT_GT(n, 0) << offset;
      got.resize(static_cast<std::size_t>(n));
      ASSERT_EQ(got, text.substr(offset, got.size())) << offset;
      // Each jump is a new reader too: the page cache must not answer for the drive.
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    ::close(fd);
  }
  // The solid archive's files read backwards, each one after the other.
  for (int i = 5; i >= 0; --i) {
    const std::string name = "f" + std::to_string(i);
    const auto cmp = testsupport::RunTool({"cmp", (tree / name).string(), (DriveFolder(letters[1]) / name).string()});
    EXPECT_EQ(cmp.exitCode, 0) << name << cmp.output;
  }
}

// Right after a mount, the drive puts a plain image's files into the kernel's cache ahead of
// their readers: the small files of a folder as it is listed (in several listing requests), a
// long file ahead of a reader that goes through it. Whatever gets there first, a jump into the
// long file, the whole folder and the long file read through hold the image's bytes exactly.
TEST_F(VirtualDrives, APlainImageReadRightAfterMountingHoldsItsBytes) {
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree / "many");
  for (int i = 0; i < 700; ++i) {
    const std::string name = "file" + std::to_string(i);
    testsupport::WriteFileBytes(tree / "many" / name, testsupport::MakeFileContents(name, 1 + (i * 7919) % 300000));
  }
  const std::string longFile = testsupport::MakeFileContents("long", (40u << 20) + 12345);
  testsupport::WriteFileBytes(tree / "long.bin", longFile);
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  ASSERT_EQ(Ztcmd({"mount", iso.string(), letters + ":"}).exitCode, 0);
  const fs::path drive = DriveFolder(letters[0]);

  const int fd = ::open((drive / "long.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const uint64_t offset : {uint64_t{23u << 20} + 5, uint64_t{0}, uint64_t{40u << 20}}) {
    std::string got(1u << 20, '\0');
    const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(offset));
    ASSERT_GT(n, 0) << offset;
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, longFile.substr(offset, got.size())) << offset;
  }
  ::close(fd);
  EXPECT_EQ(std::distance(fs::directory_iterator(drive / "many"), fs::directory_iterator()), 700);
  ExpectSameTree(tree, drive);
}

// An ISO image (xorriso, Joliet) whose folder HURT has its first directory sector zeroed, at the
// extent isoinfo gives, and whose file BIG.TXT is zisofs-compressed: the mount names both and
// fails, and the drive serves the rest as it is in the source (HURT with what its other sectors
// hold, BIG.TXT not at all, never its compressed stream).
TEST_F(VirtualDrives, AnImageWithADamagedFolderAndAZisofsFileNamesThemAndServesTheRest) {
  for (const char* tool : {"xorriso", "isoinfo"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree / "HURT");
  fs::create_directories(tree / "KEEP");
  for (int i = 0; i < 120; ++i) testsupport::WriteFileBytes(tree / "HURT" / ("F" + std::to_string(100 + i) + ".TXT"), "x");
  testsupport::WriteFileBytes(tree / "KEEP" / "KEPT.BIN", testsupport::MakeFileContents("kept", 5000));
  std::string text;
  while (text.size() < 100000) text += "zisofs squeezes this line\n";
  testsupport::WriteFileBytes(tree / "BIG.TXT", text);
  const fs::path iso = work_ / "hurt.iso";
  Run({"xorriso", "-outdev", iso.string(), "-joliet", "on", "-zisofs", "level=6", "-map", tree.string(), "/",
       "-set_filter_r", "--zisofs", "/BIG.TXT", "--"});
  const auto listing = testsupport::RunTool({"isoinfo", "-l", "-J", "-i", iso.string()}, {"LC_ALL=C"});
  const size_t heading = listing.output.find("Directory listing of /HURT/");
  ASSERT_NE(heading, std::string::npos) << listing.output;
  const size_t open = listing.output.find('[', heading);
  ASSERT_NE(open, std::string::npos);
  const uint64_t sector = std::stoull(listing.output.substr(open + 1));
  std::string bytes = testsupport::ReadFileBytes(iso);
  bytes.replace(sector * 2048, 2048, std::string(2048, '\0'));
  testsupport::WriteFileBytes(iso, bytes);

  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const RunOutcome mounted = Ztcmd({"mount", iso.string(), letters + ":"});
  EXPECT_EQ(mounted.exitCode, 255) << mounted.out << mounted.err;
  EXPECT_NE(mounted.out.find("Not listed: HURT ...    Part of the folder could not be read"), std::string::npos) << mounted.out;
  EXPECT_NE(mounted.out.find("Not listed: BIG.TXT ...    The file is compressed by zisofs"), std::string::npos)
      << mounted.out;
  const fs::path drive = DriveFolder(letters[0]);
  EXPECT_EQ(testsupport::ReadFileBytes(drive / "KEEP" / "KEPT.BIN"), testsupport::MakeFileContents("kept", 5000));
  EXPECT_FALSE(fs::exists(drive / "BIG.TXT"));
  size_t served = 0;
  for (const auto& item : fs::directory_iterator(drive / "HURT")) {
    EXPECT_EQ(testsupport::ReadFileBytes(item.path()), "x") << item.path();
    ++served;
  }
  EXPECT_GT(served, 0u);
  EXPECT_LT(served, 120u);
}

// An ISO image with El Torito boot images inside a bzip2 stream (which states no size) mounts as
// the image: the drive shows what osirrox extracts from the plain file, without a folder of boot
// images, and a file read first at an offset past the stream's first bytes holds the file's bytes.
TEST_F(VirtualDrives, AnIsoInsideACompressedStreamMountsAsTheImage) {
  const fs::path tree = MakeTree();
  testsupport::WriteFileBytes(tree / "efi.img", testsupport::MakeFileContents("efi", 65536));
  const std::string far = testsupport::MakeFileContents("far", 3000000);  // ends past the first 2 MiB
  testsupport::WriteFileBytes(tree / "far.bin", far);
  const fs::path iso = work_ / "boot.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-e", "efi.img", "-no-emul-boot", "-isohybrid-gpt-basdat",
       "-o", iso.string(), tree.string()});
  const fs::path extracted = work_ / "osirrox";
  Run({"osirrox", "-indev", iso.string(), "-extract", "/", extracted.string()});
  Run({"bzip2", "-k", iso.string()});
  const fs::path packed = iso.string() + ".bz2";

  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const RunOutcome mounted = Ztcmd({"mount", packed.string(), letters + ":"});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
  std::ifstream read(DriveFolder(letters[0]) / "far.bin", std::ios::binary);
  read.seekg(2500000);
  std::string tail(far.size() - 2500000, '\0');
  read.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_TRUE(read && tail == far.substr(2500000)) << "the file read at an offset differs";
  ExpectHolds(letters[0], packed, extracted);
}

// An image that lies on a disk with an unreadable range: a read through the drive that needs
// those bytes fails with EIO, and the file keeps its size and never reads short or as zeros,
// neither on the first read right after mounting (when the drive is storing the file's pages
// ahead of its reader) nor later. The image lies on a FUSE folder of the test's own whose range
// fails; a plain ISO (pages moved straight from the image file), a DAA (read through its
// decoder) and a stored zip (through the archive library) each take their turn. In the images
// that read at any offset, what lies beyond the range still reads, up to the file's end; an
// archive entry is decoded from its start, so none of it beyond the range can be read. An image
// file that ends inside a file fails its reads the same way.
TEST_F(VirtualDrives, AnUnreadableRangeOfTheImageFailsTheReadInsteadOfEndingTheFile) {
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  const std::string big = testsupport::MakeFileContents("big", 8u << 20);
  const std::string small = testsupport::MakeFileContents("small", 300000);
  testsupport::WriteFileBytes(tree / "big.bin", big);
  testsupport::WriteFileBytes(tree / "small.bin", small);
  const fs::path images = work_ / "images";
  fs::create_directories(images);
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", (images / "t.iso").string(), tree.string()});
  ASSERT_EQ(Ztcmd({"convert", (images / "t.iso").string(), "-o", (images / "t.daa").string()}).exitCode, 0);
  Run({"7z", "a", "-bd", "-bso0", "-tzip", "-mx=0", (images / "t.zip").string(), (tree / "big.bin").string(),
       (tree / "small.bin").string()});
  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const fs::path drive = DriveFolder(letters[0]);

  // The failing range lies in the middle of the image, inside big.bin's bytes; in the ISO also
  // one in small.bin's, which the drive stores into the kernel's cache when its folder is listed.
  const struct {
    std::string image;
    bool readsBeyondTheRange;
  } cases[] = {{"t.iso", true}, {"t.daa", true}, {"t.zip", false}};
  for (const auto& [image, readsBeyondTheRange] : cases) {
    SCOPED_TRACE(image);
    const std::string bytes = testsupport::ReadFileBytes(images / image);
    std::vector<std::string> ranges = {std::to_string(bytes.size() / 2) + "-" + std::to_string(bytes.size() / 2 + 70000)};
    const std::size_t smallAt = image == "t.iso" ? bytes.find(small.substr(0, 4096)) : std::string::npos;
    if (smallAt != std::string::npos) ranges.push_back(std::to_string(smallAt + 100000) + "-" + std::to_string(smallAt + 100001));
    const fs::path flaky = runtime_ / ("flaky-" + image);
    fs::create_directories(flaky);
    std::vector<std::string> serve = {VB_FLAKY_FOLDER, images.string(), flaky.string(), image};
    serve.insert(serve.end(), ranges.begin(), ranges.end());
    Run(serve);
    const RunOutcome mounted = Ztcmd({"mount", (flaky / image).string(), letters + ":"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.out;

    // The first read after mounting, in a user's large steps.
    const fs::path copy = work_ / ("copy-" + image);
    const auto dd = testsupport::RunTool({"dd", "if=" + (drive / "big.bin").string(), "of=" + copy.string(), "bs=1M"});
    EXPECT_NE(dd.exitCode, 0) << dd.errors;
    EXPECT_NE(dd.errors.find("Input/output error"), std::string::npos) << dd.errors;
    const std::string copied = testsupport::ReadFileBytes(copy);
    EXPECT_LT(copied.size(), big.size());
    EXPECT_TRUE(copied == big.substr(0, copied.size())) << "what was copied before the failure is the file's bytes";

    const auto again = testsupport::RunTool({"cmp", (drive / "big.bin").string(), (tree / "big.bin").string()});
    EXPECT_EQ(again.exitCode, 2) << again.output << again.errors;
    EXPECT_NE(again.errors.find("Input/output error"), std::string::npos) << again.output << again.errors;
    EXPECT_EQ(fs::file_size(drive / "big.bin"), big.size());

    // The last megabyte lies beyond the range: it reads, and ends where the file ends.
    const auto tail = testsupport::RunTool(
        {"dd", "if=" + (drive / "big.bin").string(), "bs=64K", "skip=" + std::to_string((big.size() >> 16) - 16), "status=none"});
    if (readsBeyondTheRange) {
      EXPECT_EQ(tail.exitCode, 0) << tail.errors;
      EXPECT_TRUE(tail.output == big.substr(big.size() - (1u << 20)));
    } else {
      EXPECT_NE(tail.exitCode, 0);
      EXPECT_TRUE(tail.output.empty());
    }

    if (smallAt != std::string::npos) {
      EXPECT_EQ(std::distance(fs::directory_iterator(drive), fs::directory_iterator()), 2);
      const auto cmpSmall = testsupport::RunTool({"cmp", (drive / "small.bin").string(), (tree / "small.bin").string()});
      EXPECT_EQ(cmpSmall.exitCode, 2) << cmpSmall.output << cmpSmall.errors;
      EXPECT_EQ(fs::file_size(drive / "small.bin"), small.size());
    }
    EXPECT_EQ(Ztcmd({"unmount", letters + ":"}).exitCode, 0);
  }

  // An image file cut short inside its last file ends before that file does: no end of the file.
  const std::string iso = testsupport::ReadFileBytes(images / "t.iso");
  const std::size_t smallAt = iso.find(small.substr(0, 4096));
  ASSERT_NE(smallAt, std::string::npos);
  const fs::path cut = work_ / "cut.iso";
  testsupport::WriteFileBytes(cut, iso.substr(0, smallAt + small.size() / 2));
  ASSERT_EQ(Ztcmd({"mount", cut.string(), letters + ":"}).exitCode, 0);
  const auto cmpCut = testsupport::RunTool({"cmp", (drive / "small.bin").string(), (tree / "small.bin").string()});
  EXPECT_EQ(cmpCut.exitCode, 2) << cmpCut.output << cmpCut.errors;
  EXPECT_NE(cmpCut.errors.find("Input/output error"), std::string::npos) << cmpCut.output << cmpCut.errors;
  EXPECT_EQ(fs::file_size(drive / "small.bin"), small.size());
}

// A WIM file's SHA-1 covers its data as a whole, so a failed check can only show at the end of
// the data: the drive checks it before serving the first byte, and a file that fails is a read
// error from its start, as extracting it is an error.
// The drive serves the partition or WIM image typed at the mount's question, not the one the
// question preselects.
TEST_F(VirtualDrives, TheRowChosenAtTheQuestionIsTheOneServed) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "wimlib-imagex"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path disk = MakeTwoFatDisk();
  const fs::path wim = work_ / "two.wim";
  for (const char* name : {"first", "second"}) {
    Run({"wimlib-imagex", fs::exists(wim) ? "append" : "capture", (work_ / name).string(), wim.string(), name});
  }
  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const std::string drive = std::string(1, letters[0]) + ":";
  for (const fs::path& image : {disk, wim}) {
    for (const char* answer : {"2\n", "1\n"}) {
      SCOPED_TRACE(image.filename().string() + " answered " + answer);
      const RunOutcome mounted = Ztcmd({"mount", image.string(), drive}, answer);
      ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
      const bool second = answer[0] == '2';
      EXPECT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[0]) / (second ? "second.txt" : "first.txt")),
                second ? "second\n" : "first\n");
      EXPECT_FALSE(fs::exists(DriveFolder(letters[0]) / (second ? "first.txt" : "second.txt")));
    }
  }
}

// The service put back after its restart serves the partition that was mounted; a record
// stored without a row keeps meaning the row the question preselects.
TEST_F(VirtualDrives, ARestartedServicePutsBackThePartitionThatWasMounted) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path disk = MakeTwoFatDisk();
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  const std::string letters = MountTwoFatDiskKept(disk, "2\n");
  ASSERT_EQ(letters.size(), 1u);

  const struct {
    bool rowStored;
    const char* served;
    const char* absent;
  } kCases[] = {{true, "second", "first"}, {false, "first", "second"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.served);
    if (!c.rowStored) {
      ASSERT_TRUE(RegSetDword(u"ImageRow0", 0, kDriveKey));
    }
    StopService();
    ASSERT_TRUE(DriveMounts().empty());
    // The next command starts the service, which puts the stored image back.
    ASSERT_EQ(Ztcmd({"listvd"}).exitCode, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[0]) / (std::string(c.served) + ".txt")), std::string(c.served) + "\n");
    EXPECT_FALSE(fs::exists(DriveFolder(letters[0]) / (std::string(c.absent) + ".txt")));
  }
  EXPECT_EQ(Ztcmd({"unmount", letters + ":"}).exitCode, 0);
}

// Two sessions of one user share the settings, each with a service of its own: the partition
// the other session mounted last is what automount puts back here, though this drive already
// holds the same disk.
TEST_F(VirtualDrives, AutomountPutsBackThePartitionStoredThoughTheDiskIsAlreadyServed) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path disk = MakeTwoFatDisk();
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  const std::string letters = MountTwoFatDiskKept(disk, "1\n");
  ASSERT_EQ(letters.size(), 1u);
  ASSERT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[0]) / "first.txt"), "first\n");

  const fs::path otherRuntime = temp_.path() / "other-run";
  fs::create_directory(otherRuntime);
  fs::permissions(otherRuntime, fs::perms::owner_all, fs::perm_options::replace);
  std::vector<std::string> other = Environment();
  other[0] = "XDG_RUNTIME_DIR=" + otherRuntime.string();
  const RunOutcome second = RunWithInput({kZtcmd, "mount", disk.string(), letters + ":"}, "2\n", other);
  const bool otherMounted = second.exitCode == 0;
  testsupport::StopDriveServiceAt(otherRuntime / "velmorabinder" / "drives.sock");
  testsupport::DetachMountsUnder(otherRuntime);
  ASSERT_TRUE(otherMounted) << second.out;

  const RunOutcome restored = Ztcmd({"automount"});
  EXPECT_EQ(restored.exitCode, 0) << restored.out;
  EXPECT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[0]) / "second.txt"), "second\n");
  EXPECT_FALSE(fs::exists(DriveFolder(letters[0]) / "first.txt"));
  EXPECT_EQ(Ztcmd({"unmount", letters + ":"}).exitCode, 0);
}

TEST_F(VirtualDrives, AWimFileWhoseHashFailsIsNeverServedInPart) {
  if (!testsupport::ToolAvailable("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex missing";
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  const std::string bad = testsupport::MakeFileContents("bad", 3u << 20);
  testsupport::WriteFileBytes(tree / "bad.bin", bad);
  testsupport::WriteFileBytes(tree / "good.txt", "good\n");
  const fs::path wim = work_ / "t.wim";
  Run({"wimlib-imagex", "capture", tree.string(), wim.string(), "--compress=none"});
  std::string bytes = testsupport::ReadFileBytes(wim);
  const std::size_t at = bytes.find(bad.substr(0, 4096));
  ASSERT_NE(at, std::string::npos);
  bytes[at + bad.size() - 100] ^= 0x5A;  // near the end: every read before it finds good bytes
  testsupport::WriteFileBytes(wim, bytes);

  const RunOutcome extracted = Ztcmd({"extract", wim.string(), "/", "-od", (work_ / "out").string()});
  EXPECT_NE(extracted.exitCode, 0) << extracted.out;
  EXPECT_NE(extracted.out.find("bad.bin"), std::string::npos) << extracted.out;
  EXPECT_NE(extracted.out.find("SHA-1"), std::string::npos) << extracted.out;
  EXPECT_FALSE(fs::exists(work_ / "out" / "bad.bin"));
  EXPECT_EQ(testsupport::ReadFileBytes(work_ / "out" / "good.txt"), "good\n");

  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const fs::path drive = DriveFolder(letters[0]);
  const RunOutcome mounted = Ztcmd({"mount", wim.string(), letters + ":"});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
  EXPECT_EQ(testsupport::ReadFileBytes(drive / "good.txt"), "good\n");
  const fs::path copy = work_ / "copy";
  const auto dd = testsupport::RunTool({"dd", "if=" + (drive / "bad.bin").string(), "of=" + copy.string(), "bs=64K"});
  EXPECT_NE(dd.exitCode, 0) << dd.errors;
  EXPECT_NE(dd.errors.find("Input/output error"), std::string::npos) << dd.errors;
  EXPECT_EQ(fs::file_size(copy), 0u) << "bytes of a file whose check failed were served";
  // Asked again, it fails again: no verdict is forgotten into a read that passes.
  const auto again = testsupport::RunTool({"cmp", (drive / "bad.bin").string(), (tree / "bad.bin").string()});
  EXPECT_EQ(again.exitCode, 2) << again.output << again.errors;
  EXPECT_EQ(Ztcmd({"unmount", letters + ":"}).exitCode, 0);
}

// A zip or 7z item is served as it is decoded, and its CRC, which only its end gives, is checked
// when the decoding gets there: a flipped byte deep in the item leaves its first bytes readable,
// makes a whole read end in an input/output error instead of a complete file, and from then on
// every read of it fails, the bytes the kernel had cached included. Random bytes pack into stored
// runs (zip store, deflate's stored blocks, LZMA2's uncompressed chunks), so there only the CRC
// can tell; text packs, so there the decoder may see the damage before the end. The same
// archive intact, on the other drive, reads as 7z extracts it.
TEST_F(VirtualDrives, AnArchiveItemIsServedAsDecodedAndFailsFromItsFailedCheckOn) {
  if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  std::string text;
  for (uint64_t line = 0; text.size() < (8u << 20); ++line) text += "line " + std::to_string(line * 7919 % 100003) + " of the item\n";
  const std::map<std::string, std::string> contents = {{"random", testsupport::MakeFileContents("bad", 8u << 20)},
                                                       {"text", text}};
  const std::string letters = SetDriveCount(2);
  ASSERT_EQ(letters.size(), 2u);
  const fs::path intactDrive = DriveFolder(letters[0]);
  const fs::path drive = DriveFolder(letters[1]);
  const struct {
    std::string type;
    std::string method;
    std::string content;
  } cases[] = {{"zip", "-mm=Deflate", "random"}, {"zip", "-mm=Deflate", "text"}, {"zip", "-mm=Copy", "random"},
               {"7z", "-m0=LZMA2", "random"}, {"7z", "-m0=LZMA2", "text"}};
  for (const auto& [type, method, content] : cases) {
    SCOPED_TRACE(type + " " + method + " " + content);
    const std::string& original = contents.at(content);
    testsupport::WriteFileBytes(tree / "bad.bin", original);
    testsupport::WriteFileBytes(tree / "good.txt", "good\n");
    const fs::path intact = work_ / ("intact." + type);
    const fs::path damaged = work_ / ("damaged." + type);
    fs::remove(intact);
    Run({"7z", "a", "-bd", "-bso0", "-t" + type, "-mx=1", method, intact.string(), (tree / "bad.bin").string(),
         (tree / "good.txt").string()});
    std::string bytes = testsupport::ReadFileBytes(intact);
    // Deep in the item's packed data (its last entries and the archive's index are small), past
    // what a first read decodes.
    bytes[bytes.size() * 17 / 20] ^= 0x5A;
    testsupport::WriteFileBytes(damaged, bytes);
    const auto tested = testsupport::RunTool({"7z", "t", damaged.string()});
    ASSERT_NE(tested.exitCode, 0) << "the damage missed the item: " << tested.output;

    ASSERT_EQ(Ztcmd({"mount", intact.string(), letters.substr(0, 1) + ":"}).exitCode, 0);
    const auto unpacked = testsupport::RunTool({"7z", "x", "-so", intact.string(), "bad.bin"});
    ASSERT_EQ(unpacked.exitCode, 0);
    EXPECT_TRUE(testsupport::ReadFileBytes(intactDrive / "bad.bin") == unpacked.output) << "the intact item reads as 7z x -so";

    const RunOutcome mounted = Ztcmd({"mount", damaged.string(), letters.substr(1, 1) + ":"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
    const fs::path file = drive / "bad.bin";
    const auto head = testsupport::RunTool({"head", "-c", "4096", file.string()});
    EXPECT_EQ(head.exitCode, 0) << head.errors;
    EXPECT_TRUE(head.output == original.substr(0, 4096)) << "the first bytes are served as they are decoded";

    const fs::path copy = work_ / "copy";
    const auto whole = testsupport::RunTool({"dd", "if=" + file.string(), "of=" + copy.string(), "bs=64K"});
    EXPECT_NE(whole.exitCode, 0) << "a damaged item read whole as if it were intact";
    EXPECT_NE(whole.errors.find("Input/output error"), std::string::npos) << whole.errors;
    EXPECT_LT(fs::file_size(copy), original.size());
    // Every read after the failure fails, also of the pages the first reads left in the cache.
    const auto again = testsupport::RunTool({"dd", "if=" + file.string(), "bs=4096", "count=1", "status=none"});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.errors.find("Input/output error"), std::string::npos) << again.errors;
    EXPECT_TRUE(again.output.empty()) << "bytes of an item whose check failed were served";
    const auto cat = testsupport::RunTool({"cat", file.string()});
    EXPECT_NE(cat.exitCode, 0);
    EXPECT_TRUE(cat.output.empty()) << "bytes of an item whose check failed were served";

    // The other item reads when 7z does not name it damaged (in a solid 7z the damage before it
    // may have spoilt its decoding too).
    const bool otherDamaged = (tested.output + tested.errors).find(": good.txt") != std::string::npos;
    const auto served = testsupport::RunTool({"cat", (drive / "good.txt").string()});
    EXPECT_EQ(served.exitCode != 0, otherDamaged) << served.errors << tested.output << tested.errors;
    if (!otherDamaged) {
      EXPECT_EQ(served.output, "good\n");
    }
    EXPECT_EQ(Ztcmd({"unmount", "all"}).exitCode, 0);
  }
}

// A sparse file of a tar (GNU tar --sparse --format=pax) whose map asks for more data than its
// member holds, the second region's length raised from 4096 to 409600 (GNU tar: "Unexpected EOF
// in archive"): reading it from the drive fails with an input/output error where the data run
// out at the latest; what it serves before is the file's own bytes, never zeros or a short file
// in place of the rest.
TEST_F(VirtualDrives, ASparseFileWhoseDataRunOutIsAReadErrorNeverAShortFile) {
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  std::string sparse(1u << 20, '\0');
  const std::string first = testsupport::MakeFileContents("first", 4096);
  const std::string second = testsupport::MakeFileContents("second", 4096);
  sparse.replace(0, first.size(), first);
  sparse.replace(598016, second.size(), second);
  {
    // Written around holes, so that tar stores the file as sparse.
    std::ofstream file(tree / "sparse.bin", std::ios::binary);
    file.write(first.data(), static_cast<std::streamsize>(first.size()));
    file.seekp(598016);
    file.write(second.data(), static_cast<std::streamsize>(second.size()));
  }
  fs::resize_file(tree / "sparse.bin", sparse.size());
  testsupport::WriteFileBytes(tree / "after.txt", "after\n");
  const fs::path tar = work_ / "sparse.tar";
  Run({"tar", "--sparse", "--format=pax", "-cf", tar.string(), "-C", tree.string(), "sparse.bin", "after.txt"});
  std::string bytes = testsupport::ReadFileBytes(tar);
  ASSERT_TRUE(testsupport::ReplaceSparseMapNumber(bytes, "598016", "4096", "409600")) << "no sparse map";
  testsupport::WriteFileBytes(tar, bytes);
  const fs::path byTar = work_ / "by-tar";
  fs::create_directories(byTar);
  ASSERT_NE(testsupport::RunTool({"tar", "-xf", tar.string(), "-C", byTar.string()}).exitCode, 0);

  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const fs::path drive = DriveFolder(letters[0]);
  const RunOutcome mounted = Ztcmd({"mount", tar.string(), letters + ":"});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
  EXPECT_EQ(fs::file_size(drive / "sparse.bin"), sparse.size());
  const fs::path copy = work_ / "copy";
  const auto dd = testsupport::RunTool({"dd", "if=" + (drive / "sparse.bin").string(), "of=" + copy.string(), "bs=64K"});
  EXPECT_NE(dd.exitCode, 0) << dd.errors;
  EXPECT_NE(dd.errors.find("Input/output error"), std::string::npos) << dd.errors;
  const std::string served = testsupport::ReadFileBytes(copy);
  EXPECT_LE(served.size(), 598016u + second.size());
  EXPECT_EQ(served, sparse.substr(0, served.size())) << "bytes other than the file's were served";
  EXPECT_EQ(testsupport::ReadFileBytes(drive / "after.txt"), "after\n");
  EXPECT_EQ(Ztcmd({"unmount", letters + ":"}).exitCode, 0);
}

// One drive's decoding holds no other drive: while a 7z item's decoder waits for a source that
// does not answer (its archive on a folder that holds reads of a range a quarter into its packed
// data, which no open reads: the probes read its first and its last megabytes), a file on another
// drive reads and another archive mounts. Once the source answers, the waiting read ends with the
// item's bytes as 7z extracts them.
TEST_F(VirtualDrives, OneDrivesDecodingHoldsNoOtherDrivesReadsOrMounts) {
  if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 16u << 20));
  testsupport::WriteFileBytes(tree / "small.txt", "small\n");
  const fs::path images = work_ / "images";
  fs::create_directories(images);
  const fs::path big = images / "big.7z";
  Run({"7z", "a", "-bd", "-bso0", "-t7z", "-mx=1", big.string(), (tree / "big.bin").string()});
  const fs::path smallZip = work_ / "small.zip";
  const fs::path small7z = work_ / "small.7z";
  Run({"7z", "a", "-bd", "-bso0", "-tzip", smallZip.string(), (tree / "small.txt").string()});
  Run({"7z", "a", "-bd", "-bso0", "-t7z", small7z.string(), (tree / "small.txt").string()});
  const fs::path release = work_ / "release";
  const fs::path slow = runtime_ / "slow";
  ShowHoldingByte(images, slow, "big.7z", fs::file_size(big) / 4, release);
  const std::string letters = SetDriveCount(3);
  ASSERT_EQ(letters.size(), 3u);
  ASSERT_EQ(Ztcmd({"mount", (slow / "big.7z").string(), letters.substr(0, 1) + ":"}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", smallZip.string(), letters.substr(1, 1) + ":"}).exitCode, 0);

  testsupport::ToolResult stalled;
  std::atomic<bool> othersDone{false};
  std::jthread reader;
  std::jthread otherDrives;
  // Whatever goes wrong below, the held read is let go before the threads are waited for.
  struct Release {
    fs::path path;
    ~Release() { testsupport::WriteFileBytes(path, ""); }
  } letGo{release};
  reader = std::jthread([&] { stalled = testsupport::RunTool({"cat", (DriveFolder(letters[0]) / "big.bin").string()}); });
  ASSERT_TRUE(ReadHeld(release)) << "the decoder never reached the range held";

  // With the decoder still waiting: a read on another drive, and a mount.
  otherDrives = std::jthread([&] {
    EXPECT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[1]) / "small.txt"), "small\n");
    const RunOutcome mounted = Ztcmd({"mount", small7z.string(), letters.substr(2, 1) + ":"});
    EXPECT_EQ(mounted.exitCode, 0) << mounted.out;
    EXPECT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[2]) / "small.txt"), "small\n");
    othersDone = true;
  });
  // A hang guard, not a measure: the other drives answer at once, or never while the read waits.
  for (int i = 0; i < 6000 && !othersDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(othersDone) << "another drive waited for the decoding of this one";
  testsupport::WriteFileBytes(release, "");
  otherDrives.join();
  reader.join();
  EXPECT_EQ(stalled.exitCode, 0) << stalled.errors;
  const auto unpacked = testsupport::RunTool({"7z", "x", "-so", big.string(), "big.bin"});
  EXPECT_TRUE(stalled.output == unpacked.output) << "the held read ends with the item's bytes";
}

// A drive's listing and its other files answer while one of its files decodes deep: a read of a
// large item is held a quarter into its packed data (its archive on a folder that holds reads
// there), and meanwhile the drive's folders are listed, its files looked at and a small
// file read, all before the held read ends. In a zip, and in a solid 7z whose small file comes
// before the large one in the block. Once let go, the held read ends with the item's bytes.
TEST_F(VirtualDrives, ADrivesListingAndOtherFilesAnswerWhileOneOfItsFilesDecodes) {
  if (!testsupport::ToolAvailable("7z")) GTEST_SKIP() << "7z missing";
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree / "docs");
  // Text that packs to about half, so that the byte held lies megabytes from both ends of the
  // archive: opening a file reads its first 2 MiB and its last 6 MiB for the images it may be.
  const std::string random = testsupport::MakeFileContents("video", 12u << 20);
  std::string text;
  for (std::size_t i = 0; i < random.size(); ++i) {
    text += "0123456789abcdef"[static_cast<uint8_t>(random[i]) >> 4];
    text += "0123456789abcdef"[static_cast<uint8_t>(random[i]) & 15];
    if (i % 38 == 37) text += '\n';
  }
  testsupport::WriteFileBytes(tree / "video.txt", text);
  testsupport::WriteFileBytes(tree / "docs" / "note.txt", "a note\n");
  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const fs::path drive = DriveFolder(letters[0]);
  const struct {
    std::string type;
    std::vector<std::string> method;
  } cases[] = {{"zip", {"-mm=BZip2"}}, {"7z", {"-ms=on", "-m0=LZMA2"}}};
  for (const auto& [type, method] : cases) {
    SCOPED_TRACE(type);
    const fs::path images = work_ / ("images-" + type);
    fs::create_directories(images);
    const fs::path archive = images / ("held." + type);
    std::vector<std::string> pack = {"sh", "-c", "cd \"$0\" && exec 7z \"$@\"", tree.string(), "a", "-bd", "-bso0",
                                     "-t" + type, "-mx=1"};
    pack.insert(pack.end(), method.begin(), method.end());
    pack.insert(pack.end(), {archive.string(), "docs", "video.txt"});
    Run(pack);
    const std::string listed = testsupport::RunTool({"7z", "l", "-slt", archive.string()}).output;
    ASSERT_LT(listed.find("Path = docs/note.txt"), listed.find("Path = video.txt")) << "the small file comes first";
    const fs::path release = work_ / ("release-" + type);
    const fs::path shown = runtime_ / ("slow-" + type);
    const uint64_t heldAt = fs::file_size(archive) / 4;
    ASSERT_GT(heldAt, 2u << 20);
    ASSERT_GT(fs::file_size(archive) - heldAt, 8u << 20);
    ShowHoldingByte(images, shown, archive.filename().string(), heldAt, release);
    const RunOutcome mounted = Ztcmd({"mount", (shown / archive.filename()).string(), letters + ":"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.out;

    testsupport::ToolResult held;
    std::atomic<bool> heldDone{false};
    std::atomic<bool> othersDone{false};
    std::atomic<bool> othersFirst{false};
    std::jthread reader;
    std::jthread others;
    // Whatever goes wrong below, the held read is let go before the threads are waited for.
    struct Release {
      fs::path path;
      ~Release() { testsupport::WriteFileBytes(path, ""); }
    } letGo{release};
    reader = std::jthread([&] {
      held = testsupport::RunTool({"cat", (drive / "video.txt").string()});
      heldDone = true;
    });
    ASSERT_TRUE(ReadHeld(release)) << "the decoder never reached the range held";

    others = std::jthread([&] {
      const auto root = testsupport::RunTool({"ls", "-la", drive.string()});
      EXPECT_NE(root.output.find("video.txt"), std::string::npos) << root.output << root.errors;
      const auto docs = testsupport::RunTool({"ls", "-la", (drive / "docs").string()});
      EXPECT_NE(docs.output.find("note.txt"), std::string::npos) << docs.output << docs.errors;
      EXPECT_EQ(fs::file_size(drive / "video.txt"), text.size());
      EXPECT_EQ(testsupport::ReadFileBytes(drive / "docs" / "note.txt"), "a note\n");
      othersFirst = !heldDone;
      othersDone = true;
    });
    // A hang guard, not a measure: the drive answers at once, or never while the read is held.
    for (int i = 0; i < 6000 && !othersDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(othersDone) << "the drive's listing or its other file waited for the decoding of one of its files";
    EXPECT_TRUE(othersFirst) << "the held read ended before the others";
    testsupport::WriteFileBytes(release, "");
    others.join();
    reader.join();
    EXPECT_EQ(held.exitCode, 0) << held.errors;
    EXPECT_TRUE(held.output == text) << "the held read ends with the item's bytes";
    EXPECT_EQ(Ztcmd({"unmount", letters + ":"}).exitCode, 0);
  }
}

// Split sets with a volume taken away from beside the first: a DAA and an XDI image (ztcmd
// convert -volsize), a 7z set (7z -v) and a split zip (zip -s). A mount asks for the volume
// before the service is asked, with a pipe as its input: at the end of the input, or cancelled,
// it fails naming the volume and the drive keeps what it held; with the volume put back when
// asked, the drive holds the whole set, as the tools made it. A volume named where it lies
// elsewhere is asked for beside the first one, which the service opens. The service, which can ask
// nobody, puts no stored set back while a volume is missing and keeps it stored; the user's
// automount asks, and keeps it stored when nobody answers.
TEST_F(VirtualDrives, AVolumeMissingFromASetIsAskedForBeforeTheMount) {
  const fs::path tree = work_ / "tree";
  fs::create_directories(tree / "sub");
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 700000));
  testsupport::WriteFileBytes(tree / "sub" / "small.txt", "small\n");
  const fs::path iso = work_ / "t.iso";
  Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()});
  const fs::path sets = work_ / "sets";
  const fs::path away = work_ / "away";
  fs::create_directories(sets);
  fs::create_directories(away);
  ASSERT_EQ(Ztcmd({"convert", iso.string(), "-o", (sets / "d.daa").string(), "-volsize", "128K"}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"convert", iso.string(), "-o", (sets / "x.xdi").string(), "-volsize", "128K"}).exitCode, 0);
  Run({"sh", "-c", "cd \"$0\" && 7z a -bd -bso0 -v200k \"$1/r.7z\" big.bin sub && zip -q -r -s 200k \"$1/z.zip\" big.bin sub",
       tree.string(), sets.string()});
  const fs::path plain = work_ / "plain.zip";
  Run({"7z", "a", "-bd", "-bso0", plain.string(), (tree / "sub").string()});
  const fs::path plainFiles = Extracted7z(plain);
  const std::string letters = SetDriveCount(2);
  ASSERT_EQ(letters.size(), 2u);
  const std::string drive = std::string(1, letters[0]) + ":";

  const struct {
    const char* first;
    const char* moved;
    const char* question;
    const char* found;   // typed once the volume is back
    const char* cancel;  // typed to give up; none: only the end of the input gives up
  } cases[] = {
      {"d.part01.daa", "d.part02.daa", "(Ok/Cancel): ", "o", "c"},
      {"x.part01.xdi", "x.part03.xdi", "(Ok/Cancel): ", "o", "c"},
      {"r.7z.001", "r.7z.002", "Volume path: ", "", nullptr},
      {"z.zip", "z.z02", "Volume path: ", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const fs::path first = sets / c.first;
    ASSERT_TRUE(fs::exists(sets / c.moved));
    ASSERT_EQ(Ztcmd({"mount", plain.string(), drive}).exitCode, 0);
    fs::rename(sets / c.moved, away / c.moved);
    std::vector<RunOutcome> refused = {Ztcmd({"mount", first.string(), drive})};
    if (c.cancel != nullptr) refused.push_back(ZtcmdAnswering({c.question, c.cancel}, {"mount", first.string(), drive}));
    for (const RunOutcome& run : refused) {
      EXPECT_EQ(run.exitCode, 255) << run.out;
      EXPECT_NE(run.out.find(c.moved), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("Mount failed."), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("Mount successfully."), std::string::npos) << run.out;
      ExpectHolds(letters[0], plain, plainFiles);
    }
    const RunOutcome found =
        ZtcmdAnswering({c.question, c.found}, {"mount", first.string(), drive}, away / c.moved, sets / c.moved);
    EXPECT_EQ(found.exitCode, 0) << found.out;
    EXPECT_NE(found.out.find("Mount successfully."), std::string::npos) << found.out;
    ExpectHolds(letters[0], first, tree);
  }

  // A 7z volume named where it lies elsewhere opens the set, but the service would not find it:
  // the mount asks for it beside the first one.
  {
    const fs::path first = sets / "r.7z.001";
    ASSERT_EQ(Ztcmd({"mount", plain.string(), drive}).exitCode, 0);
    fs::rename(sets / "r.7z.002", away / "r.7z.002");
    const std::vector<std::string> named = {"Volume path: ", away.string(), "(Ok/Cancel): "};
    std::vector<std::string> cancelled = named;
    cancelled.push_back("c");
    const RunOutcome refused = ZtcmdAnswering(cancelled, {"mount", first.string(), drive});
    EXPECT_EQ(refused.exitCode, 255) << refused.out;
    EXPECT_NE(refused.out.find("Volumes missed or can not be opened:\r\n  r.7z.002\r\n"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Mount failed."), std::string::npos) << refused.out;
    ExpectHolds(letters[0], plain, plainFiles);
    std::vector<std::string> putBack = named;
    putBack.push_back("o");
    const RunOutcome found = ZtcmdAnswering(putBack, {"mount", first.string(), drive}, away / "r.7z.002", sets / "r.7z.002", 2);
    EXPECT_EQ(found.exitCode, 0) << found.out;
    ExpectHolds(letters[0], first, tree);
  }

  // Stored, then a volume of each taken away while no service runs.
  const testsupport::ScopedEnv config("VELMORABINDER_CONFIG_DIR", ConfigDir().string());
  ASSERT_TRUE(KeepDrivesAcrossStarts(2));
  const fs::path daa = sets / "d.part01.daa";
  const fs::path sevenZip = sets / "r.7z.001";
  ASSERT_EQ(Ztcmd({"mount", daa.string(), drive}).exitCode, 0);
  ASSERT_EQ(Ztcmd({"mount", sevenZip.string(), std::string(1, letters[1]) + ":"}).exitCode, 0);
  StopService();
  fs::rename(sets / "d.part02.daa", away / "d.part02.daa");
  fs::rename(sets / "r.7z.002", away / "r.7z.002");
  const std::string listed = Ztcmd({"listvd"}).out;
  for (const char letter : letters) {
    EXPECT_NE(listed.find(std::string("Drive [") + letter + ":] <No media>"), std::string::npos) << listed;
  }
  const RunOutcome unanswered = Ztcmd({"automount"});
  EXPECT_EQ(unanswered.exitCode, 255) << unanswered.out;
  EXPECT_NE(unanswered.out.find("The stored image was not mounted:\r\n" + daa.string()), std::string::npos) << unanswered.out;
  EXPECT_NE(unanswered.out.find("The stored image was not mounted:\r\n" + sevenZip.string()), std::string::npos)
      << unanswered.out;
  EXPECT_TRUE(DriveMounts().empty());
  EXPECT_EQ(RegGetString(u"ImageName0", kDriveKey).value_or(u""), daa.u16string());
  EXPECT_EQ(RegGetString(u"ImageName1", kDriveKey).value_or(u""), sevenZip.u16string());
  fs::rename(away / "d.part02.daa", sets / "d.part02.daa");
  fs::rename(away / "r.7z.002", sets / "r.7z.002");
  ASSERT_EQ(Ztcmd({"automount"}).exitCode, 0);
  ExpectHolds(letters[0], daa, tree);
  ExpectHolds(letters[1], sevenZip, tree);
}

// Archives holding a file and a folder of one name ("con", and the folder's "con/inner.txt" and
// "con/sub/deep.txt"), the file before the folder's entries and after them: zips by Python's
// zipfile and 7z archives by bsdtar. A folder of the drive holds one of the two; the mount names
// the one it shows, and every entry it does not show (the other one, and all that the folder
// holds when the file is shown), and exits non-zero; what it shows reads as it was packed.
TEST_F(VirtualDrives, AFileAndAFolderOfOneNameNameWhatTheDriveShows) {
  if (!testsupport::ToolAvailable("bsdtar")) GTEST_SKIP() << "bsdtar missing";
  const fs::path source = work_ / "source";
  fs::create_directories(source / "folder" / "sub");
  testsupport::WriteFileBytes(source / "folder" / "inner.txt", "inner\n");
  testsupport::WriteFileBytes(source / "folder" / "sub" / "deep.txt", "deep\n");
  testsupport::WriteFileBytes(source / "con", "file con\n");
  testsupport::WriteFileBytes(source / "other.txt", "other\n");
  const std::vector<std::string> fileFirst = {"con", "folder/inner.txt", "folder/sub/deep.txt", "other.txt"};
  const std::vector<std::string> fileLast = {"folder/inner.txt", "folder/sub/deep.txt", "con", "other.txt"};
  const auto makeZip = [&](const fs::path& zip, const std::vector<std::string>& order) {
    std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
    for (const std::string& name : order) {
      std::string stored = name;
      if (stored.rfind("folder/", 0) == 0) stored.replace(0, 6, "con");
      script += "    z.write(sys.argv[2] + '/" + name + "', '" + stored + "')\n";
    }
    Run({"python3", "-c", script, zip.string(), source.string()});
  };
  const auto make7z = [&](const fs::path& archive, const std::vector<std::string>& order) {
    std::vector<std::string> argv = {"bsdtar", "--format", "7zip", "-cf", archive.string(), "-C", source.string(), "-s", ",^folder,con,"};
    argv.insert(argv.end(), order.begin(), order.end());
    Run(argv);
  };
  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  const fs::path drive = DriveFolder(letters[0]);
  const std::string fileShown = "the drive shows the file of the same name (9 bytes) in its place.\r\n";
  for (const auto& [name, order] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"file-first.zip", fileFirst}, {"file-last.zip", fileLast}, {"file-first.7z", fileFirst}, {"file-last.7z", fileLast}}) {
    SCOPED_TRACE(name);
    const fs::path archive = work_ / name;
    if (name.ends_with(".zip")) {
      makeZip(archive, order);
    } else {
      make7z(archive, order);
    }
    const RunOutcome mounted = Ztcmd({"mount", archive.string(), letters + ":"});
    EXPECT_EQ(mounted.exitCode, 255) << mounted.out;
    EXPECT_NE(mounted.out.find("Mount successfully."), std::string::npos) << mounted.out;
    EXPECT_EQ(testsupport::ReadFileBytes(drive / "other.txt"), "other\n");
    if (fs::is_directory(drive / "con")) {
      EXPECT_NE(mounted.out.find("Not listed: con ...    The drive shows the folder of the same name in its place.\r\n"),
                std::string::npos)
          << mounted.out;
      EXPECT_EQ(testsupport::ReadFileBytes(drive / "con" / "inner.txt"), "inner\n");
      EXPECT_EQ(testsupport::ReadFileBytes(drive / "con" / "sub" / "deep.txt"), "deep\n");
      EXPECT_EQ(mounted.out.find("Not listed: con/"), std::string::npos) << mounted.out;
    } else {
      EXPECT_EQ(testsupport::ReadFileBytes(drive / "con"), "file con\n");
      EXPECT_NE(mounted.out.find("Not listed: con ...    The drive shows the file of the same name (9 bytes) in its place.\r\n"),
                std::string::npos)
          << mounted.out;
      for (const char* inside : {"con/inner.txt", "con/sub", "con/sub/deep.txt"}) {
        EXPECT_NE(mounted.out.find(std::string("Not listed: ") + inside +
                                   " ...    The folder that holds it is not shown: " + fileShown),
                  std::string::npos)
            << inside << "\n" << mounted.out;
      }
    }
  }
}


// A tar updated by `tar -u` (a newer copy of a file appended after the old one) and a GNU
// incremental dump (`tar -g`, whose old GNU headers hold times where the archive library looks
// for a folder name): the drive shows what `tar -x` writes, the newer copy under its own name and
// every path as GNU tar names it, and the mount names nothing as left out.
TEST_F(VirtualDrives, AnUpdatedTarAndAnIncrementalDumpShowWhatTarExtracts) {
  const fs::path source = work_ / "tar-source";
  fs::create_directories(source / "sub");
  testsupport::WriteFileBytes(source / "sub" / "cfg.ini", "old\n");
  testsupport::WriteFileBytes(source / "top.txt", "top\n");
  const fs::path updated = work_ / "upd.tar";
  Run({"tar", "-cf", updated.string(), "-C", source.string(), "."});
  testsupport::WriteFileBytes(source / "sub" / "cfg.ini", "new, and longer\n");
  fs::last_write_time(source / "sub" / "cfg.ini", fs::last_write_time(source / "top.txt") + std::chrono::seconds(5));
  Run({"tar", "-uf", updated.string(), "-C", source.string(), "."});
  const fs::path dumped = work_ / "inc.tar";
  Run({"tar", "--listed-incremental=" + (work_ / "snap").string(), "-cf", dumped.string(), "-C", source.string(), "."});

  const std::string letters = SetDriveCount(1);
  ASSERT_EQ(letters.size(), 1u);
  for (const fs::path& archive : {updated, dumped}) {
    SCOPED_TRACE(archive.filename().string());
    const fs::path extracted = work_ / ("tar-x-" + archive.stem().string());
    fs::create_directories(extracted);
    Run({"tar", "-xf", archive.string(), "-C", extracted.string()});
    const RunOutcome mounted = Ztcmd({"mount", archive.string(), letters + ":"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.out;
    EXPECT_EQ(mounted.out.find("Not listed"), std::string::npos) << mounted.out;
    ExpectSameTree(extracted, DriveFolder(letters[0]));
    EXPECT_EQ(testsupport::ReadFileBytes(DriveFolder(letters[0]) / "sub" / "cfg.ini"), "new, and longer\n");
  }
}

}  // namespace
