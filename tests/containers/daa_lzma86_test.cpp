// Lzma86 streams against the reference codec of Debian's lzma-alone: what `lzma_alone e -f86`
// writes decodes here, and damaged or lying streams are refused without writing past the
// output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "containers/daa/lzma86.h"
#include "core/byte_order.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Code-like bytes full of relative calls (E8) to a few functions: after the x86 filter turns
// them into absolute targets they repeat, so the reference encoder, which tries both ways,
// chooses the filter.
std::string MachineCode(size_t size) {
  static constexpr uint32_t kTargets[] = {0x1000, 0x2340, 0x8800, 0x10200};
  std::string bytes;
  uint32_t seed = 12345;
  while (bytes.size() + 16 < size) {
    seed = seed * 1103515245 + 12345;
    bytes += std::string("\x55\x48\x89\xe5\x48\x83\xec", 7);
    const uint32_t target = kTargets[(seed >> 16) % 4];
    const uint32_t relative = target - static_cast<uint32_t>(bytes.size() + 5);
    bytes += '\xe8';
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(relative >> (8 * i));
    bytes += static_cast<char>(seed >> 24);
    bytes += std::string("\xc9\xc3", 2);
  }
  bytes.resize(size, '\x90');
  return bytes;
}

TEST(Lzma86, ReferenceEncoderOutputDecodes) {
  TempDir dir;
  const std::string input = MachineCode(600 * 1024);
  WriteFileBytes(dir.path() / "in", input);
  const auto run = RunTool({"lzma_alone", "e", "-f86", "-d24", (dir.path() / "in").string(), (dir.path() / "out").string()});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  const std::string packed = ReadFileBytes(dir.path() / "out");
  ASSERT_EQ(packed[0], 1) << "the reference encoder filtered the data";
  std::vector<uint8_t> out(input.size() + 16);
  const int64_t got = Lzma86Decode(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out.data(), out.size());
  ASSERT_EQ(got, static_cast<int64_t>(input.size()));
  EXPECT_EQ(0, std::memcmp(out.data(), input.data(), input.size()));
}

TEST(Lzma86, OurStreamsDecodeWithTheReferenceDecoder) {
  TempDir dir;
  const std::string input = MachineCode(700 * 1024);
  std::vector<uint8_t> packed(input.size() + 65536);
  const int64_t length = Lzma86Encode(reinterpret_cast<const uint8_t*>(input.data()), input.size(), packed.data(), packed.size());
  ASSERT_GT(length, kLzma86HeaderSize);
  EXPECT_EQ(packed[0], 1);
  EXPECT_EQ(GetLe32(packed.data() + 2), kLzma86Dictionary);
  WriteFileBytes(dir.path() / "c", std::string(reinterpret_cast<const char*>(packed.data()), static_cast<size_t>(length)));
  const auto run = RunTool({"lzma_alone", "d", "-f86", (dir.path() / "c").string(), (dir.path() / "d").string()});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(ReadFileBytes(dir.path() / "d") == input);
}

TEST(Lzma86, DamagedStreamsAreRefused) {
  const std::string input = MachineCode(200 * 1024);
  std::vector<uint8_t> packed(input.size() + 65536);
  const int64_t length = Lzma86Encode(reinterpret_cast<const uint8_t*>(input.data()), input.size(), packed.data(), packed.size());
  ASSERT_GT(length, 100);
  std::vector<uint8_t> out(input.size());
  // A stated size above the capacity, a bad filter byte, bad properties, a cut stream.
  std::vector<uint8_t> bigger(packed.begin(), packed.begin() + length);
  PutLe64(bigger.data() + 6, input.size() + 1);
  EXPECT_EQ(Lzma86Decode(bigger.data(), bigger.size(), out.data(), out.size()), -1);
  std::vector<uint8_t> filter(packed.begin(), packed.begin() + length);
  filter[0] = 2;
  EXPECT_EQ(Lzma86Decode(filter.data(), filter.size(), out.data(), out.size()), -1);
  std::vector<uint8_t> props(packed.begin(), packed.begin() + length);
  props[1] = 225;
  EXPECT_EQ(Lzma86Decode(props.data(), props.size(), out.data(), out.size()), -1);
  EXPECT_EQ(Lzma86Decode(packed.data(), static_cast<size_t>(length) / 2, out.data(), out.size()), -1);
  EXPECT_EQ(Lzma86Decode(packed.data(), 10, out.data(), out.size()), -1);
}

}  // namespace
