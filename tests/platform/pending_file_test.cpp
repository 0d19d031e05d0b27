#include "platform/abandoned_outputs.h"
#include "platform/output_registry.h"
#include "platform/pending_file.h"
#include "platform/pending_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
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

std::vector<std::string> Sorted(const fs::path& folder) {
  std::vector<std::string> names = Names(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Creates the file of `path` in the open output and writes `bytes` through its descriptor.
void Write(const fs::path& path, const std::string& bytes) {
  const int fd = platform::CreatePendingOutputFile(path.string());
  ASSERT_GE(fd, 0) << path;
  WriteAll(fd, bytes);
  ::close(fd);
}

// An image with two volumes and a sheet: nothing under a final name until the outermost end,
// then all of it; a file it replaces keeps its bytes until then.
TEST(PendingOutputTest, AllFilesAppearTogetherWhenTheOutermostOutputEnds) {
  TempDir dir;
  WriteFileBytes(dir.path() / "image.part01.kvf", "old volume");
  platform::BeginPendingOutput();
  Write(dir.path() / "image.part01.kvf", "first");
  Write(dir.path() / "image.part02.kvf", "second");
  // The writer reopens a volume by the name it knows.
  const std::string hidden = platform::PendingOutputPath((dir.path() / "image.part02.kvf").string());
  EXPECT_EQ(fs::path(hidden).parent_path(), dir.path());
  EXPECT_EQ(fs::path(hidden).filename().string().rfind(".vbx", 0), 0u);
  EXPECT_EQ(ReadFileBytes(hidden), "second");
  platform::BeginPendingOutput();  // a sheet written for the image
  Write(dir.path() / "image.cue", "sheet");
  EXPECT_TRUE(platform::EndPendingOutput(true));
  EXPECT_EQ(Sorted(dir.path()).size(), 4u);  // the old volume and three hidden files
  EXPECT_EQ(ReadFileBytes(dir.path() / "image.part01.kvf"), "old volume");
  EXPECT_TRUE(platform::EndPendingOutput(true));
  EXPECT_EQ(Sorted(dir.path()), (std::vector<std::string>{"image.cue", "image.part01.kvf", "image.part02.kvf"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "image.part01.kvf"), "first");
  EXPECT_EQ(platform::PendingOutputPath((dir.path() / "image.cue").string()), (dir.path() / "image.cue").string());
}

// A failed output, an inner part that failed and a volume the writer gave up leave nothing
// (and the file to be replaced as it was); outside an output a file is made under its name.
TEST(PendingOutputTest, WhatFailsIsRemovedAndAReplacedFileSurvives) {
  TempDir dir;
  WriteFileBytes(dir.path() / "disc.iso", "old image");
  platform::BeginPendingOutput();
  Write(dir.path() / "disc.iso", "half an image");
  Write(dir.path() / "disc.part02", "not needed");
  EXPECT_TRUE(platform::DiscardPendingOutputFile((dir.path() / "disc.part02").string()));
  EXPECT_FALSE(platform::DiscardPendingOutputFile((dir.path() / "disc.part02").string()));
  platform::BeginPendingOutput();
  Write(dir.path() / "disc.cue", "a sheet that failed");
  EXPECT_TRUE(platform::EndPendingOutput(false));
  EXPECT_EQ(Sorted(dir.path()).size(), 2u);  // the old image and its hidden successor
  EXPECT_TRUE(platform::EndPendingOutput(false));
  EXPECT_EQ(Sorted(dir.path()), (std::vector<std::string>{"disc.iso"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "disc.iso"), "old image");

  Write(dir.path() / "plain.iso", "made at once");
  EXPECT_EQ(ReadFileBytes(dir.path() / "plain.iso"), "made at once");
}

// A rename that fails (a folder stands under the final name) fails the whole output: the
// files already renamed go too.
TEST(PendingOutputTest, AFailedRenameLeavesNothingOfTheOutput) {
  TempDir dir;
  fs::create_directory(dir.path() / "b.part02");
  fs::create_directory(dir.path() / "b.part02" / "inside");
  platform::BeginPendingOutput();
  Write(dir.path() / "b.part01", "first");
  Write(dir.path() / "b.part02", "second");
  Write(dir.path() / "b.part03", "third");
  EXPECT_FALSE(platform::EndPendingOutput(true));
  EXPECT_EQ(Sorted(dir.path()), (std::vector<std::string>{"b.part02"}));
  EXPECT_TRUE(fs::is_directory(dir.path() / "b.part02"));
}

// A volume set paused for the next medium: the finished volumes get their names at once.
// Finished volumes get their names while the output waits; a set that then fails is of no use,
// so they are taken back: removed, or swapped back for the file they replaced, unless the user
// has put another file there since. A set that completes drops the files it replaced.
TEST(PendingOutputTest, VolumesNamedBeforeTheEndAreTakenBackWhenTheSetFails) {
  struct Case {
    const char* what;
    const char* old;  // the file of the first volume's name before the save, if any
    bool userReplaces;
    bool complete;
    std::string firstAfter;  // "" for none
    int error;
  };
  const std::vector<Case> cases = {
      {"no file there, set fails", nullptr, false, false, "", 0},
      {"an old file there, set fails", "old", false, false, "old", 0},
      {"an old file there, set completes", "old", false, true, "first", -1},
      {"the user's file put there meanwhile", nullptr, true, false, "user's", EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path first = dir.path() / "set.part01.daa";
    if (c.old != nullptr) WriteFileBytes(first, c.old);
    platform::BeginPendingOutput();
    Write(first, "first");
    ASSERT_TRUE(platform::CommitPendingOutputFilesSoFar());
    EXPECT_EQ(ReadFileBytes(first), "first");
    if (c.userReplaces) {
      fs::remove(first);
      WriteFileBytes(first, "user's");
    }
    Write(dir.path() / "set.part02.daa", "second");
    EXPECT_TRUE(platform::EndPendingOutput(c.complete));
    std::vector<std::string> expected;
    if (!c.firstAfter.empty()) expected.push_back("set.part01.daa");
    if (c.complete) expected.push_back("set.part02.daa");
    EXPECT_EQ(Sorted(dir.path()), expected);
    if (!c.firstAfter.empty()) {
      EXPECT_EQ(ReadFileBytes(first), c.firstAfter);
    }
    const std::vector<platform::WithdrawnFile> withdrawn = platform::TakeWithdrawnOutputFiles();
    if (c.error < 0) {
      EXPECT_TRUE(withdrawn.empty());
    } else {
      ASSERT_EQ(withdrawn.size(), 1u);
      EXPECT_EQ(withdrawn[0].path, first.string());
      EXPECT_EQ(withdrawn[0].error, c.error);
      EXPECT_EQ(withdrawn[0].restored, c.old != nullptr);
    }
    EXPECT_TRUE(platform::TakeWithdrawnOutputFiles().empty()) << "asked once";
  }
  // A set written inside another output (a save inside a conversion) takes its volumes back when
  // it fails, not only when the outer output ends.
  TempDir dir;
  platform::BeginPendingOutput();
  platform::BeginPendingOutput();
  Write(dir.path() / "set.part01.daa", "first");
  ASSERT_TRUE(platform::CommitPendingOutputFilesSoFar());
  EXPECT_TRUE(platform::EndPendingOutput(false));
  EXPECT_TRUE(Names(dir.path()).empty());
  EXPECT_EQ(platform::TakeWithdrawnOutputFiles().size(), 1u);
  EXPECT_TRUE(platform::EndPendingOutput(false));
}

// While a set waits with its first volume named early, the file that volume replaced is kept
// under the hidden name to be put back: another program's sweep must see its keeper alive.
TEST(PendingOutputTest, AReplacedFileKeptForASetIsNotTakenForAnAbandonedOne) {
  TempDir dir;
  const fs::path first = dir.path() / "set.part01.kvf";
  WriteFileBytes(first, "old");
  platform::BeginPendingOutput();
  Write(first, "first");
  ASSERT_TRUE(platform::CommitPendingOutputFilesSoFar());
  std::vector<std::string> hidden;
  for (const std::string& name : Names(dir.path())) {
    if (name.rfind(".vbx", 0) == 0) hidden.push_back(name);
  }
  ASSERT_EQ(hidden.size(), 1u);
  // Another process writes into the folder and sweeps it first.
  const pid_t sweeper = ::fork();
  ASSERT_GE(sweeper, 0);
  if (sweeper == 0) {
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    platform::RemoveAbandonedPendingFiles(folder);
    std::_Exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(sweeper, &status, 0), sweeper);
  EXPECT_EQ(ReadFileBytes(dir.path() / hidden[0]), "old") << "another process's sweep took the kept file";
  EXPECT_TRUE(platform::EndPendingOutput(false));
  EXPECT_EQ(ReadFileBytes(first), "old");
  EXPECT_EQ(platform::TakeWithdrawnOutputFiles().size(), 1u);
}

// Abandoning is for good, so each case runs in a child process of its own; `body` answers 0
// when all held, else the number of the check that failed.
template <typename Body>
[[noreturn]] void RunAlone(const TempDir& dir, Body body) {
  const int code = body();
  std::error_code ignored;
  fs::remove_all(dir.path(), ignored);
  std::_Exit(code);
}

// A worker saves file after file while the process is abandoned at a random moment: from the
// abandoning on, no name appears or goes (a commit either completed before or is refused), no
// hidden file is left, and every file under a final name is whole.
TEST(PendingFileAbandonTest, NoRenameCrossesTheAbandoning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const auto body = [&dir, round] {
      const int folder = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const std::string whole(16 * 1024, 'x');
      std::atomic<int> committed{0};
      std::atomic<int> failure{0};
      std::thread worker([&] {
        // Bounded, so that a worker nothing refuses ends too (and the names it added show).
        for (int i = 0; i < 400; ++i) {
          platform::PendingFile file;
          if (!file.CreateBorrowing(folder, "f" + std::to_string(i))) {
            if (errno != ECANCELED) failure = 1;
            return;
          }
          if (::write(file.fd(), whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
            failure = 2;
            return;
          }
          if (!file.Commit(nullptr)) {
            if (errno != ECANCELED) failure = 3;
            return;
          }
          ++committed;
        }
      });
      std::this_thread::sleep_for(std::chrono::microseconds(150 * round));
      const bool finished = platform::AbandonPendingFiles();
      const std::vector<std::string> atAbandoning = Sorted(dir.path());
      worker.join();
      if (failure != 0) return failure.load();
      if (finished) return 4;  // no output was complete: the run had not finished
      if (Sorted(dir.path()) != atAbandoning) return 5;
      if (static_cast<int>(atAbandoning.size()) != committed.load()) return 6;
      for (const std::string& name : atAbandoning) {
        if (name.rfind(".vbx", 0) == 0 || ReadFileBytes(dir.path() / name) != whole) return 7;
      }
      return 0;
    };
    EXPECT_EXIT(RunAlone(dir, body), ::testing::ExitedWithCode(0), "") << "round " << round;
  }
}

// The answer tells a run that had completed its output from one cut short, and an output begun
// after the abandoning makes nothing.
TEST(PendingFileAbandonTest, AnswerTellsWhetherTheOutputWasComplete) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool complete : {true, false}) {
    TempDir dir;
    const auto body = [&dir, complete] {
      platform::BeginPendingOutput();
      Write(dir.path() / "image.iso", "image");
      if (complete && !platform::EndPendingOutput(true)) return 1;
      if (platform::AbandonPendingFiles() != complete) return 2;
      if (Sorted(dir.path()) != (complete ? std::vector<std::string>{"image.iso"} : std::vector<std::string>{})) {
        return 3;
      }
      platform::BeginPendingOutput();
      if (platform::CreatePendingOutputFile((dir.path() / "next.iso").string()) != -1 || errno != ECANCELED) return 4;
      return 0;
    };
    EXPECT_EXIT(RunAlone(dir, body), ::testing::ExitedWithCode(0), "") << (complete ? "complete" : "cut short");
  }
}

// A process whose settings folder cannot be made keeps no record of its outputs (a kill would
// leave them for nobody to settle): it still writes and names them, but a volume named early
// sets no file of the user's aside, as a kill then would leave that file hidden for good. The
// set stops there (ENOLCK), the user's file as it was; RecordError says why.
TEST(PendingOutputTest, WithoutARecordNoFileOfTheUsersIsSetAside) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const auto body = [&dir] {
    WriteFileBytes(dir.path() / "blocker", "a file where the settings folder would go");
    ::setenv("VELMORABINDER_CONFIG_DIR", (dir.path() / "blocker" / "config").c_str(), 1);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    platform::BeginPendingOutput();
    Write(out / "plain.iso", "plain");
    if (!platform::EndPendingOutput(true) || ReadFileBytes(out / "plain.iso") != "plain") return 1;
    if (platform::output_registry::RecordError() != ENOTDIR) return 2;
    WriteFileBytes(out / "set.part01.daa", "the user's");
    platform::BeginPendingOutput();
    Write(out / "set.part01.daa", "first");
    if (platform::CommitPendingOutputFilesSoFar() || errno != ENOLCK) return 3;
    platform::EndPendingOutput(false);
    if (Sorted(out) != std::vector<std::string>{"plain.iso", "set.part01.daa"}) return 4;
    if (ReadFileBytes(out / "set.part01.daa") != "the user's") return 5;
    // With no file of that name there, nothing is set aside: the volume is named early as ever.
    fs::remove(out / "set.part01.daa");
    platform::BeginPendingOutput();
    Write(out / "set.part01.daa", "first");
    if (!platform::CommitPendingOutputFilesSoFar() || ReadFileBytes(out / "set.part01.daa") != "first") return 6;
    if (!platform::EndPendingOutput(true)) return 7;
    return 0;
  };
  EXPECT_EXIT(RunAlone(dir, body), ::testing::ExitedWithCode(0), "");
}

}  // namespace
