// Reading back what a test made: the standard output of a shell command line (a decoder script,
// `file`), and a whole file as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Standard output of the command line run by the shell; the test fails when it does not exit
// with 0.
std::string RunCapture(const std::string& commandLine);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);

}  // namespace testsupport
