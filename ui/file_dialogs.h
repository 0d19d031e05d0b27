// The program's open and save dialogs over Qt's file dialog. The filters come in the
// separator-zero list form of core/formatting.h; the save dialog keeps the name's extension in
// step with the chosen filter and appends the filter's extension to a name that has none.
// Who answers is replaceable, so tests choose paths without a user.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// 1 while a file dialog is up.
extern int g_fileDialogOpen;
// The path the last open or save dialog returned; the next dialog starts in its folder.
extern std::u16string g_fileDialogPath;
// When 1 the open dialog starts with the current document's path.
extern int g_prefillDocumentPath;

struct FileDialogRequest {
  bool save = false;
  std::u16string filters;         // separator-zero list
  int filterIndex = 1;            // 1-based filter shown first
  std::u16string initialName;     // save: the name shown (its extension already follows the filter)
  std::u16string initialFolder;
  std::u16string defaultExtension;
};

struct FileDialogAnswer {
  std::u16string path;
  int filterIndex = 1;  // the 1-based filter chosen
};

// Answers a dialog: nullopt for Cancel. The default shows the desktop's own file dialog (Qt's
// platform dialog, through the desktop portal where there is one).
using FileDialogResponder = std::function<std::optional<FileDialogAnswer>(QWidget* owner, const FileDialogRequest&)>;
void SetFileDialogResponder(FileDialogResponder responder);
// The installed responder's answer for a dialog of our own that stands in for a file dialog (the
// file-and-folder chooser): nullopt when no responder is installed, else its answer (itself
// nullopt for Cancel).
std::optional<std::optional<FileDialogAnswer>> AskFileDialogResponder(QWidget* owner, const FileDialogRequest& request);

// The chosen path, nullopt on Cancel.
std::optional<std::u16string> ShowOpenFileDialog(QWidget* owner, std::u16string_view filters,
                                                 std::u16string_view defaultExtension);
std::optional<std::u16string> ShowSaveFileDialog(QWidget* owner, std::u16string_view filters,
                                                 std::u16string_view defaultExtension, std::u16string_view initialName,
                                                 std::u16string_view initialFolder);

// The Qt name filters of a separator-zero list ("label (p1 p2)"), in list order.
QStringList ToQtNameFilters(std::u16string_view filters);
