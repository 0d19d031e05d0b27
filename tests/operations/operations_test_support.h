// Shared by the operations tests: the built-in readers and the archive library registered once,
// a console run simulated through the recording services (its output captured, its input
// scripted), the operations' own services registered, and outside tools as fixture makers and
// oracles.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/services.h"
#include "operations/command_line.h"
#include "operations/extraction_engine.h"
#include "operations/operation_services.h"
#include "operations/passwords.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace optest {

inline std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }
inline std::string U8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

inline bool ModulesReady() {
  static const bool ready = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    RegisterBuiltinModules();
    if (g_archiveCodecs == nullptr || g_archiveCodecs->formats.empty()) LoadArchiveLibrary(0);
    return g_archiveCodecs != nullptr && !g_archiveCodecs->formats.empty();
  }();
  return ready;
}

inline testsupport::ToolResult Tool(const std::vector<std::string>& argv) {
  return testsupport::RunTool(argv, {"TZ=UTC"});
}

// Runs a tool and fails the test unless it exits with 0.
inline void RunOk(const std::vector<std::string>& argv) {
  const auto result = Tool(argv);
  ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.errors << result.output;
}

// Runs a tool inside a folder (archivers store paths relative to where they run).
inline void RunOkIn(const std::string& folder, std::vector<std::string> argv) {
  std::vector<std::string> full = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
  full.insert(full.end(), argv.begin(), argv.end());
  RunOk(full);
}

// `diff -r`: empty when the trees are equal, else diff's report.
inline std::string DiffTrees(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto result = Tool({"diff", "-r", a.string(), b.string()});
  return result.exitCode == 0 ? std::string() : result.output + result.errors + " (exit " +
                                                    std::to_string(result.exitCode) + ")";
}

// A console run as the executors see it: console mode on, the output recorded, the input
// scripted, a fresh command state, the operations' services answering.
class ConsoleRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ModulesReady()) << "7z.so could not be loaded (install p7zip-full)";
    SetOperationServices(&engine_);
    g_consoleMode = true;
    state_ = CommandState{};
    g_commandState = &state_;
    ResetCommandLinePasswordOffer();
    g_lastErrorCode = ERR_NONE;
    g_overwriteMode = -1;
    g_extractRootFolder.clear();
    g_extractBaseFolder = nullptr;
    // A console run starts with a new empty ISO document as the current one.
    CloseCurrentDocument();
    g_currentDocument = NewIsoDocument();
    ASSERT_NE(g_currentDocument, nullptr);
    g_currentFolder = g_currentDocument->rootFolder;
  }
  void TearDown() override {
    CloseCurrentDocument();
    g_consoleMode = false;
    g_commandState = nullptr;
    g_extractRootFolder.clear();
    g_extractBaseFolder = nullptr;
    g_lastErrorCode = ERR_NONE;
    SetOperationServices(&recording_);
  }
  // The standard fixture tree without the name that Joliet cannot hold (";" becomes "_" in
  // the names the image readers see).
  std::filesystem::path MakeJolietTree() {
    const std::filesystem::path tree = dir_.path() / "tree";
    std::filesystem::create_directories(tree);
    testsupport::MakeStandardFixtureTree(tree);
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
      if (e.path().filename().string().find(';') != std::string::npos) std::filesystem::remove(e.path());
    }
    return tree;
  }

  std::string Output() const { return recording_.ConsoleOutput(); }

  RecordingServices recording_;
  EngineOperationServices engine_;
  CommandState state_;
  testsupport::TempDir dir_;
};

}  // namespace optest
