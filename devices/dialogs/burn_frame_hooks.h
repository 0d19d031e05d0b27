// What the burn and make-image dialogs need of the main window, which lies above them: its
// compilation documents and commands, its file list's selection, and the program's file
// choosers. The window registers these when it is created; a hook left empty does nothing (the
// dialogs then show what they can without the window, as the tests do).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services.h"

class QWidget;
struct TreeEntry;
struct TreeFolder;

struct BurnFrameHooks {
  std::function<void()> startNewAudioCd;
  std::function<void()> startNewDataDisc;
  // Runs a main-frame command by id as its menu would; whether the window has that command.
  std::function<void(int commandId)> runCommand;
  std::function<bool(int commandId)> canRunCommand;
  // The main file list shows a folder / opens its selected folder.
  std::function<void(TreeFolder* folder)> showFolder;
  std::function<void()> openSelectedItem;
  // The main file list's (or, for tracks, the track list's) selection.
  std::function<std::vector<TreeEntry*>()> selectedEntries;
  std::function<void(const std::vector<TreeEntry*>&)> selectEntries;
  std::function<std::vector<int>()> selectedTracks;
  std::function<void(const std::vector<int>&)> selectTracks;
  // The main file list's selected entries deleted once the user confirms / whether they can be,
  // whichever pane of the window has the focus.
  std::function<void()> deleteSelectedEntries;
  std::function<bool()> canDeleteSelectedEntries;
  // The Information dialog, over `owner`, of what the file list (or the track list) selects /
  // whether it selects anything.
  std::function<void(QWidget* owner, ViewPane list)> showInformation;
  std::function<bool(ViewPane list)> canShowInformation;
  // The main file list sorts by a column (direction 1 ascending, 0 descending).
  std::function<void(int column, int direction)> sortMainList;
  // The file choosers: the chosen path, nullopt on Cancel.
  std::function<std::optional<std::u16string>(QWidget* owner, std::u16string_view filters, std::u16string_view extension)>
      chooseOpenFile;
  std::function<std::optional<std::u16string>(QWidget* owner, std::u16string_view filters, std::u16string_view extension,
                                              std::u16string_view initialPath)>
      chooseSaveFile;
};

void SetBurnFrameHooks(BurnFrameHooks hooks);
const BurnFrameHooks& GetBurnFrameHooks();
