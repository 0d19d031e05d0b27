/*
 * Checks AES block encryption and decryption against published answers, against an equivalent raw
 * key and against the openssl tool. Each case fills a zeroed AesContext with a key, through
 * AesSetKey for password text or AesSetRawKey for bytes, and only then passes 16-byte blocks
 * through it. Results are mostly compared as hex strings, so that a failure prints readable
 * values.
 */
#include "core/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

// Takes two digits per byte, so an odd last digit is dropped: "abc" gives the single byte 0xab. An
// empty string gives no bytes.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Writes the high half of each byte first and in lower case. The known answers are compared as
// strings, so their literals must be lower case too.
std::string ToHex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

struct KnownAnswer {
  const char* key;
  const char* cipher;
};

// FIPS-197 appendix C: plaintext 00112233...ff under the keys 000102... of each length.
const KnownAnswer kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, Fips197KnownAnswersEncryptAndDecrypt) {
  AesGenerateTables();
  const auto plain = FromHex("00112233445566778899aabbccddeeff");
  for (const auto& vector : kFips197) {
    const auto key = FromHex(vector.key);
    AesContext context{};
    // The key length follows from the hex text: 32, 48 and 64 digits give 16, 24 and 32 bytes.
    ASSERT_EQ(AesSetRawKey(&context, key.data(), static_cast<int>(key.size())), 0);
    uint8_t block[16];
    AesEncryptBlock(&context, block, plain.data());
    EXPECT_EQ(ToHex(block, 16), vector.cipher) << "key length " << key.size();
    uint8_t back[16];
    AesDecryptBlock(&context, back, block);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain.data(), 16)) << "key length " << key.size();
    // In place works too.
    AesEncryptBlock(&context, block, block);
    // block already held the cipher text when it was encrypted again, so two decryptions are
    // needed to get back to the plain text.
    AesDecryptBlock(&context, block, block);
    AesDecryptBlock(&context, block, block);
    EXPECT_EQ(ToHex(block, 16), ToHex(plain.data(), 16));
  }
}

TEST(Aes, BadKeyLengthLeavesContextUnchanged) {
  AesContext context{};
  // A valid key goes in first, so the comparison at the end would notice a failed call that
  // cleared or partly rewrote the context.
  ASSERT_EQ(AesSetKey(&context, "password", 16), 0);
  AesContext before = context;
  EXPECT_EQ(AesSetKey(&context, "password", 20), -1);
  EXPECT_EQ(AesSetKey(&context, "password", 0), -1);
  EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

// Each case pairs a text with the raw key it must be equal to. "abcde" gets 11 zero bytes to reach
// 16, and the 40 characters are cut to 32. The text with a NUL inside is passed as a C string, so
// it ends after "ab" and gets 22 zeros to reach 24.
TEST(Aes, PasswordIsZeroPaddedOrCut) {
  const std::string longPassword = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 characters
  struct Case {
    std::string text;
    int keyLength;
    std::string rawKey;
  } cases[] = {
      {"abcde", 16, std::string("abcde") + std::string(11, '\0')},
      {longPassword, 32, longPassword.substr(0, 32)},
      {std::string("ab\0cd", 5), 24, std::string("ab") + std::string(22, '\0')},
  };
  const uint8_t plain[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const auto& c : cases) {
    AesContext fromText{}, fromRaw{};
    ASSERT_EQ(AesSetKey(&fromText, c.text.c_str(), c.keyLength), 0);
    ASSERT_EQ(AesSetRawKey(&fromRaw, reinterpret_cast<const uint8_t*>(c.rawKey.data()), c.keyLength), 0);
    uint8_t a[16], b[16];
    // One block encrypted under both contexts shows that the keys agree without looking into the
    // context.
    AesEncryptBlock(&fromText, a, plain);
    AesEncryptBlock(&fromRaw, b, plain);
    EXPECT_EQ(ToHex(a, 16), ToHex(b, 16)) << c.text;
  }
}

// Independent check: the same password key bytes and blocks through openssl's AES in ECB mode.
TEST(Aes, AgreesWithOpensslForPasswordKeys) {
  if (!testsupport::ToolAvailable("openssl")) GTEST_SKIP() << "openssl missing";
  // The fixed seed gives the same data on each run.
  std::mt19937 random(77);
  // Nine whole blocks, 144 bytes, because openssl is told not to pad.
  std::string data(16 * 9, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  testsupport::TempDir dir;
  const auto in = dir.path() / "plain";
  const auto out = dir.path() / "cipher";
  testsupport::WriteFileBytes(in, data);
  const struct {
    const char* password;
    int keyLength;
    const char* cipher;
  } cases[] = {{"secret", 16, "-aes-128-ecb"},
               {"a longer pass phrase", 24, "-aes-192-ecb"},
               {"correct horse battery staple plus more words", 32, "-aes-256-ecb"},
               {"x", 32, "-aes-256-ecb"}};
  for (const auto& c : cases) {
    std::string key(c.password);
    // resize pads and cuts as the key setup must: "secret" gets 10 zero bytes, and the longest
    // phrase loses what follows its 32nd character.
    key.resize(static_cast<size_t>(c.keyLength), '\0');
    // -K hands over the key bytes themselves, so openssl derives nothing from the password. With
    // -nopad the output is as long as the input.
    const auto result = testsupport::RunTool(
        {"openssl", "enc", c.cipher, "-nopad", "-K",
         ToHex(reinterpret_cast<const uint8_t*>(key.data()), key.size()), "-in", in.string(), "-out",
         out.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    const std::string expected = testsupport::ReadFileBytes(out);
    ASSERT_EQ(expected.size(), data.size());

    AesContext context{};
    ASSERT_EQ(AesSetKey(&context, c.password, c.keyLength), 0);
    // In ECB mode each block is encrypted on its own, so the file can be checked block by block at
    // the same offset.
    for (size_t offset = 0; offset < data.size(); offset += 16) {
      uint8_t block[16];
      AesEncryptBlock(&context, block, reinterpret_cast<const uint8_t*>(data.data() + offset));
      EXPECT_EQ(ToHex(block, 16),
                ToHex(reinterpret_cast<const uint8_t*>(expected.data() + offset), 16))
          << c.password << " block " << offset / 16;
      uint8_t back[16];
      AesDecryptBlock(&context, back, reinterpret_cast<const uint8_t*>(expected.data() + offset));
      EXPECT_EQ(std::memcmp(back, data.data() + offset, 16), 0) << c.password;
    }
  }
}

}  // namespace
