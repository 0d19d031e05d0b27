// Virtual drives end to end: ztcmd asks the program, which asks the drive service (started on
// demand in the test's own runtime folder), which shows the image's files as a FUSE folder.
// The folder's tree is compared with what the outside tools extract from the same image.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

class VirtualDrives : public ::testing::Test {
 protected:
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

  void TearDown() override { StopService(); }

  fs::path Folder() const { return runtime_ / "velmorabinder"; }
  fs::path DriveFolder(char letter) const { return Folder() / "drives" / std::string(1, letter); }

  RunOutcome Ztcmd(std::vector<std::string> args) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, "",
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                         "VELMORABINDER_CONFIG_DIR=" + (temp_.path() / "config").string(),
                         "XDG_CONFIG_HOME=" + (temp_.path() / "config").string()});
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

  // Ends the service the runs started (its process id from the socket's peer) and waits until
  // it has unmounted its drives and removed its socket.
  void StopService() {
    const fs::path socketPath = Folder() / "drives.sock";
    if (!fs::exists(socketPath)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      ::close(fd);
      ::kill(peer.pid, SIGTERM);
      for (int i = 0; i < 2000 && fs::exists(socketPath); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      ::close(fd);
    }
    EXPECT_FALSE(fs::exists(socketPath)) << "the service did not end";
  }

  fs::path MakeTree() const {
    const fs::path tree = work_ / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 300000));
    testsupport::WriteFileBytes(tree / "sub" / "a.txt", "a\n");
    testsupport::WriteFileBytes(tree / "sub" / "deeper" / "empty.txt", "");
    return tree;
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path work_;
};

TEST_F(VirtualDrives, IsoOnSecondDriveListsDiffsAndUnmounts) {
  const fs::path tree = MakeTree();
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

  ASSERT_EQ(Ztcmd({"setvdnum", "1"}).exitCode, 0);
  const std::string letters = Letters();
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
  const std::u16string key = u"Software\\Velmorabinder\\Virtual Drive";
  ASSERT_TRUE(RegSetDword(u"DiskCount", 2, key));
  ASSERT_TRUE(RegSetDword(u"FLAGS", 2, key));
  ASSERT_TRUE(RegSetString(u"ImageName1", std::u16string(iso.u16string()), key));

  const RunOutcome first = Ztcmd({"automount"});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  const std::string letters = Letters();
  ASSERT_EQ(letters.size(), 2u);
  EXPECT_NE(Ztcmd({"listvd"}).out.find(std::string("Drive [") + letters[1] + ":] " + iso.string()), std::string::npos);
  ExpectSameTree(extracted, DriveFolder(letters[1]));

  ASSERT_TRUE(RegSetString(u"ImageName1", u"/nowhere/gone.iso", key));
  EXPECT_EQ(Ztcmd({"automount"}).exitCode, 0);
  EXPECT_EQ(RegGetString(u"ImageName1", key).value_or(u"?"), u"");
  EXPECT_FALSE(IsMounted(DriveFolder(letters[1])));
}

}  // namespace
