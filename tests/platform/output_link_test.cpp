// The file an output's name stands for, checked against what the kernel itself reaches through
// the same links (realpath, open): relative links read against their own folder (".." after a
// linked folder included), chains, dangling links, and the limit past which a chain is a loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/output_link.h"
#include "platform/pending_output.h"
#include "support/fixture_tree.h"

namespace {

namespace fs = std::filesystem;

// The inode the kernel reaches through `path`.
ino_t InodeThrough(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(OutputLink, FollowsToTheFileTheKernelReaches) {
  testsupport::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "real" / "deep");
  fs::create_directories(root / "links");
  testsupport::WriteFileBytes(root / "real" / "file", "x");
  // A linked folder, and a link inside it whose ".." is the folder the kernel reaches.
  fs::create_directory_symlink(root / "real" / "deep", root / "links" / "into-deep");
  fs::create_symlink("../file", root / "real" / "deep" / "up");
  fs::create_symlink("real/file", root / "relative");
  fs::create_symlink("relative", root / "chained");
  struct Case {
    fs::path given;
    bool exists;
  };
  for (const Case& c : {Case{root / "relative", true}, Case{root / "chained", true},
                        Case{root / "links" / "into-deep" / "up", true}, Case{root / "real" / "file", true}}) {
    SCOPED_TRACE(c.given);
    const auto followed = platform::FollowOutputLinks(c.given.string());
    ASSERT_TRUE(followed.has_value());
    EXPECT_FALSE(fs::is_symlink(*followed));
    EXPECT_EQ(InodeThrough(*followed), InodeThrough(c.given));
    EXPECT_NE(InodeThrough(*followed), 0u);
  }
  // A dangling link names the file it would make; a name that is no link is itself.
  fs::create_symlink("real/new", root / "dangling");
  EXPECT_EQ(platform::FollowOutputLinks((root / "dangling").string()), (root / "real/new").string());
  EXPECT_EQ(platform::FollowOutputLinks((root / "absent").string()), (root / "absent").string());
}

TEST(OutputLink, AChainTheKernelFollowsIsFollowedAndOneLinkMoreIsALoop) {
  testsupport::TempDir dir;
  const fs::path root = dir.path();
  testsupport::WriteFileBytes(root / "end", "x");
  // link0 -> end, link1 -> link0, ...: the kernel follows 40 links in one walk.
  for (int i = 0; i <= platform::kMaxOutputLinkHops; ++i) {
    fs::create_symlink(i == 0 ? fs::path("end") : fs::path("link" + std::to_string(i - 1)), root / ("link" + std::to_string(i)));
  }
  const std::string longest = (root / ("link" + std::to_string(platform::kMaxOutputLinkHops - 1))).string();
  const std::string tooLong = (root / ("link" + std::to_string(platform::kMaxOutputLinkHops))).string();
  EXPECT_EQ(platform::FollowOutputLinks(longest), (root / "end").string());
  const int opened = ::open(longest.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(opened, 0);
  if (opened >= 0) ::close(opened);
  errno = 0;
  EXPECT_FALSE(platform::FollowOutputLinks(tooLong).has_value());
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(::open(tooLong.c_str(), O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ELOOP);
  fs::create_symlink("self", root / "self");
  EXPECT_FALSE(platform::FollowOutputLinks((root / "self").string()).has_value());
  EXPECT_EQ(errno, ELOOP);
}

// An output's hidden file lies beside the file the link names, is renamed over it, and the link
// stays; outside an output the named file is written directly.
TEST(OutputLink, AnOutputIsPlacedBesideTheFileTheLinkNames) {
  testsupport::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "real");
  testsupport::WriteFileBytes(root / "real" / "out.bin", "old");
  fs::create_symlink("real/out.bin", root / "out.bin");
  platform::BeginPendingOutput();
  const int fd = platform::CreatePendingOutputFile((root / "out.bin").string());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  const fs::path hidden = platform::PendingOutputPath((root / "out.bin").string());
  EXPECT_EQ(hidden.parent_path(), root / "real");
  EXPECT_TRUE(fs::is_regular_file(hidden));
  ASSERT_TRUE(platform::EndPendingOutput(true));
  EXPECT_TRUE(fs::is_symlink(root / "out.bin"));
  EXPECT_EQ(testsupport::ReadFileBytes(root / "real" / "out.bin"), "new");
  EXPECT_FALSE(fs::exists(hidden));

  const int direct = platform::CreatePendingOutputFile((root / "out.bin").string());
  ASSERT_GE(direct, 0);
  ASSERT_EQ(::write(direct, "again", 5), 5);
  ::close(direct);
  EXPECT_TRUE(fs::is_symlink(root / "out.bin"));
  EXPECT_EQ(testsupport::ReadFileBytes(root / "real" / "out.bin"), "again");
}

}  // namespace
