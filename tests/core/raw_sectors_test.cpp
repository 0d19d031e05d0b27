// Raw CD sectors are checked against the definitions of ECMA-130 written here independently
// of the encoder: a bitwise CRC-32/CD-ROM-EDC (verified against its published check value) and
// the P and Q syndromes of Annex A computed from the parity-check matrices over the 1170-word
// sector, with GF(2^8) multiplication done by shift-and-add rather than tables.
#include "core/raw_sectors.h"

#include <gtest/gtest.h>

#include "core/image_document.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// CRC-32/CD-ROM-EDC: width 32, polynomial 0x8001801B, reflected in and out, init 0, xorout 0.
uint32_t ReferenceEdc(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
  }
  return crc;
}

uint8_t GfMulSlow(uint8_t a, uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1u << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1
  }
  return static_cast<uint8_t>(product);
}

uint8_t AlphaPow(int n) {
  uint8_t value = 1;
  for (int i = 0; i < n; ++i) value = GfMulSlow(value, 2);
  return value;
}

// Byte `plane` (0 or 1) of word w, counting words from byte 12 of the sector.
uint8_t WordByte(const uint8_t* sector, int word, int plane) { return sector[12 + 2 * word + plane]; }

// ECMA-130 Annex A: P vectors are the 43 columns Vp(Np) = {S(43*Mp + Np), Mp = 0..25} with the
// check matrix rows (1 ... 1) and (a^25 ... a^0); Q vectors are the 26 diagonals
// Vq(Nq) = {S((44*Mq + 43*Nq) mod 1118), Mq = 0..42, S(43*26 + Nq), S(44*26 + Nq)} with rows
// (1 ... 1) and (a^44 ... a^0).
struct Syndromes {
  int nonZeroP = 0;
  int nonZeroQ = 0;
};
Syndromes ComputeSyndromes(const uint8_t* sector) {
  Syndromes result;
  for (int plane = 0; plane < 2; ++plane) {
    for (int np = 0; np < 43; ++np) {
      uint8_t s0 = 0;
      uint8_t s1 = 0;
      for (int mp = 0; mp < 26; ++mp) {
        const uint8_t c = WordByte(sector, 43 * mp + np, plane);
        s0 ^= c;
        s1 ^= GfMulSlow(c, AlphaPow(25 - mp));
      }
      if (s0 || s1) ++result.nonZeroP;
    }
    for (int nq = 0; nq < 26; ++nq) {
      uint8_t s0 = 0;
      uint8_t s1 = 0;
      for (int mq = 0; mq < 45; ++mq) {
        int word = 0;
        if (mq < 43) word = (44 * mq + 43 * nq) % 1118;
        else if (mq == 43) word = 43 * 26 + nq;
        else word = 44 * 26 + nq;
        const uint8_t c = WordByte(sector, word, plane);
        s0 ^= c;
        s1 ^= GfMulSlow(c, AlphaPow(44 - mq));
      }
      if (s0 || s1) ++result.nonZeroQ;
    }
  }
  return result;
}

uint32_t StoredLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

}  // namespace

TEST(RawSectors, EdcIsThePublishedCrc) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(ReferenceEdc(check, sizeof check), 0x6EC2EDC4u);  // the catalogue's check value
  EXPECT_EQ(ComputeEdc(check, sizeof check), 0x6EC2EDC4u);
  const auto random = RandomBytes(4000, 7);
  EXPECT_EQ(ComputeEdc(random.data(), random.size()), ReferenceEdc(random.data(), random.size()));
}

TEST(RawSectors, Mode1SectorsCarryValidEdcAndParity) {
  struct Case {
    int32_t lba;
    unsigned seed;  // 0: all-zero payload
  };
  for (const Case c : {Case{0, 0}, Case{16, 1}, Case{-151, 2}, Case{449849, 3}, Case{123456, 4}}) {
    SCOPED_TRACE(c.lba);
    std::vector<uint8_t> data = c.seed ? RandomBytes(2048, c.seed) : std::vector<uint8_t>(2048, 0);
    std::array<uint8_t, 2352> sector{};
    sector.fill(0xA5);  // garbage that the encoder must overwrite
    EncodeMode1Sector(c.lba, data.data(), sector.data());
    EXPECT_EQ(0, memcmp(sector.data(), kSync, 12));
    EXPECT_EQ(sector[15], 1);
    EXPECT_EQ(0, memcmp(sector.data() + 16, data.data(), 2048));
    // Residue 0: the CRC over the covered bytes and their stored (little-endian) EDC.
    EXPECT_EQ(ReferenceEdc(sector.data(), 2068), 0u);
    EXPECT_EQ(StoredLe32(sector.data() + 2064), ReferenceEdc(sector.data(), 2064));
    for (int i = 2068; i < 2076; ++i) EXPECT_EQ(sector[i], 0) << i;
    const Syndromes s = ComputeSyndromes(sector.data());
    EXPECT_EQ(s.nonZeroP, 0);
    EXPECT_EQ(s.nonZeroQ, 0);
  }
}

TEST(RawSectors, SyndromeCheckSeesACorruptedByte) {
  std::array<uint8_t, 2352> sector{};
  EncodeMode1Sector(20, RandomBytes(2048, 9).data(), sector.data());
  sector[700] ^= 0x40;
  const Syndromes s = ComputeSyndromes(sector.data());
  EXPECT_EQ(s.nonZeroP, 1);  // one column
  EXPECT_EQ(s.nonZeroQ, 1);  // one diagonal
  EXPECT_NE(ReferenceEdc(sector.data(), 2068), 0u);
}

TEST(RawSectors, AddressesAreBcdMinuteSecondFrame) {
  struct Case {
    int32_t lba;
    uint8_t m, s, f;
  };
  for (const Case c : {Case{0, 0x00, 0x02, 0x00}, Case{-151, 0x99, 0x59, 0x74},
                       Case{-150, 0x00, 0x00, 0x00}, Case{4350, 0x01, 0x00, 0x00},
                       Case{333000 - 150 - 1, 0x73, 0x59, 0x74}}) {
    SCOPED_TRACE(c.lba);
    std::array<uint8_t, 2352> sector{};
    EncodeMode1Sector(c.lba, nullptr, sector.data());
    EXPECT_EQ(sector[12], c.m);
    EXPECT_EQ(sector[13], c.s);
    EXPECT_EQ(sector[14], c.f);
  }
  EXPECT_EQ(ToBcd(59), 0x59);
  EXPECT_EQ(ToBcd(7), 0x07);
}

TEST(RawSectors, Mode1WithNullDataKeepsTheCallersPayload) {
  const auto data = RandomBytes(2048, 11);
  std::array<uint8_t, 2352> a{};
  std::array<uint8_t, 2352> b{};
  EncodeMode1Sector(5, data.data(), a.data());
  std::copy(data.begin(), data.end(), b.begin() + 16);
  EncodeMode1Sector(5, nullptr, b.data());
  EXPECT_EQ(a, b);
}

TEST(RawSectors, Mode2Form1ParityIgnoresTheHeader) {
  ClearSubmodeOverrides();
  const auto data = RandomBytes(2048, 12);
  std::array<uint8_t, 2352> a{};
  std::array<uint8_t, 2352> b{};
  EncodeMode2Form1Sector(100, data.data(), a.data());
  EncodeMode2Form1Sector(200000, data.data(), b.data());
  EXPECT_EQ(a[15], 2);
  EXPECT_NE(0, memcmp(a.data() + 12, b.data() + 12, 3));
  EXPECT_EQ(0, memcmp(a.data() + 16, b.data() + 16, 2352 - 16));  // P, Q and EDC equal
  const uint8_t subheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
  EXPECT_EQ(0, memcmp(a.data() + 16, subheader, 8));
  EXPECT_EQ(0, memcmp(a.data() + 24, data.data(), 2048));
  EXPECT_EQ(StoredLe32(a.data() + 2072), ReferenceEdc(a.data() + 16, 2056));
  // With the header counted as zero, every P column and Q diagonal checks out.
  std::array<uint8_t, 2352> zeroHeader = a;
  std::fill(zeroHeader.begin() + 12, zeroHeader.begin() + 16, 0);
  const Syndromes s = ComputeSyndromes(zeroHeader.data());
  EXPECT_EQ(s.nonZeroP, 0);
  EXPECT_EQ(s.nonZeroQ, 0);
}

TEST(RawSectors, SubmodeOverridesApplyToForm1DataSectorsAndStopAtThirty) {
  ClearSubmodeOverrides();
  for (int i = 0; i < 31; ++i) AddSubmodeOverride(1000 + i, 0x81);
  EXPECT_EQ(g_submodeOverrides.count, 30);
  const auto data = RandomBytes(2048, 13);
  std::array<uint8_t, 2352> sector{};
  EncodeMode2Form1Sector(1005, data.data(), sector.data());
  EXPECT_EQ(sector[18], 0x89);
  EXPECT_EQ(sector[22], 0x89);
  EncodeMode2Form1Sector(1030, data.data(), sector.data());  // the ignored 31st pair
  EXPECT_EQ(sector[18], 0x08);
  EncodeMode2Form1Sector(1005, nullptr, sector.data());  // gap sectors keep the plain submode
  EXPECT_EQ(sector[18], 0x08);
  ClearSubmodeOverrides();
  EXPECT_EQ(g_submodeOverrides.count, 0);
}

TEST(RawSectors, Mode2Form2AndPlainMode2) {
  const auto data = RandomBytes(2336, 14);
  std::array<uint8_t, 2352> sector{};
  sector.fill(0x5A);
  EncodeMode2Form2Sector(0, 1, 2, 0x20, 4, data.data(), sector.data());
  const uint8_t subheader[8] = {1, 2, 0x20, 4, 1, 2, 0x20, 4};
  EXPECT_EQ(0, memcmp(sector.data() + 16, subheader, 8));
  EXPECT_EQ(0, memcmp(sector.data() + 24, data.data(), 2324));
  EXPECT_EQ(ReferenceEdc(sector.data() + 16, 2336), 0u);
  EXPECT_EQ(sector[15], 2);

  EncodeMode2Sector(0, data.data(), sector.data());
  EXPECT_EQ(0, memcmp(sector.data(), kSync, 12));
  EXPECT_EQ(sector[13], 0x02);
  EXPECT_EQ(sector[15], 2);
  EXPECT_EQ(0, memcmp(sector.data() + 16, data.data(), 2336));
}

TEST(RawSectors, StoredSectorsAreClassifiedByLayout) {
  std::array<uint8_t, 2448> mode1{};
  EncodeMode1Sector(40, RandomBytes(2048, 15).data(), mode1.data());
  std::array<uint8_t, 2448> form1{};
  EncodeMode2Form1Sector(40, RandomBytes(2048, 16).data(), form1.data());
  std::array<uint8_t, 2448> damaged = mode1;
  damaged[1000] ^= 1;

  struct Case {
    const char* what;
    int kind;
    int sectorSize;
    int userDataOffset;
    uint8_t videoCd;
    const uint8_t* sector;
    int expected;
  };
  const Case cases[] = {
      {"plain ISO", 0, 2048, 0, 0, damaged.data(), 1},
      {"good Mode 1", 1, 2352, 16, 0, mode1.data(), 1},
      {"damaged Mode 1", 1, 2352, 16, 0, damaged.data(), 2},
      {"damaged Mode 1 with subchannel", 11, 2448, 16, 0, damaged.data(), 2},
      {"Mode 2 by its mode byte", 1, 2352, 16, 0, form1.data(), 4},
      {"Mode 2 by its data offset", 9, 2352, 24, 0, form1.data(), 4},
      {"2336-byte sectors", 22, 2336, 0, 0, form1.data(), 4},
      {"2448 with data at 24", 15, 2448, 24, 0, form1.data(), 4},
      {"Video CD", 1, 2352, 24, 1, form1.data(), 16},
  };
  for (const Case& c : cases) {
    ImageDocument doc;
    doc.kind = c.kind;
    doc.sectorSize = c.sectorSize;
    doc.userDataOffset = c.userDataOffset;
    doc.videoCdKind = c.videoCd;
    EXPECT_EQ(CheckRawSectorEdc(&doc, c.sector, 40), c.expected) << c.what;
  }
}
