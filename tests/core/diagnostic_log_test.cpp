// The diagnostic log is read back by an independent decoder (tests/core/log_decode.py: the
// rolling-key unscramble written from the file layout, Python's zlib for raw inflate); the
// block framing is also checked byte by byte here.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/deflate_codec.h"
#include "core/diagnostic_log.h"
#include "platform/dirs.h"
#include "platform/utf.h"
#include "support/capture.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadAll;
using testsupport::RunCapture;

class DiagnosticLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vb-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "test.log";
  }
  void TearDown() override {
    CloseLogFile();
    fs::remove_all(dir_);
  }
  bool Open() { return OpenLogFile(platform::U16(path_.string())); }
  std::string Decode(const char* extra = "") {
    return RunCapture("python3 " VB_TEST_SOURCE_DIR "/core/log_decode.py '" + path_.string() + "' " + extra);
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(DiagnosticLog, DecodesToTheLinesWritten) {
  ASSERT_TRUE(Open());
  LogPrintf(false, true, "command %s %d\r\n", "READ(10)", 42);
  LogText(false, false, u"caf\u00e9 \u20ac \u4e2d\r\n");  // Windows-1252 has the first two
  const std::uint8_t bytes[18] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x10, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xab, 0xcd};
  LogHexDump(false, bytes);
  LogHexDump(false, std::span(bytes, 6));
  LogHexDump(false, std::span(bytes, 3));
  LogHexDump(true, {});
  ASSERT_TRUE(CloseLogFile());
  EXPECT_FALSE(IsLogOpen());

  std::string text = Decode();
  std::regex expected(
      "\\d\\d:\\d\\d:\\d\\d Velmorabinder Log Start\\(1\\.0\\) 6\r\n"
      "\\d\\d:\\d\\d:\\d\\d command READ\\(10\\) 42\r\n"
      "caf\xe9 \x80 \\?\r\n"
      "00 01 7f 80 ff 10 06 07 08 09 0a 0b 0c 0d 0e 0f\r\n"
      "ab cd \r\n"
      "00 01 7f 80 ff 10\r\n"
      "00 01 7f \r\n"
      "\r\n"
      "\\d\\d:\\d\\d:\\d\\d Velmorabinder Log End\r\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(DiagnosticLog, BlocksAreFramedAndScrambled) {
  ASSERT_TRUE(Open());
  // The start line sits in the buffer; 5000 more bytes fill two blocks and leave the rest.
  std::string big(5000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 61) big[i] = static_cast<char>('a' + i % 26);
  LogText(false, false, platform::U16(big));

  std::vector<std::uint8_t> raw = ReadAll(path_);
  // Block 0 by hand: 24-bit total 2048, byte 3 the key, then the first chunk's length
  // scrambled with the rolling key, and a whole deflate stream behind it.
  ASSERT_GT(raw.size(), 16u);
  EXPECT_EQ(raw[0] | raw[1] << 8 | raw[2] << 16, 2048);
  std::uint8_t key = raw[3];
  std::uint32_t chunk = 0;
  for (int i = 0; i < 4; ++i) {
    chunk |= static_cast<std::uint32_t>(raw[4 + i] ^ key) << (8 * i);
    key = static_cast<std::uint8_t>(key + kLogKeyStep);
  }
  ASSERT_GT(chunk, 0u);
  ASSERT_LE(chunk + 12, raw.size());
  std::vector<std::uint8_t> deflated(chunk);
  for (std::uint32_t i = 0; i < chunk; ++i) {
    deflated[i] = raw[8 + i] ^ key;
    key = static_cast<std::uint8_t>(key + kLogKeyStep);
  }
  std::vector<std::uint8_t> plain(65536);
  InflateContext ctx{};
  ASSERT_EQ(InflateChunk(&ctx, deflated.data(), plain.data(), static_cast<int>(chunk)), 2048);
  std::string first(plain.begin(), plain.begin() + 2048);
  std::size_t startLine = first.find("Velmorabinder Log Start(1.0) 6\r\n");
  ASSERT_EQ(startLine, 9u);  // behind "hh:mm:ss "
  std::size_t rest = startLine + 32;
  EXPECT_EQ(first.substr(rest), big.substr(0, 2048 - rest));
  std::uint32_t terminator = 0;
  for (int i = 0; i < 4; ++i) {
    terminator |= static_cast<std::uint32_t>(raw[8 + chunk + i] ^ key) << (8 * i);
    key = static_cast<std::uint8_t>(key + kLogKeyStep);
  }
  EXPECT_EQ(terminator, 0u);

  // Two blocks of 2048 so far, each followed directly by the next; only the last one has the
  // 8 zero bytes behind it.
  std::string blocks = Decode("--blocks");
  std::smatch m;
  std::regex two("0 \\d+ 2048 (\\d+)\n(\\d+) \\d+ 2048 (\\d+)\nend (\\d+) size (\\d+)\n");
  ASSERT_TRUE(std::regex_match(blocks, m, two)) << blocks;
  EXPECT_EQ(std::stoul(m[1]), std::stoul(m[2]));
  EXPECT_EQ(std::stoul(m[4]) + 8, std::stoul(m[5]));
  for (std::size_t i = std::stoul(m[4]); i < raw.size(); ++i) EXPECT_EQ(raw[i], 0) << i;

  // A flushed partial block is written in place and later rewritten; the end is clean.
  LogText(true, false, u"tail one\r\n");
  LogText(false, false, u"tail two\r\n");
  ASSERT_TRUE(CloseLogFile());
  std::string text = Decode();
  ASSERT_GT(text.size(), 5000u);
  EXPECT_NE(text.find(big + "tail one\r\ntail two\r\n"), std::string::npos);
  std::string after = Decode("--blocks");
  ASSERT_TRUE(std::regex_search(after, m, std::regex("end (\\d+) size (\\d+)")));
  EXPECT_EQ(std::stoul(m[1]) + 8, std::stoul(m[2]));
}

TEST_F(DiagnosticLog, ScrambleIsARollingXor) {
  std::vector<std::uint8_t> stream = {1, 2, 3, 0, 0, 0, 0, 0, 0xff};
  std::uint8_t next = ScrambleLogStream(stream, 0x10);
  EXPECT_EQ(stream[3], 0x10);
  EXPECT_EQ(stream[4], 0x10);
  EXPECT_EQ(stream[5], static_cast<std::uint8_t>(0x10 + kLogKeyStep));
  EXPECT_EQ(stream[8], static_cast<std::uint8_t>(0xff ^ static_cast<std::uint8_t>(0x10 + 4 * kLogKeyStep)));
  EXPECT_EQ(next, static_cast<std::uint8_t>(0x10 + 5 * kLogKeyStep));
  EXPECT_EQ(stream[0], 1);  // the first three bytes are the total's low bytes
}

TEST_F(DiagnosticLog, NothingHappensWithoutALog) {
  EXPECT_FALSE(IsLogOpen());
  LogPrintf(true, true, "%s\r\n", "ignored");
  LogHexDump(true, std::vector<std::uint8_t>(40, 1));
  EXPECT_FALSE(CloseLogFile());
  EXPECT_FALSE(fs::exists(path_));
  // An existing file is never replaced.
  std::ofstream(path_) << "keep me";
  EXPECT_FALSE(Open());
  EXPECT_FALSE(IsLogOpen());
  std::vector<std::uint8_t> kept = ReadAll(path_);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

TEST_F(DiagnosticLog, ThreadsAndOtherCompressionsDoNotMixLines) {
  ASSERT_TRUE(Open());
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        LogPrintf(i % 7 == 0, true, "thread %d line %04d %s\r\n", t, i, "payload-payload-payload");
    });
  }
  // A container writer compressing at the same time on its own thread.
  threads.emplace_back([] {
    std::vector<std::uint8_t> in(70000), out(DeflateOutputBound(70000)), back(70000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 7 % 251);
    for (int round = 0; round < 20; ++round) {
      int n = CompressChunked(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size()));
      ASSERT_GT(n, 0);
      const std::uint8_t* end = nullptr;
      ASSERT_EQ(DecompressChunks(out.data() + 4, n - 4, back.data(), static_cast<int>(back.size()), &end),
                static_cast<int>(in.size()));
      ASSERT_EQ(back, in);
    }
  });
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(CloseLogFile());

  std::string text = Decode();
  std::regex line("\\d\\d:\\d\\d:\\d\\d thread (\\d) line (\\d{4}) payload-payload-payload\r\n");
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
  int count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    ++seen[std::stoi((*it)[1])][std::stoi((*it)[2])];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[t][i], 1) << t << " " << i;
}

TEST(DiagnosticLogName, DocumentsFolderAndTimestamp) {
  std::u16string path = MakeLogFilePath(2026, 1, 2, 3, 4, 5);
  std::u16string docs = platform::DocumentsDir();
  EXPECT_EQ(path.substr(0, docs.size()), docs);
  EXPECT_EQ(platform::U8(path.substr(path.rfind(u'/'))), "/Velmorabinder-20260102030405.log");
}

}  // namespace
