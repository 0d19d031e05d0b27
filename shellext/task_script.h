// The tasks the menu entries and the drop hand to the main program: which steps each writes, and
// the start of the main program with "-pf"/"-pfh" and the task file, as an argument vector.
// Nothing waits for the main program; the extension never learns the outcome.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "operations/task_file.h"
#include "shellext/com_interfaces.h"

namespace shellext {

// Kinds of the menu entries.
enum class MenuKind : int {
  kAddToArchive = 1,
  kAddToNamedArchive = 2,
  kExtractTo = 3,
  kExtractHere = 4,
  kExtractHereToFolders = 5,
  kBurn = 8,
};

struct ShellTask {
  std::vector<TaskItem> steps;
  bool hidden = false;  // "-pfh": the task names its target and ends with EXIT
};

// The steps of a menu entry on `selection`; `archivePath` is the entry's archive (Add entries).
ShellTask MenuTask(MenuKind kind, std::span<const std::u16string> selection, std::u16string_view archivePath);
// The steps of dropping `dropped` on the archive `target`.
ShellTask DropTask(std::u16string_view target, std::span<const std::u16string> dropped);

// The main program: the install folder + "/velmorabinder".
std::u16string MainProgramPath();
// Writes the task file and starts the main program on it. A task one of whose names would not
// read back as one step (a line break in it) is refused whole: the task file's lines cannot
// carry it. E_FAIL, with the task file removed, when the file cannot be written or the program
// not started.
[[nodiscard]] HRESULT LaunchTask(const ShellTask& task, std::u16string_view mainProgram);

}  // namespace shellext
