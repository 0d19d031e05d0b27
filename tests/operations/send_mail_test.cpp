// Sending by e-mail starts the desktop's composer with an argument vector: a recording
// xdg-email put first on PATH receives "--attach" and the path as separate arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "operations/send_mail.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"

namespace {

TEST(SendFileByEmail, TheComposerGetsTheAttachmentAsSeparateArguments) {
  testsupport::TempDir dir;
  const std::filesystem::path log = dir.path() / "arguments";
  const std::filesystem::path tool = dir.path() / "xdg-email";
  testsupport::WriteFileBytes(tool, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\n");
  ::chmod(tool.c_str(), 0700);
  const char* path = std::getenv("PATH");
  testsupport::ScopedEnv env("PATH", dir.str() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  // Blanks, quotes and a shell expansion stay one argument.
  const std::string file = (dir.path() / "my disc $(id).iso").string();
  EXPECT_TRUE(SendFileByEmail(platform::Utf8ToUtf16(file)));
  EXPECT_EQ(testsupport::ReadFileBytes(log), "--attach\n" + file + "\n");
  // A name that starts like an option reaches the composer as a file.
  EXPECT_TRUE(SendFileByEmail(u"-x.iso"));
  EXPECT_EQ(testsupport::ReadFileBytes(log), "--attach\n./-x.iso\n");
}

TEST(SendFileByEmail, WithoutAComposerItFailsQuietly) {
  testsupport::TempDir empty;
  testsupport::ScopedEnv env("PATH", empty.str());
  EXPECT_FALSE(SendFileByEmail(u"/tmp/a.iso"));
}

}  // namespace
