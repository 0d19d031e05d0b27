// Builds and classifies raw 2352-byte CD sectors following ECMA-130 (CD-ROM, "Yellow Book"):
// 14.3 for the sector layouts, 14.3/Annex A for the EDC and the P/Q Reed-Solomon product code.
//
// Strategy: the EDC is a table-driven reflected CRC-32. The parity is derived straight from
// ECMA-130's parity-check matrices rather than from a generator polynomial: every P column
// (26 bytes) and Q diagonal (45 bytes) is a codeword c of a two-parity Reed-Solomon code over
// GF(2^8) / x^8+x^4+x^3+x^2+1 whose checks are
//     sum c_k = 0   and   sum c_k * a^(N-1-k) = 0     (a = the primitive element 2, N = length)
// With the data part's sums S0 and S1 the two parity bytes p0 (position N-2) and p1 (N-1)
// follow from p0 + p1 = S0 and a*p0 + p1 = S1, i.e. p0 = (S0 + S1) / (a + 1), p1 = S0 + p0.
// The 2064 bytes from the header on and the P parity form the 1118 sixteen-bit words that the
// code runs over; each word's high and low bytes form two independent byte planes.
#include "core/raw_sectors.h"

#include <array>
#include <cstring>


SubmodeOverrideList g_submodeOverrides{};

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

constexpr std::array<uint32_t, 256> MakeEdcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xD8018001u : 0u);
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kEdcTable = MakeEdcTable();
static_assert(kEdcTable[128] == 0xD8018001u);

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
struct GaloisTables {
  std::array<uint8_t, 512> exp{};
  std::array<int, 256> log{};
};
constexpr GaloisTables MakeGaloisTables() {
  GaloisTables t{};
  unsigned value = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(value);
    t.log[value] = i;
    value <<= 1;
    if (value & 0x100) value ^= 0x11D;
  }
  for (int i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  return t;
}
constexpr GaloisTables kGf = MakeGaloisTables();

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kGf.exp[kGf.log[a] + kGf.log[b]];
}
constexpr uint8_t GfDiv(uint8_t a, uint8_t b) {  // b != 0
  if (a == 0) return 0;
  return kGf.exp[kGf.log[a] + 255 - kGf.log[b]];
}
constexpr uint8_t GfPow2(int n) { return kGf.exp[n % 255]; }

// The byte planes of the words from offset 12: 2064 data bytes then 172 P bytes.
constexpr int kPlaneBytes = 2064 + 172;
constexpr int kPColumns = 86;        // 43 word columns x 2 byte planes
constexpr int kPColumnData = 24;     // words per column before its parity
constexpr int kQDiagonals = 52;      // 26 word diagonals x 2 byte planes
constexpr int kQDiagonalData = 43;   // words per diagonal before its parity

// One codeword of length dataCount + 2, its bytes at base[offset(k)], parity to p0/p1.
template <typename OffsetOf>
void FillParity(const uint8_t* base, int dataCount, OffsetOf offsetOf, uint8_t* p0, uint8_t* p1) {
  const int length = dataCount + 2;
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  for (int k = 0; k < dataCount; ++k) {
    const uint8_t c = base[offsetOf(k)];
    s0 ^= c;
    s1 ^= GfMul(c, GfPow2(length - 1 - k));
  }
  // Dividing by alpha + 1: addition in GF(2^8) is exclusive or.
  const uint8_t first = GfDiv(static_cast<uint8_t>(s0 ^ s1), static_cast<uint8_t>(GfPow2(1) ^ GfPow2(0)));
  *p0 = first;
  *p1 = static_cast<uint8_t>(s0 ^ first);
}

void WriteSyncAndAddress(int32_t lba, uint8_t mode, uint8_t* out) {
  std::memcpy(out, kSync, sizeof kSync);
  int minute = 0;
  int second = 0;
  int frame = 0;
  LbaToMsf(lba, &minute, &second, &frame);
  out[12] = ToBcd(minute);
  out[13] = ToBcd(second);
  out[14] = ToBcd(frame);
  out[15] = mode;
}

void StoreEdc(uint8_t* at, uint32_t edc) {
  at[0] = static_cast<uint8_t>(edc);
  at[1] = static_cast<uint8_t>(edc >> 8);
  at[2] = static_cast<uint8_t>(edc >> 16);
  at[3] = static_cast<uint8_t>(edc >> 24);
}

uint8_t Form1Submode(int32_t lba) {
  for (int i = 0; i < g_submodeOverrides.count && i < kMaxSubmodeOverrides; ++i) {
    if (g_submodeOverrides.pairs[i].lba == lba) return g_submodeOverrides.pairs[i].submode | 8;
  }
  return 8;
}

}  // namespace

void AddSubmodeOverride(int32_t lba, uint8_t submode) {
  if (g_submodeOverrides.count >= kMaxSubmodeOverrides) return;
  g_submodeOverrides.pairs[g_submodeOverrides.count++] = {lba, submode};
}

void ClearSubmodeOverrides() { g_submodeOverrides = {}; }

uint8_t ToBcd(int n) { return static_cast<uint8_t>(n + (n / 10) * 6); }

void LbaToMsf(int32_t lba, int* minute, int* second, int* frame) {
  const int64_t total = lba < -150 ? int64_t{lba} + 450150 : int64_t{lba} + 150;
  *minute = static_cast<int>(total / 4500);
  *second = static_cast<int>((total % 4500) / 75);
  *frame = static_cast<int>(total % 75);
}

uint32_t ComputeEdc(const uint8_t* bytes, size_t length) {
  uint32_t edc = 0;
  for (size_t i = 0; i < length; ++i) edc = (edc >> 8) ^ kEdcTable[(edc ^ bytes[i]) & 0xFF];
  return edc;
}

void ComputeEccP(uint8_t* sector) {
  const uint8_t* planes = sector + kRawHeaderOffset;
  uint8_t* parity = sector + kEccPOffset;
  for (int column = 0; column < kPColumns; ++column) {
    FillParity(planes, kPColumnData, [column](int k) { return column + k * kPColumns; },
               &parity[column], &parity[column + kPColumns]);
  }
}

void ComputeEccQ(uint8_t* sector) {
  const uint8_t* planes = sector + kRawHeaderOffset;
  uint8_t* parity = sector + kEccQOffset;
  for (int diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
    // Word diagonal d starts at word row d / 2 * 43 and steps 44 words (88 bytes), wrapping
    // around the 1118 words of data and P parity.
    const int start = (diagonal >> 1) * kPColumns + (diagonal & 1);
    FillParity(planes, kQDiagonalData,
               [start](int k) { return (start + k * (kPColumns + 2)) % kPlaneBytes; },
               &parity[diagonal], &parity[diagonal + kQDiagonals]);
  }
}

void EncodeMode1Sector(int32_t lba, const uint8_t* data, uint8_t* out) {
  WriteSyncAndAddress(lba, 1, out);
  if (data) std::memcpy(out + 16, data, 2048);
  StoreEdc(out + kMode1EdcOffset, ComputeEdc(out, kMode1EdcOffset));
  std::memset(out + kMode1EdcOffset + 4, 0, 8);
  ComputeEccP(out);
  ComputeEccQ(out);
}

void EncodeMode2Form1Sector(int32_t lba, const uint8_t* data, uint8_t* out) {
  std::memcpy(out, kSync, sizeof kSync);
  const uint8_t submode = data ? Form1Submode(lba) : 8;
  const uint8_t subheader[4] = {0, 0, submode, 0};
  std::memcpy(out + 16, subheader, 4);
  std::memcpy(out + 20, subheader, 4);
  if (data) std::memcpy(out + 24, data, 2048);
  StoreEdc(out + kForm1EdcOffset, ComputeEdc(out + 16, kForm1EdcOffset - 16));
  // The header is not protected by the parity of a Mode 2 sector: it counts as zero.
  std::memset(out + kRawHeaderOffset, 0, 4);
  ComputeEccP(out);
  ComputeEccQ(out);
  WriteSyncAndAddress(lba, 2, out);
}

void EncodeMode2Form2Sector(int32_t lba, uint8_t fileNumber, uint8_t channel, uint8_t submode,
                            uint8_t codingInfo, const uint8_t* data, uint8_t* out) {
  WriteSyncAndAddress(lba, 2, out);
  const uint8_t subheader[4] = {fileNumber, channel, submode, codingInfo};
  std::memcpy(out + 16, subheader, 4);
  std::memcpy(out + 20, subheader, 4);
  if (data) std::memcpy(out + 24, data, kForm2DataSize);
  StoreEdc(out + kForm2EdcOffset, ComputeEdc(out + 16, kForm2EdcOffset - 16));
}

void EncodeMode2Sector(int32_t lba, const uint8_t* data, uint8_t* out) {
  WriteSyncAndAddress(lba, 2, out);
  if (data) std::memcpy(out + 16, data, kMode2SectorSize);
}
