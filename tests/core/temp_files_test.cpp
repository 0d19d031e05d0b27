// The temporary work folder and files, and the files a document keeps there of what it took
// from a drop or a paste, on a real file system below a private test folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/messages.h"
#include "core/owned_item_files.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/temp_files.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder and a settings store of its own. The work folder name, the last error
// and the automation flag are process-wide, so they are reset both before and after a test.
class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "vb-tempfiles-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    // A settings store of our own, so the test never reads or writes the user's.
    fs::create_directories(root_ / "config");
    // Unset and empty are both saved as "", and TearDown then unsets the variable.
    savedConfig_ = getenv("VELMORABINDER_CONFIG_DIR") ? getenv("VELMORABINDER_CONFIG_DIR") : "";
    setenv("VELMORABINDER_CONFIG_DIR", (root_ / "config").c_str(), 1);
    g_tempWorkFolder.clear();
    g_lastErrorCode = ERR_NONE;
    g_automation = 0;
  }
  void TearDown() override {
    if (savedConfig_.empty()) {
      unsetenv("VELMORABINDER_CONFIG_DIR");
    } else {
      setenv("VELMORABINDER_CONFIG_DIR", savedConfig_.c_str(), 1);
    }
    g_tempWorkFolder.clear();
    g_lastErrorCode = ERR_NONE;
    g_automation = 0;
    SetLastErrorText(nullptr);
    // With an error code the file system calls do not throw, so cleaning up cannot end the test
    // run.
    std::error_code ignored;
    // Without the owner's rights on the root its entries could not be removed.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  static std::u16string U16(const fs::path& p) { return platform::Utf8ToUtf16(p.string()); }
  static fs::path Path(std::u16string_view p) { return fs::path(platform::Utf16ToUtf8(p)); }
  // An existing file is truncated and written in place, so it keeps its inode and its permissions.
  // The stream closes before the call returns.
  static void WriteFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // A file that cannot be opened reads as an empty string.
  static std::string ReadFile(const fs::path& p) {
    std::ostringstream bytes;
    bytes << std::ifstream(p, std::ios::binary).rdbuf();
    return bytes.str();
  }
  // Whether the file system `file` lies on makes clones of files.
  static bool ClonesFiles(const fs::path& file) {
    const fs::path probe = file.string() + ".clone";
    const platform::UniqueFile from(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // The probe lies beside `file`, since a clone has to stay on one file system. O_EXCL makes a
    // leftover probe count as "no clones" instead of being overwritten.
    const platform::UniqueFile to(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    const bool clones = from && to && platform::CloneFile(from.get(), to.get());
    fs::remove(probe);
    return clones;
  }
  // Follows links. A failure is recorded without ending the test, and the zeroed struct is
  // returned.
  static struct stat StatOf(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info;
  }

  fs::path root_;
  std::string savedConfig_;
};

TEST_F(TempFilesTest, WorkFolderIsPrivateAndBelowTheConfiguredFolder) {
  // Neither T nor sub exists yet, so InitTempWorkFolder has to make the whole path.
  ASSERT_TRUE(RegSetString(u"TempFolder", U16(root_ / "T" / "sub")));
  InitTempWorkFolder();
  ASSERT_FALSE(g_tempWorkFolder.empty());
  fs::path folder = Path(g_tempWorkFolder);
  EXPECT_EQ(g_tempWorkFolder.back(), u'/');
  // The name ends in "/", so the first parent_path() takes off just that slash and the second one
  // the folder itself: /r/T/sub/$Velmorabinder$abc123/ leads to /r/T/sub.
  EXPECT_EQ(folder.parent_path().parent_path(), root_ / "T" / "sub");
  std::string name = folder.parent_path().filename().string();
  EXPECT_EQ(name.rfind("$Velmorabinder$", 0), 0u) << name;
  // Six characters follow the fixed prefix, the same length the transfer folder test below relies
  // on.
  EXPECT_EQ(name.size(), std::string("$Velmorabinder$").size() + 6);
  struct stat st;
  // lstat, so that a link to a folder would not pass for the folder.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  RemoveTempWorkFolder();
  // `folder` was taken before the removal, which clears the global name.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(g_tempWorkFolder.empty());
  EXPECT_TRUE(fs::is_directory(root_ / "T" / "sub"));
}

TEST_F(TempFilesTest, WorkFolderFallsBackToTheSystemTemporaryFolder) {
  std::string savedTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  fs::create_directories(root_ / "systmp");
  // No TempFolder is set in the fresh settings store, which leaves TMPDIR to decide.
  setenv("TMPDIR", (root_ / "systmp").c_str(), 1);
  InitTempWorkFolder();
  // Put back before the first ASSERT, which could leave the test early with the variable still
  // changed.
  if (savedTmp.empty()) unsetenv("TMPDIR"); else setenv("TMPDIR", savedTmp.c_str(), 1);
  ASSERT_FALSE(g_tempWorkFolder.empty());
  EXPECT_EQ(Path(g_tempWorkFolder).parent_path().parent_path(), root_ / "systmp");
  RemoveTempWorkFolder();
}

TEST_F(TempFilesTest, DeletingTheWorkFolderNeverFollowsPlantedLinks) {
  ASSERT_TRUE(RegSetString(u"TempFolder", U16(root_)));
  InitTempWorkFolder();
  fs::path work = Path(g_tempWorkFolder);
  fs::path outside = root_ / "precious";
  fs::create_directories(outside / "inner");
  WriteFile(outside / "keep.txt", "keep");
  WriteFile(outside / "inner" / "deep.txt", "deep");
  fs::create_directories(work / "a" / "b");
  WriteFile(work / "a" / "b" / "f.bin", "x");
  // Links to a folder at the top and deeper down, and one to a file: a deletion that followed any
  // of them would take keep.txt or deep.txt with it.
  fs::create_directory_symlink(outside, work / "linkdir");
  fs::create_directory_symlink(outside, work / "a" / "b" / "nested-linkdir");
  fs::create_symlink(outside / "keep.txt", work / "linkfile");

  RemoveTempWorkFolder();

  // symlink_status looks at the entry itself, so even a dangling link left at this place would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "deep.txt"));
}

TEST_F(TempFilesTest, DeleteFolderTreeOfALinkLeavesItsTarget) {
  fs::create_directories(root_ / "target");
  WriteFile(root_ / "target" / "t.txt", "t");
  fs::create_directory_symlink(root_ / "target", root_ / "link");
  // Here the path handed over is itself the link, not a folder that contains one.
  EXPECT_EQ(DeleteFolderTree(U16(root_ / "link")), 1);
  EXPECT_TRUE(fs::exists(root_ / "target" / "t.txt"));
}

TEST_F(TempFilesTest, DeleteFolderTreeUnderAutomationKeepsTheEmptiedFolder) {
  fs::create_directories(root_ / "w" / "x");
  WriteFile(root_ / "w" / "x" / "f", "f");
  // With automation on, the contents go but the top folder stays, and the result is 0 instead of
  // the 1 seen above. TearDown clears the flag again.
  g_automation = 1;
  EXPECT_EQ(DeleteFolderTree(U16(root_ / "w")), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "w"));
  EXPECT_TRUE(fs::is_empty(root_ / "w"));
}

TEST_F(TempFilesTest, CreateDirectoryPathMakesParentsButNotTheLastComponent) {
  fs::path file = root_ / "a" / "b" / "c.txt";
  // Without a trailing "/" the last component counts as a file name, so a and b are made but c.txt
  // is not.
  CreateDirectoryPath(nullptr, U16(file));
  EXPECT_TRUE(fs::is_directory(root_ / "a"));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);

  // A trailing "/" names a folder: it is created too.
  CreateDirectoryPath(nullptr, U16(root_ / "d" / "e") + u"/");
  EXPECT_TRUE(fs::is_directory(root_ / "d" / "e"));
}

TEST_F(TempFilesTest, CreateDirectoryPathReportsAFolderThatCannotBeMade) {
  WriteFile(root_ / "plain", "a file where a folder should go");
  // "sub" cannot be made below a regular file. The message must name that file, not the longer
  // path that was asked for.
  CreateDirectoryPath(nullptr, U16(root_ / "plain" / "sub" / "x.txt"));
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CREATE_FOLDER);
  // The file in the way is named, not a full disk suspected.
  EXPECT_EQ(GetLastErrorText(), u"A file stands where a folder is needed: " + U16(root_ / "plain"));
}

TEST_F(TempFilesTest, TemporaryNamesAreFilesThatExist) {
  ASSERT_TRUE(RegSetString(u"TempFolder", U16(root_)));
  InitTempWorkFolder();
  // The file is created together with its name, so a later call finds the name taken.
  std::u16string first = MakeTempFileName();
  std::u16string second = MakeTempFileName();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  for (const auto& name : {first, second}) {
    struct stat st;
    ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The file is there but empty, and its mode lets just the owner read and write it.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Path(name).parent_path(), Path(g_tempWorkFolder).parent_path());
  }

  // Without a work folder there is no place for the file, and the result is an empty name.
  g_tempWorkFolder.clear();
  EXPECT_TRUE(MakeTempFileName().empty());
}

TEST_F(TempFilesTest, FlushingTheListClosesHandlesAndDeletesEveryFile) {
  WriteFile(root_ / "one", "1");
  WriteFile(root_ / "two", "2");
  // A plain descriptor, because the list takes it over and closes it.
  int fd = ::open((root_ / "two").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // With 0 as the last argument the file is merely put on the list; the 1 below flushes the list,
  // this earlier entry included.
  AddTempFile(U16(root_ / "one"), platform::kNoFile, 0);
  EXPECT_TRUE(fs::exists(root_ / "one"));
  AddTempFile(U16(root_ / "two"), fd, 1);
  EXPECT_FALSE(fs::exists(root_ / "one"));
  EXPECT_FALSE(fs::exists(root_ / "two"));
  // F_GETFD fails on a descriptor that is no longer open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_TRUE(g_tempFiles.empty());
}

// Only what lies inside a transfer's folder of a work folder beside this run's counts: not the
// folder itself, another subfolder, a look-alike elsewhere, or a path that climbs back out.
TEST_F(TempFilesTest, OnlyTheFilesOfATransferFolderAreTransferFiles) {
  ASSERT_TRUE(RegSetString(u"TempFolder", U16(root_)));
  InitTempWorkFolder();
  const std::string base = root_.string();
  // None of these files exist, so the answer has to come from the path's text. Doubled slashes are
  // accepted, while "." and ".." are refused. Both folder names need exactly six characters behind
  // their prefix: "XyZ78" and "AbC12" have five.
  const struct {
    std::string path;
    bool transfer;
  } cases[] = {
      {base + "/$Velmorabinder$AbC123/items-XyZ789/k.bin", true},
      {base + "/$Velmorabinder$AbC123/items-XyZ789/dir/k.bin", true},
      {base + "//$Velmorabinder$AbC123//items-XyZ789//k.bin", true},
      {base + "/$Velmorabinder$AbC123/items-XyZ789", false},
      {base + "/$Velmorabinder$AbC123/items-XyZ789/", false},
      {base + "/$Velmorabinder$AbC123/owned-XyZ789/k.bin", false},
      {base + "/$Velmorabinder$AbC123/items-XyZ78/k.bin", false},
      {base + "/$Velmorabinder$AbC12/items-XyZ789/k.bin", false},
      {base + "/$Velmorabinder$AbC123/items-XyZ789/../../home/k.bin", false},
      {base + "/$Velmorabinder$AbC123/items-XyZ789/./k.bin", false},
      {base + "/other/$Velmorabinder$AbC123/items-XyZ789/k.bin", false},
      {base + "x/$Velmorabinder$AbC123/items-XyZ789/k.bin", false},
      {"/elsewhere/$Velmorabinder$AbC123/items-XyZ789/k.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInTransferFolder(platform::Utf8ToUtf16(c.path)), c.transfer) << c.path;
}

// A transfer's file is kept by a link (no room taken) that outlives the window that wrote it; any
// other file is copied with its permissions, and later writes to it do not reach the copy. A
// named pipe is refused at once, a copy stopped by its caller leaves nothing, and every file kept
// goes with the keeper.
TEST_F(TempFilesTest, KeptFilesOutliveTheirSourcesAndGoWithTheKeeper) {
  ASSERT_TRUE(RegSetString(u"TempFolder", U16(root_)));
  InitTempWorkFolder();
  // "Other1" and "Abc123" have the six characters needed, so this passes for the transfer folder
  // of another run.
  const fs::path otherRun = root_ / "$Velmorabinder$Other1";
  fs::create_directories(otherRun / "items-Abc123");
  const fs::path transferFile = otherRun / "items-Abc123" / "k1024.bin";
  WriteFile(transferFile, "handed over\n");
  const fs::path plain = root_ / "plain.txt";
  WriteFile(plain, "as dropped\n");
  ::chmod(plain.c_str(), 0640);
  const fs::path pipe = root_ / "pipe";
  // Opening a pipe for reading normally waits for a writer, so a keeper that simply opened it
  // would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const fs::path large = root_ / "large.bin";
  // 20 MiB, enough for the copy to ask its caller more than once.
  WriteFile(large, std::string(20 << 20, 'L'));

  // Declared outside the block, so that the folder can still be checked after the keeper is gone.
  fs::path owned;
  {
    OwnedItemFiles keeper;
    const fs::path linked = platform::Utf16ToUtf8(keeper.Take(U16(transferFile), {}));
    ASSERT_FALSE(linked.empty());
    // The same inode means a hard link, which is why the contents survive the removal of the other
    // run's folder.
    EXPECT_EQ(StatOf(linked).st_ino, StatOf(transferFile).st_ino);
    fs::remove_all(otherRun);
    EXPECT_EQ(ReadFile(linked), "handed over\n");

    const fs::path copied = platform::Utf16ToUtf8(keeper.Take(U16(plain), {}));
    ASSERT_FALSE(copied.empty());
    // The source is rewritten in place, so a mere link to it would show the new text.
    WriteFile(plain, "written again, longer than before\n");
    EXPECT_EQ(ReadFile(copied), "as dropped\n");
    // The mask 07777 takes in the set-id and sticky bits, which the copy must not gain.
    EXPECT_EQ(StatOf(copied).st_mode & 07777, 0640u);
    owned = copied.parent_path();

    EXPECT_TRUE(keeper.Take(U16(pipe), {}).empty());
    EXPECT_EQ(platform::GetLastSystemError(), EINVAL);

    // Where the file system clones, nothing is copied and there is no copy to stop.
    if (!ClonesFiles(large)) {
      int calls = 0;
      // The first call returns true (1 < 2) and lets the copy go on; the second returns false and
      // stops it.
      EXPECT_TRUE(keeper.Take(U16(large), [&](uint64_t) { return ++calls < 2; }).empty());
      EXPECT_EQ(platform::GetLastSystemError(), ECANCELED);
      size_t files = 0;
      for ([[maybe_unused]] const fs::directory_entry& file : fs::directory_iterator(owned)) ++files;
      // The two are the linked file and the copied one; the refused pipe and the stopped copy add
      // nothing.
      EXPECT_EQ(files, 2u) << "a stopped copy left a file behind";
    }
  }
  // The keeper's destructor removes its folder along with the files.
  EXPECT_FALSE(fs::exists(owned));
}

}  // namespace
