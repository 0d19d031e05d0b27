// Entries a reader found in an image or archive but did not put into the document's tree: a
// name that cannot stand for a file ("." or ".." where the format holds a real name), an item
// nested deeper than the tree takes, or the contents of a folder whose directory could not be
// read (a damaged image: the folder is shown empty or not at all). The tree never holds such a
// name (everything that walks it takes "." and ".." for a folder's own references), so the
// reader keeps their paths here instead, and the listing, the extraction and the conversion
// name them: nothing drops out of sight silently.
//
// One reason notes an entry that IS in the tree (IsKeptEntryNote): the reader placed it by
// other evidence than the damaged structure. It is named as damaged, not as left out, and the
// run still fails: the image does not hold together where the path says.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct ImageDocument;
struct TreeFolder;

enum class LeftOutReason : unsigned char {
  kNameNotAllowed,  // "." or ".." as an entry's own name
  kTooDeep,         // below the deepest folder level the tree takes
  kUnreadable,      // the path is a folder's: its directory could not be read
  kFolderUnreadable,  // a folder left out of the tree: its directory could not be read
  kUnnamed,         // the path is a folder's: an entry of it has no name that can be read
  kLinkTargetMissing,  // a hard link whose target is not there (or a circle of links)
  kPaxSparse,       // a sparse file of an older pax layout, whose map the library does not give
  kFolderLinkedAgain,  // a second link to a folder already read (a loop, or damage)
  kIndexCut,        // the path is the root's: the archive's index is damaged or cut short
  kFileUnreadable,  // a file whose data a writer could not read (taken out of the tree then)
  kZisofs,         // a file whose data is zisofs-compressed (Rock Ridge "ZF"), which is not read
  kRecordDamaged,   // the entry's own record (file entry, inode, MFT record) is damaged or unused
  kEntriesUnreadable,  // the path is a folder's: part of its directory is damaged, entries are missing
  kHeaderWithoutMember,  // a tar's extended header or long name whose member is cut off or damaged
  kPlacedElsewhere,  // a folder's index lists it, but its own record places it in another folder
  kArchiveFlagged,  // the path is the root's: the archive library flags the archive (detail: how)
  kBytesAfterStream,  // the path is the root's: bytes other than zeros follow a compressed stream
  kParentDamaged,   // in the tree where its folder's index lists it: its record's parent reference leads nowhere
};

// Whether a note of `reason` names an entry the tree holds (and a run writes), not one left out.
bool IsKeptEntryNote(LeftOutReason reason);

struct LeftOutEntry {
  std::u16string path;  // from the root, "/" between the names, no leading "/"
  LeftOutReason reason;
  std::u16string detail;  // said after the reason, where the reason alone does not say enough
};

// What a document's readers left out, in the order they met it. A folder read again (a listing
// frees and rereads folders) does not add its entries twice.
class LeftOutEntries {
 public:
  void Add(std::u16string path, LeftOutReason reason, std::u16string detail = {});
  void Clear();
  bool empty() const { return entries_.empty(); }
  // Whether a note of `reason` on `path` was made.
  bool Has(std::u16string_view path, LeftOutReason reason) const;
  // The entries inside `folderPath` ("" is the root): directly in it, or anywhere below it. A
  // note on a folder's contents counts as directly in that folder.
  std::vector<const LeftOutEntry*> Inside(std::u16string_view folderPath, bool below) const;
  // Forgets every note inside `folderPath` or below it.
  void EraseInside(std::u16string_view folderPath);

 private:
  std::deque<LeftOutEntry> entries_;  // a deque: the set below looks at its paths in place
  std::unordered_set<std::u16string_view> paths_;
};

// The path of `folder` as LeftOutEntry keeps paths ("" for the root).
std::u16string LeftOutFolderPath(ImageDocument* doc, const TreeFolder* folder);
// Notes `name`, met in `folder`, as left out.
void NoteLeftOutEntry(ImageDocument* doc, const TreeFolder* folder, std::u16string_view name, LeftOutReason reason);
// Notes `folder` by its own path: its contents (kUnreadable, kUnnamed) or the folder itself,
// about to be taken out of the tree (kFolderUnreadable). Call it while the folder is in the tree.
void NoteLeftOutFolder(ImageDocument* doc, const TreeFolder* folder, LeftOutReason reason);
// Forgets the notes inside `folder` and below it, which the user is deleting: what was left out
// there goes with it, and a save no longer fails for it. Call it while the folder is in the tree.
void ForgetLeftOutInside(ImageDocument* doc, const TreeFolder* folder);
// The reason as the user reads it.
std::u16string LeftOutReasonText(LeftOutReason reason);
// The entry's reason with its detail.
std::u16string LeftOutEntryText(const LeftOutEntry& entry);
