/*
 * Builds on the plain MMC commands to answer questions about drive and disc: variable-length
 * replies, next writable address, features, format capacities and blankness. The variable-length
 * readers ask twice, first for a short head that tells the size, then for the whole reply. Lengths
 * reported by the drive are checked or corrected before a reply is handed on. No state is kept
 * between calls, so each answer reflects the drive at that moment. An empty vector, 0, -1 or false
 * reports failure, depending on the function.
 */
#include "devices/mmc_queries.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/language.h"
#include "core/services.h"
#include "devices/burn_messages.h"
#include "devices/mmc_commands.h"
#include "devices/scsi_command.h"
#include "platform/utf.h"

namespace devices {
std::vector<uint8_t> MmcReadCdText(DriveHandle h) {
  std::array<uint8_t, 4> head{};
  if (!MmcReadToc(h, false, 5, head.data(), head.size())) return {};
  const uint32_t full = GetBe16(head.data()) + 2u;
  // One 18-byte text pack after the 4-byte header is the least that is useful.
  if (full < 22) return {};
  std::vector<uint8_t> reply(full);
  if (!MmcReadToc(h, false, 5, reply.data(), full)) return {};
  // The second reply may claim more than was fetched; the length field is lowered so that a parser
  // trusting it stays inside the buffer.
  if (GetBe16(reply.data()) + 2u > full) PutBe16(reply.data(), static_cast<uint16_t>(full - 2));
  return reply;
}

std::vector<uint8_t> MmcModeSenseAlloc(DriveHandle h, uint8_t page, uint8_t control) {
  std::array<uint8_t, 8> head{};
  if (!MmcModeSense(h, page, control, head.data(), head.size())) return {};
  const uint32_t full = GetBe16(head.data()) + 2u;
  // An 8-byte header plus the page's code and length bytes make 10.
  if (full < 10) return {};
  std::vector<uint8_t> reply(full);
  if (!MmcModeSense(h, page, control, reply.data(), full)) return {};
  // Unlike the CD-Text reader, a size that changed between the two calls is refused, not
  // corrected.
  if (GetBe16(reply.data()) + 2u != full) return {};
  return reply;
}

// With strict, the address must equal the track start, so a partly written track fails. Both
// outputs are untouched on failure.
int GetNextWritableAddress(DriveHandle h, uint32_t track, bool strict, uint32_t* nwa, uint32_t* freeBlocks) {
  std::array<uint8_t, 48> info{};
  if (!MmcReadTrackInfo(h, false, 1, track, info.data(), info.size())) return 0;
  if ((info[7] & 0x01) == 0) return 0;
  const uint32_t start = GetBe32(&info[8]);
  uint32_t next = GetBe32(&info[12]);
  // Moves an address in the 150-block pregap up to the track start, so that strict accepts an
  // unwritten CD track.
  if (next != 0 && start == next + 150) next = start;
  if (strict && start != next) return 0;
  *nwa = next;
  *freeBlocks = GetBe32(&info[16]);
  return 1;
}

void ReportNoFreeBlocks(bool isError, uint32_t available, uint32_t needed) {
  // Close values need three decimals to look different: 1000 needed against 900 shows 1.953M and
  // 1.758M, while 1000 against 700 shows 2.0M and 1.4M. Testing needed < available first keeps the
  // subtraction from wrapping.
  const bool fine = needed < available || needed - available < 201;
  const char* format = fine ? "%.3fM" : "%.1fM";
  char neededText[32];
  char availableText[32];
  std::snprintf(neededText, sizeof neededText, format, needed / 512.0);
  std::snprintf(availableText, sizeof availableText, format, available / 512.0);
  ReportLangMessage(isError ? 1 : 0, 32190, u"There is no enough free blocks on media (%s needed, %s available).",
                    neededText, availableText);
}

// Guards a write: the drive must continue exactly at expectedNwa, and free space equal to the need
// is enough. Each failure is reported to the user here, so callers need not do it again.
int CheckNextWritableAddress(DriveHandle h, uint32_t track, bool strict, uint32_t expectedNwa, uint32_t neededBlocks) {
  uint32_t nwa = 0;
  uint32_t freeBlocks = 0;
  if (!GetNextWritableAddress(h, track, strict, &nwa, &freeBlocks)) {
    ReportLangMessage(1, 32270, u"Read next writable address failed(%08x).", g_scsiUserError.load());
    return 0;
  }
  if (nwa != expectedNwa) {
    ReportLangMessage(1, 32280, u"Read next writable address failed(%d needed, %d available).",
                      static_cast<int>(expectedNwa), static_cast<int>(nwa));
    return 0;
  }
  if (freeBlocks < neededBlocks) {
    ReportNoFreeBlocks(true, freeBlocks, neededBlocks);
    return 0;
  }
  return 1;
}

bool IsFeatureCurrent(DriveHandle h, uint16_t feature, uint32_t length) {
  std::vector<uint8_t> reply(std::max<uint32_t>(length, 16));
  if (!MmcGetConfiguration(h, 2, feature, reply.data(), static_cast<uint32_t>(reply.size()))) return false;
  // The feature descriptor starts at byte 8, after the header. Its code is compared because the
  // reply may not contain the feature asked for, and bit 0 of byte 10 says it is current.
  return GetBe32(reply.data()) + 4 > 10 && GetBe16(&reply[8]) == feature && (reply[10] & 0x01) != 0;
}

int FeatureByte4(DriveHandle h, uint16_t feature) {
  std::array<uint8_t, 16> reply{};
  if (!MmcGetConfiguration(h, 2, feature, reply.data(), reply.size())) return -1;
  // The reply must reach past byte 12 before that byte is used, so -1 covers a short reply as well
  // as a feature that is not current.
  if (GetBe32(reply.data()) + 4 <= 12 || GetBe16(&reply[8]) != feature || (reply[10] & 0x01) == 0) return -1;
  return reply[12];
}

int DriveReadsCdText(DriveHandle h) {
  std::array<uint8_t, 16> reply{};
  if (!MmcGetConfiguration(h, 2, 0x001E, reply.data(), reply.size())) return -1;
  // If the drive returns no such feature, byte 12 is still 0 from the initialisation and the
  // answer is no.
  return reply[12] & 0x01;
}

std::vector<uint8_t> GetPerformanceAlloc(DriveHandle h, uint8_t dataType, uint32_t lba, uint8_t type) {
  std::vector<uint8_t> reply(24);
  if (!MmcGetPerformance(h, dataType, lba, 1, type, reply.data(), 24)) return {};
  const uint32_t dataLength = GetBe32(reply.data());
  // The length counts 4 header bytes and then 16-byte descriptors. Three descriptors give 52, so
  // 56 bytes are fetched; a length of 4 has none and is refused.
  if (dataLength < 5 || (dataLength - 4) % 16 != 0 || dataLength > 0x10000) return {};
  const uint32_t full = dataLength + 4;
  if (full != 24) {
    reply.assign(full, 0);
    if (!MmcGetPerformance(h, dataType, lba, static_cast<uint16_t>((dataLength - 4) / 16), type, reply.data(), full)) {
      return {};
    }
    if (GetBe32(reply.data()) + 4 > full) PutBe32(reply.data(), full - 4);
  }
  return reply;
}

// Mode 0 takes the first descriptor of the type, 1 the largest and 2 the smallest; on equal sizes
// the earlier one stays.
int FindFormatCapacity(DriveHandle h, uint8_t formatType, int mode, uint32_t* blocks, uint32_t* parameter) {
  if (mode < 0 || mode > 2) return 0;
  std::array<uint8_t, 252> reply{};
  if (!MmcReadFormatCapacities(h, reply.data(), reply.size())) return 0;
  const int count = std::min(reply[3] >> 3, 31);
  if (count < 2) return 0;
  int chosen = -1;
  // Descriptor 0 describes the current or maximum capacity, not a format choice, so the search
  // starts at 1. A list length of 32 gives 4 descriptors, of which 1 to 3 are examined.
  for (int i = 1; i < count && i <= 30; ++i) {
    const uint8_t* d = &reply[4 + 8 * i];
    if ((d[4] >> 2) != formatType) continue;
    if (chosen < 0) {
      chosen = i;
      if (mode == 0) break;
      continue;
    }
    const uint32_t have = GetBe32(&reply[4 + 8 * chosen]);
    if ((mode == 1 && GetBe32(d) > have) || (mode == 2 && GetBe32(d) < have)) chosen = i;
  }
  if (chosen < 0) return 0;
  *blocks = GetBe32(&reply[4 + 8 * chosen]);
  *parameter = GetBe24(&reply[4 + 8 * chosen + 5]);
  return 1;
}

bool IsDiscBlank(DriveHandle h) {
  std::array<uint8_t, 42> info{};
  if (!MmcReadDiscInfo(h, 0, info.data(), info.size())) return false;
  const int status = info[2] & 0x03;
  // Blank needs an empty last session and a disc status of 0 (empty) or 3 (neither empty,
  // incomplete nor complete). A failed read above counts as not blank.
  return ((info[2] >> 2) & 0x03) == 0 && (status == 0 || status == 3);
}

}  // namespace devices
