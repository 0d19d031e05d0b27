// Raw 2352-byte CD sectors as ECMA-130 (the "Yellow Book" layout) defines them: building
// Mode 1, Mode 2 Form 1, Mode 2 Form 2 and plain Mode 2 sectors from their payloads with
// sync pattern, BCD address, subheader, EDC and the P/Q Reed-Solomon parity, and classifying
// raw sectors read back from an image.
#pragma once

#include <cstddef>
#include <cstdint>

struct ImageDocument;

inline constexpr int kRawSectorSize = 2352;
inline constexpr int kMode2SectorSize = 2336;  // a raw sector without sync and header
inline constexpr int kForm2DataSize = 2324;

// Byte offsets inside a raw sector.
inline constexpr int kRawHeaderOffset = 12;     // minute, second, frame, mode
inline constexpr int kMode1EdcOffset = 2064;    // EDC over bytes 0..2063
inline constexpr int kForm1EdcOffset = 2072;    // EDC over bytes 16..2071
inline constexpr int kForm2EdcOffset = 2348;    // EDC over bytes 16..2347
inline constexpr int kEccPOffset = 2076;        // 172 bytes of P parity
inline constexpr int kEccQOffset = 2248;        // 104 bytes of Q parity

// Submodes that the virtual image asks for particular sectors of a Mode 2 Form 1 track.
struct SubmodeOverride {
  int32_t lba;
  uint8_t submode;
};
inline constexpr int kMaxSubmodeOverrides = 30;
struct SubmodeOverrideList {
  SubmodeOverride pairs[kMaxSubmodeOverrides];
  int count;
};
extern SubmodeOverrideList g_submodeOverrides;

// Appends a pair while fewer than 30 are held; further pairs are ignored.
void AddSubmodeOverride(int32_t lba, uint8_t submode);
void ClearSubmodeOverrides();

// n + (n / 10) * 6: 0..99 as two BCD digits.
uint8_t ToBcd(int n);
// LBA -> minute, second, frame of LBA + 150 (LBA + 450,150 below -150), not yet BCD.
void LbaToMsf(int32_t lba, int* minute, int* second, int* frame);

// The CD-ROM EDC: CRC-32 with the polynomial (x^16+x^15+x^2+1)(x^16+x^2+x+1), LSB first,
// start 0, no final inversion. Stored little-endian behind the covered bytes.
uint32_t ComputeEdc(const uint8_t* bytes, size_t length);
// Fill the P (2076..2247) and Q (2248..2351) parity of a 2352-byte sector from its bytes
// 12 onward (Q covers the P parity, so P is computed first).
void ComputeEccP(uint8_t* sector);
void ComputeEccQ(uint8_t* sector);

// Each writes one whole 2352-byte sector to `out`. With `data` null the payload bytes already
// in `out` at their place (16 for Mode 1, 24 for Form 1/2, 16 for plain Mode 2) are kept.
// Mode 1: 2048 data bytes.
void EncodeMode1Sector(int32_t lba, const uint8_t* data, uint8_t* out);
// Mode 2 Form 1: 2048 data bytes, subheader 0/0/8/0 (or an override's submode | 8).
void EncodeMode2Form1Sector(int32_t lba, const uint8_t* data, uint8_t* out);
// Mode 2 Form 2: 2324 data bytes behind the given subheader; EDC, no ECC.
void EncodeMode2Form2Sector(int32_t lba, uint8_t fileNumber, uint8_t channel, uint8_t submode,
                            uint8_t codingInfo, const uint8_t* data, uint8_t* out);
// Plain Mode 2: sync, address, mode 2, then 2336 stored bytes unchanged.
void EncodeMode2Sector(int32_t lba, const uint8_t* data, uint8_t* out);

// Classification of one stored sector of `doc` (see the values in the .cpp):
// 1 good or not checkable, 2 Mode 1 EDC mismatch, 4 Mode 2 / not Mode 1, 16 Video CD.
int CheckRawSectorEdc(const ImageDocument* doc, const uint8_t* sector, int32_t lba);
// Runs CheckRawSectorEdc over `count` stored sectors of doc->sectorSize bytes; stops early when
// g_lastErrorCode is 1. Each sector whose EDC does not match goes to g_edcMismatchSink.
void CheckRawReads(const ImageDocument* doc, const uint8_t* sectors, int32_t lba, int count);
// The same check for one 2352-byte sector that a disc layout delivered for `lba`: a Mode 1
// sector whose EDC does not match goes to g_edcMismatchSink.
void CheckLayoutRawSector(const uint8_t* sector, int64_t lba);
// Receives the byte offset in the image of every stored sector the checks above found damaged
// (for a disc layout: lba x 2352); null while nobody collects them (the image conversion does).
extern void (*g_edcMismatchSink)(uint64_t offset);
