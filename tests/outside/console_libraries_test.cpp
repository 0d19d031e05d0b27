// A console run is the main program without its window: it must map no Qt library, so that a
// command starts as fast as the outside tools a user compares it with. The dynamic loader's own
// record (LD_DEBUG=files) of the program ztcmd starts is the witness.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;


// Every library the loader recorded for the processes whose record files start with `prefix`,
// keyed by record file.
std::vector<std::pair<std::string, std::string>> LoaderRecords(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> records;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().filename().string().rfind("ld.", 0) != 0) continue;
    records.emplace_back(item.path().filename().string(), testsupport::ReadFileBytes(item.path()));
  }
  return records;
}

TEST(ConsoleRun, MapsNoQtLibrary) {
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  TempDir temp;
  const fs::path runtime = temp.path() / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory(temp.path() / "tree");
  testsupport::WriteFileBytes(temp.path() / "tree" / "a.txt", "some text\n");
  const fs::path image = temp.path() / "tiny.iso";
  ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", image.string(),
                                  (temp.path() / "tree").string()}).exitCode, 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"list", {"list", image.string(), "/", "-r"}},
      {"extract", {"extract", image.string(), "/", "-od", (temp.path() / "out").string()}},
      {"help", {"-?"}},
  };
  for (const Case& c : cases) {
    const fs::path records = temp.path() / (std::string("ld-") + c.what);
    fs::create_directory(records);
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), kZtcmd);
    const RunOutcome outcome =
        RunWithInput(argv, "", {"XDG_RUNTIME_DIR=" + runtime.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (records / "ld").string()});
    EXPECT_EQ(outcome.exitCode, 0) << c.what << "\n" << outcome.out << outcome.err;
    bool programSeen = false;
    for (const auto& [file, record] : LoaderRecords(records)) {
      // The program's record names its own file and the libraries it needs (libc at least).
      if (record.find("velmorabinder") == std::string::npos || record.find("libc.so") == std::string::npos) continue;
      programSeen = true;
      EXPECT_EQ(record.find("libQt6"), std::string::npos) << c.what << ": " << file << " maps Qt";
      EXPECT_EQ(record.find("velmorabinder-window"), std::string::npos) << c.what << ": " << file;
    }
    EXPECT_TRUE(programSeen) << c.what << ": no loader record of the program";
  }
}

}  // namespace
