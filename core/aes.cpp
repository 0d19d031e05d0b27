// Table-driven AES (FIPS-197). Words are little-endian: byte 0 of a block or key is the low byte
// of the first word, so a column of the state is one word and the round tables combine SubBytes,
// ShiftRows and MixColumns into four lookups per column.
#include "core/aes.h"

#include <cstring>

namespace {

// Everything the cipher looks up, built once by BuildTables. exponent[i] is 3 to the power i in
// GF(2^8) and logarithm goes the other way; both serve only to make the other tables. The [4]
// tables hold one copy per row of the state, already moved to that row's byte, so a round just
// XORs four entries.
struct AesTables {
  uint8_t exponent[256];
  uint8_t logarithm[256];
  uint32_t roundConstant[10];
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t forward[4][256];
  uint32_t reverse[4][256];
  uint32_t forwardFinal[4][256];
  uint32_t reverseFinal[4][256];
};

constexpr uint32_t RotateLeft32(uint32_t word, int bits) { return (word << bits) | (word >> (32 - bits)); }
constexpr uint32_t RotateRight32(uint32_t word, int bits) { return (word >> bits) | (word << (32 - bits)); }
constexpr uint8_t RotateLeft8(uint8_t value, int bits) {
  return static_cast<uint8_t>((value << bits) | (value >> (8 - bits)));
}

constexpr uint8_t Double(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Product in GF(2^8) through the logarithm tables; non-zero operands only.
constexpr uint8_t GfMultiply(const AesTables& t, uint8_t a, uint8_t b) {
  // Logarithms add when their numbers multiply, and the powers of 3 repeat after 255 steps, hence
  // the modulus. Zero has no logarithm; its entry of 0 would make it act as 1.
  return t.exponent[(t.logarithm[a] + t.logarithm[b]) % 255];
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return b0 | (uint32_t{b1} << 8) | (uint32_t{b2} << 16) | (uint32_t{b3} << 24);
}

constexpr AesTables BuildTables() {
  AesTables t{};
  uint8_t x = 1;
  for (int i = 0; i < 256; ++i) {
    t.exponent[i] = x;
    t.logarithm[x] = static_cast<uint8_t>(i);
    x ^= Double(x);  // x *= 3
  }
  // The last pass, i = 255, reaches x = 1 again and stores 255 as its logarithm; this puts back 0.
  // exponent[255] = 1 stays, and the inverse of 1 is read from there below.
  t.logarithm[1] = 0;
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i) {
    t.roundConstant[i] = rc;
    rc = Double(rc);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t inverse = i == 0 ? 0 : t.exponent[255 - t.logarithm[i]];
    // The affine step over the inverse. For i = 0x53 the inverse is 0xCA, its rotations are 0x95,
    // 0x2B, 0x56 and 0xAC, and the XOR with 0x63 gives 0xED.
    const uint8_t s = inverse ^ RotateLeft8(inverse, 1) ^ RotateLeft8(inverse, 2) ^
                      RotateLeft8(inverse, 3) ^ RotateLeft8(inverse, 4) ^ 0x63;
    t.sbox[i] = s;
    t.inverseSbox[s] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i];
    const uint32_t forward = Word(Double(s), s, s, static_cast<uint8_t>(Double(s) ^ s));
    const uint8_t r = t.inverseSbox[i];
    const uint32_t reverse = r == 0 ? 0
                                    : Word(GfMultiply(t, 14, r), GfMultiply(t, 9, r),
                                           GfMultiply(t, 13, r), GfMultiply(t, 11, r));
    for (int k = 0; k < 4; ++k) {
      const int bits = 8 * k;
      // k = 0 skips the rotation: rotating by 0 would shift right by 32 bits, which is undefined
      // and not allowed in a constant expression.
      t.forward[k][i] = k ? RotateLeft32(forward, bits) : forward;
      t.reverse[k][i] = k ? RotateLeft32(reverse, bits) : reverse;
      t.forwardFinal[k][i] = uint32_t{s} << bits;
      t.reverseFinal[k][i] = uint32_t{r} << bits;
    }
  }
  return t;
}

// Built by the compiler: the tables lie in the program's read-only data, and a run that never
// deciphers anything never touches their pages.
constexpr AesTables g_tables = BuildTables();
static_assert(g_tables.sbox[0] == 0x63 && g_tables.sbox[0x53] == 0xED && g_tables.inverseSbox[0x63] == 0);

uint32_t LoadWord(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

void StoreWord(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

uint32_t SubWord(uint32_t w) {
  const uint8_t* s = g_tables.sbox;
  return Word(s[w & 0xFF], s[(w >> 8) & 0xFF], s[(w >> 16) & 0xFF], s[w >> 24]);
}

// InvMixColumns of one column, computed arithmetically.
uint32_t InverseMixColumn(uint32_t w) {
  uint8_t a[4];
  for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(w >> (8 * i));
  uint8_t out[4];
  for (int i = 0; i < 4; ++i) {
    // mul adds up doublings of v for the set bits of factor (13 gives v ^ 4v ^ 8v), so zero bytes
    // need no special case as they would in GfMultiply.
    const uint8_t a0 = a[i], a1 = a[(i + 1) & 3], a2 = a[(i + 2) & 3], a3 = a[(i + 3) & 3];
    auto mul = [](uint8_t v, int factor) {
      uint8_t result = 0;
      for (uint8_t p = v; factor; factor >>= 1, p = Double(p))
        if (factor & 1) result ^= p;
      return result;
    };
    out[i] = mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9);
  }
  return Word(out[0], out[1], out[2], out[3]);
}

// Fills both key schedules. Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds and 44, 52 and
// 60 words, the last filling the context's arrays exactly. The length must have been checked
// before.
void ExpandKey(AesContext* context, const uint8_t* key, int keyLength) {
  const int nk = keyLength / 4;
  const int rounds = nk + 6;
  const int words = 4 * (rounds + 1);
  uint32_t* w = context->encryptionRoundKeys;
  for (int i = 0; i < nk; ++i) w[i] = LoadWord(key + 4 * i);
  for (int i = nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    // With little-endian words, rotating right by 8 brings byte 1 down to byte 0, where the round
    // constant goes in. A 16-byte key needs the most constants: its last is at i = 40, index 40 /
    // 4 - 1 = 9. Only 32-byte keys take the second branch.
    if (i % nk == 0)
      temp = SubWord(RotateRight32(temp, 8)) ^ g_tables.roundConstant[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      temp = SubWord(temp);
    w[i] = w[i - nk] ^ temp;
  }
  // The reverse tables mix a column before the round key is XORed in, so the keys of the middle
  // rounds must be mixed too. The first and last four words meet unmixed state and are copied
  // unchanged.
  uint32_t* d = context->decryptionRoundKeys;
  for (int i = 0; i < words; ++i)
    d[i] = (i < 4 || i >= words - 4) ? w[i] : InverseMixColumn(w[i]);
  context->keyLength = static_cast<uint32_t>(keyLength);
}

bool ValidKeyLength(int keyLength) { return keyLength == 16 || keyLength == 24 || keyLength == 32; }

int Rounds(const AesContext* context) { return static_cast<int>(context->keyLength / 4 + 6); }

uint8_t Byte(uint32_t w, int index) { return static_cast<uint8_t>(w >> (8 * index)); }

}  // namespace

// The tables are constants of the program; nothing is left to build at start-up.
void AesGenerateTables() {}

int AesSetRawKey(AesContext* context, const uint8_t* key, int keyLength) {
  if (!context || !key || !ValidKeyLength(keyLength)) return -1;
  ExpandKey(context, key, keyLength);
  return 0;
}

int AesSetKey(AesContext* context, const char* keyText, int keyLength) {
  if (!context || !keyText || !ValidKeyLength(keyLength)) return -1;
  uint8_t key[32] = {};
  // Shorter text leaves the array's zeros as padding: three characters with keyLength 16 give 3
  // bytes and 13 zeros.
  for (int i = 0; i < keyLength && keyText[i] != '\0'; ++i) key[i] = static_cast<uint8_t>(keyText[i]);
  const int result = AesSetRawKey(context, key, keyLength);
  // The key is a password: do not leave it behind on the stack.
  volatile uint8_t* wipe = key;
  for (size_t i = 0; i < sizeof key; ++i) wipe[i] = 0;
  return result;
}

void AesEncryptBlock(const AesContext* context, uint8_t* output, const uint8_t* input) {
  const AesTables& t = g_tables;
  const uint32_t* rk = context->encryptionRoundKeys;
  const int rounds = Rounds(context);
  uint32_t s[4], n[4];
  // The whole input is read before any output is written, which is what lets the two alias.
  for (int c = 0; c < 4; ++c) s[c] = LoadWord(input + 4 * c) ^ rk[c];
  for (int round = 1; round < rounds; ++round) {
    rk += 4;
    // Row r of new column c comes from old column c + r, which is ShiftRows. All four new columns
    // read the old ones, so they are collected in n first.
    for (int c = 0; c < 4; ++c)
      n[c] = t.forward[0][Byte(s[c], 0)] ^ t.forward[1][Byte(s[(c + 1) & 3], 1)] ^
             t.forward[2][Byte(s[(c + 2) & 3], 2)] ^ t.forward[3][Byte(s[(c + 3) & 3], 3)] ^ rk[c];
    std::memcpy(s, n, sizeof s);
  }
  rk += 4;
  for (int c = 0; c < 4; ++c)
    n[c] = t.forwardFinal[0][Byte(s[c], 0)] ^ t.forwardFinal[1][Byte(s[(c + 1) & 3], 1)] ^
           t.forwardFinal[2][Byte(s[(c + 2) & 3], 2)] ^
           t.forwardFinal[3][Byte(s[(c + 3) & 3], 3)] ^ rk[c];
  for (int c = 0; c < 4; ++c) StoreWord(output + 4 * c, n[c]);
}

void AesDecryptBlock(const AesContext* context, uint8_t* output, const uint8_t* input) {
  const AesTables& t = g_tables;
  const int rounds = Rounds(context);
  // Decryption walks its schedule backwards: with 10 rounds it starts at word 40 and ends at word
  // 0.
  const uint32_t* rk = context->decryptionRoundKeys + 4 * rounds;
  uint32_t s[4], n[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadWord(input + 4 * c) ^ rk[c];
  for (int round = 1; round < rounds; ++round) {
    rk -= 4;
    // Rows move the other way here: row 1 comes from column c - 1, written (c + 3) & 3 to stay in
    // range.
    for (int c = 0; c < 4; ++c)
      n[c] = t.reverse[0][Byte(s[c], 0)] ^ t.reverse[1][Byte(s[(c + 3) & 3], 1)] ^
             t.reverse[2][Byte(s[(c + 2) & 3], 2)] ^ t.reverse[3][Byte(s[(c + 1) & 3], 3)] ^ rk[c];
    std::memcpy(s, n, sizeof s);
  }
  rk -= 4;
  for (int c = 0; c < 4; ++c)
    n[c] = t.reverseFinal[0][Byte(s[c], 0)] ^ t.reverseFinal[1][Byte(s[(c + 3) & 3], 1)] ^
           t.reverseFinal[2][Byte(s[(c + 2) & 3], 2)] ^
           t.reverseFinal[3][Byte(s[(c + 1) & 3], 3)] ^ rk[c];
  for (int c = 0; c < 4; ++c) StoreWord(output + 4 * c, n[c]);
}
