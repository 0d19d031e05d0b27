// The work folder's clean-up on SIGTERM, SIGHUP and SIGINT shares the signal with the handler of
// the files being written: whichever was installed first, both run. A volume set waiting with
// its first volume named over the user's own file then puts that file back before the process
// ends by the signal.
#include <QCoreApplication>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/pending_output.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"
#include "ui/work_folder_cleanup.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkFolderCleanup, ASignalStillPutsBackTheFileASetWaitingHadReplaced) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    testsupport::TempDir dir;
    const testsupport::PrivateConfigDir config;
    const fs::path first = dir.path() / "set.part01.daa";
    testsupport::WriteFileBytes(first, "the user's set\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The set's handler comes first here: its first volume is named while the window starts.
      platform::BeginPendingOutput();
      const int fd = platform::CreatePendingOutputFile(first.string());
      if (fd < 0 || ::write(fd, "new", 3) != 3 || ::close(fd) != 0) std::_Exit(2);
      if (!platform::CommitPendingOutputFilesSoFar()) std::_Exit(3);
      int argc = 1;
      char name[] = "velmorabinder";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      InstallWorkFolderCleanup();
      ::raise(signal);
      app.exec();
      std::_Exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(testsupport::ReadFileBytes(first), "the user's set\n");
    for (const auto& item : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(item.path().filename(), "set.part01.daa") << "left behind";
    }
  }
}

}  // namespace
