// The AES block cipher (FIPS-197), table-driven, raw 16-byte block transform only: callers cut
// their data into blocks and apply it to each block on its own.
#pragma once

#include <cstdint>

struct AesContext {
  uint32_t keyLength;                 // 16, 24 or 32 bytes; rounds = keyLength / 4 + 6
  uint32_t encryptionRoundKeys[60];   // FIPS-197 key expansion, words little-endian
  uint32_t decryptionRoundKeys[60];   // equivalent inverse cipher keys
};

// The engine start-up step for the cipher tables. They are compile-time constants, so it has
// nothing left to do; callers may still call it, from any thread, any number of times.
void AesGenerateTables();

// The key is the NUL-terminated key text, zero-padded or cut to `keyLength` (16, 24 or 32) bytes,
// as the image formats define it. Returns 0, or -1 for another length (context unchanged).
int AesSetKey(AesContext* context, const char* keyText, int keyLength);

// The same with `keyLength` raw key bytes (which may contain zero bytes).
int AesSetRawKey(AesContext* context, const uint8_t* key, int keyLength);

// Encrypts / decrypts one 16-byte block. Note the order: output before input. They may alias.
void AesEncryptBlock(const AesContext* context, uint8_t* output, const uint8_t* input);
void AesDecryptBlock(const AesContext* context, uint8_t* output, const uint8_t* input);
