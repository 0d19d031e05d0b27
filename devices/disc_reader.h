// Every read of sectors from a physical disc: runs of 2048-byte user data or 2352-byte raw
// sectors with a fixed retry policy, a question for a sector that stays unreadable, and
// zero-filling where the caller allows it.
//
// "Ignore all errors" belongs to the imaging job whose user chose it: it lives in that job's
// DiscReadJob and ends with it, so reads of an opened disc afterwards still ask. Ignore fills
// only the sector that failed; reading goes on with the next one.
#pragma once

#include <cstdint>
#include <string>

#include "devices/scsi_transport.h"

struct ImageDocument;
struct DiscLayout;

namespace devices {

// The state of one imaging job (or burn) that reads a disc.
struct DiscReadJob {
  bool ignoreAllErrors = false;  // the user answered Yes to "Do you want to ignore all errors?"
  uint32_t failures = 0;         // failed attempts since the last success
  uint32_t skipCalls = 0;        // further calls that return zeros without reading
};

[[nodiscard]] DriveHandle OpenDiscDevice(char16_t letter);
void CloseDiscDevice(DriveHandle handle);

struct DiscReadRequest {
  ImageDocument* document = nullptr;  // its probing flag (quietReads) is read
  DiscLayout* layout = nullptr;
  DiscReadJob* job = nullptr;         // null: a read of an opened disc, never ignoring errors
  bool raw = false;                   // 2352-byte sectors
  bool ask = false;                   // ask about a sector that stays unreadable
  uint32_t gapDistance = 0;           // 1-based position within a pre-gap or post-gap; 0 none
  std::u16string pathText;            // shown above the error
  bool* zeroFilled = nullptr;
};

// 1 when all `count` sectors are in the buffer (read, or zero-filled as allowed), else 0.
[[nodiscard]] int ReadDiscSectors(DriveHandle device, const DiscReadRequest& request, uint8_t* buffer, uint32_t firstLba,
                                  uint32_t count);

// One attempt each.
[[nodiscard]] bool ReadDiscDataSectors(DriveHandle device, uint8_t* buffer, uint32_t lba, uint32_t count);
[[nodiscard]] bool ReadDiscRawSectors(DriveHandle device, uint8_t* buffer, uint32_t lba, uint32_t count);

}  // namespace devices
