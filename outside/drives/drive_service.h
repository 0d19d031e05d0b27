// The service's drive table: up to 23 drives {index, letter, mounted image}, and the answer to
// each request of the channel. Letters come from the "DriveLetter" setting or, for 'A', the
// first letter that neither an optical drive nor another virtual drive has.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/drive_service_records.h"
#include "outside/drives/image_mount.h"

namespace drives {

class DriveService {
 public:
  // Starts with the wanted number of drives of the settings.
  DriveService();

  [[nodiscard]] devices::ChannelRecord Handle(const devices::ChannelRecord& request);
  // Unmounts every drive (at exit).
  void UnmountAll();

 private:
  struct Drive {
    char16_t letter = 0;
    std::unique_ptr<ImageMount> mount;
    std::array<uint8_t, devices::kMountedFilePathLengthAt> descriptorHead{};
  };

  uint32_t Mount(uint32_t index, const devices::ChannelRecord& request, uint32_t* appeared);
  uint32_t Unmount(uint32_t index, uint32_t* gone);
  uint32_t SetCount(uint32_t count, uint32_t* appeared, uint32_t* gone);
  uint32_t SetLetter(uint32_t index, char16_t letter);
  uint32_t ReadSectors(uint32_t index, const devices::ChannelRecord& request, devices::ChannelRecord& reply) const;
  uint32_t LettersInUse(int except) const;
  bool IsOnOurDrive(const std::string& path) const;

  int count_ = 0;
  std::array<Drive, devices::kMaxVirtualDrives> drives_;
};

}  // namespace drives
