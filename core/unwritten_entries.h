// Entries an extraction passes over while it writes the others: a name no file may have, a
// folder whose place holds a file or a link, an entry the tree left out. Each is named once, as
// it is met (a line of the progress window's message list, or of the console), and the
// extraction then ends as failed, after everything else was written: a run that leaves entries
// behind never reports success.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/entry_data.h"

struct ImageDocument;
struct TreeEntry;

// At the start of an extraction: nothing passed over yet.
void BeginUnwrittenEntries();
// Names the entry at `pathInImage` (from the root, "/" between the names) with the reason.
void ReportUnwrittenEntry(std::u16string_view pathInImage, std::u16string_view reason);
// Names an entry that is written all the same but was read from a damaged image ("Damaged:"
// rather than "Skipping"): the run fails as for one passed over, and keeps what it wrote.
void ReportDamagedEntry(std::u16string_view pathInImage, std::u16string_view reason);
// The same as ReportUnwrittenEntry for an entry of the document's tree.
void ReportUnwrittenTreeEntry(ImageDocument* doc, const TreeEntry* entry, std::u16string_view reason);
// The path an entry of the tree is named by when it is passed over.
std::u16string UnwrittenTreeEntryPath(ImageDocument* doc, const TreeEntry* entry);
// The entries named so far, passed over or damaged.
size_t UnwrittenEntryCount();

// Whether a failure to make an output (errno) belongs to that entry alone: its name is one the
// file system there does not take, or something else stands where it goes (a file or a link
// where a folder must be, a folder where the file must be). Such an entry is passed over and
// the extraction goes on; any other failure (a full or read-only disk, no permission) ends it.
bool IsFailureOfEntryAlone(int error);
// The reason given for an entry passed over for such a failure.
std::u16string EntryFailureReason(int error);
// A writer could not read the data of `entry` from the document (a damaged or failing source):
// names it at once with the reason the reader left (the last error text), and keeps it as the
// first entry of the output that could not be read. The output stops there; the save then
// takes the entry out of the tree and writes the rest again (TakeUnreadableEntry).
// Nothing is kept for a failure that is not the entry's (no memory, a cancel, a source that has
// told its own failure and stopped the work). A password that does not decode the entry is no
// fault of the entry's: it is neither named nor kept, and the output stops for the save to ask
// whether to try another password (TakeWrongPasswordStop).
void ReportUnreadableEntry(ImageDocument* doc, TreeEntry* entry, EntryRead result);
// Whether an output stopped at an entry whose password was wrong since the last call; forgets it.
bool TakeWrongPasswordStop();
// Whether a failed read of an entry's data from the document is that entry's own, so that the
// work goes on with the others: not for no memory, a cancel, a source that has told its own
// failure and stopped the work, or a cut image the user would not take with zeros.
bool IsUnreadableEntryAlone(const ImageDocument* doc, EntryRead result);
// The reason to name an entry by after such a read: what the reader said, with the disk's error.
std::u16string UnreadableEntryReason();
// After a read of the entries' data failed for them alone (IsUnreadableEntryAlone, or an item the
// archive library found damaged): names each with UnreadableEntryReason() and clears that
// failure (the error code, its text, the disk's error), so that the work goes on with the others.
void PassOverUnreadableEntries(ImageDocument* doc, std::span<const TreeEntry* const> entries);
// The entry kept by ReportUnreadableEntry since the last call, or null; forgets it.
TreeEntry* TakeUnreadableEntry();
// At the end of an extraction: when entries were passed over and nothing else failed, the
// extraction fails (ERR_ENTRIES_NOT_WRITTEN); their names were given already.
void EndUnwrittenEntries();
