/*
 * Runs a shell command or opens a file and hands back everything it yields in memory.
 */
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string RunCapture(const std::string& commandLine) {
  std::string out;
  FILE* pipe = ::popen(commandLine.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the shell and returns its wait status, so death by a signal fails here too.
  EXPECT_EQ(::pclose(pipe), 0) << commandLine;
  return out;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace testsupport
