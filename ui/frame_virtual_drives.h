// The main window's virtual-drive commands: the Mount button's menu, mounting and unmounting a
// drive of the menu, Unmount All, the number of drives and the Autostart and Automount options,
// and the automount of the stored images when the window starts.
#pragma once

class CMainFrame;
class CommandRegistry;

void RegisterVirtualDriveFrameCommands(CMainFrame* frame, CommandRegistry& commands);
// With the Automount flag set: mounts the stored images (the start of the window).
void AutoMountAtStart();
