// A console run is the main program without its window: it must map no Qt library, so that a
// command starts as fast as the outside tools a user compares it with, and no compression
// library until a run decodes such a stream. The dynamic loader's own record (LD_DEBUG=files) of
// the program ztcmd starts is the witness.
#include <bzlib.h>
#include <dlfcn.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tree_contents.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;


// The loader's records of the main program's processes in `folder` (ztcmd's own are left out),
// keyed by record file. A program's record names its own file and the libraries it needs (libc
// at least).
std::vector<std::pair<std::string, std::string>> ProgramRecords(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> records;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().filename().string().rfind("ld.", 0) != 0) continue;
    std::string record = testsupport::ReadFileBytes(item.path());
    if (record.find("velmorabinder") == std::string::npos || record.find("libc.so") == std::string::npos) continue;
    records.emplace_back(item.path().filename().string(), std::move(record));
  }
  return records;
}

constexpr const char* kCompressionLibraries[] = {"libz.so.1", "libbz2.so.1.0", "liblzma.so.5"};

// A private runtime folder for the program, as the console expects it.
fs::path MakeRuntimeFolder(const fs::path& parent) {
  const fs::path runtime = parent / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  return runtime;
}

TEST(ConsoleRun, MapsNoQtLibrary) {
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  TempDir temp;
  const fs::path runtime = MakeRuntimeFolder(temp.path());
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
    const auto programRecords = ProgramRecords(records);
    EXPECT_FALSE(programRecords.empty()) << c.what << ": no loader record of the program";
    for (const auto& [file, record] : programRecords) {
      EXPECT_EQ(record.find("libQt6"), std::string::npos) << c.what << ": " << file << " maps Qt";
      EXPECT_EQ(record.find("velmorabinder-window"), std::string::npos) << c.what << ": " << file;
      for (const char* library : kCompressionLibraries) {
        EXPECT_EQ(record.find(library), std::string::npos) << c.what << ": " << file << " maps " << library;
      }
    }
  }
}

// The file of the library that holds `function`, as the loader found it for this test.
std::string LibraryFileOf(const void* function) {
  Dl_info info{};
  if (::dladdr(function, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

// Each image below decodes through exactly one compression library: UIF runs are zlib streams,
// these ISZ chunks bzip2, and a DAA written at level 2 holds Lzma86 chunks for text (its deflate
// chunks go through our own decoder). Each run binds its library and extracts the tree whole;
// with a stand-in of that library that lacks its functions (another library under its soname,
// found first through LD_LIBRARY_PATH), the image cannot be read and the run fails, writing
// nothing.
TEST(ConsoleRun, BindsEachCompressionLibraryOnFirstUseAndFailsWithoutIt) {
  if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  TempDir temp;
  const fs::path runtime = MakeRuntimeFolder(temp.path());
  const fs::path tree = temp.path() / "tree";
  fs::create_directories(tree / "sub");
  std::string numbers;
  for (int i = 0; i < 60000; ++i) numbers += "line " + std::to_string(i) + "\n";
  testsupport::WriteFileBytes(tree / "numbers.txt", numbers);
  testsupport::WriteFileBytes(tree / "sub" / "mixed.bin", testsupport::MakeFileContents("mixed", 70000));
  const fs::path iso = temp.path() / "tree.iso";
  ASSERT_EQ(testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()})
                .exitCode,
            0);
  const std::string generators = std::string(VB_TEST_SOURCE_DIR) + "/containers/";
  const fs::path uif = temp.path() / "tree.uif";
  const fs::path isz = temp.path() / "tree.isz";
  const fs::path daa = temp.path() / "tree.daa";
  const std::vector<std::string> environment = {"XDG_RUNTIME_DIR=" + runtime.string(),
                                                "VELMORABINDER_PROGRAM=" + kProgram};
  ASSERT_EQ(testsupport::RunTool({"python3", generators + "make_uif.py", iso.string(), uif.string(), "--kinds", "zlib"})
                .exitCode,
            0);
  ASSERT_EQ(testsupport::RunTool({"python3", generators + "make_isz.py", iso.string(), (temp.path() / "tree").string(),
                                  "--kinds", "bzip2"})
                .exitCode,
            0);
  const RunOutcome written = RunWithInput({kZtcmd, "convert", iso.string(), "-o", daa.string(), "-OO", "L", "2"}, "",
                                          environment);
  ASSERT_EQ(written.exitCode, 0) << written.out << written.err;

  struct Case {
    const char* library;
    fs::path image;
  };
  const Case cases[] = {{"libz.so.1", uif}, {"libbz2.so.1.0", isz}, {"liblzma.so.5", daa}};
  const testsupport::TreeContents want = testsupport::ReadTree(tree);
  std::vector<std::vector<std::string>> withoutLibrary;
  for (const Case& c : cases) {
    const std::string name = c.image.extension().string().substr(1);
    const fs::path records = temp.path() / ("ld-" + name);
    fs::create_directory(records);
    const fs::path out = temp.path() / ("out-" + name);
    std::vector<std::string> env = environment;
    env.push_back("LD_DEBUG=files");
    env.push_back("LD_DEBUG_OUTPUT=" + (records / "ld").string());
    const RunOutcome outcome = RunWithInput({kZtcmd, "extract", c.image.string(), "/", "-od", out.string()}, "", env);
    EXPECT_EQ(outcome.exitCode, 0) << name << "\n" << outcome.out << outcome.err;
    EXPECT_EQ(testsupport::TreeDifference(testsupport::ReadTree(out), want), "") << name;
    bool bound = false;
    for (const auto& [file, record] : ProgramRecords(records)) bound = bound || record.find(c.library) != std::string::npos;
    EXPECT_TRUE(bound) << name << " was read without " << c.library;
    withoutLibrary.push_back({kZtcmd, "extract", c.image.string(), "/", "-od", (temp.path() / ("none-" + name)).string()});
  }

  // zlib's file stands in for the other two and bzip2's for zlib: each is a real library that
  // loads but exports none of the functions asked of it under that name.
  const std::string zlibFile = LibraryFileOf(reinterpret_cast<const void*>(&::zlibVersion));
  const std::string bzip2File = LibraryFileOf(reinterpret_cast<const void*>(&::BZ2_bzlibVersion));
  ASSERT_FALSE(zlibFile.empty());
  ASSERT_FALSE(bzip2File.empty());
  const fs::path standIns = temp.path() / "stand-ins";
  fs::create_directory(standIns);
  fs::copy_file(bzip2File, standIns / "libz.so.1");
  fs::copy_file(zlibFile, standIns / "libbz2.so.1.0");
  fs::copy_file(zlibFile, standIns / "liblzma.so.5");
  std::vector<std::string> env = environment;
  env.push_back("LD_LIBRARY_PATH=" + standIns.string());
  const std::vector<RunOutcome> outcomes = RunAllWithoutInput(withoutLibrary, env, 3);
  ASSERT_EQ(outcomes.size(), std::size(cases));
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const RunOutcome& outcome = outcomes[i];
    EXPECT_NE(outcome.exitCode, 0) << cases[i].library << " missing\n" << outcome.out << outcome.err;
    // The program's own refusal, which names the image (not the loader's, had it failed to start).
    EXPECT_NE((outcome.out + outcome.err).find(cases[i].image.filename().string()), std::string::npos)
        << cases[i].library << " missing\n" << outcome.out << outcome.err;
    EXPECT_TRUE(testsupport::ReadTree(withoutLibrary[i].back()).empty()) << cases[i].library << " missing";
  }
}

}  // namespace
