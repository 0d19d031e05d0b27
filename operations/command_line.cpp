#include "operations/command_line.h"

#include <array>
#include <cstring>
#include <memory>

#include "core/image_document.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/services.h"
#include "operations/command_switches.h"
#include "operations/console_channel.h"
#include "operations/console_executors.h"
#include "operations/console_output.h"
#include "operations/operation_services.h"

CommandState* g_commandState = nullptr;
std::atomic<int> g_remainAfterCommand{0};

namespace {

struct ExecutorSlot {
  uint32_t code;
  CommandExecutor builtIn;
  CommandExecutor registered;
};

std::array<ExecutorSlot, 12> g_executors{{
    {CMD_LIST_VIRTUAL_DRIVES, RunListVirtualDrivesCommand, nullptr},
    {CMD_SET_DRIVE_COUNT, RunSetDriveCountCommand, nullptr},
    {CMD_UNMOUNT_ALL, RunUnmountCommand, nullptr},
    {CMD_UNMOUNT, RunUnmountCommand, nullptr},
    {CMD_MOUNT, RunMountCommand, nullptr},
    {CMD_LIST, RunListCommand, nullptr},
    {CMD_EXTRACT, RunExtractCommand, nullptr},
    {CMD_HELP, RunHelpCommand, nullptr},
    {CMD_AUTOMOUNT, RunAutomountCommand, nullptr},
    {CMD_CREATE_LANG_FILE, RunCreateLangFileCommand, nullptr},
    {CMD_CREATE, RunCreateCommand, nullptr},
    {CMD_CONVERT, RunConvertCommand, nullptr},
}};

bool IsArg(const char* arg, const char* text) { return std::strcmp(arg, text) == 0; }

// The run ends here; a question that met the end of the input turns the result into a failure,
// whatever the command made of the "cancel" it got.
[[noreturn]] void EndRun(int code) {
  if (ConsoleInputEnded()) code = -1;
  ConsoleEndLine();
  ExitProgram(code);
}

}  // namespace

void SetCommandExecutor(uint32_t commandCode, CommandExecutor executor) {
  for (ExecutorSlot& slot : g_executors) {
    if (slot.code == commandCode) slot.registered = executor;
  }
}

int ParseCommandLine(std::span<char* const> args, int firstIndex) {
  ResetCommentCommandResult();
  int count = static_cast<int>(args.size());
  if (count <= 1) {
    ConsolePrintf("No parameters.");
    return -1;
  }
  // A trailing "-wd <folder>" takes effect before anything else is read.
  if (count >= 3 && IsArg(args[static_cast<size_t>(count - 2)], "-wd")) {
    if (HandleWorkingDirectorySwitch(args, count - 2) <= 0) {
      ConsolePrintf("Bad parameter: %s", args[static_cast<size_t>(count - 2)]);
      return -1;
    }
    count -= 2;
  }
  const std::span<char* const> parsed = args.first(static_cast<size_t>(count));
  const std::span<const SwitchEntry> table = SwitchTable();
  for (int index = firstIndex; index < count;) {
    const char* arg = parsed[static_cast<size_t>(index)];
    const SwitchEntry* match = nullptr;
    for (const SwitchEntry& entry : table) {
      if (entry.name == arg) {
        match = &entry;
        break;
      }
    }
    if (match == nullptr) {
      ConsolePrintf("Unrecognized parameter: %s", arg);
      return -1;
    }
    const int taken = match->handler(parsed, index);
    if (taken <= 0) {
      ConsolePrintf("Bad parameter: %s", arg);
      return -1;
    }
    index += taken;
  }
  return 0;
}

int ExecuteCommand() {
  const uint32_t code = g_commandState != nullptr ? g_commandState->commandCode : CMD_NONE;
  // "show-comment" and "extract-comment-to-file" work while they are parsed; with no command
  // after them the run's result is theirs.
  if (code == CMD_NONE) return CommentCommandResult();
  for (const ExecutorSlot& slot : g_executors) {
    if (slot.code != code) continue;
    CommandExecutor executor = slot.registered != nullptr ? slot.registered : slot.builtIn;
    return executor != nullptr ? executor(*g_commandState) : -1;
  }
  return -1;
}

void RunCommandLineMode(int argc, char** argv) {
  console_channel::AwaitFrontEndRelease();
  int firstIndex = 1;
  if (argc >= 3 && IsArg(argv[1], "-ii1")) {
    g_commandLine.elevatedRun = true;
    EnumLanguageFiles();
    firstIndex = 2;
  } else if (argc >= 3 && IsArg(argv[1], "-ii2")) {
    g_commandLine.ownerRun = true;
    EnumLanguageFiles();
    firstIndex = 2;
  } else if (console_channel::ConnectConsoleChannel()) {
    console_channel::InstallSocketConsole();
    g_consoleMode.store(true);
  } else {
    return;  // a windowed start, whatever the arguments say
  }

  // Opening images, the password question and the volume questions answer on the console.
  RegisterEngineOperationServices();
  // One record for the process; it ends with the run. Constant-initialised, so that its 64 KB
  // archive comment stays untouched zero pages unless a command writes one: every page a console
  // run touches costs it start-up time. (clang 14 cannot evaluate this library's string
  // constructor at compile time; its fuzz builds initialise the record at run time.)
#if defined(__clang__)
  static CommandState state;
#else
  static constinit CommandState state;
#endif
  g_commandState = &state;
  ImageDocument* doc = NewIsoDocument();
  if (doc == nullptr) {
    ConsolePrintString(GetLangString(30810, u"Out of memory. Program abort."));
    ExitProgram(-1);
  }
  g_currentDocument = doc;
  g_currentFolder = doc->rootFolder;

  if (g_consoleMode.load()) PrintConsoleBanner();
  const std::span<char* const> args(argv, static_cast<size_t>(argc));
  if (ParseCommandLine(args, firstIndex) != 0) EndRun(-1);
  const int result = ExecuteCommand();
  if (g_remainAfterCommand.load() == 0) EndRun(result);

  // "create-lang-file": the windowed start-up follows.
  GetConsoleServices().Flush();
  g_consoleMode.store(false);
  g_commandLine.elevatedRun = false;
  g_commandLine.ownerRun = false;
}
