/*
 * Turns a menu choice or a drop into a list of steps and starts the main program on it. MenuTask
 * and DropTask only build the list, and LaunchTask checks it, writes it to a task file and spawns
 * the program with that file's path. Tasks marked hidden end with EXIT, so the program closes by
 * itself; the others leave it open for the user.
 */
#include "shellext/task_script.h"

#include <unistd.h>

#include <algorithm>

#include "core/settings.h"
#include "platform/spawn.h"
#include "platform/utf.h"
#include "shellext/archive_names.h"

namespace shellext {
namespace {

TaskItem Step(std::u16string_view word, std::u16string_view argument) {
  return TaskItem{std::u16string(word), std::u16string(argument)};
}

// No argument is not the same as an empty one: LaunchTask checks the text of a step only when it
// has one.
TaskItem Step(std::u16string_view word) { return TaskItem{std::u16string(word), std::nullopt}; }

void AddItems(ShellTask& task, std::u16string_view word, std::span<const std::u16string> items) {
  for (const std::u16string& item : items) task.steps.push_back(Step(word, item));
}

ShellTask ExtractTask(MenuKind kind, std::span<const std::u16string> selection) {
  ShellTask task;
  // The parent of the first item serves the whole selection, as a menu selection normally comes
  // from one folder.
  const std::u16string parent = selection.empty() ? std::u16string() : ParentFolder(selection.front());
  for (const std::u16string& item : selection) {
    task.steps.push_back(Step(u"OPEN", item));
    switch (kind) {
      case MenuKind::kExtractTo: task.steps.push_back(Step(u"EXTRACT_DLG", parent)); break;
      case MenuKind::kExtractHere: task.steps.push_back(Step(u"EXTRACT_TO", parent)); break;
      // Each archive gets a target of its own here. Two archives give OPEN, EXTRACT_TO, OPEN,
      // EXTRACT_TO and a single EXIT.
      default: task.steps.push_back(Step(u"EXTRACT_TO", ArchiveFolderName(item))); break;
    }
  }
  // The dialog variant needs the user, so it stays visible and gets no EXIT.
  if (kind != MenuKind::kExtractTo) {
    task.steps.push_back(Step(u"EXIT"));
    task.hidden = true;
  }
  return task;
}

}  // namespace

ShellTask MenuTask(MenuKind kind, std::span<const std::u16string> selection, std::u16string_view archivePath) {
  ShellTask task;
  switch (kind) {
    case MenuKind::kAddToArchive:
    case MenuKind::kAddToNamedArchive:
      task.steps.push_back(Step(u"NEW_SCD", archivePath));
      AddItems(task, u"ADD", selection);
      // Both add entries start alike. SAVE_AS leaves the program open, while SAVE_TO followed by
      // EXIT finishes unattended.
      if (kind == MenuKind::kAddToArchive) {
        task.steps.push_back(Step(u"SAVE_AS", archivePath));
      } else {
        task.steps.push_back(Step(u"SAVE_TO", archivePath));
        task.steps.push_back(Step(u"EXIT"));
        task.hidden = true;
      }
      return task;
    case MenuKind::kBurn:
      task.steps.push_back(Step(u"NEW_SCD"));
      // Only the first item is burned; the menu offers this entry for a single file.
      if (!selection.empty()) task.steps.push_back(Step(u"BURN_IMAGE_FILE", selection.front()));
      return task;
    case MenuKind::kExtractTo:
    case MenuKind::kExtractHere:
    case MenuKind::kExtractHereToFolders:
      return ExtractTask(kind, selection);
  }
  // Reached only with a value that is no named kind; the task then has no steps.
  return task;
}

ShellTask DropTask(std::u16string_view target, std::span<const std::u16string> dropped) {
  ShellTask task;
  task.steps.push_back(Step(u"OPEN", target));
  AddItems(task, u"ADD", dropped);
  task.steps.push_back(Step(u"UPDATE", target));
  task.steps.push_back(Step(u"EXIT"));
  task.hidden = true;
  return task;
}

std::u16string MainProgramPath() { return GetInstallDir() + u"/velmorabinder"; }

HRESULT LaunchTask(const ShellTask& task, std::u16string_view mainProgram) {
  // All names are checked before the file is created, so a refused task leaves nothing on disk.
  const bool carried = std::all_of(task.steps.begin(), task.steps.end(), [](const TaskItem& step) {
    return !step.argument || IsSafeTaskText(*step.argument);
  });
  if (!carried) return HRESULT_ERROR_INVALID_NAME;
  const std::u16string taskPath = CreateTaskFile(task.steps);
  if (taskPath.empty()) return E_FAIL;
  // One argument each: a task path with blanks reaches the program whole.
  const std::string argv[] = {platform::Utf16ToUtf8(mainProgram), task.hidden ? "-pfh" : "-pf",
                              platform::Utf16ToUtf8(taskPath)};
  // The program is started by its full path without a search, in a session of its own. Only a
  // failed start removes the task file here, because a started program still has to read it.
  if (platform::SpawnProgram(argv, platform::SpawnOptions{.searchPath = false, .newSession = true}) < 0) {
    ::unlink(argv[2].c_str());
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace shellext
