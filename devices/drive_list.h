// The optical drives of the machine and what they can do: the list the drive pickers show
// (writers only, or every drive), and the capability probe from INQUIRY, the capabilities mode
// page (2Ah) and the profiles and features of GET CONFIGURATION.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/scsi_transport.h"

namespace devices {

struct DriveInfo {
  char16_t letter = 0;
  bool writer = false;
  // A virtual drive of the drive service, which may share its letter with a drive of the table
  // (then it is read through a ScopedVirtualDriveRoute).
  bool virtualDrive = false;
  // "(D:) VENDORPRODUCT [device]", a virtual drive's "[image file name]", at most 69 characters
  std::u16string caption;
};

struct OpticalDriveList {
  std::vector<std::unique_ptr<DriveInfo>> drives;
  uint64_t refreshTick = 0;
};

// Media kinds of the capability flags.
enum CapabilityMedia : int {
  CAP_CD_R, CAP_CD_RW, CAP_DVD_ROM, CAP_DVD_R, CAP_DVD_RW, CAP_DVD_R_DL, CAP_DVD_RAM, CAP_DVD_PLUS_RW,
  CAP_DVD_PLUS_R, CAP_DVD_PLUS_RW_DL, CAP_DVD_PLUS_R_DL, CAP_BD_ROM, CAP_BD_R, CAP_BD_RE, CAP_HD_DVD_ROM,
  CAP_HD_DVD_R, CAP_HD_DVD_RAM, CAP_MEDIA_COUNT
};

struct DriveCapabilities {
  std::string vendor;    // INQUIRY bytes 8-15, 16-31, 32-35, trailing blanks kept
  std::string product;
  std::string revision;
  bool writer = false;
  std::array<bool, CAP_MEDIA_COUNT> reads{};
  std::array<bool, CAP_MEDIA_COUNT> writes{};
  bool readsCd = false;
  bool readsCdText = false;
  bool c2Pointers = false;
  std::string serialNumber;     // the drive's serial number feature, trailing blanks cut
  // The firmware information feature: century, year, month, day, hour, minute, second, as
  // the two-digit texts the drive gives (empty when it does not give them).
  std::array<std::string, 7> firmwareDate{};
  bool dvdCopyProtection = false;  // content scrambling or protection for recordable media
  bool advancedProtection = false; // advanced access content or video content protection
  uint32_t bufferBytes = 0;
};

inline constexpr unsigned kProbeInquiry = 1;
inline constexpr unsigned kProbeCapabilities = 2;
inline constexpr unsigned kProbeBufferSize = 8;

// 1, or 0 when a part asked for failed and its bit is not in `tolerate`.
[[nodiscard]] int ProbeDriveCapabilities(DriveHandle handle, DriveCapabilities* caps, unsigned parts, unsigned tolerate);
[[nodiscard]] bool IsDriveWriter(DriveHandle handle);

void EnumerateOpticalDrives(OpticalDriveList* list, bool includeAll);
void RefreshDriveList(OpticalDriveList* list, bool includeAll);
void BuildDriveInfo(char16_t letter, const std::u16string& device, OpticalDriveList* list, bool includeAll);
// The same for a virtual drive of the drive service; `shown` names what it holds.
void BuildVirtualDriveInfo(char16_t letter, const std::u16string& shown, OpticalDriveList* list);

}  // namespace devices
