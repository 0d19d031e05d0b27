// The command table of the main frame: every command id with its handler and its rules for
// enabled and checked. Commands whose work lives in a dialog or engine of its own are
// registered by that code (RegisterCommand replaces the entry here); until it is there, such a
// command answers that it is not available, so no menu item or button is without an answer.
#include <QApplication>

#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/settings.h"
#include "core/document_edit.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/commands/playback_control.h"
#include "ui/main_frame.h"
#include "ui/bars/skin_background.h"
#include "ui/menus/context_menus.h"
#include "ui/status_bar.h"
#include "ui/views/file_list_ctrl.h"
#include "ui/views/file_list_model.h"
#include "ui/frame_virtual_drives.h"
#include "ui/views/file_list_view.h"
#include "ui/views/list_state.h"
#include "ui/views/main_views.h"

namespace {

// These bits share the status flags with the skin row in bits 0 to 7, so the commands flip one bit
// and write the rest back unchanged.
constexpr uint32_t kStatusShuffleBit = 1u << 8;
constexpr uint32_t kStatusRepeatBit = 1u << 9;

bool HasDocument() { return g_currentDocument != nullptr; }
// The document test comes first in these checks, so the image is asked what it supports only when
// one is open.
bool HasTree() { return HasDocument() && CurrentImageSupports(kSupportsFileTree) != 0; }
bool HasAudio() { return HasDocument() && CurrentImageSupports(kSupportsAudioTracks) != 0; }
bool HasXa() { return HasDocument() && CurrentImageSupports(kSupportsVideoCd) != 0; }

bool IsWritable() { return HasDocument() && !IsCurrentImageReadOnly(); }

int FileListSelectionCount() {
  const CISOFileView* view = MainFileView();
  return view != nullptr ? static_cast<int>(view->List()->SelectedRows().size()) : 0;
}

int TrackSelectionCount() {
  const CISOFileView* view = MainTrackView();
  return view != nullptr ? static_cast<int>(view->List()->SelectedRows().size()) : 0;
}

bool TrackListHasRows() {
  const CISOFileView* view = MainTrackView();
  return view != nullptr && view->List()->Model()->rowCount() > 0;
}

// The list the view-style commands 32776-32779 act on: the track list in an audio CD project.
CISOFileView* StyledList() { return g_viewKind == VIEW_KIND_AUDIO_PROJECT ? MainTrackView() : MainFileView(); }

bool SelectedFileRowIsFolder() {
  const std::vector<TreeEntry*> selection = SelectedFileListEntries();
  // front() is reached only with exactly one entry; an empty or a multiple selection gives false.
  return selection.size() == 1 && IsFolderEntry(selection.front());
}

void OpenLink(std::u16string_view link) {
  if (!ShellOpen(link)) {
    AppMessageBox(std::u16string(u"Cannot open ") + std::u16string(link) + u".", MB_ICONERROR);
  }
}

}  // namespace

// The registrations below only store functions. These look up the document and the views when they
// run, so neither has to exist yet, and the rules see the current state at each refresh. Many
// handlers capture the frame itself, so they may run only while it lives.
void CMainFrame::RegisterCommandTable() {
  CommandRegistry& c = *commands_;
  // An empty rule, which IsEnabled reads as enabled; it fills the place before a checked rule.
  auto always = CommandRegistry::Rule{};

  RegisterVirtualDriveFrameCommands(this, c);

  // --- File ---
  auto newCommand = [this](int id) { return [this, id] { OnFileNew(id); }; };
  for (int id : {ID_FILE_NEW_TOOLBAR, ID_FILE_NEW_ZIP, ID_FILE_NEW_7Z, ID_FILE_NEW_IMAGE, ID_FILE_NEW_DATA_DISC,
                 ID_FILE_NEW_KVF, ID_FILE_NEW_XDI}) {
    // The id is copied into the handler, because the loop variable is gone when the command runs.
    c.Register(id, newCommand(id));
  }
  c.Register(ID_FILE_OPEN, [this] { OnFileOpen(); });
  c.Register(ID_FILE_CLOSE, [this] { OnFileClose(); });
  // IsWritable is false without a document, so the modified mask behind it is read only when there
  // is one.
  c.Register(ID_FILE_SAVE, [this] { OnFileSave(); },
             [] { return IsWritable() && g_currentDocument->modifiedMask != 0; });
  c.Register(ID_FILE_SAVE_AS, [this] { OnFileSaveAs(); }, &IsWritable);
  // At application level this entry is tried last, so a view or the frame can answer the id
  // instead.
  c.Register(ID_APP_EXIT, [this] { close(); }, always, {}, CommandLevel::kApplication);

  // --- View ---
  c.Register(ID_VIEW_TOOLBAR, [this] {
    // The checked rule reads the same flag, so the mark follows the flag and not the bar's actual
    // visibility.
    toolBarVisible_ = toolBarVisible_ ? 0 : 1;
    UpdateBarsForView(1);
  }, always, [this] { return toolBarVisible_ != 0; });
  c.Register(ID_VIEW_EXPLORER_BAR, [this] {
    // Only the navigation bar: the folder tree has its own command (Folders).
    navigationBarVisible_ = navigationBarVisible_ ? 0 : 1;
    UpdateBarsForView(1);
  }, always, [this] { return navigationBarVisible_ != 0; });
  c.Register(ID_VIEW_STATUS_BAR, [this] {
    // isHidden tells whether the bar itself was hidden; isVisible would also be false while the
    // frame is not on screen.
    if (statusBar_ != nullptr) statusBar_->setVisible(statusBar_->isHidden());
  }, always, [this] { return statusBar_ != nullptr && !statusBar_->isHidden(); });
  c.Register(ID_VIEW_FOLDERS, [this] { ShowTreePane(treePaneVisible_ == 0); }, always,
             [this] { return treePaneVisible_ != 0; });
  // Each group's four ids must be consecutive and in style order, because the offset 0 to 3 is
  // used as the view mode and, for the sort commands, as the column.
  for (int style = 0; style < 4; ++style) {
    c.Register(ID_VIEW_LARGE_ICON + style, [style] {
      if (CISOFileView* view = StyledList()) view->SetViewMode(style);
    }, always, [style] {
      const CISOFileView* view = StyledList();
      return view != nullptr && view->GetViewMode() == style;
    });
    // In an audio CD project this group and the one above both act on the track list, so the
    // matching command is checked in each.
    c.Register(ID_TRACK_LARGE_ICON + style, [style] {
      if (CISOFileView* view = MainTrackView()) view->SetViewMode(style);
    }, always, [style] {
      const CISOFileView* view = MainTrackView();
      return view != nullptr && view->GetViewMode() == style;
    });
    // The same column again flips the direction; another column sorts ascending.
    c.Register(ID_SORT_BY_NAME + style, [style] {
      if (CISOFileView* view = MainFileView()) {
        // With g_sortColumn 2 and g_sortAscending 1, sorting by column 2 asks for (2, 0), and
        // sorting by column 0 asks for (0, 1).
        view->SetSort(style, g_sortColumn == style ? (g_sortAscending != 0 ? 0 : 1) : 1);
      }
    }, &HasTree, [style] { return g_sortColumn == style; });
  }
  c.Register(ID_TRACK_INVERT_SELECTION, [] {
    if (CISOFileView* view = MainTrackView()) view->InvertSelection();
  }, [] { return (HasAudio() || HasXa()) && TrackListHasRows(); });
  c.Register(ID_VIEW_STYLE_MENU, [this] { ShowViewStyleMenu(this); });
  c.Register(ID_TRACK_VIEW_STYLE_MENU, [this] { ShowTrackViewStyleMenu(this); });

  // --- Action ---
  c.Register(ID_ACTION_EXTRACT, [this] { OnExtract(); });
  // Needs rows in the list but no selection, unlike ID_TRACK_VIEW below, which wants exactly one
  // selected row.
  c.Register(ID_VIDEO_TRACK_EXTRACT, [this] { OnExtractVideoTracks(); }, [] { return HasXa() && TrackListHasRows(); });
  c.Register(ID_TRACK_VIEW, [] {
    if (CISOFileView* view = MainTrackView()) view->OpenSelectedItem(0);
  }, [] { return (HasAudio() || HasXa()) && TrackSelectionCount() == 1; });
  // The two commands differ only in the value handed to OpenSelectedItem. A folder disables both,
  // even as the single selected row.
  for (const auto& [id, how] : {std::pair{ID_ACTION_VIEW_WITH, 1}, std::pair{ID_ACTION_VIEW_DEFAULT, 2}}) {
    c.Register(id, [how] {
      if (CISOFileView* view = MainFileView()) view->OpenSelectedItem(how);
    }, [] { return HasTree() && FileListSelectionCount() == 1 && !SelectedFileRowIsFolder(); });
  }
  c.Register(ID_PASSWORD_MENU, [this] { ShowPasswordMenu(this, -1, -1); });
  c.Register(ID_PASSWORD_SET, [this] { SetDocumentPassword(); }, always);
  c.Register(ID_PASSWORD_REMOVE, [this] { RemoveDocumentPassword(); },
             [] { return HasDocument() && g_currentDocument->savePassword.isSet != 0; });
  c.Register(ID_EDIT_DELETE, [this] { DeleteInFocusedPane(); }, [this] { return CanDeleteInFocusedPane(); });

  // --- Tools, options, help ---
  for (int id = ID_SKIN_FIRST; id <= ID_SKIN_LAST; ++id) {
    // The skin ids must follow the order of the skin rows, as the distance from ID_SKIN_FIRST is
    // the row. Only the command whose row equals g_skinIndex is checked, so the group behaves like
    // radio buttons.
    const int index = id - ID_SKIN_FIRST;
    c.Register(id, [this, index] { ApplySkin(index); }, always, [index] { return g_skinIndex == index; });
  }
  c.Register(ID_HELP_CONTENTS, [this] { WinHelp(); });
  c.Register(ID_HELP_ONLINE, [] { OpenLink(GetWebLink(7)); });
  c.Register(ID_HELP_HOMEPAGE, [] { OpenLink(GetWebLink(1)); });
  c.Register(ID_HELP_TOOLBAR_LINK, [] { OpenLink(GetWebLink(5)); });
  c.Register(ID_HELP_SUPPORT, [] { OpenLink(u"mailto:" + GetWebLink(3)); });

  // --- player ---
  c.Register(ID_STOP, [this] { playback_->StopPlayback(); }, [this] { return playback_->HasPlayer(); });
  // The XOR turns flags 0x304 into 0x104: repeat goes off while shuffle and skin row 4 stay.
  c.Register(ID_PLAY_REPEAT, [] { SetStatusFlags(GetStatusFlags() ^ kStatusRepeatBit); }, always,
             [] { return (GetStatusFlags() & kStatusRepeatBit) != 0; });
  c.Register(ID_PLAY_SHUFFLE, [] { SetStatusFlags(GetStatusFlags() ^ kStatusShuffleBit); }, always,
             [] { return (GetStatusFlags() & kStatusShuffleBit) != 0; });
}
