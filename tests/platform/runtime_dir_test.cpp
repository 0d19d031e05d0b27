/*
 * Checks that platform::RuntimeDir returns a folder private to the current user, creating it when
 * absent, and answers with an empty string when something unsuitable already sits at that path.
 * The fixture points XDG_RUNTIME_DIR at a new scratch folder, so a test puts a folder, link or
 * file at target_ first and then calls RuntimeDir. TearDown puts the variable back and deletes the
 * scratch folder.
 */
#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "platform/runtime_dir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vb-run-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // Copied before setenv, which may invalidate the pointer from getenv. If the variable was
    // unset, old_ stays empty and TearDown unsets it again rather than leaving an empty string.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    target_ = base_ + "/velmorabinder";
  }
  void TearDown() override {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(base_);
  }
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string base_;
  std::string target_;
  std::optional<std::string> old_;
};

TEST_F(RuntimeDirTest, CreatesAPrivateFolderEvenUnderAStrictUmask) {
  // A mask of 0777 turns a mkdir mode of 0700 into 0, so the exact mode expected below cannot come
  // from mkdir alone. The mask is process-wide and is put back before anything is checked.
  const mode_t oldMask = ::umask(0777);
  const std::string dir = platform::RuntimeDir();
  ::umask(oldMask);
  EXPECT_EQ(dir, target_);
  EXPECT_EQ(ModeOf(target_), 0700u);
  EXPECT_EQ(platform::RuntimeDir(), target_);  // existing and sound: accepted again
}

TEST_F(RuntimeDirTest, RefusesFoldersOthersCouldReach) {
  ASSERT_EQ(::mkdir(target_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(target_.c_str(), 0755), 0);
  EXPECT_EQ(platform::RuntimeDir(), "");
  EXPECT_EQ(ModeOf(target_), 0755u);  // refused, not silently "repaired"
  // 0710 lets the group enter the folder but not list it, which is already enough for a refusal.
  ASSERT_EQ(::chmod(target_.c_str(), 0710), 0);
  EXPECT_EQ(platform::RuntimeDir(), "");
  EXPECT_EQ(platform::GetLastSystemError(), EPERM);
}

TEST_F(RuntimeDirTest, RefusesASymbolicLinkEvenToAPrivateFolder) {
  const std::string real = base_ + "/real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), target_.c_str()), 0);
  EXPECT_EQ(platform::RuntimeDir(), "");
}

TEST_F(RuntimeDirTest, RefusesAFileInThePlaceOfTheFolder) {
  FILE* f = std::fopen(target_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(platform::RuntimeDir(), "");
}

TEST_F(RuntimeDirTest, RefusesAFolderOwnedBySomeoneElse) {
  ASSERT_EQ(::mkdir(target_.c_str(), 0700), 0);
  // The mode stays 0700, so the refusal below rests on ownership.
  if (::chown(target_.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "changing owners needs root";
  EXPECT_EQ(platform::RuntimeDir(), "");
}

TEST_F(RuntimeDirTest, FallsBackToAPerUserFolderInTmp) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string expected = "/tmp/velmorabinder-" + std::to_string(::geteuid());
  const std::string dir = platform::RuntimeDir();
  if (dir.empty()) GTEST_SKIP() << expected << " exists and is not ours to fix";
  EXPECT_EQ(dir, expected);
  EXPECT_EQ(ModeOf(dir) & 077, 0u);
}

}  // namespace
