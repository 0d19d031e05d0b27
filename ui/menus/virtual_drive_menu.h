// The virtual-drive menu shown under the Mount button: one entry per drive (or the drive's
// items directly when there is one), the number of drives, Unmount All and the Autostart and
// Automount options. It is built from a snapshot of the drives taken when it is shown; the
// frame's rules for its commands read the same snapshot, so showing it asks the drive service
// once and no refresh asks it again. The Mount button takes its snapshot on a thread of its
// own: a drive service that does not answer holds up no paint or click of the window, and the
// menu, once the service answered or its deadline passed, says that it did not answer.
#pragma once

#include <QMenu>
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CommandRegistry;

struct VirtualDriveMenuDrive {
  char16_t letter = 0;
  std::u16string mountedPath;  // empty: no media
};

struct VirtualDriveSnapshot {
  std::vector<VirtualDriveMenuDrive> drives;
  uint32_t flags = 0;     // "FLAGS": 1 Autostart, 2 Automount
  bool answered = true;   // false: the drive service did not answer
};

// The snapshot the menu and the rules use; TakeVirtualDriveSnapshot asks the service.
VirtualDriveSnapshot& CurrentVirtualDriveSnapshot();
void TakeVirtualDriveSnapshot();
// The same away from the UI thread; `then` runs on the UI thread once the snapshot is current,
// unless `context` is gone by then. Asked again while one is under way: only that one's `then`
// runs.
void TakeVirtualDriveSnapshotThen(QObject* context, std::function<void()> then);

QMenu* BuildVirtualDriveMenu(CommandRegistry& commands, const VirtualDriveSnapshot& snapshot, bool hideOptions,
                             QWidget* parent = nullptr);
