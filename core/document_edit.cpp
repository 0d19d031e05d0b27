// Edits of the open document: the modified mark, New Folder, deleting and renaming.
#include "core/document_edit.h"
#include "core/left_out_entries.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/stored_entry_name.h"
#include "platform/codepage.h"

namespace {

constexpr uint32_t kVideoCdTrackBase = 0xFFFFFF00u;

ImageDocument* EditableDocument() {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->readOnly || CurrentImageSupports(kSupportsFileTree) == 0) return nullptr;
  return doc;
}

bool IsVideoCdTrackEntry(const ImageDocument* doc, const TreeEntry* entry) {
  return doc->videoCdKind != 0 && entry->placement >= kVideoCdTrackBase;
}

bool AskDeleteConfirmation() {
  return AppMessageBox(GetLangString(960, u"Are you sure to delete the selected item(s)?"),
                       MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES;
}

// True when `entry` lies inside the folder `ancestor` (at any depth).
bool IsInside(const TreeEntry* entry, const TreeFolder* ancestor) {
  const TreeFolder* folder = entry->parentFolder;
  for (int depth = 0; folder != nullptr && depth <= 1024; ++depth) {
    if (folder == ancestor) return true;
    if (folder->parentFolder == folder) break;
    folder = folder->parentFolder;
  }
  return false;
}

// False when a FAT volume refused to let the entry go (its writer has said why): the entry, its
// row and its node stay.
bool DeleteOne(ImageDocument* doc, ViewPane list, TreeEntry* entry) {
  if (!RemoveEntryFromVolume(doc, entry)) return false;
  TreeFolder* parent = entry->parentFolder;
  UpdateViewsForEntry(doc, parent, entry, 0);
  if (entry->folder != nullptr) {
    RemoveEntriesFromList(list, entry->folder);
    ForgetLeftOutInside(doc, entry->folder);
    DeleteFolder(doc, entry->folder);
  } else {
    DeleteEntry(doc, entry);
  }
  return true;
}

// "." and ".." stand for the folder itself and its parent in every file system and archive
// path, and an empty name is no name: an entry given one would be dropped by the next save.
// False (after telling the user) for those.
bool UsableEntryName(std::u16string_view text) {
  const size_t first = text.find_first_not_of(u' ');
  const std::u16string_view trimmed =
      first == std::u16string_view::npos ? std::u16string_view() : text.substr(first, text.find_last_not_of(u' ') - first + 1);
  if (!trimmed.empty() && trimmed != u"." && trimmed != u"..") return true;
  std::u16string message = std::u16string(trimmed);
  if (!message.empty()) message += u"\r\n\r\n";
  message += GetLangString(0, u"A file or folder cannot be named \".\" or \"..\", and its name cannot be empty. "
                              u"Please choose another name.");
  AppMessageBox(message, MB_OK | MB_ICONERROR);
  return false;
}

// An image keeps its label in the primary descriptor (32 bytes of the ANSI code page) and, with
// Joliet, in the supplementary one (16 UCS-2 characters); the reader takes whichever holds it
// whole. A label neither holds would come back cut or changed from the saved file.
bool ImageKeepsLabel(const ImageDocument* doc, std::u16string_view label) {
  constexpr size_t kJolietLabelChars = 16;
  // A KVF archive is written as the program's own volume, whose header holds 32 UTF-16 units.
  constexpr size_t kKvfVolumeLabelUnits = 32;
  if (doc->kind == DOC_KIND_KVF) return label.size() <= kKvfVolumeLabelUnits;
  if (doc->isoDisabled != 0) return true;  // UDF alone keeps 126 bytes of any text
  if (PrimaryDescriptorKeepsLabel(label)) return true;
  const bool bmpOnly =
      std::none_of(label.begin(), label.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
  return doc->jolietLevel != 0 && label.size() <= kJolietLabelChars && bmpOnly;
}

// Checks shared by both renames: the new name (validated), or empty when refused.
std::u16string AcceptedNewName(ImageDocument* doc, const TreeEntry* entry, const TreeFolder* parent,
                               std::u16string_view newText) {
  if (doc == nullptr || entry == nullptr || parent == nullptr || entry->IsDotEntry()) return {};
  if (IsVideoCdTrackEntry(doc, entry)) return {};
  if (!UsableEntryName(newText)) return {};
  std::u16string name = ValidateFileName(newText);
  if (name.empty()) return {};
  name = EntryNameToStore(doc, name, entry->folder != nullptr);
  // Names are compared exactly: a change of case is a rename like any other.
  if (name == entry->name) return {};
  // FAT names ignore case: there another entry's name in other case is taken too.
  const bool ignoreCase = doc->fatVolume != nullptr;
  for (const TreeEntry* other = parent->firstEntry; other != nullptr; other = other->nextEntry) {
    if (other != entry && (ignoreCase ? NamesEqualIgnoringCase(other->name, name) : other->name == name)) {
      std::u16string text = name + u"\r\n\r\n";
      text += GetLangString(970, u"The same name already exists. Please choose another name.");
      AppMessageBox(text, MB_OK | MB_ICONINFORMATION);
      return {};
    }
  }
  return name;
}

// On a FAT volume the directory entry is renamed first; a refusal (no room for the longer name,
// a damaged folder) is shown by the volume's writer with its reason.
bool RenameOnVolume(ImageDocument* doc, TreeFolder* parent, TreeEntry* entry, std::u16string_view name) {
  if (doc->fatVolume == nullptr) return true;
  return g_treeHooks.fatMoveEntry != nullptr && g_treeHooks.fatMoveEntry(doc, entry, parent, name) != 0;
}

}  // namespace

bool PrimaryDescriptorKeepsLabel(std::u16string_view label) {
  constexpr size_t kPrimaryLabelBytes = 32;
  const std::optional<std::string> ansi = platform::Utf16ToMultiByte(label, platform::kCodePageAnsi);
  return ansi && ansi->size() <= kPrimaryLabelBytes &&
         platform::MultiByteToUtf16(*ansi, platform::kCodePageAnsi).value_or(std::u16string()) == label;
}

VideoCdEditHooks g_videoCdEditHooks;

void SetDocumentModified(uint32_t flags) {
  ImageDocument* doc = g_currentDocument;
  if (flags == 0 || doc == nullptr) return;
  doc->modifiedMask |= doc->kind == DOC_KIND_DAA ? kModifiedEntries : flags;
  ++doc->editCount;
  doc->changedSinceBurnList = 1;
  UpdateTitle();
}

void ClearDocumentModified() {
  if (g_currentDocument != nullptr) g_currentDocument->modifiedMask = 0;
  UpdateTitle();
}

TreeEntry* CreateNewFolder(TreeFolder* folder) {
  ImageDocument* doc = EditableDocument();
  if (doc == nullptr || folder == nullptr) return nullptr;
  const std::u16string base = GetLangString(1460, u"New Folder");
  std::u16string name = base;
  for (int number = 2; FindEntryByName(folder, name) != nullptr; ++number) {
    name = base + u"(";
    for (char c : std::to_string(number)) name += static_cast<char16_t>(c);
    name += u")";
  }
  TreeEntry* entry = NewFolderEntry(doc, folder, name);
  if (entry == nullptr) return nullptr;
  // A FAT volume is edited in place: the folder goes onto it now, or not at all (the writer has
  // said why).
  if (doc->fatVolume != nullptr &&
      (g_treeHooks.fatCreateFolder == nullptr || g_treeHooks.fatCreateFolder(doc, folder, entry) == 0)) {
    DeleteFolder(doc, entry->folder);
    return nullptr;
  }
  UpdateViewsForEntry(doc, folder, entry, 1);
  SetDocumentModified(kModifiedEntries);
  return entry;
}

int DeleteSelectedItems(ViewPane list, std::span<TreeEntry* const> selection) {
  ImageDocument* doc = EditableDocument();
  if (doc == nullptr) return 0;
  std::vector<TreeEntry*> chosen;
  for (TreeEntry* entry : selection) {
    if (entry != nullptr && !entry->IsDotEntry() && !IsVideoCdTrackEntry(doc, entry) &&
        std::find(chosen.begin(), chosen.end(), entry) == chosen.end())
      chosen.push_back(entry);
  }
  // An entry inside a selected folder goes with that folder; deleting it first would leave the
  // folder's walk, or this one, holding a freed entry.
  std::vector<TreeEntry*> roots;
  for (TreeEntry* entry : chosen) {
    const bool covered = std::any_of(chosen.begin(), chosen.end(), [&](const TreeEntry* other) {
      return other != entry && other->folder != nullptr && IsInside(entry, other->folder);
    });
    if (!covered) roots.push_back(entry);
  }
  if (roots.empty() || !AskDeleteConfirmation()) return 0;
  SuspendBothViews();
  // The first refusal ends the delete: the entries after it stay, and the user sees one reason.
  bool deleted = false;
  for (TreeEntry* entry : roots) {
    if (!DeleteOne(doc, list, entry)) break;
    deleted = true;
  }
  if (deleted) {
    RenumberClipboardItems();
    SetDocumentModified(kModifiedEntries);
  }
  RedrawBothViews();
  return deleted ? 1 : 0;
}

int DeleteSelectedTreeFolder(TreeFolder* selected) {
  ImageDocument* doc = EditableDocument();
  if (doc == nullptr || selected == nullptr || GetFocusedPane() != ViewPane::kFolderTree) return 0;
  if (!AskDeleteConfirmation()) return 0;
  if (selected == doc->rootFolder) {
    std::vector<TreeEntry*> entries;
    for (TreeEntry* entry = selected->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      if (!IsVideoCdTrackEntry(doc, entry)) entries.push_back(entry);
    }
    bool deleted = false;
    for (TreeEntry* entry : entries) {
      if (!DeleteOne(doc, ViewPane::kFileList, entry)) break;
      deleted = true;
    }
    RebuildSubfolders(doc->rootFolder);
    ShowRootFolder();
    if (!deleted) return 0;
  } else {
    TreeEntry* own = selected->ownEntry;
    if (own != nullptr && IsVideoCdTrackEntry(doc, own)) return 0;
    if (!RemoveEntryFromVolume(doc, own)) return 0;
    TreeFolder* parent = selected->parentFolder;
    UpdateViewsForEntry(doc, parent, own, 0);
    // The views moved on to a folder that stays; without them the parent is shown.
    const bool shownGoes = g_currentFolder == nullptr || g_currentFolder == selected ||
                           (g_currentFolder->ownEntry != nullptr && IsInside(g_currentFolder->ownEntry, selected));
    ForgetLeftOutInside(doc, selected);
    DeleteFolder(doc, selected);
    if (shownGoes) {
      g_currentFolder = parent;
      ShowFolderInMainList(parent);
    }
  }
  RenumberClipboardItems();
  SetDocumentModified(kModifiedEntries);
  return 1;
}

int DeleteSelectedListItems() {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->readOnly || doc->discLayout == nullptr) return 0;
  const bool videoCd = doc->videoCdKind != 0;
  if (CurrentImageSupports(videoCd ? kSupportsVideoCd : kSupportsAudioTracks) == 0) return 0;
  DiscLayout* layout = doc->discLayout;
  std::vector<int> tracks;
  for (int track : CollectSelectedItems(ViewPane::kTrackList)) {
    // A Video CD's first track is its data track: it carries the file system, never a row.
    if (track >= (videoCd ? 1 : 0) && track < layout->trackCount &&
        std::find(tracks.begin(), tracks.end(), track) == tracks.end())
      tracks.push_back(track);
  }
  if (tracks.empty()) return 0;
  if (videoCd) {
    if (g_videoCdEditHooks.canRemoveTracks == nullptr || g_videoCdEditHooks.rebuildFileSystem == nullptr) {
      AppMessageBox(GetLangString(0, u"Tracks cannot be removed from this document."), MB_ICONINFORMATION);
      return 0;
    }
    // Refused before the question: the user is not asked about a removal that cannot be saved.
    if (g_videoCdEditHooks.canRemoveTracks(doc) == 0) return 0;
  }
  if (!AskDeleteConfirmation()) return 0;
  StopPlayback();
  // From the last one down, so the slots still to remove keep their numbers.
  std::sort(tracks.rbegin(), tracks.rend());
  for (int track : tracks) RemoveAudioCdTrack(doc, track);
  if (videoCd) (void)g_videoCdEditHooks.rebuildFileSystem(doc);
  UpdateTrackPauseColumn(layout);
  SetDocumentModified(kModifiedEntries);
  return 1;
}

int RenameListItem(TreeEntry* entry, std::u16string_view newText) {
  ImageDocument* doc = EditableDocument();
  if (doc == nullptr || entry == nullptr) return -1;
  TreeFolder* parent = entry->parentFolder;
  std::u16string name = AcceptedNewName(doc, entry, parent, newText);
  if (name.empty() || !RenameOnVolume(doc, parent, entry, name)) return -1;
  RenameIndexedEntry(parent, entry, name);
  if (entry->folder != nullptr) SelectFolder(entry->folder, name);
  SetDocumentModified(kModifiedEntries);
  return 0;
}

int RenameTreeItem(TreeFolder* folder, std::u16string_view newText) {
  ImageDocument* doc = EditableDocument();
  if (doc == nullptr || folder == nullptr || folder == doc->rootFolder || folder->ownEntry == nullptr) return -1;
  TreeEntry* own = folder->ownEntry;
  TreeFolder* parent = folder->parentFolder;
  std::u16string name = AcceptedNewName(doc, own, parent, newText);
  if (name.empty() || !RenameOnVolume(doc, parent, own, name)) return -1;
  RenameIndexedEntry(parent, own, name);
  SelectFolder(folder, name);
  ShowFolderInMainList(g_currentFolder);
  SetDocumentModified(kModifiedEntries);
  return 0;
}

int RenameVolumeLabel(std::u16string_view newText) {
  ImageDocument* doc = EditableDocument();
  // A label is stored padded with blanks: blanks at its end do not come back from the file.
  while (!newText.empty() && newText.back() == u' ') newText.remove_suffix(1);
  if (doc == nullptr || newText == GetVolumeText(doc, VOLUME_TEXT_LABEL)) return 0;
  // A zip or 7z archive has nowhere to keep a label: a change the save cannot write is refused
  // here, not left as a mark that no save clears.
  if (doc->kind == DOC_KIND_ARCHIVE) {
    AppMessageBox(GetLangString(0, u"An archive has no volume label. The name shown for its root is the "
                                   u"archive's file name."),
                  MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (doc->fatVolume == nullptr && !ImageKeepsLabel(doc, newText)) {
    std::u16string text(newText);
    text += u"\r\n\r\n";
    text += doc->kind == DOC_KIND_KVF
                ? GetLangString(0, u"A KVF archive keeps a volume label of at most 32 characters.")
                : GetLangString(0, u"A disc image keeps a volume label of at most 32 Western European characters, "
                                   u"or with Joliet of at most 16 other characters.");
    AppMessageBox(text, MB_OK | MB_ICONERROR);
    SelectFolder(doc->rootFolder, GetVolumeText(doc, VOLUME_TEXT_LABEL));
    return 0;
  }
  std::u16string label(newText);
  // A FAT volume is edited in place: the label goes onto it now (as the volume stores it), or
  // the writer has said why it cannot.
  if (doc->fatVolume != nullptr &&
      (g_treeHooks.fatSetLabel == nullptr || g_treeHooks.fatSetLabel(doc, newText, &label) == 0)) {
    SelectFolder(doc->rootFolder, GetVolumeText(doc, VOLUME_TEXT_LABEL));
    return 0;
  }
  SetVolumeText(doc, VOLUME_TEXT_LABEL, label);
  SelectFolder(doc->rootFolder, GetVolumeText(doc, VOLUME_TEXT_LABEL));
  SetDocumentModified(kModifiedLabel);
  return 1;
}
