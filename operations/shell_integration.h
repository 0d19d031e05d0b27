// The file managers' side of the shell integration. Desktops do not load menu libraries the way
// the extension expects, so each file manager gets a small entry per verb that runs the host
// (vlshell-host invoke CAPTION FILES...), which loads the extension as a file manager would:
//   - Dolphin service menus:   $XDG_DATA_HOME/kio/servicemenus/velmorabinder-{add,extract,burn}.desktop
//   - Nemo actions:            $XDG_DATA_HOME/nemo/actions/velmorabinder-*.nemo_action
//   - Nautilus scripts:        $XDG_DATA_HOME/nautilus/scripts/Velmorabinder/<caption>
// Dolphin and Nemo offer each verb for the file types the extension's menu offers it for;
// Nautilus offers its scripts everywhere, and a verb the selection does not allow is answered
// by the host with a message box. "Add to <name>.zip" names the archive only once the host has
// the selection: its entries pass the caption's form with "%s", which the host matches. All per
// user: nothing needs raised rights. The captions are those of the current language, which the
// host compares the menu's captions with.
#pragma once

#include <string>
#include <vector>

// One argument of a desktop entry's Exec key: as it is when it holds no reserved character,
// else in double quotes with '"', '`', '$' and '\\' escaped; then the string escapes of the file
// format applied and "%" doubled.
std::string DesktopExecArgument(const std::string& text);

// $XDG_DATA_HOME when absolute, else ~/.local/share; empty when there is no home.
std::u16string UserDataDir();

// The files the entries are written to, for the data folder `dataDir`.
std::vector<std::string> FileManagerEntryPaths(const std::string& dataDir);

// Writes the entries for the host program `hostPath`; false when one cannot be written (the
// ones written so far are removed again).
[[nodiscard]] bool InstallFileManagerEntries(const std::string& dataDir, const std::string& hostPath);
// Removes the entries (and the Nautilus script folder when it is left empty).
void RemoveFileManagerEntries(const std::string& dataDir);

// Stores "ShellIntegration" and makes the desktop follow it: the extension registered or
// unregistered by the host beside the program (its "--register"/"--unregister"), the file-manager
// entries written or removed. False when the host cannot be run or an entry cannot be written.
[[nodiscard]] bool SetShellIntegration(bool on);
