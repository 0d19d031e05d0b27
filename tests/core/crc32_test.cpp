/*
 * Checks Crc32 against the standard check value, empty input and Python's zlib. The comparison
 * writes each buffer to a file, has one python3 run print the checksums, and reads them back in
 * order.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

TEST(Crc32, StandardCheckValueAndEmpty) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(Crc32, AgreesWithPythonZlib) {
  if (!testsupport::ToolAvailable("python3")) GTEST_SKIP() << "python3 missing";
  // The fixed seed gives the same bytes on each run, so a mismatch can be repeated.
  std::mt19937 random(1234);
  std::vector<std::string> buffers = {std::string(1, '\0'), std::string(1, '\xFF'), "a",
                                      std::string(4096, '\0'), std::string(3, '\x80')};
  for (size_t size : {2u, 7u, 255u, 1000u, 65537u}) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    buffers.push_back(bytes);
  }
  TempDir dir;
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, zlib\n"
                                   "for name in sys.argv[1:]:\n"
                                   "    print(zlib.crc32(open(name, 'rb').read()))\n"};
  // File names are added in buffer order and the script prints one decimal number per argument, so
  // the nth number read below belongs to the nth buffer.
  for (size_t i = 0; i < buffers.size(); ++i) {
    const auto path = dir.path() / ("b" + std::to_string(i));
    WriteFileBytes(path, buffers[i]);
    argv.push_back(path.string());
  }
  const auto result = RunTool(argv);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::istringstream lines(result.output);
  for (const auto& bytes : buffers) {
    unsigned long expected = 0;
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(Crc32(bytes.data(), bytes.size()), expected) << "length " << bytes.size();
  }
}

}  // namespace
