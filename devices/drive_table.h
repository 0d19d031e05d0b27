// The drive letters of the optical drives. Letters do not exist on Linux: the table gives the
// system's CD/DVD/BD drives (/sys/class/block/sr*, SCSI type 5) the letters from D on, in
// device order, and the simulated drives the letters after them. Simulated drives are drive
// folders (devices/sim/) named by the environment variable VELMORABINDER_SIM_DRIVES or the
// "SimulatedDrives" setting (folders separated by ':'), or registered in-process by tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/scsi_transport.h"

namespace devices {
namespace sim {
class SimDrive;
}

struct DriveTableEntry {
  char16_t letter = 0;
  bool simulated = false;
  std::string path;               // /dev/srN or a drive folder
  sim::SimDrive* inProcess = nullptr;
};

inline constexpr char16_t kFirstDriveLetter = u'D';

[[nodiscard]] std::vector<DriveTableEntry> BuildDriveTable();
// The entry of a letter ('A'..'Z'), or false. Virtual drives have no entries.
[[nodiscard]] bool FindDriveEntry(char16_t letter, DriveTableEntry* entry);
// Opens the drive of a letter, an optical drive of the table or else a virtual drive of the
// running drive service; null when there is none or it cannot be opened.
[[nodiscard]] std::unique_ptr<DriveDevice> OpenDriveDevice(char16_t letter);

// While one lives, its letter opens the virtual drive of the drive service that has the letter,
// also when a drive of the table has it too: a service started without this process's simulated
// drives letters its drives apart from them, and a source the user picked as the virtual drive
// must be the one read. Routes are of the whole process (the reading job runs on its own thread).
class ScopedVirtualDriveRoute {
 public:
  explicit ScopedVirtualDriveRoute(char16_t letter);
  ~ScopedVirtualDriveRoute();
  ScopedVirtualDriveRoute(const ScopedVirtualDriveRoute&) = delete;
  ScopedVirtualDriveRoute& operator=(const ScopedVirtualDriveRoute&) = delete;

 private:
  char16_t letter_;
};
[[nodiscard]] bool IsRoutedToVirtualDrive(char16_t letter);

// Registers a simulated drive object of this process (tests); returns its letter, 0 when the
// letters are used up. UnregisterSimulatedDrive removes it again.
char16_t RegisterSimulatedDrive(sim::SimDrive* drive);
void UnregisterSimulatedDrive(sim::SimDrive* drive);

}  // namespace devices
