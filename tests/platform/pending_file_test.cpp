#include "platform/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_tree.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  return names;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Both ways of making the file: with a descriptor of its own (the caller may close its folder at
// once) and borrowing the caller's (left open for the caller's next file).
TEST(PendingFileTest, FilesAppearWhenCommittedAndTheFolderIsKeptOrReleased) {
  for (const bool borrowing : {false, true}) {
    SCOPED_TRACE(borrowing ? "borrowing" : "own descriptor");
    TempDir dir;
    WriteFileBytes(dir.path() / "kept", "old bytes");
    WriteFileBytes(dir.path() / "replaced", "old bytes");
    const int folder = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    platform::PendingFile discarded;
    ASSERT_TRUE(borrowing ? discarded.CreateBorrowing(folder, "kept") : discarded.Create(folder, "kept"));
    WriteAll(discarded.fd(), "lost");
    EXPECT_EQ(Names(dir.path()).size(), 3u);  // the hidden file beside the two
    discarded.Discard();
    EXPECT_EQ(ReadFileBytes(dir.path() / "kept"), "old bytes");

    platform::PendingFile committed;
    ASSERT_TRUE(borrowing ? committed.CreateBorrowing(folder, "replaced") : committed.Create(folder, "replaced"));
    WriteAll(committed.fd(), "new bytes");
    EXPECT_EQ(ReadFileBytes(dir.path() / "replaced"), "old bytes");
    const timespec modified{1234567890, 0};
    ASSERT_TRUE(committed.Commit(&modified));
    EXPECT_EQ(ReadFileBytes(dir.path() / "replaced"), "new bytes");
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "replaced").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);

    std::vector<std::string> names = Names(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "replaced"}));
    EXPECT_TRUE(IsOpen(folder));
    ::close(folder);
  }
}

TEST(PendingFileTest, BorrowingRefusesAFolderItCannotUseAndLeavesItOpen) {
  platform::PendingFile file;
  EXPECT_FALSE(file.CreateBorrowing(-1, "name"));
  EXPECT_EQ(file.fd(), -1);
  TempDir dir;
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  const int folder = ::open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  fs::remove(gone);  // no new names can be made in a removed folder
  EXPECT_FALSE(file.CreateBorrowing(folder, "name"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(file.fd(), -1);
  EXPECT_TRUE(IsOpen(folder));
  ::close(folder);
}

TEST(PendingFileTest, HiddenNamesDifferFromFileToFile) {
  TempDir dir;
  const int folder = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::vector<platform::PendingFile> files(50);
  for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(files[i].CreateBorrowing(folder, "f" + std::to_string(i)));
  EXPECT_EQ(Names(dir.path()).size(), files.size());
  for (const std::string& name : Names(dir.path())) EXPECT_EQ(name.rfind(".vbx", 0), 0u) << name;
  files.clear();  // each discards its hidden file
  EXPECT_TRUE(Names(dir.path()).empty());
  ::close(folder);
}

}  // namespace
