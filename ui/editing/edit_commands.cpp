/*
 * Wires the editing commands to the frame: InstallEditCommands gives each command id a handler
 * and, beside it, a test that tells whether it may run. The handlers work on shared globals: the
 * current document, the folder shown and the paste target. Adding goes through ShowAddFilesDialog,
 * which checks the document first, gets paths from a chooser or a controller, and hands them to
 * the music import or the adding job; chosen video files end in a message instead. Renaming and
 * making a folder end in an in-place editor opened on the tree or the list, so the new name
 * arrives after the handler has returned.
 */
#include "ui/editing/edit_commands.h"

#include <QAbstractItemView>
#include <QDir>
#include <optional>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/qt_text.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/editing/add_files_job.h"
#include "ui/editing/clipboard_commands.h"
#include "ui/editing/file_folder_chooser.h"
#include "ui/external_control/automation_requests.h"
#include "ui/file_dialogs.h"
#include "ui/frame_commands_disc.h"
#include "operations/file_filters.h"
#include "ui/main_frame.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/views/file_list_view.h"
#include "ui/views/folder_tree_ctrl.h"
#include "ui/views/folder_tree_model.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

namespace {

// What GetFocusedPane() returns for the folder tree; any other value is handled here as the file
// list.
constexpr int kPaneTree = 1;

bool Editable() {
  const ImageDocument* doc = g_currentDocument;
  return doc != nullptr && doc->readOnly == 0 && CurrentImageSupports(kSupportsFileTree) != 0;
}

// The folder the chooser showed last (its exact path), for the next time within this run.
std::u16string& LastChooserFolder() {
  static std::u16string folder = ToU16(QDir::homePath());
  return folder;
}

// Serves both as the enabled test of Rename and as the guard inside StartRename, so the two cannot
// disagree. Items that belong to a Video CD's structure are refused in either pane.
bool CanRename(const CMainFrame* frame) {
  if (!Editable()) return false;
  if (frame->GetFocusedPane() == kPaneTree) {
    const CISOTreeView* tree = MainTreeView();
    const TreeFolder* folder = tree != nullptr ? tree->SelectedFolder() : nullptr;
    // The root node carries the volume label, which may be renamed too.
    return folder != nullptr && (tree->IsRootSelected() || !IsVideoCdStructureItem(g_currentDocument, folder->ownEntry));
  }
  // Exactly one row: an empty selection must not reach rows.front(), and one editor cannot name
  // several items.
  const std::vector<TreeEntry*> rows = SelectedFileListEntries();
  return rows.size() == 1 && !IsVideoCdStructureItem(g_currentDocument, rows.front());
}

void StartRename(CMainFrame* frame) {
  if (!CanRename(frame)) return;
  if (frame->GetFocusedPane() == kPaneTree) {
    CISOTreeView* tree = MainTreeView();
    tree->Tree()->edit(tree->GetSelectedNode());
    return;
  }
  CFileListCtrl* list = MainFileView()->List();
  const std::vector<int> rows = list->SelectedRows();
  // CanRename counted entries, this counts rows of the control; the check keeps rows.front() below
  // valid whatever the first count said.
  if (rows.size() != 1) return;
  QAbstractItemView* view = list->ActiveView();
  const QModelIndex index = list->Model()->index(rows.front(), 0);
  view->setFocus();
  view->setCurrentIndex(index);
  view->edit(index);
}

// Works whichever pane has the focus: the label is the text of the tree's root node, so the tree
// takes the focus and the editor opens there.
void EditVolumeLabel() {
  if (!Editable()) return;
  CISOTreeView* tree = MainTreeView();
  if (tree == nullptr) return;
  const QModelIndex root = tree->Model()->RootIndex();
  if (!root.isValid()) return;
  tree->Tree()->setFocus();
  tree->Tree()->setCurrentIndex(root);
  tree->Tree()->edit(root);
}

void NewFolder() {
  if (!Editable() || g_currentFolder == nullptr) return;
  // The folder exists in the document from here on. The returns below only skip selecting it and
  // opening the editor; they do not take it back.
  TreeEntry* entry = CreateNewFolder(g_currentFolder);
  CISOFileView* files = MainFileView();
  if (entry == nullptr || files == nullptr) return;
  CFileListCtrl* list = files->List();
  const int row = FindListItemByEntry(list, entry);
  if (row < 0) return;
  // The old selection goes first so that the new folder ends up as the only selected row, which is
  // also what CanRename asks for.
  for (int selected : list->SelectedRows()) list->SelectRow(selected, false);
  list->SelectRow(row, true);
  QAbstractItemView* view = list->ActiveView();
  const QModelIndex index = list->Model()->index(row, 0);
  view->setFocus();
  view->setCurrentIndex(index);
  view->scrollTo(index);
  view->edit(index);
}

// Paste into the folder row that is selected first.
void PasteIntoFolder(CMainFrame* frame) {
  const std::vector<TreeEntry*> rows = SelectedFileListEntries();
  if (rows.empty() || !IsFolderEntry(rows.front())) return;
  // Set just for the length of the paste call and cleared right after it, so that a later plain
  // Paste does not find this folder still named as its target.
  g_pasteTargetFolder = rows.front()->folder;
  PasteFromClipboard(frame);
  g_pasteTargetFolder = nullptr;
}

// A Video CD's tracks, where video files would go, exist only as the disc holds them.
bool CanAddVideo() {
  return g_currentDocument != nullptr && !IsCurrentImageReadOnly() && CurrentImageSupports(kSupportsVideoCd) != 0;
}

// What the user picked in the chooser (a test's file-dialog responder answers for it): nullopt
// on Cancel.
std::optional<std::vector<std::u16string>> ChoosePaths(QWidget* parent, const QString& title,
                                                       std::vector<ChooserFilter> filters, std::u16string filterList,
                                                       bool foldersMode) {
  FileDialogRequest asked;
  asked.filters = std::move(filterList);
  // Two levels of answer: when the outer one is empty no responder took the request and the real
  // chooser comes up; when the inner one is empty, or its path is, that counts as Cancel. A
  // responder can name one path only.
  if (const auto answered = AskFileDialogResponder(parent, asked)) {
    if (!*answered || (*answered)->path.empty()) return std::nullopt;
    return std::vector<std::u16string>{(*answered)->path};
  }
  CFileFolderSelect chooser(title, LangText(600, u"Add"), std::move(filters), foldersMode, parent);
  chooser.OpenFolder(LastChooserFolder());
  // DoModal also returns -1 when it gets no memory, so everything but Accepted is treated as
  // Cancel, and the remembered folder then stays as it was.
  if (chooser.DoModal() != QDialog::Accepted) return std::nullopt;
  LastChooserFolder() = chooser.ExactFolder();
  return chooser.GetPathNames();
}

std::optional<std::vector<std::u16string>> ChooseFilesAndFolders(QWidget* parent) {
  return ChoosePaths(parent, LangText(620, u"Add Files and Folders"),
                     {{LangText(30720, u"All Files"), QStringLiteral("*.*")}}, BuildAllFilesFilter(), true);
}

// The chooser shows the filters built here; the list from BuildMusicFilesFilter goes only to the
// responder. The final false selects files-only mode, in which a single folder named is opened
// instead of returned.
std::optional<std::vector<std::u16string>> ChooseMusicFiles(QWidget* parent) {
  return ChoosePaths(parent, LangText(610, u"Add Files"),
                     {{QStringLiteral("Music Files"), QStringLiteral("*.mp3;*.wma;*.wav;*.ape;*.flac;*.ogg")},
                      {LangText(30720, u"All Files"), QStringLiteral("*.*")}},
                     BuildMusicFilesFilter(), false);
}

std::optional<std::vector<std::u16string>> ChooseVideoFiles(QWidget* parent) {
  return ChoosePaths(parent, LangText(610, u"Add Files"),
                     {{QStringLiteral("Video Files"), QStringLiteral("*.mpeg;*.mpg;*.dat")},
                      {LangText(30720, u"All Files"), QStringLiteral("*.*")}},
                     BuildVideoFilesFilter(), false);
}

// Video CD authoring is not part of this program: chosen video files are answered with one
// message and the document stays as it is, rather than being dropped without a word.
void RefuseVideoFiles(const std::vector<std::u16string>& paths) {
  // Needs at least one path; ShowAddFilesDialog returns before this on an empty choice. The first
  // path is shown in full and the rest as a number: three paths give "(2 more files)", two give
  // "(1 more file)".
  std::u16string text = paths.front();
  if (paths.size() > 1) {
    text += u"\r\n(" + QString::number(paths.size() - 1).toStdU16String() +
            (paths.size() == 2 ? u" more file)" : u" more files)");
  }
  text += u"\r\n\r\n";
  text += GetLangString(0, u"Video files cannot be added to a Video CD in this version of Velmorabinder. The Video CD "
                           u"is unchanged.");
  AppMessageBox(text, MB_ICONINFORMATION);
}

}  // namespace

int ShowAddFilesDialog(TreeFolder* target, QWidget* parent, int kind) {
  if (kind == kSupportsAudioTracks) {
    // The document is tested before the chooser opens, so nobody picks files that could not be
    // taken.
    if (!CanAddMusicFiles()) return 0;
    const std::optional<std::vector<std::u16string>> chosen = ChooseMusicFiles(parent);
    if (!chosen || chosen->empty()) return 0;
    AddMusicFiles(*chosen, -1);
    return 1;
  }
  const bool video = kind == kSupportsVideoCd;
  if (video ? !CanAddVideo() : !Editable()) return 0;
  AddFilesRequest request;
  request.target = target;
  // Bit 0 of the flag and a non-empty path are both needed. Video requests never take this branch,
  // so they show their chooser even while a controller's path is set.
  if (!video && (g_automationFlag & 1) != 0 && !g_automationPath.empty()) {
    // A controller names the folder whose contents are added; no chooser comes up.
    request.source = AddSource::kFolderContents;
    request.paths.push_back(g_automationPath);
    return RunAddFilesJob(parent, std::move(request));
  }
  std::optional<std::vector<std::u16string>> chosen = video ? ChooseVideoFiles(parent) : ChooseFilesAndFolders(parent);
  if (!chosen || chosen->empty()) return 0;
  if (video) {
    RefuseVideoFiles(*chosen);
    return 0;
  }
  request.source = AddSource::kChosen;
  request.paths = std::move(*chosen);
  return RunAddFilesJob(parent, std::move(request));
}

void InstallEditCommands(CMainFrame* frame) {
  const auto hasTreeAndEditable = [] { return Editable(); };
  const auto addFiles = [frame] {
    (void)ShowAddFilesDialog(g_currentFolder, frame, kSupportsFileTree);
    // Comes after the dialog call because ShowAddFilesDialog reads the automation flag during it.
    // It runs whatever the result was, a cancelled or refused Add included.
    ClearAutomationFlag();
  };
  frame->SetCommandHandler(ID_ADD_VIDEO, [frame] { (void)ShowAddFilesDialog(g_currentFolder, frame, kSupportsVideoCd); },
                           &CanAddVideo);
  frame->SetCommandHandler(ID_EDIT_ADD_FILES, addFiles, hasTreeAndEditable);
  // The toolbar's Add: files where the document has a file tree, else music.
  frame->SetCommandHandler(ID_ADD_TOOLBAR, [frame, addFiles] {
    if (CurrentImageSupports(kSupportsFileTree) != 0) {
      addFiles();
    } else {
      (void)frame->RunCommand(ID_ADD_MUSIC);
    }
  }, [frame] {
    // Mirrors the handler's choice: with a file tree the button is on, otherwise it follows the
    // state of the Add Music command it would run.
    if (g_currentDocument == nullptr || IsCurrentImageReadOnly()) return false;
    return CurrentImageSupports(kSupportsFileTree) != 0 || frame->Commands().IsEnabled(ID_ADD_MUSIC);
  });
  frame->SetCommandHandler(ID_EDIT_NEW_FOLDER, &NewFolder, hasTreeAndEditable);
  frame->SetCommandHandler(ID_EDIT_RENAME, [frame] { StartRename(frame); }, [frame] { return CanRename(frame); });
  frame->SetCommandHandler(ID_EDIT_VOLUME_LABEL, &EditVolumeLabel, hasTreeAndEditable);
  frame->SetCommandHandler(ID_EDIT_PASTE_INTO, [frame] { PasteIntoFolder(frame); }, [frame] {
    // Looks at the first selected row only, as PasteIntoFolder does, and also needs plain Paste to
    // be enabled, since that does the work.
    const std::vector<TreeEntry*> rows = SelectedFileListEntries();
    return !rows.empty() && IsFolderEntry(rows.front()) && frame->Commands().IsEnabled(ID_EDIT_PASTE);
  });
}
