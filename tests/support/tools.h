// Running outside tools from tests: an argument vector (never a shell string), the tool's
// standard output captured, its exit status returned. Tests use the tools as fixture makers
// and as oracles (xorriso, genisoimage, isoinfo, python3 ...).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ToolResult {
  int exitCode = -1;       // -1 when the tool could not be started or did not exit normally
  std::string output;      // standard output
  std::string errors;      // standard error
};

// Runs argv[0] (searched in PATH) with the arguments; waits for it. `environment` entries
// ("NAME=value") are added to the inherited environment.
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// True when the program is found in PATH.
bool ToolAvailable(const std::string& program);

}  // namespace testsupport
