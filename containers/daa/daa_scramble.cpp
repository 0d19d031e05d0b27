// The password scramble of DAA images: every stored chunk and the 128 check bytes of
// descriptor 3 are cut into blocks of up to 128 bytes whose 2n nibbles are permuted (nibble 2j
// is the low and 2j + 1 the high half of byte j). One permutation per block length is drawn
// from the password. This keeps nothing secret from anyone who tries: it is kept because images
// carry it, not as protection.
//
// The derivation is our own (the format leaves it to each implementation): a walk over the
// nibble positions, a Fisher-Yates shuffle driven by a generator seeded from the password's
// bytes and the block length.
#include <cstring>
#include <numeric>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_format.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/image_document.h"

namespace {

constexpr int kTableStride = 256;

uint8_t Nibble(const uint8_t* bytes, int k) { return (k & 1) ? bytes[k >> 1] >> 4 : bytes[k >> 1] & 0x0F; }
void SetNibble(uint8_t* bytes, int k, uint8_t value) {
  uint8_t& b = bytes[k >> 1];
  b = (k & 1) ? static_cast<uint8_t>((b & 0x0F) | (value << 4)) : static_cast<uint8_t>((b & 0xF0) | value);
}

void DeriveDaaNibbleTable(const char* password, size_t length, int n, uint8_t* table) {
  uint32_t state = 0x811C9DC5u ^ static_cast<uint32_t>(n * 0x01000193u);
  for (size_t i = 0; i < length; ++i) state = (state ^ static_cast<uint8_t>(password[i])) * 0x01000193u;
  const int positions = 2 * n;
  for (int k = 0; k < positions; ++k) table[k] = static_cast<uint8_t>(k);
  for (int k = positions - 1; k > 0; --k) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    state += static_cast<uint8_t>(password[static_cast<size_t>(k) % length]);
    const int j = static_cast<int>(state % static_cast<uint32_t>(k + 1));
    std::swap(table[k], table[j]);
  }
}

const uint8_t* TableFor(const DaaContext* ctx, int n) { return ctx->nibbleTables.get() + (n - 1) * kTableStride; }

}  // namespace

int SetDaaPassword(DaaContext* ctx, const char* password) {
  const size_t length = strnlen(password, kDaaPasswordChars);
  if (length == 0) return 0;
  if (!ctx->nibbleTables) ctx->nibbleTables = NewArray<uint8_t>(size_t{kDaaScrambleBlock} * kTableStride);
  if (!ctx->nibbleTables) return 0;
  for (int n = 1; n <= kDaaScrambleBlock; ++n) {
    DeriveDaaNibbleTable(password, length, n, ctx->nibbleTables.get() + (n - 1) * kTableStride);
  }
  ctx->password.fill(0);
  std::memcpy(ctx->password.data(), password, length);
  ctx->hasPassword = 1;
  return 1;
}

void EncipherDaaBlock(const DaaContext* ctx, const uint8_t* input, uint8_t* output, int n) {
  const uint8_t* table = TableFor(ctx, n);
  for (int k = 0; k < 2 * n; ++k) SetNibble(output, k, Nibble(input, table[k]));
}

void DecryptDaaBlock(const DaaContext* ctx, const uint8_t* input, uint8_t* output, int n) {
  const uint8_t* table = TableFor(ctx, n);
  for (int k = 0; k < 2 * n; ++k) SetNibble(output, table[k], Nibble(input, k));
}

void DecryptDaaRun(const DaaContext* ctx, const uint8_t* input, uint8_t* output, size_t length) {
  for (size_t at = 0; at < length; at += kDaaScrambleBlock) {
    const int n = static_cast<int>(std::min<size_t>(kDaaScrambleBlock, length - at));
    DecryptDaaBlock(ctx, input + at, output + at, n);
  }
}

void EncipherDaaRun(const DaaContext* ctx, const uint8_t* input, uint8_t* output, size_t length) {
  for (size_t at = 0; at < length; at += kDaaScrambleBlock) {
    const int n = static_cast<int>(std::min<size_t>(kDaaScrambleBlock, length - at));
    EncipherDaaBlock(ctx, input + at, output + at, n);
  }
}

int CheckDaaPassword(ImageDocument* doc, const char* ansiPassword, void* check) {
  if (doc == nullptr || doc->daaReader == nullptr || check == nullptr || ansiPassword == nullptr) return -1;
  DaaContext* ctx = doc->daaReader;
  const size_t length = strnlen(ansiPassword, kDaaPasswordChars + 1);
  if (length == 0 || length > kDaaPasswordChars) return 0;
  if (!SetDaaPassword(ctx, ansiPassword)) return -1;
  const uint8_t* descriptor = static_cast<const uint8_t*>(check);
  uint8_t plain[kDaaScrambleBlock];
  DecryptDaaBlock(ctx, descriptor + 16, plain, kDaaScrambleBlock);
  if (Crc32(plain, sizeof plain) != GetLe32(descriptor + 12)) {
    ctx->hasPassword = 0;
    return 0;
  }
  doc->openPassword.text.fill(0);
  std::memcpy(doc->openPassword.text.data(), ansiPassword, length);
  doc->openPassword.isSet = 1;
  return 1;
}
