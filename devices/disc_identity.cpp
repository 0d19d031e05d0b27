// The last session starts where the drive's table of contents puts its first track; on media
// written in place the disc is one session whose descriptors each new session rewrites at the
// start. Volume descriptors follow from sector 16 of the session up to a terminator (ECMA-119
// 6.7.1); at most kMaxDescriptors are looked at before the disc counts as holding no volume.
#include "devices/disc_identity.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "core/disc_layout.h"
#include "devices/disc_reader.h"
#include "devices/drive_handles.h"
#include "devices/media_control.h"
#include "devices/source_layout.h"

namespace devices {
namespace {

constexpr int32_t kDescriptorStart = 16;
constexpr int kMaxDescriptors = 32;
constexpr uint8_t kPrimaryDescriptor = 1;
constexpr uint8_t kTerminator = 255;

// Where the disc's last session starts; -1 unknown.
int32_t LastSessionStart(char16_t letter) {
  const DriveHandle handle = AcquireDriveHandle(letter);
  if (handle == nullptr) return -1;
  const uint32_t code = DetectMediaType(handle);
  ReleaseDriveHandle(handle);
  if (code < 1 || code >= MEDIA_UNKNOWN) return -1;
  if (IsRewrittenInPlace(code)) return 0;
  DiscLayoutPtr layout(NewDiscLayout());
  SourceDiscInfo info;
  if (!layout || !ReadSourceLayoutFromLetter(letter, layout.get(), &info) || layout->trackCount < 1) return -1;
  const int session = std::max(0, layout->sessionCount - 1);
  return GetTrackStartLba(layout.get(), session, FindFirstTrackOfSession(layout.get(), session));
}

bool ReadIdentitySectors(DriveHandle device, int32_t sessionStart, uint8_t* out) {
  for (int i = 0; i < kMaxDescriptors; ++i) {
    const auto lba = static_cast<uint32_t>(sessionStart + kDescriptorStart + i);
    if (!ReadDiscDataSectors(device, out, lba, 1) || std::memcmp(out + 1, "CD001", 5) != 0 || out[0] == kTerminator) {
      return false;
    }
    if (out[0] != kPrimaryDescriptor) continue;
    // The root directory record's extent, little-endian half (ECMA-119 8.4.18, 9.1.3).
    const uint32_t root = GetLe32(out + 156 + 2);
    return root <= INT32_MAX && ReadDiscDataSectors(device, out + 2048, root, 1);
  }
  return false;
}

}  // namespace

bool ReadDiscIdentity(char16_t letter, DiscIdentity* identity) {
  if (letter == 0 || identity == nullptr) return false;
  const int32_t start = LastSessionStart(letter);
  if (start < 0) return false;
  const DriveHandle device = OpenDiscDevice(letter);
  if (device == nullptr) return false;
  DiscIdentity read;
  // A read that fails once (dust, a drive still settling) does not yet make another disc: the
  // sectors are read once more before the disc counts as changed.
  const bool ok = ReadIdentitySectors(device, start, read.sectors.data()) ||
                  ReadIdentitySectors(device, start, read.sectors.data());
  CloseDiscDevice(device);
  if (ok) *identity = read;
  return ok;
}

}  // namespace devices
