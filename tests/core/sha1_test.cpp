// SHA-1 against python3's hashlib over the lengths where padding changes shape (55, 56, 63, 64
// bytes), an empty message, a long one, and the same bytes fed in awkward pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/sha1.h"
#include "core/sha1_blocks.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

std::string Hex(const uint8_t* digest) {
  std::string text;
  char buffer[3];
  for (size_t i = 0; i < kSha1DigestSize; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    text += buffer;
  }
  return text;
}

std::vector<uint8_t> Message(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + 7) ^ (i >> 8));
  return bytes;
}

// hashlib's digest of the same generated message.
std::string PythonSha1(size_t length) {
  const auto result = testsupport::RunTool(
      {"python3", "-c",
       "import hashlib,sys\n"
       "n=int(sys.argv[1])\n"
       "b=bytes((((i*131+7)^(i>>8))&255) for i in range(n))\n"
       "print(hashlib.sha1(b).hexdigest())",
       std::to_string(length)});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::string text = result.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(Sha1, MatchesHashlibAtEveryPaddingBoundary) {
  for (size_t length : {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 200000u}) {
    const auto bytes = Message(length);
    const Sha1Digest digest = Sha1Of(bytes);
    EXPECT_EQ(Hex(digest.data()), PythonSha1(length)) << "length " << length;
  }
}

TEST(Sha1, KnownVectorAndPieceWiseFeedingAgree) {
  const std::string abc = "abc";
  const Sha1Digest digest = Sha1Of({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  EXPECT_EQ(Hex(digest.data()), "a9993e364706816aba3e25717850c26c9cd0d89d");

  const auto bytes = Message(5000);
  const Sha1Digest whole = Sha1Of(bytes);
  Sha1Context context;
  Sha1Init(&context);
  size_t offset = 0;
  for (size_t piece = 1; offset < bytes.size(); piece = piece * 3 % 97 + 1) {
    const size_t take = std::min(piece, bytes.size() - offset);
    Sha1Update(&context, std::span<const uint8_t>(bytes.data() + offset, take));
    offset += take;
  }
  uint8_t pieces[kSha1DigestSize];
  Sha1Final(&context, pieces);
  EXPECT_EQ(Hex(pieces), Hex(whole.data()));

  // Final leaves a fresh state: the next message hashes as if alone.
  Sha1Update(&context, {reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  Sha1Final(&context, pieces);
  EXPECT_EQ(Hex(pieces), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// The processor's SHA instructions and the portable rounds agree block for block (the digests
// above already went through whichever one this machine uses).
TEST(Sha1, AcceleratedBlocksMatchThePortableOnes) {
  if (!Sha1BlocksAcceleratedAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 random(42);
  std::vector<uint8_t> blocks(64 * 257);
  for (auto& byte : blocks) byte = static_cast<uint8_t>(random());
  for (size_t count : {size_t{1}, size_t{2}, size_t{257}}) {
    uint32_t portable[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint32_t accelerated[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    Sha1BlocksPortable(portable, blocks.data(), count);
    Sha1BlocksAccelerated(accelerated, blocks.data(), count);
    EXPECT_EQ(std::vector<uint32_t>(portable, portable + 5), std::vector<uint32_t>(accelerated, accelerated + 5))
        << count << " blocks";
  }
}

}  // namespace
