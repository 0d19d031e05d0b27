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

// The snapshot the menu and the rules use; only the UI thread touches it.
VirtualDriveSnapshot& CurrentVirtualDriveSnapshot();
// Runs `work` (requests to the drive service) away from the UI thread, after the work queued
// before it: the commands are carried out in the order the user gave them, and the window goes
// on meanwhile. After each, the service (when it runs; else the snapshot says it did not
// answer) is asked for its drives, and that snapshot becomes current on the UI thread unless
// one asked for later is there already. False, and `work` does not run, when no thread could
// be started.
bool QueueDriveServiceWork(std::function<void()> work);
// The window closes: the drive commands not yet begun are dropped, the one under way and every
// question to the service still waiting give up at once (the service then leaves their
// requests undone; what they have to say goes to stderr), and their threads have ended when
// this returns, before anything they use goes away. Called on the UI thread.
void StopDriveServiceWork();
// The Mount button's snapshot, asked on a thread of its own (it waits for no command); `then`
// runs on the UI thread once it is current, unless `context` is gone by then. Asked again while
// one is under way: only that one's `then` runs.
void TakeVirtualDriveSnapshotThen(QObject* context, std::function<void()> then);

QMenu* BuildVirtualDriveMenu(CommandRegistry& commands, const VirtualDriveSnapshot& snapshot, bool hideOptions,
                             QWidget* parent = nullptr);
