// The edits the user makes to an open image: the modified mark, New Folder, the delete
// commands of the file list, the folder tree and the track list, and renaming in the file list,
// the folder tree and the root node (the volume label).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/services.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// modifiedMask bits.
inline constexpr uint32_t kModifiedLabel = 1;
inline constexpr uint32_t kModifiedEntries = 2;

// ORs the flags into the current document's modifiedMask (a DAA document always gets 2), marks it
// changed since the burn list, counts the edit and refreshes the title. Flags 0: nothing.
void SetDocumentModified(uint32_t flags);
void ClearDocumentModified();

// "New Folder", or "New Folder(2)", "New Folder(3)" ... (no entry of the folder has that name,
// ignoring case). The new entry, or null when refused.
TreeEntry* CreateNewFolder(TreeFolder* folder);

// The delete commands, given what the view has selected (the view interface reports list rows
// by index only, so the views hand the entries over). 1 when something was deleted, 0 when
// refused or declined. Entries inside a selected folder are deleted with it, once.
int DeleteSelectedItems(ViewPane list, std::span<TreeEntry* const> selection);
int DeleteSelectedTreeFolder(TreeFolder* selected);
// The selected tracks of the track list (CollectSelectedItems of the track pane answers their
// slots in the disc layout) of an audio or Video CD document, after asking: the player stops,
// the tracks leave the layout, a Video CD's folders and structure files follow its remaining
// tracks. A Video CD whose structure files cannot follow is refused with the reason before the
// question. 1 when tracks were removed, 0 when refused or declined.
int DeleteSelectedListItems();

// The Video CD's side of removing its tracks, registered by its reader (null: tracks of a Video
// CD cannot be removed). canRemoveTracks: 1, or 0 with the reason shown; rebuildFileSystem
// brings the folders and structure files in step with the remaining tracks.
struct VideoCdEditHooks {
  int (*canRemoveTracks)(ImageDocument*) = nullptr;
  int (*rebuildFileSystem)(ImageDocument*) = nullptr;
};
extern VideoCdEditHooks g_videoCdEditHooks;

// End of an in-place label edit. RenameListItem and RenameTreeItem: 0 accepted, -1 refused (an
// unchanged name, a forbidden character, a clash, a read-only document...). RenameVolumeLabel:
// 1 changed, 0 refused.
int RenameListItem(TreeEntry* entry, std::u16string_view newText);
int RenameTreeItem(TreeFolder* folder, std::u16string_view newText);
int RenameVolumeLabel(std::u16string_view newText);
// Whether the primary volume descriptor holds the label whole (32 bytes of the ANSI code page).
[[nodiscard]] bool PrimaryDescriptorKeepsLabel(std::u16string_view label);
