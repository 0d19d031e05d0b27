// Command-line mode: the main program as the back end of the console front end ztcmd, and the
// two internal runs ("-ii1", "-ii2"). RunCommandLineMode decides at start-up which kind of run
// this is; in a console or internal run it parses the arguments through the switch table into
// g_commandState, runs one command's executor and ends the process with its result, so the
// windowed user interface is never created.
//
// The core keeps the run-kind part of the command line in its own g_commandLine (elevatedRun for
// "-ii1", ownerRun for "-ii2", ownerWindow from "-hwnd"), because messages and captions in the
// core read it; CommandState below holds everything else the switches fill.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "operations/archive_save_settings.h"

// Command codes (bit values of CommandState::commandCode).
enum CommandCode : uint32_t {
  CMD_NONE = 0,
  CMD_AUTOMOUNT = 0x00100000u,
  CMD_CREATE_LANG_FILE = 0x00200000u,
  CMD_CREATE = 0x00400000u,
  CMD_HELP = 0x00800000u,
  CMD_CONVERT = 0x01000000u,
  CMD_EXTRACT = 0x02000000u,
  CMD_LIST = 0x04000000u,
  CMD_LIST_VIRTUAL_DRIVES = 0x08000000u,
  CMD_SET_DRIVE_COUNT = 0x10000000u,
  CMD_UNMOUNT_ALL = 0x20000000u,
  CMD_UNMOUNT = 0x40000000u,
  CMD_MOUNT = 0x80000000u,
};

// CommandState::flags
inline constexpr uint32_t kCommandFlagRecursive = 0x80000000u;  // "-r"

// "-ot" values (outputType); -1 = take the type from the output file's extension.
inline constexpr int32_t kOutputTypeFromExtension = -1;
inline constexpr int32_t kOutputTypeIso = 0;
inline constexpr int32_t kOutputTypeKvf = 7;
inline constexpr int32_t kOutputTypeArchive = 151;  // with archiveSubKind 1 zip, 2 7z

// "-password" and "-evt" hold at most this many UTF-16 units (a longer argument is a bad
// parameter).
inline constexpr std::size_t kCommandTextMaxChars = 127;

// What the switches of one console or internal run fill. One record per process, reached
// through g_commandState; ParseCommandLine resets it before parsing.
struct CommandState {
  uint32_t commandCode = CMD_NONE;  // one command only: a second command switch is refused
  uint32_t flags = 0;               // kCommandFlagRecursive
  int32_t driveCount = 0;           // "setvdnum", 0..23
  std::u16string inputPath;         // "list", "extract", "mount", "convert": the image or file
  std::u16string imagePath;         // path inside the image, '/'-separated
  std::u16string driveText;         // "mount", "unmount": only the first character counts
  std::u16string outputFolder;      // "-od"
  std::u16string outputFile;        // "-o"
  int32_t outputType = kOutputTypeFromExtension;  // "-ot"
  int32_t archiveSubKind = 0;       // with kOutputTypeArchive: 1 zip, 2 7z
  ArchiveSaveSettings saveSettings{};  // "-volsize", "-setpassword", "-comment", "-comment-from-file"
  std::u16string openPassword;      // "-password": answers the password question of an encrypted input
  int32_t importRow = 0;            // the drive service's open: the row its requester chose, from 1
  std::u16string eventName;         // "-evt": kept, not used further
  // With "convert": the switches that choose the names and the label of an image built from the
  // source's files, each with its value, in the order given (ApplyConvertTreeSwitches).
  std::vector<std::vector<std::string>> convertTreeSwitches;
};

// The state of this run; null before RunCommandLineMode allocated it (windowed starts).
extern CommandState* g_commandState;

// Set by the "create-lang-file" executor: the run then goes on into the windowed start.
extern std::atomic<int> g_remainAfterCommand;

// Called once by start-up, before any window or QApplication exists. Returns only for an
// ordinary windowed start, and after "create-lang-file"; otherwise ends the process with the
// command's result. `args` is the whole argument vector, program name first (UTF-8).
void RunCommandLineMode(int argc, char** argv);

// Parses the arguments into *g_commandState, which must be a fresh record: 0 when every argument was taken, -1 after a
// message ("No parameters.", "Unrecognized parameter: %s", "Bad parameter: %s"). `firstIndex`
// is the index of the first argument to match (1, or 2 in an internal run).
int ParseCommandLine(std::span<char* const> args, int firstIndex);

// Runs the executor of g_commandState->commandCode and returns its result; -1 for no command
// or a command without an executor.
int ExecuteCommand();

// The executors, one per command, live in operations/console_executors.h, each
// `int RunXxxCommand(CommandState&)` returning the exit code: RunCreateCommand, RunListCommand,
// RunExtractCommand, RunConvertCommand, RunListVirtualDrivesCommand, RunSetDriveCountCommand,
// RunMountCommand, RunUnmountCommand (CMD_UNMOUNT and CMD_UNMOUNT_ALL), RunAutomountCommand,
// RunHelpCommand, RunCreateLangFileCommand. ExecuteCommand calls the registered one; tests
// register fakes. Null restores the built-in executor.
using CommandExecutor = int (*)(CommandState& state);
void SetCommandExecutor(uint32_t commandCode, CommandExecutor executor);

// For "mount" and "extract": when `path` cannot be opened and its name is base.partN.ext,
// replaces it by the first of base.part1.ext ... base.part00001.ext that opens. 1 when the file
// exists or was replaced, else 0 (callers go on with the path as it then stands).
int ResolveFirstVolumeName(std::u16string& path);

// "mm-dd-yyyy:hh:mm:ss" ('-' and ':' both separate) as local time in seconds since 1970; false
// for an invalid text; -1 in *out when the local-time conversion cannot represent the date.
bool ParseCommandLineDate(std::string_view text, int64_t* out);

// "-volsize" text in bytes; false outside 128K .. 2048G or when it is not a size.
bool ParseCommandLineVolumeSize(std::string_view text, uint64_t* out);
