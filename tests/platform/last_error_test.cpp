/*
 * Checks that each thread has its own last system error and that error texts match Python's
 * os.strerror.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/last_error.h"
#include "platform/utf.h"
#include "support/tools.h"

using namespace platform;

TEST(LastError, EachThreadKeepsItsOwn) {
  SetLastSystemError(ENOENT);
  int seenByWorker = -1;
  std::thread worker([&] {
    seenByWorker = GetLastSystemError();
    SetLastSystemError(EACCES);
  });
  worker.join();
  // The worker starts at 0, not at its creator's ENOENT, and its EACCES must not reach the main
  // thread.
  EXPECT_EQ(seenByWorker, 0);
  EXPECT_EQ(GetLastSystemError(), ENOENT);
}

TEST(LastError, TextIsTheSystemsDescription) {
  for (int error : {ENOENT, EACCES, ENOSPC}) {
    const auto oracle = testsupport::RunTool(
        {"python3", "-c", "import os,sys; print(os.strerror(int(sys.argv[1])), end='')", std::to_string(error)});
    EXPECT_EQ(Utf16ToUtf8(SystemErrorText(error)), oracle.output);
  }
  EXPECT_FALSE(SystemErrorText(99999).empty());
}
