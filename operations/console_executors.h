// The executors of the console commands: each does its command's work synchronously on the
// start-up thread, prints its results on the console and returns the process's exit code (0
// success, -1 failure; "create" and "convert" the save result). They use the same document,
// extraction, saving and virtual-drive routines as the windowed program; jobs run without a
// progress dialog and report progress on the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "operations/command_line.h"

struct ImageDocument;
struct TreeFolder;
struct TreeStats;

int RunCreateCommand(CommandState& state);
int RunListCommand(CommandState& state);
int RunExtractCommand(CommandState& state);
// "convert IN -o OUT [-ot TYPE]": opens IN and saves it as OUT (type from "-ot" or OUT's
// extension).
int RunConvertCommand(CommandState& state);
int RunListVirtualDrivesCommand(CommandState& state);
int RunSetDriveCountCommand(CommandState& state);
int RunMountCommand(CommandState& state);
// CMD_UNMOUNT and CMD_UNMOUNT_ALL.
int RunUnmountCommand(CommandState& state);
int RunAutomountCommand(CommandState& state);
int RunHelpCommand(CommandState& state);
int RunCreateLangFileCommand(CommandState& state);

// "show-comment IMAGE" and "extract-comment-to-file IMAGE FILE", run while the switches are
// parsed: 0 when the work was done, -1 when the image could not be opened or the file written.
int RunShowCommentCommand(std::u16string_view imagePath);
int RunExtractCommentToFileCommand(std::u16string_view imagePath, std::u16string_view commentFile);

// Prints one folder of the current document as "list" does (and its subfolders with recursive);
// with `whole`, also counts the document's whole tree into it. False when a folder of the image
// could not be read (said already).
bool ListConsoleFolder(TreeFolder* folder, bool recursive, TreeStats* whole);

// The drive service's side of the virtual-drive commands, registered by the virtual-drive
// subsystem. Until it is, the commands answer as a system without the drive software.
struct VirtualDriveCommands {
  bool (*checkReady)() = nullptr;                         // reports why not
  int (*listCaptions)(std::u16string* captions) = nullptr;  // "caption\r\n" per drive; the count, -1 unanswered
  bool (*setDriveCount)(int count) = nullptr;             // true when the service accepted it
  // 0 not mounted; 1 mounted; 2 mounted, with entries its readers could not read named
  int (*mountOnLetter)(char16_t letter, std::u16string_view path) = nullptr;
  bool (*unmountLetter)(char16_t letter) = nullptr;
  bool (*unmountAll)() = nullptr;                         // true when every drive was unmounted
  bool (*autoMount)() = nullptr;
};
extern VirtualDriveCommands g_virtualDriveCommands;
