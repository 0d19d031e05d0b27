/*
 * Keeps notes on what readers left out, and tells which of them lie in or under a folder. The free
 * functions turn a tree folder into a path by walking up its parents, then pass it to the
 * document's list. Lookup and erasing both reduce a note to the folder that holds it and compare
 * paths by whole names. The list owns the paths and the set holds views of them, so every change
 * must keep the two in step.
 */
#include "core/left_out_entries.h"

#include <algorithm>

#include "core/image_document.h"
#include "core/language.h"

namespace {

// A note whose path is a folder's (its contents are what was left out), not an entry's.
bool IsFolderNote(LeftOutReason reason) {
  // kFolderUnreadable is absent because that folder is itself left out, so its note belongs to the
  // parent. A reason about a folder's contents that is missing here would be reported one level
  // too high.
  return reason == LeftOutReason::kUnreadable || reason == LeftOutReason::kUnnamed ||
         reason == LeftOutReason::kIndexCut || reason == LeftOutReason::kEntriesUnreadable ||
         reason == LeftOutReason::kArchiveFlagged || reason == LeftOutReason::kBytesAfterStream;
}

// The folder the note belongs to: the one whose contents it names, or the entry's own.
std::u16string_view HolderOf(const LeftOutEntry& entry) {
  // A kUnreadable note on "a/b" gives "a/b", a kTooDeep note gives "a"; a path without a slash
  // gives "", the root. The result is a view into entry.path.
  std::u16string_view holder(entry.path);
  if (!IsFolderNote(entry.reason)) {
    const size_t slash = holder.rfind(u'/');
    holder = slash == std::u16string_view::npos ? std::u16string_view() : holder.substr(0, slash);
  }
  return holder;
}

// Whether `holder` is `folderPath` or, with `below`, a folder anywhere under it.
bool HeldInside(std::u16string_view holder, std::u16string_view folderPath, bool below) {
  // The character after the prefix must be a slash, so "a/b" lies under "a" but "ab" does not. The
  // size test comes first so that this character exists.
  return holder == folderPath ||
         (below && (folderPath.empty() || (holder.size() > folderPath.size() &&
                                           holder.substr(0, folderPath.size()) == folderPath &&
                                           holder[folderPath.size()] == u'/')));
}

}  // namespace

void LeftOutEntries::Add(std::u16string path, LeftOutReason reason, std::u16string detail) {
  // The root may carry notes of several kinds on the whole (an index cut short, bytes after a
  // stream); any other path is named once, however often its folder is read.
  const bool known = path.empty() ? Has(path, reason) : paths_.contains(path);
  // Outside the root the first note on a path stays: a later one is dropped even if its reason or
  // detail differs.
  if (known) return;
  entries_.push_back({std::move(path), reason, std::move(detail)});
  // The view must be of the stored string, as `path` has been moved from. A deque's push_back
  // leaves earlier elements in place, so older views stay valid.
  paths_.insert(entries_.back().path);
}

void LeftOutEntries::Clear() {
  paths_.clear();
  entries_.clear();
}

// The pointers aim into the list: Add leaves them valid, EraseInside and Clear do not.
std::vector<const LeftOutEntry*> LeftOutEntries::Inside(std::u16string_view folderPath, bool below) const {
  std::vector<const LeftOutEntry*> found;
  for (const LeftOutEntry& entry : entries_) {
    if (HeldInside(HolderOf(entry), folderPath, below)) found.push_back(&entry);
  }
  return found;
}

void LeftOutEntries::EraseInside(std::u16string_view folderPath) {
  std::deque<LeftOutEntry> kept;
  for (LeftOutEntry& entry : entries_) {
    if (!HeldInside(HolderOf(entry), folderPath, true)) kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
  // Moving a string can change where its characters lie, since short ones may sit in the object
  // itself, so the set is rebuilt from the final list.
  paths_.clear();
  for (const LeftOutEntry& entry : entries_) paths_.insert(entry.path);
}

std::u16string LeftOutFolderPath(ImageDocument* doc, const TreeFolder* folder) {
  // Trees are far shallower than the bound; it only keeps a damaged chain from looping.
  constexpr size_t kMaxLevels = 4096;
  // Collected from the folder upwards, then joined from the top down: c in b in a gives "a/b/c". A
  // null folder gives "", the same as the root.
  std::vector<const TreeFolder*> chain;
  for (const TreeFolder* f = folder; f != nullptr && f != doc->rootFolder && f->parentFolder != f;
       f = f->parentFolder) {
    if (chain.size() >= kMaxLevels) break;
    chain.push_back(f);
  }
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += u'/';
    if ((*it)->ownEntry != nullptr) path += (*it)->ownEntry->name;
  }
  return path;
}

void NoteLeftOutEntry(ImageDocument* doc, const TreeFolder* folder, std::u16string_view name, LeftOutReason reason) {
  std::u16string path = LeftOutFolderPath(doc, folder);
  // The root adds no slash: ".." met there is kept as "..", and met in "a" as "a/..".
  if (!path.empty()) path += u'/';
  path += name;
  doc->leftOutEntries.Add(std::move(path), reason);
}

void NoteLeftOutFolder(ImageDocument* doc, const TreeFolder* folder, LeftOutReason reason) {
  doc->leftOutEntries.Add(LeftOutFolderPath(doc, folder), reason);
}

void ForgetLeftOutInside(ImageDocument* doc, const TreeFolder* folder) {
  // The root is turned away because its path "" would match every note. For "a", a kUnreadable
  // note on "a" is erased too, but a kParentDamaged note on "a" is held by the parent and stays.
  if (doc == nullptr || folder == nullptr || folder == doc->rootFolder || doc->leftOutEntries.empty()) return;
  doc->leftOutEntries.EraseInside(LeftOutFolderPath(doc, folder));
}

bool LeftOutEntries::Has(std::u16string_view path, LeftOutReason reason) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const LeftOutEntry& e) { return e.path == path && e.reason == reason; });
}

bool IsKeptEntryNote(LeftOutReason reason) { return reason == LeftOutReason::kParentDamaged; }

std::u16string LeftOutReasonText(LeftOutReason reason) {
  // There is no default: a reason without a case here gets an empty text.
  switch (reason) {
    case LeftOutReason::kNameNotAllowed: return GetLangString(1357, u"The file name is not allowed!");
    case LeftOutReason::kTooDeep: return GetLangString(0, u"The folders are nested too deeply.");
    case LeftOutReason::kUnreadable: return GetLangString(0, u"The folder could not be read: its contents are missing.");
    case LeftOutReason::kFolderUnreadable: return GetLangString(0, u"The folder could not be read.");
    case LeftOutReason::kUnnamed: return GetLangString(0, u"An entry of this folder has no name that can be read.");
    case LeftOutReason::kLinkTargetMissing:
      return GetLangString(0, u"A hard link to a file that is not in the archive: it has no data.");
    case LeftOutReason::kIndexCut:
      return GetLangString(0, u"The archive is damaged or cut short after the entries shown: what followed them is missing.");
    case LeftOutReason::kFolderLinkedAgain:
      return GetLangString(0, u"Directory structure contains loop: the folder is already read under another name.");
    case LeftOutReason::kPaxSparse:
      return GetLangString(0, u"A sparse file of an older pax layout (0.0 or 0.1), which is not read.");
    case LeftOutReason::kFileUnreadable: return GetLangString(0, u"The file's data could not be read.");
    case LeftOutReason::kZisofs:
      return GetLangString(0, u"The file is compressed by zisofs (a Rock Ridge extension), which is not read.");
    case LeftOutReason::kRecordDamaged:
      return GetLangString(0, u"The entry's record in the image is damaged: the entry cannot be read.");
    case LeftOutReason::kEntriesUnreadable:
      return GetLangString(0, u"Part of the folder could not be read: entries of it are missing.");
    case LeftOutReason::kHeaderWithoutMember:
      return GetLangString(0, u"A header of the archive (an extended header or a long name) whose member is missing: "
                              u"the archive is damaged or cut short there.");
    case LeftOutReason::kPlacedElsewhere:
      return GetLangString(0, u"The folder's index lists it, but its own record places it in another folder: it is "
                              u"shown there.");
    case LeftOutReason::kArchiveFlagged:
      return GetLangString(0, u"The archive's headers are damaged or use what is not supported: entries, or what "
                              u"they say of themselves, may be missing.");
    case LeftOutReason::kBytesAfterStream:
      return GetLangString(0, u"Bytes that are not part of the archive follow the end of its compressed stream.");
    case LeftOutReason::kParentDamaged:
      return GetLangString(0, u"Its record's parent reference is damaged: it is shown where its folder's index "
                              u"lists it.");
  }
  return {};
}

std::u16string LeftOutEntryText(const LeftOutEntry& entry) {
  std::u16string text = LeftOutReasonText(entry.reason);
  if (!entry.detail.empty()) text += u" " + entry.detail;
  return text;
}
