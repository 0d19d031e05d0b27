// Task files as the file-manager menu writes them, for tests that hand one to the main program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Writes `lines` to `path` as UTF-16LE lines ending in CR LF (the lines are ASCII), mode 0600.
void WriteTaskFile(const std::filesystem::path& path, const std::vector<std::string>& lines);

}  // namespace testsupport
