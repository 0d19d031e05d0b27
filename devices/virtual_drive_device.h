// A virtual drive as the disc readers see it: an open drive whose transport answers the read
// commands of an optical drive (INQUIRY, GET CONFIGURATION, READ CAPACITY, READ(10), READ CD)
// with the sectors the drive service serves from the mounted image, and whose layout comes
// from the service instead of a table of contents. Making an image of a virtual drive, burning
// from it and verifying against it therefore take the same road as with a disc in a drive.
#pragma once

#include <memory>
#include <vector>

#include "devices/drive_service_records.h"
#include "devices/scsi_transport.h"

struct DiscLayout;

namespace devices {

struct SourceDiscInfo;

class VirtualDriveTransport final : public ScsiTransport {
 public:
  VirtualDriveTransport(int index, ServedDisc disc) : index_(index), disc_(std::move(disc)) {}

  [[nodiscard]] ScsiReply Execute(const ScsiRequest& request) override;
  [[nodiscard]] bool LockExclusive() override { return true; }
  bool UnlockExclusive() override { return true; }
  [[nodiscard]] bool UnmountFileSystems() override { return true; }
  [[nodiscard]] uint64_t DeviceBytes() override { return uint64_t{disc_.sectors} * 2048; }

  [[nodiscard]] int index() const { return index_; }
  [[nodiscard]] const ServedDisc& disc() const { return disc_; }
  // True when the served disc is read as a CD: it has tracks of its own (a sheet's layout).
  [[nodiscard]] bool ServesCd() const { return !disc_.tracks.empty(); }

 private:
  ScsiReply Read(const ScsiRequest& request, uint32_t lba, uint32_t count, bool raw);

  int index_;
  ServedDisc disc_;
};

// The virtual drives that have a letter, when the drive service runs (it is not started for
// this); empty otherwise.
[[nodiscard]] std::vector<ListedDrive> RunningVirtualDrives();
// The virtual drive with that letter, opened when the drive service runs and a virtual drive
// has the letter (the service is not started for this); null otherwise.
[[nodiscard]] std::unique_ptr<DriveDevice> OpenVirtualDriveDevice(char16_t letter);
// The virtual-drive transport of an open drive, or null for an optical drive.
[[nodiscard]] VirtualDriveTransport* AsVirtualDrive(DriveHandle handle);

// The layout of the disc a virtual drive serves: the image's own tracks with their modes taken
// from their first raw sectors, or, for an image without tracks, one data track over all of
// its sectors (CD-ROM below 360,000 sectors, else DVD-ROM). 0 when the drive holds no disc.
[[nodiscard]] int ReadVirtualDriveLayout(VirtualDriveTransport& drive, DriveHandle handle, DiscLayout* layout,
                                         SourceDiscInfo* info);

}  // namespace devices
