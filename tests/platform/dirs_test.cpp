/*
 * Checks the platform's folder lookups against an environment the test controls and against the
 * system's own readlink. The XDG test redirects variables through a guard object, asks for the
 * folders again after each change, and relies on the guard's destructor to restore the
 * process-wide environment for later tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/dirs.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

using namespace platform;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves the old value. TMPDIR is set three times below, and a
    // later save would record "/var/tmp/" as the original.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The value is copied because setenv may invalidate getenv's pointer; nullopt marks a
      // variable that was unset, which differs from an empty one.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(Dirs, FollowTheXdgVariables) {
  testsupport::TempDir dir;
  const std::string home = dir.str() + "/home";
  const std::string config = dir.str() + "/config";
  ScopedEnv env;
  env.Set("HOME", home.c_str());
  // The added slash must not show up in the result, which is compared with the bare path.
  env.Set("XDG_CONFIG_HOME", (config + "/").c_str());
  env.Set("TMPDIR", "/var/tmp/");
  EXPECT_EQ(Utf16ToUtf8(HomeDir()), home);
  EXPECT_EQ(Utf16ToUtf8(UserConfigDir()), config);
  EXPECT_EQ(Utf16ToUtf8(TempDir()), "/var/tmp");
  EXPECT_EQ(Utf16ToUtf8(DocumentsDir()), home);  // no user-dirs.dirs yet

  testsupport::RunTool({"mkdir", "-p", config});
  // DocumentsDir was already called without this file, so a result cached from that call would
  // fail the next check.
  testsupport::WriteFileBytes(config + "/user-dirs.dirs",
                              "# written by xdg-user-dirs-update\n"
                              "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(Utf16ToUtf8(DocumentsDir()), home + "/Dokumente");

  // Relative values are not XDG folders and fall back to the defaults.
  env.Set("XDG_CONFIG_HOME", "relative/config");
  env.Set("TMPDIR", "tmp");
  EXPECT_EQ(Utf16ToUtf8(UserConfigDir()), home + "/.config");
  EXPECT_EQ(Utf16ToUtf8(TempDir()), "/tmp");
  env.Set("TMPDIR", nullptr);
  EXPECT_EQ(Utf16ToUtf8(TempDir()), "/tmp");
}

TEST(Dirs, ExecutableIsThisTestProgram) {
  // The pid is spelled out because /proc/self would resolve to the readlink process itself.
  const auto oracle = testsupport::RunTool({"readlink", "/proc/" + std::to_string(getpid()) + "/exe"});
  ASSERT_EQ(oracle.exitCode, 0);
  EXPECT_EQ(Utf16ToUtf8(ExecutablePath()) + "\n", oracle.output);
  const std::string path = Utf16ToUtf8(ExecutablePath());
  EXPECT_EQ(Utf16ToUtf8(ExecutableDir()), path.substr(0, path.rfind('/')));
}
