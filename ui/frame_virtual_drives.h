// The main window's virtual-drive commands: the Mount button's menu, mounting and unmounting a
// drive of the menu, Unmount All, the number of drives and the Autostart and Automount options.
// A window's start leaves the drives alone: the drive service puts the stored images back when
// it starts, and "ztcmd automount" when the user asks.
#pragma once

class CMainFrame;
class CommandRegistry;

void RegisterVirtualDriveFrameCommands(CMainFrame* frame, CommandRegistry& commands);
