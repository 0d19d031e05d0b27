// The virtual-drive menu shown under the Mount button: one entry per drive (or the drive's
// items directly when there is one), the number of drives, Unmount All and the Autostart and
// Automount options. It is built from a snapshot of the drives taken when it is shown; the
// frame's rules for its commands read the same snapshot, so showing it asks the drive service
// once and no refresh asks it again.
#pragma once

#include <QMenu>
#include <cstdint>
#include <string>
#include <vector>

class CommandRegistry;

struct VirtualDriveMenuDrive {
  char16_t letter = 0;
  std::u16string mountedPath;  // empty: no media
};

struct VirtualDriveSnapshot {
  std::vector<VirtualDriveMenuDrive> drives;
  uint32_t flags = 0;  // "FLAGS": 1 Autostart, 2 Automount
};

// The snapshot the menu and the rules use; TakeVirtualDriveSnapshot asks the service.
VirtualDriveSnapshot& CurrentVirtualDriveSnapshot();
void TakeVirtualDriveSnapshot();

QMenu* BuildVirtualDriveMenu(CommandRegistry& commands, const VirtualDriveSnapshot& snapshot, bool hideOptions,
                             QWidget* parent = nullptr);
